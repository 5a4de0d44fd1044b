// The signal list, single-signal and orbit access objects reached through a container object, on
// SQLite and PostgreSQL.
#include "accessfixture.h"

namespace access_test {
namespace {

// ---- Signal list ----

struct PointData {
  // One slot for each pointer GetPointData hands out under a requested interface id. The tests
  // read an empty slot as "nothing handed out", so a check for a refusal needs slots that were
  // empty before the call.
  qx::ComPtr<IUnknown> machine, element, pointSettings, runSpeeds, bands, measurements;
  // Typed IDispatch because GetPointData takes no interface id for this output. What it really
  // describes depends on the signal, so a test queries it, for example for IZeltDict_SpectrumProp.
  qx::ComPtr<IDispatch> signalSettings;
};

// Asks for the whole set of outputs in one call. Only the interface of the measurement list can be
// varied, which lets a test provoke a refusal on the last output while the others are requested as
// usual.
HRESULT GetAll(IQXPL_SgnView_PointInspSignalListDAO* dao, PointData& d, REFIID listIid = IID_IZeltCommon_ObjectRefArray) {
  return dao->GetPointData(IID_ISvo_Machine, d.machine.put_void(), IID_IZeltDict_MachineElementProp,
                           d.element.put_void(), IID_IZeltDict_PointProp, d.pointSettings.put_void(),
                           d.signalSettings.put(), IID_IZeltCommon_ObjectRefArray, d.runSpeeds.put_void(),
                           IID_IZeltCommon_ObjectRefArray, d.bands.put_void(), listIid, d.measurements.put_void());
}

// An empty vector gives an empty array object, not a null pointer, and GetSignals tells these
// apart: S_OK with no signals against E_INVALIDARG. The temporary in Keys(...).get() lives until
// the end of the full expression, so the pointer is valid throughout the call.
qx::ComPtr<IIntArray> Keys(const std::vector<LONG>& keys) {
  auto a = MakeObject<IIntArray>(CLSID_IntArray);
  for (LONG k : keys) a->Add(static_cast<ULONG>(k));
  return a;
}

// Returns one sample vector per signal, in list order. A null pointer or an object that is not a
// list also gives an empty result, so callers assert the HRESULT first to make "no signals" mean
// what it says.
std::vector<std::vector<float>> SamplesOf(IUnknown* signals) {
  std::vector<std::vector<float>> out;
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  if (!signals || FAILED(signals->QueryInterface(IID_IZeltCommon_ObjectRefArray, list.put_void()))) return out;
  for (ULONG i = 0; i < list->GetCount(); ++i) {
    qx::ComPtr<ISgnView_SignalData> s;
    EXPECT_EQ(list->getAt(i, IID_ISgnView_SignalData, s.put_void()), S_OK);
    qx::ComPtr<IOLEFloatArray> d;
    s->get_Data(d.put());
    out.push_back(FloatsOf(d.get()));
  }
  return out;
}

using SignalList = AccessObjects;

// Follows one object through its states: E_PENDING before the first GetPointData, then a
// preparation whose machine and element descriptions are kept, while the measurement list is built
// anew on each call.
TEST_P(SignalList, PreparesOnceThenHandsOutTheSameDescriptionsAndFreshLists) {
  addTacho();
  LONG e1 = machineEvent(kT0);
  waveAt(e1, kPointKey, kWaveKey, kT0, {1, 2});
  LONG e2 = machineEvent(kT0 + kDay);
  waveAt(e2, kPointKey, kWaveKey, kT0 + kDay, {3, 4});
  // The inserts above are checked together here, so a failed database write ends the test before
  // it can look like a wrong answer from the access object.
  ASSERT_FALSE(data->failed()) << data->lastError();

  qx::ComPtr<IQXPL_SgnView_PointInspSignalListDAO> dao;
  ASSERT_EQ(open(point, CLSID_QXPL_SgnView_PointInspSignalListDAO, dao), S_OK);
  qx::ComPtr<IUnknown> signals;
  LONG state = -1;
  // These three calls must stay ahead of the first GetAll. GetPointData does the preparation they
  // depend on, and E_PENDING is only seen until then.
  EXPECT_EQ(dao->GetSignals(Keys({e1}).get(), IID_IUnknown, signals.put_void()), E_PENDING);
  EXPECT_EQ(dao->GetSignalState(&state), E_PENDING);
  EXPECT_EQ(dao->SetRunSpeed(e1, kTachoNumber, 50), E_PENDING);

  // Two separate sets keep the results of both calls alive together. If the first were released, a
  // new object could reuse its address and the pointer comparisons below would prove nothing.
  PointData first, second;
  ASSERT_EQ(GetAll(dao.get(), first), S_OK);
  EXPECT_TRUE(first.element && first.pointSettings && first.signalSettings && first.runSpeeds && first.bands);
  EXPECT_EQ(eventsOf(first.measurements.get()).size(), 2u);
  EXPECT_EQ(eventsOf(first.measurements.get())[0].first, e2);  // newest first
  qx::ComPtr<IZeltCommon_ObjectRefArray> runSpeeds;
  ASSERT_EQ(first.runSpeeds->QueryInterface(IID_IZeltCommon_ObjectRefArray, runSpeeds.put_void()), S_OK);
  EXPECT_EQ(runSpeeds->GetCount(), 1u);
  // The prefixes come from the default resource library in the language chosen at start-up
  // (no language set: Russian).
  qx::ComPtr<ISvo_Machine> machineDescription;
  ASSERT_EQ(first.machine->QueryInterface(IID_ISvo_Machine, machineDescription.put_void()), S_OK);
  BSTR prefix = nullptr;
  machineDescription->get_MachinePrefix(&prefix);
  // This is the Cyrillic capital A, which looks like the Latin letter but is a different
  // character. The escape keeps the two from being confused.
  EXPECT_EQ(TakeText(prefix), u"\u0410");
  ULONG code = 0;
  machineDescription->get_MachineCode(&code);
  EXPECT_EQ(code, 42u);

  // Added after the preparation: the list must grow from two events to three while the
  // descriptions stay the same objects. A list cached together with the descriptions would still
  // show two.
  LONG e3 = machineEvent(kT0 + 2 * kDay);
  waveAt(e3, kPointKey, kWaveKey, kT0 + 2 * kDay, {5});
  ASSERT_EQ(GetAll(dao.get(), second), S_OK);
  EXPECT_EQ(second.machine.get(), first.machine.get());
  EXPECT_EQ(second.element.get(), first.element.get());
  EXPECT_NE(second.measurements.get(), first.measurements.get());
  EXPECT_EQ(eventsOf(second.measurements.get()).size(), 3u);  // read again

  // Repeated keys give one object per event; the earlier result stays valid after the next call.
  ASSERT_EQ(dao->GetSignals(Keys({e2, e1, e2}).get(), IID_IZeltCommon_ObjectRefArray, signals.put_void()), S_OK);
  // Three keys were passed, e2, e1 and e2 again, so a count of 2 shows that the duplicate was
  // merged.
  EXPECT_EQ(SamplesOf(signals.get()).size(), 2u);
  qx::ComPtr<IUnknown> next;
  ASSERT_EQ(dao->GetSignals(Keys({e3}).get(), IID_IZeltCommon_ObjectRefArray, next.put_void()), S_OK);
  EXPECT_EQ(SamplesOf(next.get()), (std::vector<std::vector<float>>{{5}}));
  EXPECT_EQ(SamplesOf(signals.get()).size(), 2u);
  // No keys is a valid request: it succeeds with a list of no signals, unlike a null key array.
  ASSERT_EQ(dao->GetSignals(Keys({}).get(), IID_IZeltCommon_ObjectRefArray, next.put_void()), S_OK);
  EXPECT_TRUE(SamplesOf(next.get()).empty());

  EXPECT_EQ(dao->GetSignalState(&state), S_OK);
  EXPECT_EQ(state, kSignalState);
  // Uses a tacho number this test did not add and pins only that the same request gets the same
  // answer twice, not which code that is.
  EXPECT_EQ(dao->SetRunSpeed(e1, kTachoNumber + 100, 50), dao->SetRunSpeed(e1, kTachoNumber + 100, 50));
}

// Checks that outputs are all or nothing, and which code answers which bad argument. The order of
// the calls matters, because the later ones rely on the object having been prepared by the earlier
// ones.
TEST_P(SignalList, BadArgumentsAndUnansweredInterfacesHandOutNothing) {
  LONG e1 = machineEvent(kT0);
  waveAt(e1, kPointKey, kWaveKey, kT0, {1});
  qx::ComPtr<IQXPL_SgnView_PointInspSignalListDAO> dao;
  ASSERT_EQ(open(point, CLSID_QXPL_SgnView_PointInspSignalListDAO, dao), S_OK);
  PointData d;
  // The measurement list is asked for an interface it lacks: that answer, and no output set.
  EXPECT_EQ(GetAll(dao.get(), d, IID_IStream), E_NOINTERFACE);
  // Only the measurement list was refused, yet the six other outputs, asked for under their usual
  // interfaces, must be empty too. A caller never has to clean up a partly filled set.
  EXPECT_FALSE(d.machine || d.element || d.pointSettings || d.signalSettings || d.runSpeeds || d.bands ||
               d.measurements);
  EXPECT_EQ(dao->GetPointData(IID_ISvo_Machine, nullptr, IID_IUnknown, nullptr, IID_IUnknown, nullptr, nullptr,
                              IID_IUnknown, nullptr, IID_IUnknown, nullptr, IID_IUnknown, nullptr),
            E_POINTER);
  qx::ComPtr<IUnknown> signals;
  // The keys are valid and only the requested interface is wrong, so the refusal concerns the
  // result list and leaves the output empty.
  EXPECT_EQ(dao->GetSignals(Keys({e1}).get(), IID_IStream, signals.put_void()), E_NOINTERFACE);
  EXPECT_FALSE(signals);
  EXPECT_EQ(dao->GetSignals(nullptr, IID_IUnknown, signals.put_void()), E_INVALIDARG);
  EXPECT_EQ(dao->GetSignals(Keys({e1}).get(), IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(dao->GetSignalState(nullptr), E_POINTER);

  // Keys outside the time window give no signal.
  storeWindow(at(2000, 1, 1), at(2000, 1, 2));
  // Succeeds although no GetPointData call has returned S_OK yet: the refused calls above already
  // did the preparation, so E_PENDING no longer applies. It also shows that the time window is
  // read at each call, since it was changed after the preparation.
  ASSERT_EQ(dao->GetSignals(Keys({e1}).get(), IID_IUnknown, signals.put_void()), S_OK);
  EXPECT_TRUE(SamplesOf(signals.get()).empty());
  ASSERT_EQ(GetAll(dao.get(), d), S_OK);
  EXPECT_TRUE(eventsOf(d.measurements.get()).empty());
  LONG state = -1;
  EXPECT_EQ(dao->GetSignalState(&state), S_OK);
  EXPECT_EQ(state, 0);  // the window does not reach the latest measurement
}

// The class of the point's first child decides what the list object can do. A spectrum is served
// like a wave, while a parameter lets the object open but makes its preparation fail.
TEST_P(SignalList, SpectraAreServedAndOtherFirstChildrenFailEveryCallWithThePreparationsCode) {
  LONG e1 = 0;
  const OBJID spectrumPoint = spectrumPointMeasuredOnce(&e1);
  qx::ComPtr<IQXPL_SgnView_PointInspSignalListDAO> dao;
  ASSERT_EQ(open(spectrumPoint, CLSID_QXPL_SgnView_PointInspSignalListDAO, dao), S_OK);
  PointData d;
  ASSERT_EQ(GetAll(dao.get(), d), S_OK);
  qx::ComPtr<IZeltDict_SpectrumProp> settings;
  // For a spectrum the untyped settings output must answer the spectrum interface.
  EXPECT_EQ(d.signalSettings->QueryInterface(IID_IZeltDict_SpectrumProp, settings.put_void()), S_OK);
  qx::ComPtr<IUnknown> signals;
  ASSERT_EQ(dao->GetSignals(Keys({e1}).get(), IID_IUnknown, signals.put_void()), S_OK);
  EXPECT_EQ(SamplesOf(signals.get()), (std::vector<std::vector<float>>{{7, 8}}));

  // A parameter as first child: bound, then every call answers the failed preparation's code.
  OBJID paramPoint = addPoint(element, u"PP", kPointKey + 200, 3);
  container->add(paramPoint, u"Param", CLSID_RetentionParam);
  // Opening succeeds here, whereas the single-signal object refuses the same kind of point at this
  // step (see BindingRefusals). The list object looks at the child's class only when it prepares.
  ASSERT_EQ(open(paramPoint, CLSID_QXPL_SgnView_PointInspSignalListDAO, dao), S_OK);
  EXPECT_EQ(GetAll(dao.get(), d), E_NOTIMPL);
  // Repeated on purpose: the failed preparation's code is given again on the next call.
  EXPECT_EQ(GetAll(dao.get(), d), E_NOTIMPL);
  LONG state = 0;
  // The answer is now the preparation's own code, not the E_PENDING given before any preparation.
  // A caller can so tell "not yet asked" from "cannot be done".
  EXPECT_EQ(dao->GetSignals(Keys({e1}).get(), IID_IUnknown, signals.put_void()), E_NOTIMPL);
  EXPECT_EQ(dao->GetSignalState(&state), E_NOTIMPL);
  EXPECT_EQ(dao->SetRunSpeed(e1, 1, 1), E_NOTIMPL);
}

// ---- Binding refusals of the list and single-signal objects ----

TEST_P(SignalList, BindingRefusals) {
  OBJID bare = addPoint(element, u"Bare", kPointKey + 300, 5);
  OBJID paramPoint = addPoint(element, u"PP", kPointKey + 200, 3);
  container->add(paramPoint, u"Param", CLSID_RetentionParam);
  struct Case {
    const char* what;
    OBJID object;
    CLSID clsid;
    HRESULT expected;
  };
  // Two codes separate the refusals: E_FAIL when the object has the right class but lacks
  // children, E_NOTIMPL when the object or its first child is of a class that is not served. A
  // parameter as first child is missing for the list object, which accepts it at this stage.
  const std::vector<Case> cases{
      {"list: point without children", bare, CLSID_QXPL_SgnView_PointInspSignalListDAO, E_FAIL},
      {"list: not a point", machine, CLSID_QXPL_SgnView_PointInspSignalListDAO, E_NOTIMPL},
      {"single: point without children", bare, CLSID_QXPL_SgnView_PointInspSignalDAO, E_FAIL},
      {"single: not a point", machine, CLSID_QXPL_SgnView_PointInspSignalDAO, E_NOTIMPL},
      {"single: parameter first", paramPoint, CLSID_QXPL_SgnView_PointInspSignalDAO, E_NOTIMPL},
      {"orbit: a point", point, CLSID_QXPL_OrbitSgnView_PointInspDAO, E_NOTIMPL},
  };
  for (const Case& c : cases) {
    qx::ComPtr<IUnknown> helper;
    EXPECT_EQ(open(c.object, c.clsid, helper), c.expected) << c.what;
    // A refused open must not leave a half-bound object with the caller.
    EXPECT_FALSE(helper) << c.what;
  }

  // Directly: null arguments, and the init interface's answers.
  for (const CLSID* clsid : {&CLSID_QXPL_SgnView_PointInspSignalListDAO, &CLSID_QXPL_SgnView_PointInspSignalDAO,
                             &CLSID_QXPL_OrbitSgnView_PointInspDAO}) {
    // Created directly instead of through the container, so that each step of the binding can be
    // given a bad argument on its own.
    qx::ComPtr<IObjectInterfaceInit> init;
    ASSERT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectInterfaceInit, init.put_void()), S_OK);
    EXPECT_EQ(init->SetContainer(nullptr), E_INVALIDARG);
    EXPECT_EQ(init->SetReserved(nullptr), S_OK);
    // The same object accepts a real container after refusing a null one, so a refused call does
    // not spoil it. With the container set, the refusal that follows can only concern the null
    // object.
    EXPECT_EQ(init->SetContainer(container.get()), S_OK);
    EXPECT_EQ(init->SetObject(nullptr), E_INVALIDARG);
  }
}

// ---- Single signal ----

using SingleSignal = AccessObjects;

// Machine and element descriptions are shared between events, while each event gets its own signal
// object. Only e1 has synchronisation data and a run speed.
TEST_P(SingleSignal, SignalsPerEventWithTheSameDescriptionsAndTheClassIcon) {
  addTacho();
  LONG e1 = machineEvent(kT0);
  LONG d1 = waveAt(e1, kPointKey, kWaveKey, kT0, {1, 2});
  syncOf(d1);
  runSpeedAt(e1, 3000, kT0);
  LONG e2 = machineEvent(kT0 + kDay);
  waveAt(e2, kPointKey, kWaveKey, kT0 + kDay, {3});
  // An event on the same machine with no data row for this signal. It must be missing from the
  // measurement list, and GetSignal must refuse it.
  LONG onlyElsewhere = machineEvent(kT0 + 2 * kDay);
  ASSERT_FALSE(data->failed()) << data->lastError();

  qx::ComPtr<IQXPL_SgnView_PointInspSignalDAO> dao;
  ASSERT_EQ(open(point, CLSID_QXPL_SgnView_PointInspSignalDAO, dao), S_OK);
  BSTR icon = nullptr;
  ASSERT_EQ(dao->GetSignalIcon(&icon), S_OK);
  EXPECT_EQ(TakeText(icon), u"ICON_STG_WAVE");
  EXPECT_EQ(dao->GetSignalIcon(nullptr), E_INVALIDARG);
  qx::ComPtr<IUnknown> list;
  ASSERT_EQ(dao->GetMeasurements(IID_IZeltCommon_ObjectRefArray, list.put_void()), S_OK);
  // Newest first. The row key of e2 was not kept, so its expected value is taken from the list
  // itself and only its event key is really checked; for e1 both the event and the data row are.
  EXPECT_EQ(eventsOf(list.get()), (std::vector<std::pair<LONG, LONG>>{{e2, eventsOf(list.get())[0].second}, {e1, d1}}));

  qx::ComPtr<IUnknown> m1, el1, m2, el2, s1, s2;
  ASSERT_EQ(dao->GetSignal(e1, IID_ISvo_Machine, m1.put_void(), IID_IZeltDict_MachineElementProp, el1.put_void(),
                           s1.put()),
            S_OK);
  ASSERT_EQ(dao->GetSignal(e2, IID_ISvo_Machine, m2.put_void(), IID_IZeltDict_MachineElementProp, el2.put_void(),
                           s2.put()),
            S_OK);
  // Both results are still held, so equal addresses mean the same object and different ones mean
  // separate signals.
  EXPECT_EQ(m1.get(), m2.get());
  EXPECT_EQ(el1.get(), el2.get());
  EXPECT_NE(s1.get(), s2.get());
  qx::ComPtr<IZeltDict_Wave2> w1, w2;
  ASSERT_EQ(s1->QueryInterface(IID_IZeltDict_Wave2, w1.put_void()), S_OK);
  ASSERT_EQ(s2->QueryInterface(IID_IZeltDict_Wave2, w2.put_void()), S_OK);
  qx::ComPtr<IDispatch> samples;
  w1->get_WaveData(samples.put());
  EXPECT_EQ(FloatsOf(samples.get()), (std::vector<float>{1, 2}));
  w2->get_WaveData(samples.put());
  EXPECT_EQ(FloatsOf(samples.get()), (std::vector<float>{3}));
  qx::ComPtr<IDispatch> sync;
  EXPECT_EQ(w1->get_SyncData(1, sync.put()), S_OK);
  EXPECT_TRUE(sync);

  // An event without a data row of the signal: E_FAIL, nothing handed out.
  qx::ComPtr<IUnknown> m3, el3, s3;
  EXPECT_EQ(dao->GetSignal(onlyElsewhere, IID_ISvo_Machine, m3.put_void(), IID_IZeltDict_MachineElementProp,
                           el3.put_void(), s3.put()),
            E_FAIL);
  EXPECT_FALSE(m3 || el3 || s3);
  // Only the machine interface is unsuitable here, but the element and the signal must be withheld
  // as well.
  EXPECT_EQ(dao->GetSignal(e1, IID_IStream, m3.put_void(), IID_IZeltDict_MachineElementProp, el3.put_void(),
                           s3.put()),
            E_NOINTERFACE);
  EXPECT_FALSE(m3 || el3 || s3);
  // One null output among three is enough for E_POINTER.
  EXPECT_EQ(dao->GetSignal(e1, IID_ISvo_Machine, nullptr, IID_IUnknown, el3.put_void(), s3.put()), E_POINTER);
  EXPECT_EQ(dao->GetMeasurements(IID_IStream, list.put_void()), E_NOINTERFACE);
  EXPECT_EQ(dao->GetMeasurements(IID_IUnknown, nullptr), E_POINTER);
}

TEST_P(SingleSignal, SpectrumOfAClassWithoutIconHasAnEmptyIconName) {
  LONG e1 = 0;
  const OBJID spectrumPoint = spectrumPointMeasuredOnce(&e1);
  qx::ComPtr<IQXPL_SgnView_PointInspSignalDAO> dao;
  ASSERT_EQ(open(spectrumPoint, CLSID_QXPL_SgnView_PointInspSignalDAO, dao), S_OK);
  BSTR icon = nullptr;
  ASSERT_EQ(dao->GetSignalIcon(&icon), S_OK);
  // In COM a null BSTR also stands for an empty string, so the pointer is checked separately: a
  // class without an icon must still yield an allocated string.
  EXPECT_NE(icon, nullptr);
  EXPECT_EQ(TakeText(icon), u"");
  qx::ComPtr<IUnknown> m, el, s;
  ASSERT_EQ(dao->GetSignal(e1, IID_ISvo_Machine, m.put_void(), IID_IZeltDict_MachineElementProp, el.put_void(),
                           s.put()),
            S_OK);
  qx::ComPtr<IZeltDict_Spectrum2> spectrum;
  ASSERT_EQ(s->QueryInterface(IID_IZeltDict_Spectrum2, spectrum.put_void()), S_OK);
  qx::ComPtr<IDispatch> values;
  spectrum->get_SpectrumData(values.put());
  EXPECT_EQ(FloatsOf(values.get()), (std::vector<float>{7, 8}));
}

// ---- Orbit ----

class Orbit : public AccessObjects {
 protected:
  // Builds a multi-channel point with two wave channels under the element of the base fixture.
  // Channel order follows the order of adding, so X is channel 1 and Y is channel 2.
  void SetUp() override {
    AccessObjects::SetUp();
    // A skip or a fatal failure in GoogleTest only leaves the function it occurs in. Without this
    // check the code would go on to use a container that the base SetUp may not have created.
    if (IsSkipped() || HasFatalFailure()) return;
    multi = container->add(element, u"Orbit", CLSID_MultiChanelPointNode);
    storageOf(multi);
    // The last two arguments are the point number and the direction. They differ between the
    // channels so that the combined description can be traced: number 7 comes from X, directions 1
    // and 2 from X and Y in turn.
    channel1 = addPoint(multi, u"X", kOrbitKey1, 7, 1);
    channel2 = addPoint(multi, u"Y", kOrbitKey2, 8, 2);
    addSignal(channel1, u"WaveX", CLSID_RetentionWave, kOrbitWave1);
    addSignal(channel2, u"WaveY", CLSID_RetentionWave, kOrbitWave2);
  }
  OBJID multi{}, channel1{}, channel2{};
};

TEST_P(Orbit, RefusesOtherShapes) {
  struct Case {
    const char* what;
    std::vector<std::pair<CLSID, CLSID>> children;  // child class, its first child's class
    HRESULT expected;
  };
  const CLSID none = GUID_NULL;
  // A wrong number of channels or a channel without a signal gives E_FAIL; a child or signal of a
  // class that cannot form an orbit gives E_NOTIMPL. One unsuitable channel of the two is enough.
  const std::vector<Case> cases{
      {"three points", {{CLSID_PointNode, CLSID_RetentionWave}, {CLSID_PointNode, CLSID_RetentionWave},
                        {CLSID_PointNode, CLSID_RetentionWave}}, E_FAIL},
      {"one point", {{CLSID_PointNode, CLSID_RetentionWave}}, E_FAIL},
      {"a point and a parameter", {{CLSID_PointNode, CLSID_RetentionWave}, {CLSID_RetentionParam, none}}, E_NOTIMPL},
      {"spectra", {{CLSID_PointNode, CLSID_RetentionSpectrum}, {CLSID_PointNode, CLSID_RetentionSpectrum}},
       E_NOTIMPL},
      {"a wave and a spectrum", {{CLSID_PointNode, CLSID_RetentionWave}, {CLSID_PointNode, CLSID_RetentionSpectrum}},
       E_NOTIMPL},
      {"a channel without children", {{CLSID_PointNode, CLSID_RetentionWave}, {CLSID_PointNode, none}}, E_FAIL},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The counter gives each case its own node name under the shared element: "Ma" for the first,
    // "Mb" for the second and so on.
    OBJID m = container->add(element, u"M" + std::u16string(1, char16_t(u'a' + n++)), CLSID_MultiChanelPointNode);
    storageOf(m);
    for (const auto& [childClass, firstClass] : c.children) {
      OBJID child = container->add(m, u"C", childClass);
      // GUID_NULL in the table means that the child is left without children of its own.
      if (firstClass != GUID_NULL) container->add(child, u"S", firstClass);
    }
    qx::ComPtr<IQXPL_OrbitSgnView_PointInspDAO> dao;
    EXPECT_EQ(open(m, CLSID_QXPL_OrbitSgnView_PointInspDAO, dao), c.expected) << c.what;
    EXPECT_FALSE(dao) << c.what;
  }
}

// Four events are stored: two measured on both channels and two newer ones on one channel each.
// Only the first two may be listed. The sample values differ throughout, so swapped channels or
// events would show.
TEST_P(Orbit, CombinedDescriptionCommonEventsAndTheOrbitOfOneEvent) {
  addTacho();
  LONG both1 = machineEvent(kT0);
  LONG x1 = waveAt(both1, kOrbitKey1, kOrbitWave1, kT0, {1, 2, 3});
  waveAt(both1, kOrbitKey2, kOrbitWave2, kT0, {4, 5, 6});
  syncOf(x1);
  runSpeedAt(both1, 3000, kT0);
  LONG both2 = machineEvent(kT0 + kDay);
  waveAt(both2, kOrbitKey1, kOrbitWave1, kT0 + kDay, {7});
  // The row key of the second channel is kept because the common list reports that channel's row
  // for an event, not the first channel's.
  LONG y2 = waveAt(both2, kOrbitKey2, kOrbitWave2, kT0 + kDay, {8});
  LONG onlyX = machineEvent(kT0 + 2 * kDay);
  waveAt(onlyX, kOrbitKey1, kOrbitWave1, kT0 + 2 * kDay, {9});
  LONG onlyY = machineEvent(kT0 + 3 * kDay);
  waveAt(onlyY, kOrbitKey2, kOrbitWave2, kT0 + 3 * kDay, {10});
  ASSERT_FALSE(data->failed()) << data->lastError();

  qx::ComPtr<IQXPL_OrbitSgnView_PointInspDAO> dao;
  ASSERT_EQ(open(multi, CLSID_QXPL_OrbitSgnView_PointInspDAO, dao), S_OK);
  qx::ComPtr<IUnknown> list;
  ASSERT_EQ(dao->GetMeasurements(IID_IZeltCommon_ObjectRefArray, list.put_void()), S_OK);
  const auto events = eventsOf(list.get());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (std::pair<LONG, LONG>{both2, y2}));  // newest first, the second channel's row
  EXPECT_EQ(events[1].first, both1);
  LONG state = -1;
  EXPECT_EQ(dao->GetSignalState(&state), S_OK);
  EXPECT_EQ(state, kSignalState);

  qx::ComPtr<IZeltDict_Orbit2> orbit;
  ASSERT_EQ(dao->GetOrbit(both1, IID_IZeltDict_Orbit2, orbit.put_void()), S_OK);
  qx::ComPtr<IDispatch> d;
  // Channels are counted from 1 here, while get_Direction further down counts from 0.
  ASSERT_EQ(orbit->get_WaveData(1, d.put()), S_OK);
  EXPECT_EQ(FloatsOf(d.get()), (std::vector<float>{1, 2, 3}));
  ASSERT_EQ(orbit->get_WaveData(2, d.put()), S_OK);
  EXPECT_EQ(FloatsOf(d.get()), (std::vector<float>{4, 5, 6}));
  qx::ComPtr<IDispatch> sync;
  EXPECT_EQ(orbit->get_SyncData(1, sync.put()), S_OK);
  EXPECT_TRUE(sync);
  qx::ComPtr<IDispatch> speeds;
  ASSERT_EQ(orbit->get_RunSpeedsData(speeds.put()), S_OK);
  qx::ComPtr<IZeltCommon_ObjectRefArray> speedList;
  ASSERT_EQ(speeds->QueryInterface(IID_IZeltCommon_ObjectRefArray, speedList.put_void()), S_OK);
  ASSERT_EQ(speedList->GetCount(), 1u);
  qx::ComPtr<IZeltDict_Parameter> speed;
  ASSERT_EQ(speedList->getAt(0, IID_IZeltDict_Parameter, speed.put_void()), S_OK);
  float hz = 0;
  speed->get_ParamData(&hz);
  // The speed is stored per minute and handed out per second: 3000 / 60 = 50.
  EXPECT_FLOAT_EQ(hz, 50.0f);  // 3000 rpm

  // The combined description.
  qx::ComPtr<IDispatch> pointDisp;
  ASSERT_EQ(orbit->get_Point(pointDisp.put()), S_OK);
  qx::ComPtr<IZeltDict_PointProp> combined, first;
  ASSERT_EQ(pointDisp->QueryInterface(IID_IZeltDict_PointProp, combined.put_void()), S_OK);
  // Fetches the first channel's own description to compare with the combined one, which takes its
  // number, suffix and description object from that channel.
  storages[channel1.offset]->GetDataTemplate(IID_IZeltDict_PointProp, first.put_void());
  LONG channels = 0, number = 0;
  combined->get_Channels(&channels);
  combined->get_PointNumber(&number);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(number, 7);
  BSTR suffix = nullptr;
  combined->get_Suffix(&suffix);
  EXPECT_EQ(TakeText(suffix), u"sX");
  qx::ComPtr<IZeltDict_Description> description, firstDescription;
  combined->get_Description(description.put());
  first->get_Description(firstDescription.put());
  // Compares addresses, not contents: the combined description refers to the first channel's
  // description object itself.
  EXPECT_EQ(description.get(), firstDescription.get());
  for (LONG i = 0; i < 2; ++i) {
    qx::ComPtr<IEN_DIRECTION_TYPES> dir;
    ASSERT_EQ(combined->get_Direction(i, dir.put()), S_OK);
    ULONG v = 0;
    dir->OLE_GetValue(&v);
    // Index 0 must give direction 1 from X and index 1 direction 2 from Y, so each channel keeps
    // its own direction.
    EXPECT_EQ(v, static_cast<ULONG>(i + 1)) << i;
  }

  // The second event: channel 2 samples only, no synchronisation.
  ASSERT_EQ(dao->GetOrbit(both2, IID_IZeltDict_Orbit2, orbit.put_void()), S_OK);
  ASSERT_EQ(orbit->get_WaveData(2, d.put()), S_OK);
  EXPECT_EQ(FloatsOf(d.get()), (std::vector<float>{8}));
  // Clears the pointer left from the first event, which would otherwise make the next check
  // meaningless if the call wrote nothing.
  sync.reset();
  orbit->get_SyncData(1, sync.put());
  EXPECT_FALSE(sync);

  // Events measured on one channel only: E_FAIL, nothing handed out.
  for (LONG e : {onlyX, onlyY}) {
    qx::ComPtr<IUnknown> none;
    EXPECT_EQ(dao->GetOrbit(e, IID_IZeltDict_Orbit2, none.put_void()), E_FAIL) << e;
    EXPECT_FALSE(none);
  }
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(dao->GetOrbit(both1, IID_IStream, none.put_void()), E_NOINTERFACE);
  EXPECT_FALSE(none);
  EXPECT_EQ(dao->GetOrbit(both1, IID_IZeltDict_Orbit2, nullptr), E_POINTER);
  EXPECT_EQ(dao->GetSignalState(nullptr), E_POINTER);

  // A window that does not reach the latest measurement: state 0.
  storeWindow(at(2000, 1, 1), at(2000, 1, 2));
  ASSERT_EQ(dao->GetMeasurements(IID_IZeltCommon_ObjectRefArray, list.put_void()), S_OK);
  EXPECT_TRUE(eventsOf(list.get()).empty());
  // The variable still holds kSignalState from the earlier call, so reading 0 proves that it was
  // written again under the new window.
  EXPECT_EQ(dao->GetSignalState(&state), S_OK);
  EXPECT_EQ(state, 0);
}

// The list and GetOrbit must agree: an event that has no orbit is not offered. Having nothing in
// common is no error for the list, which answers S_OK and is empty.
TEST_P(Orbit, AChannelWithoutMeasurementsLeavesNoCommonEvent) {
  // Only the second channel measured: no event has an orbit, so none is listed.
  LONG onlyY = machineEvent(kT0);
  waveAt(onlyY, kOrbitKey2, kOrbitWave2, kT0, {1, 2});
  ASSERT_FALSE(data->failed()) << data->lastError();
  qx::ComPtr<IQXPL_OrbitSgnView_PointInspDAO> dao;
  ASSERT_EQ(open(multi, CLSID_QXPL_OrbitSgnView_PointInspDAO, dao), S_OK);
  qx::ComPtr<IUnknown> list;
  ASSERT_EQ(dao->GetMeasurements(IID_IZeltCommon_ObjectRefArray, list.put_void()), S_OK);
  EXPECT_TRUE(eventsOf(list.get()).empty());
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(dao->GetOrbit(onlyY, IID_IZeltDict_Orbit2, none.put_void()), E_FAIL);
}

// GoogleTest runs a TEST_P body only for suites that are instantiated, so a new fixture in this
// file needs its own line here.
ARV_INSTANTIATE(SignalList);
ARV_INSTANTIATE(SingleSignal);
ARV_INSTANTIATE(Orbit);

}  // namespace
}  // namespace access_test
