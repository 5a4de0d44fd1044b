// The signal array's rebuild from the host's tree, its tables and unit rules, the update bracket
// and the deletion of a dragged-out signal.
#include <gtest/gtest.h>

#include "dataattr.h"
#include "qx/comobject.h"
#include "svodata.h"

namespace svo {
namespace {

using svotest::HostTree;

// Builds fake host trees of machines, points and signals, has the signal array rebuild itself from
// them and checks the signals, tables and error codes that result. The later tests run the same
// rebuild through a controller: the host fills the root that GetData returns, opens an update and
// commits it, and the view is told of the outcome. Dictionary classes and the mathematics library
// are shared by a whole suite, while the array and its spectrum parameters are new for each test.
// After each test the array is emptied and no tree object may be left alive.
class SignalArray : public ::testing::Test {
 protected:
  // UpdateBracket inherits this pair, so googletest runs it again for that suite. The static
  // pointers are simply filled anew, since the earlier suite has deleted its objects by then.
  // Teardown deletes in the reverse order of creation.
  static void SetUpTestSuite() {
    classes_ = new svotest::DictionaryClasses;
    math_ = new svotest::BuiltMath;
  }
  static void TearDownTestSuite() {
    delete math_;
    delete classes_;
  }
  void SetUp() override { array_.UseSpectrumAttr(&params_); }
  // The test body's locals are gone by now, but array_ is a member and is destroyed only after
  // TearDown. Without the Clear its references would be counted as leaks.
  void TearDown() override {
    array_.Clear();
    EXPECT_EQ(liveObjects(), 0) << "tree objects leaked";
  }

  // Declared before array_, which is given its address in SetUp, and therefore destroyed after it.
  qx::chart::FourierParams params_;
  CSV_DOSignalArray array_;
  static svotest::DictionaryClasses* classes_;
  static svotest::BuiltMath* math_;
};
svotest::DictionaryClasses* SignalArray::classes_ = nullptr;
svotest::BuiltMath* SignalArray::math_ = nullptr;

TEST_F(SignalArray, BuildsTablesAndObjectsInTreeOrder) {
  HostTree t;
  auto w = t.addWave(1, 101);
  HostTree::addRunSpeed(w.get(), 100, 25.0f);
  qx::ComPtr<IZeltDict_PointProp> ps = t.pointSettings();
  ps->put_Channels(2);
  qx::ComPtr<ISvo_SignalArray> second;
  ASSERT_EQ(t.point->get_Signals(1, second.put()), S_OK);
  t.addWave(2, 102, 8192, 1000.0f, 2.0f, 100.0, second.get());
  ASSERT_EQ(array_.Build(t.machines.get()), S_OK);
  ASSERT_EQ(array_.size(), 2u);
  EXPECT_EQ(array_.at(0)->dataId(), 1);
  EXPECT_EQ(array_.at(1)->dataId(), 2);
  EXPECT_EQ(array_.arrayUnit(), 101);
  // The table follows the element's run speeds, not those of the signals: Fan is listed although
  // neither wave carries 101.
  ASSERT_EQ(array_.runSpeedTable().size(), 2u);
  EXPECT_EQ(array_.runSpeedTable()[1].name, u"Fan");
  EXPECT_EQ(array_.runSpeedTable()[1].elementIdent, 10);
  EXPECT_EQ(array_.activeRunSpeed(), 100);  // the first met
  EXPECT_EQ(array_.activeRunSpeedName(), u"Shaft");
  ASSERT_EQ(array_.elements().size(), 1u);
  EXPECT_EQ(array_.elements()[0].ident, 10);
  EXPECT_EQ(array_.FindByDataId(2), array_.at(1));
  EXPECT_EQ(array_.FindByDataId(3), nullptr);
  // New waves are prepared: library lines, the plain records.
  LONG lines = -1;
  // Starts from -1, so reading 0 proves that the call succeeded in writing a value.
  array_.at(0)->spectrumSettings()->get_Lines(&lines);
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(array_.at(0)->filteredWaves(0).size(), 1u);
  // Run speeds enter the tree in revolutions per second and come out in rpm: 25 * 60 = 1500. The
  // second wave has none and does not pull the minimum down.
  EXPECT_DOUBLE_EQ(array_.MinRunSpeed(100), 1500.0);
  EXPECT_DOUBLE_EQ(array_.MinRunSpeed(101), 1e12);  // none has it
  EXPECT_DOUBLE_EQ(array_.GetMaxRunSpeed(), 1500.0);
  EXPECT_FALSE(array_.AllHaveRunSpeed(100));  // the second lacks it
  EXPECT_EQ(array_.CountSpectra(), 0);
}

TEST_F(SignalArray, UnitRulesOfTheRebuild) {
  struct Row {
    LONG second;  // unit of a spectrum beside an SI acceleration wave
    HRESULT result;
    size_t size;
  };
  // Beside 101, the unit 102 is another vibration unit of system 1 and is accepted; 104 is no
  // vibration unit, and 111 belongs to system 2. Either of these refuses the whole tree, not just
  // the second signal.
  for (Row r : {Row{102, S_OK, 2}, Row{104, SVO_E_ARRAY_UNITS, 0}, Row{111, SVO_E_UNIT_SYSTEM, 0}}) {
    CSV_DOSignalArray array;
    HostTree t;
    t.addWave(1, 101);
    t.pointSettings()->put_Channels(2);
    qx::ComPtr<ISvo_SignalArray> other;
    ASSERT_EQ(t.point->get_Signals(1, other.put()), S_OK);
    t.addSpectrum(2, r.second, 400, 1000.0f, 2.5f, other.get());
    EXPECT_EQ(array.Build(t.machines.get()), r.result) << r.second;
    EXPECT_EQ(array.size(), r.size) << r.second;
  }
  // Two other units, or one beside vibration units, never mix.
  CSV_DOSignalArray array;
  HostTree t;
  t.addSpectrum(1, 104);
  t.addSpectrum(2, 105);
  EXPECT_EQ(array.Build(t.machines.get()), SVO_E_ARRAY_UNITS);
  EXPECT_EQ(array.size(), 0u);
}

TEST_F(SignalArray, BandDefinitionsAndTheirBounds) {
  HostTree t;
  auto w = t.addWave(1);
  HostTree::addRunSpeed(w.get(), 100, 25.0f);  // 1500 rpm
  // After the identifier come the band type (1 absolute limits, 2 offsets in Hz, 3 percent of the
  // centre), the central type (1 none, 2 fixed frequency, 3 order of a run speed), the central
  // value, the lower and upper range and the run speed's identifier. A range's sign does not
  // matter: -7 still adds 7 Hz above the centre.
  t.addBand(1, 1, 1, 0, 10, 20);               // absolute 10..20
  t.addBand(2, 2, 2, 100, 5, -7);              // 100 Hz -5/+7
  t.addBand(3, 3, 2, 200, 10, 10);             // 200 Hz +-10 %
  t.addBand(4, 2, 3, 2.0f, 1, 1, 100);         // order 2 of 25 Hz: 49..51
  t.addBand(5, 2, 3, 1.0f, 1, 1, 101);         // order of a run speed the signal lacks
  t.addBand(6, 3, 2, 200, 5, 20);              // 200 Hz -5 % +20 %: the lower range below, the upper above
  t.addBand(7, 3, 3, 2.0f, 10, -20, 100);      // order 2 of 25 Hz, -10 % +20 %: 45..60
  t.addBand(8, 3, 3, 1.0f, 50, 10, 101);       // a percent order band of the run speed the signal lacks
  ASSERT_EQ(array_.Build(t.machines.get()), S_OK);
  const auto& b = array_.at(0)->bands();
  ASSERT_EQ(b.size(), 8u);
  struct Row {
    double low, high;
    bool valid;
  };
  const Row expect[8] = {{10, 20, true},  {95, 107, true}, {180, 220, true}, {49, 51, true},
                         {0, 0, false},   {190, 240, true}, {45, 60, true},  {0, 0, false}};
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(b[i].valid, expect[i].valid) << i;
    // The edges of an invalid band are not compared, so the zeros in its row are mere fillers and
    // promise nothing about what low and high hold.
    if (!expect[i].valid) continue;
    EXPECT_NEAR(b[i].low, expect[i].low, 1e-4) << i;
    EXPECT_NEAR(b[i].high, expect[i].high, 1e-4) << i;
  }
  EXPECT_EQ(b[0].unitIndex, 1);
  double low = 0, high = 0;
  // The range runs from the lowest to the highest edge of the valid bands: 10 from band 1 and 240
  // from band 6, which reaches beyond the 220 of band 3.
  ASSERT_TRUE(array_.at(0)->GetBandRange(&low, &high));
  EXPECT_NEAR(low, 10, 1e-4);
  EXPECT_NEAR(high, 240, 1e-4);
  ASSERT_NE(array_.FindBandDefinition(4), nullptr);
  EXPECT_EQ(array_.FindBandDefinition(4)->tachoIdent, 100);
  // The user gives the signal the second run speed: its order band becomes valid.
  array_.at(0)->runSpeeds().push_back({101, u"Fan", 600.0f});
  // The run speed was pushed straight into the signal's list, in rpm this time. 600 rpm is 10 Hz,
  // so order 1 with 1 Hz to each side gives 9..11.
  array_.at(0)->UpdateOrderBands(101);
  EXPECT_TRUE(array_.at(0)->bands()[4].valid);
  EXPECT_NEAR(array_.at(0)->bands()[4].low, 9.0, 1e-4);
  EXPECT_NEAR(array_.at(0)->bands()[4].high, 11.0, 1e-4);
  // Its percent band too, each side by its own range: 10 Hz -50 % +10 %.
  EXPECT_TRUE(array_.at(0)->bands()[7].valid);
  EXPECT_NEAR(array_.at(0)->bands()[7].low, 5.0, 1e-4);
  EXPECT_NEAR(array_.at(0)->bands()[7].high, 11.0, 1e-4);
}

TEST_F(SignalArray, RefusedTreesLeaveThePreviousArray) {
  HostTree t;
  t.addWave(1);
  t.addWave(2);
  ASSERT_EQ(array_.Build(t.machines.get()), S_OK);
  CSV_DOSignal* first = array_.at(0);
  const DataRecord* r = nullptr;
  // Has the spectrum computed before the refused builds, so that its array's address can show
  // later that the derived data was neither dropped nor recomputed.
  ASSERT_TRUE(first->GetData(0, 2, &r, GUID_NULL));
  IFloatArray* spectrum = r->data.get();
  struct Row {
    LONG bandType, central, tacho;
    HRESULT result;
  };
  // In turn: a formula as centre, an unknown central type, absolute limits with a fixed centre,
  // offsets without a centre, and an order of run speed 55, which the element does not have.
  for (Row row : {Row{2, 4, 0, SVO_E_CENTRAL_FORMULA}, Row{2, 9, 0, SVO_E_CENTRAL_TYPE},
                  Row{1, 2, 0, SVO_E_BAND_TYPE}, Row{2, 1, 0, SVO_E_BAND_TYPE}, Row{2, 3, 55, SVO_E_RUNSPEED}}) {
    t.addWave(3);  // a new signal in the refused tree
    qx::ComPtr<IZeltDict_BandProp> band = t.addBand(9, row.bandType, row.central, 1, 1, 1, row.tacho);
    EXPECT_EQ(array_.Build(t.machines.get()), row.result) << row.central;
    // The tree now holds three waves and a band. Two signals and an element without bands show
    // that nothing of the refused tree was taken over, not even the parts that were valid.
    ASSERT_EQ(array_.size(), 2u);
    EXPECT_EQ(array_.at(0), first);
    EXPECT_EQ(array_.elements()[0].bands.size(), 0u);
    EXPECT_EQ(array_.runSpeedTable().size(), 2u);
    EXPECT_EQ(first->spectrumRecord(2).data.get(), spectrum);
    qx::ComPtr<ISvo_BandPropArray> bands;
    t.point->get_Bands(bands.put());
    // Takes the band and the third wave out again, so that each row starts from the accepted tree
    // and fails for its own reason alone.
    bands->DeleteAt(0);
    t.channel->DeleteAt(2);
  }
  // A removed signal leaves; the one that stays keeps its object and derived data.
  ASSERT_EQ(t.channel->DeleteAt(1), S_OK);
  ASSERT_EQ(array_.Build(t.machines.get()), S_OK);
  ASSERT_EQ(array_.size(), 1u);
  EXPECT_EQ(array_.at(0), first);
  EXPECT_EQ(first->spectrumRecord(2).data.get(), spectrum);
  EXPECT_EQ(array_.FindByDataId(2), nullptr);
  EXPECT_EQ(array_.Build(nullptr), E_INVALIDARG);
}

// The IDispatch side of the fakes: not used by the rebuild.
template <class Derived, class I>
class FakeDispatch : public qx::ComObject<Derived, I> {
 public:
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// A host signal whose type is neither wave nor spectrum.
class OddSignal final : public FakeDispatch<OddSignal, ISvo_Signal> {
 public:
  HRESULT get_SignalSettings(IZeltDict_SignalProp**) override { return E_NOTIMPL; }
  // Type 3 is what the rebuild must refuse; a wave has 1. The created object's reference passes to
  // the caller, and *p is used only once creation has succeeded.
  HRESULT get_SignalType(IEN_SIGNAL_TYPES** p) override {
    HRESULT hr = CoCreateInstance(CLSID_EN_SIGNAL_TYPE, nullptr, CLSCTX_ALL, IID_IEN_SIGNAL_TYPES,
                                  reinterpret_cast<void**>(p));
    return SUCCEEDED(hr) ? (*p)->OLE_SetValue(3) : hr;
  }
  HRESULT get_RunSpeeds(ISvo_RunSpeedArray**) override { return E_NOTIMPL; }
  HRESULT putref_RunSpeeds(ISvo_RunSpeedArray*) override { return E_NOTIMPL; }
  HRESULT get_Data(IOLEFloatArray**) override { return E_NOTIMPL; }
  HRESULT putref_Data(IOLEFloatArray*) override { return E_NOTIMPL; }
  // Supplies real attributes with an identifier, so that a rebuild asking for them does not stop
  // at E_NOTIMPL before it judges the type.
  HRESULT get_Attributes(IZeltDict_DataAttributes** p) override {
    HRESULT hr = CoCreateInstance(CLSID_DataAttributes, nullptr, CLSCTX_ALL, IID_IZeltDict_DataAttributes,
                                  reinterpret_cast<void**>(p));
    return SUCCEEDED(hr) ? (*p)->put_DataId(33) : hr;
  }
  HRESULT putref_Attributes(IZeltDict_DataAttributes*) override { return E_NOTIMPL; }
};

class OddArray final : public FakeDispatch<OddArray, ISvo_SignalArray> {
 public:
  HRESULT get_Count(ULONG* n) override {
    *n = 1;
    return S_OK;
  }
  HRESULT DeleteAt(ULONG) override { return E_NOTIMPL; }
  HRESULT Add(LONG, ISvo_Signal**) override { return E_NOTIMPL; }
  // Each call makes a new signal and detaches it, which hands its only reference to the caller.
  HRESULT GetAt(ULONG i, ISvo_Signal** p) override {
    if (i != 0) return SVO_E_INDEX;
    *p = qx::makeObject<OddSignal>().detach();
    return S_OK;
  }
};

TEST_F(SignalArray, ASignalOfAnotherTypeIsRefused) {
  HostTree t;
  ASSERT_EQ(t.point->putref_Signals(0, qx::makeObject<OddArray>().get()), S_OK);
  EXPECT_EQ(array_.Build(t.machines.get()), SVO_E_BAD_SIGNALTYPE);
  EXPECT_EQ(array_.size(), 0u);
}

TEST_F(SignalArray, OrderBandWithoutRunSpeedsIsRefused) {
  HostTree t(nullptr, false);
  t.addWave(1);
  // Run speed 100 is unknown to this element, and that refuses the build. A run speed the element
  // knows but the signal lacks merely makes the band invalid, as in BandDefinitionsAndTheirBounds.
  t.addBand(1, 2, 3, 1.0f, 1, 1, 100);
  EXPECT_EQ(array_.Build(t.machines.get()), SVO_E_RUNSPEED);
  EXPECT_EQ(array_.size(), 0u);
}

TEST_F(SignalArray, MaskStaysReadableWhenTheHostReplacesIt) {
  HostTree t;
  t.addWave(1);
  {
    // The inner scope releases the test's own references, so that they cannot be what keeps the
    // mask alive once the host drops it.
    qx::ComPtr<IZeltDict_SpectrumMask> mask;
    ASSERT_EQ(t.element->get_Mask(mask.put()), S_OK);
    svotest::setEnum<IEN_UNIT_TYPES>([&](IEN_UNIT_TYPES** p) { return mask->get_LevelUnitType(p); }, 101);
    qx::ComPtr<IOLEFloatArray> f, v;
    ASSERT_EQ(mask->get_MaskFreq(f.put()), S_OK);
    ASSERT_EQ(mask->get_MaskVal(v.put()), S_OK);
    for (float x : {10.0f, 20.0f, 30.0f}) f->OLE_Add(x);
    for (float x : {1.0f, 2.0f}) v->OLE_Add(x);
  }
  ASSERT_EQ(array_.Build(t.machines.get()), S_OK);
  const ElementMask* m = array_.FindElementMask(10);
  ASSERT_NE(m, nullptr);
  // Three frequencies go with two levels, and the count is that of the levels. The unit index 2 is
  // the kind of unit 101, acceleration.
  EXPECT_EQ(m->count, 2);
  EXPECT_EQ(m->unitIndex, 2);
  ASSERT_EQ(t.element->putref_Mask(nullptr), S_OK);  // the host drops its mask
  EXPECT_EQ(m->frequencies[1], 20.0f);               // still held
  EXPECT_EQ(m->levels[1], 2.0f);
  EXPECT_EQ(array_.FindElementMask(11), nullptr);
}

TEST_F(SignalArray, SystemOfUnitsAndActiveRunSpeed) {
  HostTree t;
  auto w = t.addWave(1, 101);
  HostTree::addRunSpeed(w.get(), 100, 0.5f / 60);  // 0.5 rpm
  ASSERT_EQ(array_.Build(t.machines.get()), S_OK);
  // At 0.5 rpm the signal does not count as having the run speed, yet the minimum is 1 rather than
  // the 1e12 given when no signal carries it.
  EXPECT_FALSE(array_.AllHaveRunSpeed(100));
  EXPECT_DOUBLE_EQ(array_.MinRunSpeed(100), 1.0);
  // The error does not undo the choice: 77 becomes the active run speed, with an empty name.
  EXPECT_EQ(array_.SetActiveRunSpeed(77), SVO_E_RUNSPEED);
  EXPECT_EQ(array_.activeRunSpeed(), 77);
  EXPECT_EQ(array_.activeRunSpeedName(), u"");
  EXPECT_EQ(array_.SetActiveRunSpeed(101), S_OK);
  EXPECT_EQ(array_.activeRunSpeedName(), u"Fan");
  EXPECT_EQ(array_.SetSystemOfUnits(1), S_FALSE);
  EXPECT_EQ(array_.size(), 1u);
  // The loaded wave is in unit 101 of system 1, so the change empties the array and reports an
  // error. The system is switched all the same: going back to 1 returns S_OK, not the S_FALSE of
  // an unchanged system.
  EXPECT_EQ(array_.SetSystemOfUnits(2), SVO_E_SYSTEM_UNITS);
  EXPECT_EQ(array_.size(), 0u);
  EXPECT_EQ(array_.SetSystemOfUnits(1), S_OK);
  EXPECT_EQ(array_.size(), 0u);
  EXPECT_EQ(array_.activeRunSpeed(), 101);  // Clear keeps it
}

TEST_F(SignalArray, SpectrumParametersAndFilterChangesOverAllObjects) {
  HostTree t;
  t.addWave(1);
  CSV_WaveAttr attr;
  const GUID f{7, 0, 0, {7}}, e{8, 0, 0, {8}};
  attr.Filters().push_back({f, true, 10, 100, "f", true});
  attr.Envelopes().push_back({e, true, 10, 100, "e", true});
  // Set before Build, so the new wave gets its filter record during the rebuild: the plain record
  // and the filtered one make two.
  array_.SetWaveAttr(&attr);
  HostTree t2(t.machines.get());  // a second machine with a spectrum point
  t2.addSpectrum(3, 102);
  ASSERT_EQ(array_.Build(t.machines.get()), S_OK);
  ASSERT_EQ(array_.size(), 2u);
  EXPECT_EQ(array_.CountSpectra(), 1);
  EXPECT_EQ(array_.at(0)->filteredWaves(0).size(), 2u);
  params_.modified = 1;
  EXPECT_TRUE(array_.ApplySpectrumParameters());
  // Applying the parameters also resets the modified mark, as applying the filter changes resets
  // filtersChanged below.
  EXPECT_EQ(params_.modified, 0);
  attr.Filters().clear();
  attr.Block().filtersChanged = 1;
  EXPECT_TRUE(array_.ApplyWaveFilterChanges());
  EXPECT_EQ(attr.Block().filtersChanged, 0);
  EXPECT_FALSE(attr.Envelopes()[0].changed);
  EXPECT_EQ(array_.at(0)->filteredWaves(0).size(), 1u);
}

// ---- The update bracket ----

struct FakeView : CSV_DataView {
  // Counts only rebuilds that succeeded; a failed one is recorded in errors instead.
  int changed = 0;
  std::vector<HRESULT> errors;
  HRESULT OnDataChanged() override {
    ++changed;
    return S_OK;
  }
  void ShowDataError(HRESULT code) override { errors.push_back(code); }
};

class UpdateBracket : public SignalArray {
 protected:
  FakeView view_;
};

TEST_F(UpdateBracket, CommitsAndReleases) {
  // Held by pointer so that the test can destroy the controller while an update is still open.
  auto controller = std::make_unique<CSV_DOController>(&view_);
  EXPECT_EQ(controller->BeginUpdate(nullptr), E_INVALIDARG);
  EXPECT_EQ(controller->GetData(nullptr), E_INVALIDARG);
  {
    qx::ComPtr<ISvo_Update> u;
    ASSERT_EQ(controller->BeginUpdate(u.put()), S_OK);
    EXPECT_EQ(u->Commit(), E_POINTER);  // the host never asked for the data
  }
  qx::ComPtr<ISvo_MachineArray> a, b;
  ASSERT_EQ(controller->GetData(a.put()), S_OK);
  ASSERT_EQ(controller->GetData(b.put()), S_OK);
  EXPECT_EQ(a.get(), b.get());
  HostTree t(a.get());
  t.addWave(1);

  qx::ComPtr<ISvo_Update> u1, u2;
  ASSERT_EQ(controller->BeginUpdate(u1.put()), S_OK);
  ASSERT_EQ(u1->Commit(), S_OK);
  EXPECT_EQ(view_.changed, 1);
  EXPECT_EQ(u1->Commit(), S_OK);  // already closed: nothing more
  EXPECT_EQ(view_.changed, 1);
  EXPECT_EQ(controller->signalArray().size(), 1u);

  // Two brackets: the rebuild runs when the last one closes.
  ASSERT_EQ(controller->BeginUpdate(u1.put()), S_OK);
  ASSERT_EQ(controller->BeginUpdate(u2.put()), S_OK);
  // With u2 still open this commit only closes its own bracket: it returns S_OK, and the view
  // hears nothing yet.
  EXPECT_EQ(u1->Commit(), S_OK);
  EXPECT_EQ(view_.changed, 1);
  EXPECT_EQ(u2->Commit(), S_OK);
  EXPECT_EQ(view_.changed, 2);
  u1.reset();
  u2.reset();
  EXPECT_EQ(view_.changed, 2);  // closed updates released: no rebuild

  // Released without a commit: committed.
  ASSERT_EQ(controller->BeginUpdate(u1.put()), S_OK);
  t.addWave(2);
  u1.reset();
  EXPECT_EQ(view_.changed, 3);
  EXPECT_EQ(controller->signalArray().size(), 2u);

  // An update outliving the controller.
  ASSERT_EQ(controller->BeginUpdate(u1.put()), S_OK);
  controller.reset();
  EXPECT_EQ(u1->Commit(), E_POINTER);
  u1.reset();
  EXPECT_EQ(view_.changed, 3);
}

TEST_F(UpdateBracket, NoViewNoRebuild) {
  CSV_DOController controller(nullptr);
  qx::ComPtr<ISvo_MachineArray> root;
  ASSERT_EQ(controller.GetData(root.put()), S_OK);
  qx::ComPtr<ISvo_Update> u;
  ASSERT_EQ(controller.BeginUpdate(u.put()), S_OK);
  // The root exists here, unlike in the first commit of CommitsAndReleases, so E_POINTER comes
  // from the absent view.
  EXPECT_EQ(u->Commit(), E_POINTER);
  EXPECT_EQ(u->Commit(), S_OK);  // closed all the same
}

TEST_F(UpdateBracket, AFailedRebuildIsReported) {
  CSV_DOController controller(&view_);
  qx::ComPtr<ISvo_MachineArray> root;
  ASSERT_EQ(controller.GetData(root.put()), S_OK);
  HostTree t(root.get());
  t.addWave(1);
  t.addBand(1, 2, 4, 1, 1, 1);
  qx::ComPtr<ISvo_Update> u;
  ASSERT_EQ(controller.BeginUpdate(u.put()), S_OK);
  // The host gets the code from Commit and the view gets the same one through ShowDataError,
  // without an OnDataChanged.
  EXPECT_EQ(u->Commit(), SVO_E_CENTRAL_FORMULA);
  ASSERT_EQ(view_.errors.size(), 1u);
  EXPECT_EQ(view_.errors[0], SVO_E_CENTRAL_FORMULA);
  EXPECT_EQ(view_.changed, 0);
}

TEST_F(UpdateBracket, DeleteSignalByItsDataIdentifier) {
  CSV_DOController controller(&view_);
  qx::ComPtr<ISvo_MachineArray> root;
  ASSERT_EQ(controller.GetData(root.put()), S_OK);
  HostTree t(root.get());
  t.addWave(1);
  t.addWave(2);
  {
    qx::ComPtr<ISvo_Update> u;
    ASSERT_EQ(controller.BeginUpdate(u.put()), S_OK);
    // The controller's array is filled only by a commit, and DeleteSignal needs the signals in it.
    ASSERT_EQ(u->Commit(), S_OK);
  }
  ASSERT_EQ(controller.signalArray().size(), 2u);
  EXPECT_FALSE(controller.DeleteSignal(9));
  EXPECT_TRUE(controller.DeleteSignal(1));
  ASSERT_EQ(controller.signalArray().size(), 1u);
  EXPECT_EQ(controller.signalArray().at(0)->dataId(), 2);
  ULONG count = 0;
  // The deletion reaches the host's own channel, not just the array; otherwise the next rebuild
  // would bring the signal back.
  t.channel->get_Count(&count);
  EXPECT_EQ(count, 1u);
  // One change from the commit and one from the successful deletion; the unknown identifier 9
  // caused none.
  EXPECT_EQ(view_.changed, 2);
}

}  // namespace
}  // namespace svo
