// The data object tree over the real dictionary and value objects, served in the test process.
#include "dataobjects.h"

#include <gtest/gtest.h>

#include "core/server.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/oleauto.h"
#include "qx/server.h"

namespace svo {
namespace {

// Builds the object tree's classes directly in the test process and checks what their COM
// interfaces answer. The fixture registers a class factory for each class of the value and
// dictionary modules, so that objects the tree creates by class id are served here, and revokes
// them after the test. The tests take children from a parent's getter, change them and read them
// back, comparing pointers to tell a kept object from a new one. TearDown then expects both live
// object counts to be 0, so a test must have let go of its references by the time its body ends.
class DataTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The modules are static because SetUp runs for each test and once more inside
    // FailedCreationIsRetriedAtTheNextRead. The tables are built at the first call, and later
    // calls only register factories again.
    static qx::ServerModule values(zvo::serverClasses(), zvo::serverInfo());
    static qx::ServerModule dictionary(zdo::serverClasses(), zdo::serverInfo());
    for (qx::ServerModule* m : {&values, &dictionary}) {
      for (const qx::ServerClass& c : m->classes()) {
        qx::ComPtr<IUnknown> factory;
        ASSERT_EQ(m->getClassObject(*c.clsid, IID_IUnknown, factory.put_void()), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        // The cookie is the only handle for taking the registration back. The local factory
        // pointer ends with this pass of the loop, while COM holds its own reference until the
        // revoke.
        cookies_.push_back(cookie);
      }
    }
  }
  void TearDown() override {
    // Revoking comes before the counts are read, so that references COM holds on the factories are
    // gone by then.
    for (DWORD c : cookies_) CoRevokeClassObject(c);
    EXPECT_EQ(liveObjects(), 0) << "tree objects leaked";
    EXPECT_EQ(zdo::liveObjectCount(), 0) << "dictionary objects leaked";
  }

  // A point whose settings say `channels` channels.
  static qx::ComPtr<ISvo_Point> pointWith(LONG channels) {
    // create() hands over an object that already carries a reference, and attach takes that one
    // over without adding another. A plain copy would leave one reference too many and show up as
    // a leak in TearDown.
    auto point = qx::ComPtr<ISvo_Point>::attach(CSvo_Point::create());
    qx::ComPtr<IZeltDict_PointProp> settings;
    // The getter answers the point's own settings object, so the channel count written through it
    // reaches the point with no putref. EXPECT is used because gtest's ASSERT macros return
    // without a value and can't stand in a function that returns one.
    EXPECT_EQ(point->get_settings(settings.put()), S_OK);
    EXPECT_EQ(settings->put_Channels(channels), S_OK);
    return point;
  }
  // A signal array holding one signal of the type.
  static qx::ComPtr<ISvo_SignalArray> arrayOf(LONG type) {
    auto array = qx::ComPtr<ISvo_SignalArray>::attach(CSvo_SignalArray::create());
    qx::ComPtr<ISvo_Signal> signal;
    // The Add also fixes the array's type, which is what the putref_Signals tests compare.
    EXPECT_EQ(array->Add(type, signal.put()), S_OK);
    return array;
  }

  std::vector<DWORD> cookies_;
};

// Every collection: Add answers the element it holds, GetAt/DeleteAt at or past Count are
// 0x80003003, DeleteAt closes the gap.
template <class IArray, class I>
void checkCollection(IArray* array) {
  // The array must come in empty. The count starts at 7 so that a getter which wrote nothing would
  // not pass for one that answered 0.
  ULONG count = 7;
  ASSERT_EQ(array->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0u);
  qx::ComPtr<I> none;
  EXPECT_EQ(array->GetAt(0, none.put()), SVO_E_INDEX);
  EXPECT_EQ(array->DeleteAt(0), SVO_E_INDEX);
  EXPECT_EQ(array->get_Count(nullptr), E_INVALIDARG);
  EXPECT_EQ(array->GetAt(0, nullptr), E_INVALIDARG);
  qx::ComPtr<I> a, b, got;
  ASSERT_EQ(array->Add(a.put()), S_OK);
  ASSERT_EQ(array->Add(b.put()), S_OK);
  // Both out pointers must be set, or the identity checks below could compare null with null.
  ASSERT_TRUE(a && b);
  // With two elements the valid indices are 0 and 1, so 2 is the first one refused, and the
  // refused call must leave no pointer behind.
  EXPECT_EQ(array->GetAt(2, got.put()), SVO_E_INDEX);
  EXPECT_FALSE(got);
  ASSERT_EQ(array->GetAt(1, got.put()), S_OK);
  EXPECT_EQ(got.get(), b.get());
  ASSERT_EQ(array->DeleteAt(0), S_OK);
  ASSERT_EQ(array->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1u);
  // Deleting index 0 of {a, b} leaves {b}: index 0 now answers b and index 1 is past the end.
  ASSERT_EQ(array->GetAt(0, got.put()), S_OK);
  EXPECT_EQ(got.get(), b.get());
  EXPECT_EQ(array->GetAt(1, got.put()), SVO_E_INDEX);
}

TEST_F(DataTree, Collections) {
  auto machine = qx::ComPtr<ISvo_Machine>::attach(CSvo_Machine::create());
  qx::ComPtr<ISvo_ElementArray> elements;
  ASSERT_EQ(machine->get_Elements(elements.put()), S_OK);
  // The element interface is named explicitly, since it appears only inside the helper and can't
  // be deduced from the argument. An ASSERT failing in the helper leaves just the helper, and the
  // next collection is still checked.
  checkCollection<ISvo_ElementArray, ISvo_Element>(elements.get());

  auto element = qx::ComPtr<ISvo_Element>::attach(CSvo_Element::create());
  qx::ComPtr<ISvo_PointArray> points;
  ASSERT_EQ(element->get_Points(points.put()), S_OK);
  checkCollection<ISvo_PointArray, ISvo_Point>(points.get());
  qx::ComPtr<ISvo_RunSpeedPropArray> props;
  ASSERT_EQ(element->get_RunSpeeds(props.put()), S_OK);
  checkCollection<ISvo_RunSpeedPropArray, ISvo_RunSpeedProp>(props.get());

  auto point = qx::ComPtr<ISvo_Point>::attach(CSvo_Point::create());
  qx::ComPtr<ISvo_BandPropArray> bands;
  ASSERT_EQ(point->get_Bands(bands.put()), S_OK);
  // The elements here are dictionary interfaces, not tree ones, yet the same rules hold.
  checkCollection<ISvo_BandPropArray, IZeltDict_BandProp>(bands.get());

  auto wave = qx::ComPtr<ISvo_Wave>::attach(CSvo_Wave::create());
  qx::ComPtr<ISvo_SynchroArray> synchro;
  ASSERT_EQ(wave->get_Synchro(synchro.put()), S_OK);
  checkCollection<ISvo_SynchroArray, IZeltDict_SynhroWave_Data>(synchro.get());
  qx::ComPtr<ISvo_RunSpeedArray> speeds;
  ASSERT_EQ(wave->get_RunSpeeds(speeds.put()), S_OK);
  checkCollection<ISvo_RunSpeedArray, ISvo_RunSpeed>(speeds.get());

  auto machines = qx::ComPtr<ISvo_MachineArray>::attach(CSvo_MachineArray::create());
  checkCollection<ISvo_MachineArray, ISvo_Machine>(machines.get());
}

TEST_F(DataTree, SignalArrayFixesItsTypeAtTheFirstAdd) {
  auto array = qx::ComPtr<ISvo_SignalArray>::attach(CSvo_SignalArray::create());
  qx::ComPtr<ISvo_Signal> s;
  // Only types 1 and 2 are accepted in this test. The two refused types must not fix the array's
  // type, or the Add of type 1 below would fail.
  EXPECT_EQ(array->Add(3, s.put()), SVO_E_BAD_SIGNALTYPE);
  EXPECT_EQ(array->Add(0, s.put()), SVO_E_BAD_SIGNALTYPE);
  EXPECT_EQ(array->Add(1, nullptr), E_INVALIDARG);
  ASSERT_EQ(array->Add(1, s.put()), S_OK);
  qx::ComPtr<ISvo_Wave> wave;
  EXPECT_EQ(s->QueryInterface(IID_ISvo_Wave, wave.put_void()), S_OK);
  EXPECT_EQ(array->Add(2, s.put()), SVO_E_SIGNALTYPE_MISMATCH);
  // s held the wave from the Add before, so this shows that a failed Add leaves no stale pointer.
  EXPECT_FALSE(s);
  ASSERT_EQ(array->DeleteAt(0), S_OK);
  EXPECT_EQ(array->Add(2, s.put()), SVO_E_SIGNALTYPE_MISMATCH) << "the type stays when the array empties";

  auto spectra = qx::ComPtr<ISvo_SignalArray>::attach(CSvo_SignalArray::create());
  ASSERT_EQ(spectra->Add(2, s.put()), S_OK);
  qx::ComPtr<ISvo_Spectrum> spectrum;
  EXPECT_EQ(s->QueryInterface(IID_ISvo_Spectrum, spectrum.put_void()), S_OK);
  // A spectrum signal must not answer to the wave interface, so callers can tell the two kinds
  // apart by QueryInterface.
  EXPECT_EQ(s->QueryInterface(IID_ISvo_Wave, wave.put_void()), E_NOINTERFACE);
}

TEST_F(DataTree, SignalsFollowTheChannelsOfTheSettings) {
  qx::ComPtr<ISvo_Point> point = pointWith(2);
  qx::ComPtr<ISvo_SignalArray> a, again;
  // With 2 channels the valid indices are 0 and 1. The index is signed, so -1 has to be refused as
  // well.
  EXPECT_EQ(point->get_Signals(2, a.put()), SVO_E_INDEX);
  EXPECT_EQ(point->get_Signals(-1, a.put()), SVO_E_INDEX);
  EXPECT_EQ(point->get_Signals(0, nullptr), E_INVALIDARG);
  ASSERT_EQ(point->get_Signals(1, a.put()), S_OK);
  ASSERT_EQ(point->get_Signals(1, again.put()), S_OK);
  EXPECT_EQ(a.get(), again.get());

  qx::ComPtr<IZeltDict_PointProp> settings;
  ASSERT_EQ(point->get_settings(settings.put()), S_OK);
  ASSERT_EQ(settings->put_Channels(3), S_OK);
  // Raising the count to 3 makes index 2 valid at once: the bound is read from the settings at
  // each call, not stored when the point is made.
  EXPECT_EQ(point->get_Signals(2, a.put()), S_OK);
  // The slots never shrink, but the channel count still bounds the index.
  ASSERT_EQ(settings->put_Channels(1), S_OK);
  EXPECT_EQ(point->get_Signals(1, a.put()), SVO_E_INDEX);
  EXPECT_EQ(point->putref_Signals(1, nullptr), SVO_E_INDEX);
  ASSERT_EQ(settings->put_Channels(3), S_OK);
  ASSERT_EQ(point->get_Signals(1, a.put()), S_OK);
  // The variable again has held slot 1's array all along, so an equal pointer means the same
  // object and not a new one at a reused address.
  EXPECT_EQ(a.get(), again.get()) << "a slot is kept while the count is lowered";
}

TEST_F(DataTree, RejectedSignalsPutLeavesTheSlotAsItWas) {
  qx::ComPtr<ISvo_Point> point = pointWith(2);
  qx::ComPtr<ISvo_SignalArray> waves = arrayOf(kSignalWave), spectra = arrayOf(kSignalSpectrum), got;
  ASSERT_EQ(point->putref_Signals(0, waves.get()), S_OK);
  ASSERT_EQ(point->get_Signals(0, got.put()), S_OK);
  EXPECT_EQ(got.get(), waves.get());

  qx::ComPtr<ISvo_SignalArray> before;
  ASSERT_EQ(point->get_Signals(1, before.put()), S_OK);
  // Slot 1 holds a fresh array with no type, so the mismatch comes from the waves in slot 0: the
  // slots of a point share one signal type.
  EXPECT_EQ(point->putref_Signals(1, spectra.get()), SVO_E_SIGNALTYPE_MISMATCH);
  ASSERT_EQ(point->get_Signals(1, got.put()), S_OK);
  EXPECT_EQ(got.get(), before.get());
  // The slot being replaced counts too. Slot 1 has no type here, yet spectra can't take the place
  // of the waves in slot 0.
  EXPECT_EQ(point->putref_Signals(0, spectra.get()), SVO_E_SIGNALTYPE_MISMATCH);
  ASSERT_EQ(point->get_Signals(0, got.put()), S_OK);
  EXPECT_EQ(got.get(), waves.get()) << "the rejected put kept the waves";

  // Null and empty arrays pass; a null slot gets a new array at the next read.
  auto empty = qx::ComPtr<ISvo_SignalArray>::attach(CSvo_SignalArray::create());
  EXPECT_EQ(point->putref_Signals(1, empty.get()), S_OK);
  EXPECT_EQ(point->putref_Signals(1, nullptr), S_OK);
  ASSERT_EQ(point->get_Signals(1, got.put()), S_OK);
  EXPECT_TRUE(got);
  // The local pointer still holds the empty array, so its address can't be reused and a different
  // pointer proves a new object.
  EXPECT_NE(got.get(), empty.get());
}

TEST_F(DataTree, LazyObjectsAreCreatedOnceAndReplacedByPutRef) {
  auto machine = qx::ComPtr<ISvo_Machine>::attach(CSvo_Machine::create());
  qx::ComPtr<IZeltDict_MachineProp> s1, s2;
  ASSERT_EQ(machine->get_settings(s1.put()), S_OK);
  ASSERT_EQ(machine->get_settings(s2.put()), S_OK);
  EXPECT_EQ(s1.get(), s2.get());
  EXPECT_EQ(machine->get_settings(nullptr), E_INVALIDARG);
  ASSERT_EQ(machine->putref_settings(nullptr), S_OK);
  ASSERT_EQ(machine->get_settings(s2.put()), S_OK);
  // s1 keeps the first object alive, so the second can't be created at the same address.
  EXPECT_NE(s1.get(), s2.get()) << "an emptied property is created again";

  auto element = qx::ComPtr<ISvo_Element>::attach(CSvo_Element::create());
  qx::ComPtr<IZeltDict_SpectrumMask> m1, m2;
  ASSERT_EQ(element->get_Mask(m1.put()), S_OK);
  ASSERT_EQ(element->get_Mask(m2.put()), S_OK);
  EXPECT_EQ(m1.get(), m2.get());

  auto wave = qx::ComPtr<ISvo_Wave>::attach(CSvo_Wave::create());
  qx::ComPtr<IOLEFloatArray> d1, d2;
  ASSERT_EQ(wave->get_Data(d1.put()), S_OK);
  ASSERT_EQ(wave->get_Data(d2.put()), S_OK);
  EXPECT_EQ(d1.get(), d2.get());
  qx::ComPtr<IZeltDict_DataAttributes> a1, a2;
  ASSERT_EQ(wave->get_Attributes(a1.put()), S_OK);
  ASSERT_EQ(wave->get_Attributes(a2.put()), S_OK);
  EXPECT_EQ(a1.get(), a2.get());

  auto prop = qx::ComPtr<ISvo_RunSpeedProp>::attach(CSvo_RunSpeedProp::create());
  qx::ComPtr<IZeltDict_Description> e1, e2;
  ASSERT_EQ(prop->get_Description(e1.put()), S_OK);
  ASSERT_EQ(prop->get_Description(e2.put()), S_OK);
  EXPECT_EQ(e1.get(), e2.get());
}

TEST_F(DataTree, FailedCreationIsRetriedAtTheNextRead) {
  auto element = qx::ComPtr<ISvo_Element>::attach(CSvo_Element::create());
  // With the factories revoked the element can't create its settings. The cookies are cleared so
  // that SetUp appends to an empty list and TearDown revokes each registration once.
  for (DWORD c : cookies_) CoRevokeClassObject(c);
  cookies_.clear();
  qx::ComPtr<IZeltDict_MachineElementProp> s;
  EXPECT_TRUE(FAILED(element->get_settings(s.put())));
  EXPECT_FALSE(s);
  SetUp();
  // The failure must not be remembered: the same element succeeds as soon as the class is served
  // again.
  EXPECT_EQ(element->get_settings(s.put()), S_OK);
  EXPECT_TRUE(s);
}

TEST_F(DataTree, SignalTypeIsFixedAtTheFirstRead) {
  auto spectrum = qx::ComPtr<ISvo_Spectrum>::attach(CSvo_Spectrum::create());
  qx::ComPtr<IZeltDict_SpectrumProp> settings;
  ASSERT_EQ(spectrum->get_settings(settings.put()), S_OK);
  qx::ComPtr<IEN_SIGNAL_TYPES> type, again;
  ASSERT_EQ(spectrum->get_SignalType(type.put()), S_OK);
  ULONG value = 0;
  ASSERT_EQ(type->OLE_GetValue(&value), S_OK);
  EXPECT_EQ(value, 2u);
  // Settings of a wave (type 1) in the spectrum change nothing.
  qx::ComPtr<IZeltDict_SpectrumProp> waveSettings;
  // A wave's settings object doesn't offer the spectrum interface, so it can't be passed as a
  // typed pointer. The test empties the settings instead.
  ASSERT_EQ(CoCreateInstance(CLSID_WaveProp, nullptr, CLSCTX_ALL, IID_IZeltDict_SpectrumProp, waveSettings.put_void()),
            E_NOINTERFACE);
  ASSERT_EQ(spectrum->putref_settings(nullptr), S_OK);
  ASSERT_EQ(spectrum->get_SignalType(again.put()), S_OK);
  // With the settings gone the type can't be worked out from them afresh, so the same object must
  // come from what the first read kept.
  EXPECT_EQ(again.get(), type.get());
  ASSERT_EQ(again->OLE_GetValue(&value), S_OK);
  EXPECT_EQ(value, 2u);
  qx::ComPtr<IZeltDict_SignalProp> common;
  ASSERT_EQ(spectrum->putref_settings(settings.get()), S_OK);
  ASSERT_EQ(spectrum->get_SignalSettings(common.put()), S_OK);
  // COM promises one pointer per object only for IUnknown. Other interfaces of the same object may
  // have different addresses, so both sides are queried for it first.
  EXPECT_EQ(common.query<IUnknown>().get(), settings.query<IUnknown>().get());
}

TEST_F(DataTree, MachineTextsAreCopies) {
  auto machine = qx::ComPtr<ISvo_Machine>::attach(CSvo_Machine::create());
  BSTR s = nullptr;
  ASSERT_EQ(machine->get_ShopName(&s), S_OK);
  // SysStringLen answers 0 for null too, so the length alone can't tell an empty string from a
  // missing one. PlantPrefix below does start as null.
  ASSERT_NE(s, nullptr) << "ShopName starts empty, not null";
  EXPECT_EQ(SysStringLen(s), 0u);
  SysFreeString(s);
  ASSERT_EQ(machine->get_PlantPrefix(&s), S_OK);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(machine->get_PlantPrefix(nullptr), E_INVALIDARG);

  BSTR name = SysAllocString(u"Shop 4");
  ASSERT_EQ(machine->put_ShopName(name), S_OK);
  // Changing the caller's string after the put must not reach the machine, which shows that the
  // put copied it.
  name[0] = u'X';
  ASSERT_EQ(machine->get_ShopName(&s), S_OK);
  EXPECT_EQ(std::u16string(s), u"Shop 4");
  ASSERT_EQ(machine->put_ShopName(s), S_OK) << "a put of the answered copy";
  SysFreeString(s);
  SysFreeString(name);
  ASSERT_EQ(machine->put_ShopName(nullptr), S_OK);
  ASSERT_EQ(machine->get_ShopName(&s), S_OK);
  // A null put is stored as null and not turned into the empty string ShopName starts with.
  EXPECT_EQ(s, nullptr);

  // The largest ULONG shows that no bit is lost and no value is refused as negative.
  ASSERT_EQ(machine->put_MachineCode(0xFFFFFFFFu), S_OK);
  ULONG code = 0;
  ASSERT_EQ(machine->get_MachineCode(&code), S_OK);
  EXPECT_EQ(code, 0xFFFFFFFFu);
}

TEST_F(DataTree, DispatchReachesTheTree) {
  auto point = qx::ComPtr<ISvo_Point>::attach(CSvo_Point::create());
  qx::ComPtr<IDispatch> disp = point.query<IDispatch>();
  ASSERT_TRUE(disp);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Signals")};
  DISPID id = 0;
  ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  // Late-bound clients may have this number compiled in, so it must not change.
  EXPECT_EQ(id, 3);

  auto speed = qx::ComPtr<ISvo_RunSpeed>::attach(CSvo_RunSpeed::create());
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_R4;
  arg.fltVal = 12.5f;
  // A property put through Invoke passes its new value as an argument named DISPID_PROPERTYPUT,
  // hence one argument and one named argument in params.
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&arg, &put, 1, 1};
  ASSERT_EQ(speed.query<IDispatch>()->Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr),
            S_OK);
  FLOAT v = 0;
  ASSERT_EQ(speed->get_RunSpeed(&v), S_OK);
  // 12.5 is exact in binary floating point, so plain equality is enough.
  EXPECT_EQ(v, 12.5f);
}

}  // namespace
}  // namespace svo
