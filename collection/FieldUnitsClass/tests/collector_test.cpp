// The portable collector objects against a fake container: the class table and its registration,
// the defaults of each class in both systems of units, what loading forces, the five streams, the
// route and machine lists, the data storage, the converter and the text form.
#include <algorithm>
#include <cstring>

#include "FieldUnits/adapter.h"
#include "FieldUnits/converters.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "fixture.h"
#include "qx/text.h"
#include "qxclass/classids.h"

using qx::ComPtr;

namespace fuclass::test {
namespace {

// The offset counts bytes from the start of the record. Copying the four bytes instead of casting
// the pointer keeps the read valid at any alignment. Nothing checks the block's length, so callers
// must pass an offset that lies inside the record.
LONG longAt(const BYTE* block, size_t offset) {
  LONG v = 0;
  std::memcpy(&v, block + offset, 4);
  return v;
}
float floatAt(const BYTE* block, size_t offset) {
  float v = 0;
  std::memcpy(&v, block + offset, 4);
  return v;
}
CLSID clsidAt(const BYTE* block, size_t offset) {
  CLSID v{};
  std::memcpy(&v, block + offset, sizeof v);
  return v;
}
// Reads up to the first zero character, so the field must hold a terminator. The tests for cut
// texts depend on this, because a missing terminator would show up as extra characters.
std::u16string textAt(const BYTE* block, size_t offset) {
  return std::u16string(reinterpret_cast<const char16_t*>(block + offset));
}

// The names and object identities of an object array of container object references.
std::vector<std::pair<std::u16string, OBJID>> entries(IUnknown* list) {
  std::vector<std::pair<std::u16string, OBJID>> out;
  ComPtr<IZeltCommon_ObjectRefArray> a;
  EXPECT_EQ(list->QueryInterface(IID_PPV_ARGS(&a)), S_OK);
  // The query above is only an EXPECT, since ASSERT cannot be used in a function that returns a
  // value. Testing a here ends the loop at once when the query failed, and the caller then sees an
  // empty list.
  for (ULONG i = 0; a && i < a->GetCount(); ++i) {
    ComPtr<IQXPL_ValueObjects_ContainerObjectID> e;
    EXPECT_EQ(a->getAt(i, IID_PPV_ARGS(&e)), S_OK);
    qx::Bstr name;
    e->GetName(name.put());
    ComPtr<IUnknown> o;
    e->GetObject(o.put());
    ComPtr<IQXPL_ValueObjects_OBJID> id;
    EXPECT_EQ(o->QueryInterface(IID_PPV_ARGS(&id)), S_OK);
    // The name is copied out of the BSTR because name is released at the end of each pass.
    out.emplace_back(std::u16string(name.view()), *id->Get());
  }
  return out;
}

// The body only reads the registry, so the registration itself has to be done before it starts, by
// the fixture.
TEST_F(CollectorTest, RegistrationWritesTheThreeRows) {
  const struct {
    const char* clsid;
    const char16_t* name;
    const char16_t* icon;
    DWORD nameId;
  } rows[] = {
      {"{4929F79D-9F32-4D3B-9E23-992FE97700C5}", u"DRK-210", u",ICON_DRK210", 4000},
      {"{CC8E2D54-472E-4CC0-8A73-5C41A00781C0}", u"DRK-220", u",ICON_DRK220", 4001},
      {"{7BE37D2C-44B9-4846-A0B2-3300BCA56163}", u"DRK-740", u",ICON_DRK740", 4002},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.clsid);
    const std::u16string k = u"CLSID\\" + qx::toUtf16(r.clsid);
    EXPECT_EQ(qx::test::readClassesString(k), r.name);
    EXPECT_EQ(qx::test::readClassesDword(k, u"LocaleNameId"), r.nameId);
    EXPECT_EQ(qx::test::readClassesString(k + u"\\DefaultIcon"), r.icon);
    std::vector<std::string> cats{"{10D23840-48D6-11D3-AD1E-004095E1FB18}", "{1E74B900-4A41-11D3-AD20-004095E1FB18}"};
    // Whole vectors are compared, so a missing category, an extra one or a different order fails
    // the test. The same holds for the single viewer below.
    EXPECT_EQ(qx::test::classesSubkeys(k + u"\\Implemented Categories"), cats);
    EXPECT_EQ(qx::test::classesSubkeys(k + u"\\DefaultViewer"),
              std::vector<std::string>{"{C6EB89FC-D53C-4BCB-A86F-9DF8C0261D56}"});
  }
}

// A new object of each class in each system of units: the class's table and the common values.
TEST_F(CollectorTest, NewObjectsTakeTheDefaultsOfTheirClass) {
  // Each row is one class in one system of units. Types 9 and 10 share a converter, type 11 has
  // its own, and only the DRK-740 changes its unit with the system: 102 in system 1, 112 in system
  // 2.
  const struct {
    CLSID clsid;
    LONG system;
    LONG type;
    CLSID converter;
    LONG channels, conf, trsConf;
    ULONG unitFlag;
    const char16_t* picture;
    LONG unit;
    const char16_t* typeName;
  } rows[] = {
      {CLSID_CollectorDRK210, 1, 9, CLSID_QXPLPortableDevDRK2x0_Converter, 1, 0, 0, 0, u"BITMAP_DRK210", 102,
       u"Коллектор DRK-210"},
      {CLSID_CollectorDRK220, 1, 10, CLSID_QXPLPortableDevDRK2x0_Converter, 1, 1, 0, 0, u"BITMAP_DRK220", 102,
       u"Коллектор DRK-220"},
      {CLSID_CollectorDRK740, 1, 11, CLSID_QXPLPortableDevDRK740_Converter, 2, 1, 1, 1, u"BITMAP_DRK740", 102,
       u"Анализатор DRK-740"},
      // System 2: the DRK-740 measures in 112, the DRK-2X0 collectors keep 102.
      {CLSID_CollectorDRK740, 2, 11, CLSID_QXPLPortableDevDRK740_Converter, 2, 1, 1, 1, u"BITMAP_DRK740", 112,
       u"Анализатор DRK-740"},
      {CLSID_CollectorDRK210, 2, 9, CLSID_QXPLPortableDevDRK2x0_Converter, 1, 0, 0, 0, u"BITMAP_DRK210", 102,
       u"Коллектор DRK-210"},
  };
  for (const auto& r : rows) {
    // Names the failing row by picture and system; the DRK-740 in system 2 shows as
    // "BITMAP_DRK7402".
    SCOPED_TRACE(qx::toUtf8(r.picture) + std::to_string(r.system));
    // Has to be set before the object is opened, because creation picks the sensitivity unit from
    // the system that is current at that moment.
    refData_->system = r.system;
    const OBJID id = add(c_->root(), u"C", r.clsid);
    auto obj = open(id, F_OPEN_CREATE);
    ASSERT_TRUE(obj);
    // Template() adds no reference, so t, d and s are good only while obj is held.
    IQXPLPortableDevTemplate3* t = self(obj.get())->Template();
    const BYTE* d = t->GetDescription();
    const BYTE* s = t->GetSettings();
    EXPECT_EQ(longAt(d, layout::kType), r.type);
    EXPECT_EQ(clsidAt(d, layout::kConverter), r.converter);
    EXPECT_EQ(clsidAt(d, layout::kAdapter), CLSID_QXPL_PortDev_Adapter);
    EXPECT_EQ(longAt(d, layout::kChannels), r.channels);
    EXPECT_EQ(longAt(d, layout::kChannelsConf), r.conf);
    EXPECT_EQ(longAt(d, layout::kChannelsTrsConf), r.trsConf);
    EXPECT_EQ(*t->GetUnitSensConf(), r.unitFlag);
    EXPECT_EQ(textAt(d, layout::kPicture), r.picture);
    EXPECT_EQ(textAt(d, layout::kTypeName), r.typeName);
    EXPECT_EQ(longAt(d, layout::kId), 0);
    EXPECT_EQ(longAt(s, layout::kVersion), 1);
    EXPECT_EQ(longAt(s, layout::kSerial), 1);
    EXPECT_EQ(longAt(s, layout::kSoftVer), 1);
    // The software version is a row of four-byte numbers, so kSoftVer + 4 is the second one. Only
    // the first starts at 1.
    EXPECT_EQ(longAt(s, layout::kSoftVer + 4), 0);
    EXPECT_EQ(floatAt(s, layout::kSens1), 1.0f);
    EXPECT_EQ(floatAt(s, layout::kSens2), 1.0f);
    EXPECT_EQ(longAt(s, layout::kUnitSens), r.unit);
    EXPECT_EQ(longAt(t->GetTransducers(), layout::kPnP), 0);
    EXPECT_EQ(std::u16string(t->GetInspFilePath()), u"");
    EXPECT_EQ(t->GetIsInspToFile(), 0u);
    EXPECT_TRUE(self(obj.get())->HasPrivatePart());
  }
}

TEST_F(CollectorTest, ANewObjectFailsWithoutAKnownSystemOfUnits) {
  // Three ways to have no usable system: a number that is neither 1 nor 2, no answer from the
  // reference data, and no reference data object at all. Each must stop the creation, since the
  // default unit could not be chosen.
  refData_->system = 3;
  const OBJID id = add(c_->root(), u"C", CLSID_CollectorDRK740);
  ComPtr<IUnknownContainerObject> p;
  EXPECT_EQ(open(id, F_OPEN_CREATE, p), E_FAIL);
  refData_->system = 0;  // no answer
  EXPECT_EQ(open(id, F_OPEN_CREATE, p), E_FAIL);
  c_->setGlobal(CLSID_RefData, nullptr);
  EXPECT_EQ(open(id, F_OPEN_CREATE, p), E_FAIL);
  // One check is enough for all three attempts, because they share p and none may leave an object
  // in it.
  EXPECT_FALSE(p);
}

// The class table of a library that serves the collector under a class of its own.
DEFINE_GUID(kForeignClass, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
// Creates the same collector type under a class identity that ModelOf does not know. The row of
// nulls ends the table, as it does in the real class table.
CLASSDLL_ENTRY_tag g_foreignTable[] = {
    {&kForeignClass, nullptr, nullptr, u"X", nullptr, CreateContainerObject<TCollectorDRKX>, 0, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};
class ForeignClassTest : public CollectorTest {
 protected:
  // Puts the foreign table in place of the fixture's usual one, so the container can create
  // kForeignClass.
  CLASSDLL_ENTRY_tag* table() override { return g_foreignTable; }
};

// Without a model there are no type code, converter or stream names to fill in, so creation has to
// fail instead of giving a half-filled object.
TEST_F(ForeignClassTest, AnotherClassIsRefused) {
  const OBJID id = add(c_->root(), u"X", kForeignClass);
  ComPtr<IUnknownContainerObject> p;
  EXPECT_EQ(open(id, F_OPEN_CREATE, p), E_FAIL);
}

// A stored DRK-220 comes back with unit 102 and channel configuration 1 whatever was stored; the
// other values as they were stored, in the five streams of the two storages.
TEST_F(CollectorTest, AStoredDrk220IsReloadedWithItsFixedValues) {
  const OBJID id = add(c_->root(), u"C", CLSID_CollectorDRK220);
  {
    // The block drops the references to the first object before the storages are examined and the
    // collector is opened again, so the later checks look at stored data and not at this object's
    // memory.
    auto obj = open(id, F_OPEN_CREATE);
    ComPtr<IDataStorage> ds;
    ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&ds)), S_OK);
    ComPtr<IQXPLPortableDevTemplate3> t;
    ASSERT_EQ(ds->GetDataTemplate(IID_IQXPLPortableDevTemplate2, t.put_void()), S_OK);
    // The bytes are little-endian: 0x70 is 7 * 16 = 112. This and the next two edits touch only
    // the handed-out copy, and reach the collector through SetDataTemplate.
    std::memcpy(t->GetSettings() + layout::kUnitSens, "\x70\0\0\0", 4);  // 112
    std::memset(t->GetDescription() + layout::kChannelsConf, 0, 4);
    // The control value: it is neither forced nor a default (a new object has 1). Finding 4711
    // after the reload proves the streams were read, while the unit and channel configuration are
    // put back to 102 and 1.
    const LONG serial = 4711;
    std::memcpy(t->GetSettings() + layout::kSerial, &serial, 4);
    ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  }
  // Two storages times three names gives six combinations, of which five must exist: the first two
  // streams in both storages, the third only in the private one.
  for (DWORD kind : {F_OBJ_SHARED_STORAGE, F_OBJ_PRIVATE_STORAGE}) {
    ComPtr<IStorage> st;
    ASSERT_EQ(c_->OpenObjectStorage(kind, &id, st.put()), S_OK);
    for (const char16_t* name : {u"CollectorDRK220Stream", u"CollectorDRK220Stream2", u"CollectorDRK220Stream3"}) {
      ComPtr<IStream> s;
      const bool expected = kind == F_OBJ_PRIVATE_STORAGE || std::u16string(name) != u"CollectorDRK220Stream3";
      // Comparing success with the expectation also proves absence: the third stream must fail to
      // open in the shared storage.
      EXPECT_EQ(SUCCEEDED(st->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put())), expected)
          << qx::toUtf8(name) << " " << kind;
    }
  }
  auto obj = open(id, F_OPEN_NORMAL);
  ASSERT_TRUE(obj);
  IQXPLPortableDevTemplate3* t = self(obj.get())->Template();
  EXPECT_EQ(longAt(t->GetSettings(), layout::kUnitSens), 102);
  EXPECT_EQ(longAt(t->GetDescription(), layout::kChannelsConf), 1);
  EXPECT_EQ(longAt(t->GetSettings(), layout::kSerial), 4711);
  EXPECT_EQ(longAt(t->GetDescription(), layout::kType), 10);
}

// Settings whose store fails fail their hand-over and stay modified: the next update stores them.
TEST_F(CollectorTest, SettingsThatCannotBeStoredAreStoredByTheNextUpdate) {
  auto shared = qx::fakes::RefusingStorage::create();
  // The refusing storage becomes the object's shared storage, so its switch decides whether the
  // collector's writes there succeed.
  const OBJID id = add(c_->root(), u"C", CLSID_CollectorDRK740, F_OBJ_CREATED, shared.get());
  {
    auto obj = open(id, F_OPEN_CREATE);
    ASSERT_TRUE(obj);
    ComPtr<IDataStorage> ds;
    ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&ds)), S_OK);
    ComPtr<IQXPLPortableDevTemplate3> t;
    ASSERT_EQ(ds->GetDataTemplate(IID_IQXPLPortableDevTemplate2, t.put_void()), S_OK);
    const LONG serial = 4711;
    std::memcpy(t->GetSettings() + layout::kSerial, &serial, 4);
    // Switched on only after the object was created and the copy edited, so the hand-over is the
    // step that meets the refusal. The storage's own error code has to reach the caller.
    shared->refuse = true;
    EXPECT_EQ(ds->SetDataTemplate(t.get()), STG_E_ACCESSDENIED);
    shared->refuse = false;
    // No new template is handed over here, so there is something to write only if the failed save
    // left the object marked as modified. S_OK alone would not show that; the reopened object with
    // serial 4711 does.
    EXPECT_EQ(obj->UpdateProp(), S_OK);
  }
  auto obj = open(id, F_OPEN_NORMAL);
  ASSERT_TRUE(obj);
  EXPECT_EQ(longAt(self(obj.get())->Template()->GetSettings(), layout::kSerial), 4711);
}

TEST_F(CollectorTest, ACollectorWithoutItsStreamsDoesNotOpen) {
  const OBJID id = add(c_->root(), u"C", CLSID_CollectorDRK740);
  ComPtr<IUnknownContainerObject> p;
  // A normal open loads the streams instead of filling defaults, and this object was never created
  // with F_OPEN_CREATE, so there are none to read. Just failure is required, not a particular
  // code.
  EXPECT_TRUE(FAILED(open(id, F_OPEN_NORMAL, p)));
  EXPECT_FALSE(p);
}

TEST_F(CollectorTest, TheDataStorageHandsOutCopiesAndTakesOnlyPortableTemplates) {
  const OBJID id = add(c_->root(), u"C", CLSID_CollectorDRK740);
  auto obj = open(id, F_OPEN_CREATE);
  ComPtr<IDataStorage> ds;
  ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&ds)), S_OK);
  ComPtr<IUnknown> any;
  EXPECT_EQ(ds->GetTrend(IID_IUnknown, any.put_void()), E_NOTIMPL);
  EXPECT_EQ(ds->PutData(nullptr, 0), E_NOTIMPL);
  ComPtr<IQXPLPortableDevTemplate3> copy;
  ASSERT_EQ(ds->GetDataTemplate(IID_IQXPLPortableDevTemplate, copy.put_void()), S_OK);
  // Different pointers alone would not rule out shared memory, so the next lines change the copy
  // and check that the collector still has its old value.
  EXPECT_NE(copy.get(), self(obj.get())->Template());
  // Writes one byte of the four-byte serial number. The default 1 leaves the upper three bytes
  // zero, so the whole number becomes 99.
  copy->GetSettings()[layout::kSerial] = 99;
  EXPECT_EQ(self(obj.get())->Template()->GetSettings()[layout::kSerial], 1);
  // Something that is no portable template changes nothing.
  auto foreign = qx::fakes::FakeStorage::create();
  // A storage object does not offer the portable template interface, so the query for it fails.
  // Null is told apart by a code of its own, and after both refusals the serial must still be 1.
  EXPECT_EQ(ds->SetDataTemplate(static_cast<IStorage*>(foreign.get())), E_NOINTERFACE);
  EXPECT_EQ(ds->SetDataTemplate(nullptr), E_POINTER);
  EXPECT_EQ(self(obj.get())->Template()->GetSettings()[layout::kSerial], 1);
  ASSERT_EQ(ds->SetDataTemplate(copy.get()), S_OK);
  EXPECT_EQ(self(obj.get())->Template()->GetSettings()[layout::kSerial], 99);
  // Both pointers refer to the same collector, so resetting obj alone would keep it alive through
  // ds.
  obj.reset();
  ds.reset();
  auto again = open(id, F_OPEN_NORMAL);
  EXPECT_EQ(self(again.get())->Template()->GetSettings()[layout::kSerial], 99);
}

// The plant around the collectors: Root > Plants > Plant > Shop (segment) > machines and a
// collector with its routes; a second collector directly under the plants root; a third under
// the root without either.
class CollectorListsTest : public CollectorTest {
 protected:
  // The base fixture comes first because it provides the container. The order of the add calls
  // matters too: the list tests expect entries in the order in which the nodes were added.
  void SetUp() override {
    CollectorTest::SetUp();
    plants_ = add(c_->root(), u"Plants", CLSID_PlantRootNode);
    plant_ = add(plants_, u"Plant", CLSID_PlantNode);
    shop_ = add(plant_, u"Shop", CLSID_SegmentNode);
    fan_ = add(shop_, u"Fan", CLSID_MachineNode);
    // Lies below another machine, so a search that looks only at direct children of the shop would
    // miss it.
    pump_ = add(fan_, u"Pump", CLSID_MachineNode);
    press_ = add(plant_, u"Press", CLSID_MachineNode);  // outside the shop
    collector_ = add(shop_, u"DRK", CLSID_CollectorDRK740);
    routeA_ = add(collector_, u"Route A", CLSID_RouteNode);
    // This node and the next are traps for the route list: a route that is not directly below the
    // collector, and a direct child that is no route.
    add(routeA_, u"Deeper", CLSID_RouteNode);
    add(collector_, u"Note", CLSID_PlantNode);
    // At 300 characters the name is longer than the 256 a list entry may carry.
    routeB_ = add(collector_, std::u16string(300, u'r').c_str(), CLSID_RouteNode);
  }
  // Opens the object with F_OPEN_CREATE on each call. The returned interface holds the object
  // after the local obj is released.
  ComPtr<ICollectorDRKX> collector(const OBJID& id) {
    auto obj = open(id, F_OPEN_CREATE);
    ComPtr<ICollectorDRKX> c;
    EXPECT_EQ(obj->QueryInterface(IID_PPV_ARGS(&c)), S_OK);
    return c;
  }
  OBJID plants_{}, plant_{}, shop_{}, fan_{}, pump_{}, press_{}, collector_{}, routeA_{}, routeB_{};
};

TEST_F(CollectorListsTest, RoutesAreTheRouteNodesDirectlyBelowWithNamesCutTo256) {
  // A character that does not fit whole is left out, not halved.
  const OBJID routeC = add(collector_, (std::u16string(255, u'q') + u"\U0001F600 end").c_str(), CLSID_RouteNode);
  auto c = collector(collector_);
  ComPtr<IUnknown> list;
  ASSERT_EQ(c->GetRouteList(list.put()), S_OK);
  const auto e = entries(list.get());
  // Route A, the long name and the one added above; "Deeper" and "Note" must not be counted.
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0], std::make_pair(std::u16string(u"Route A"), routeA_));
  EXPECT_EQ(e[1].first, std::u16string(256, u'r'));
  EXPECT_EQ(e[1].second, routeB_);
  EXPECT_EQ(e[2], std::make_pair(std::u16string(255, u'q'), routeC));
  EXPECT_EQ(c->GetRouteList(nullptr), E_INVALIDARG);
}

TEST_F(CollectorListsTest, MachinesComeFromTheSegmentElseThePlantsRootElseNone) {
  ComPtr<IUnknown> list;
  // The collector sits in the shop, so the search covers that segment: Fan and, below it, Pump.
  // Press belongs to the plant but lies outside the shop and stays out.
  ASSERT_EQ(collector(collector_)->GetMachineList(list.put()), S_OK);
  EXPECT_EQ(entries(list.get()), (std::vector<std::pair<std::u16string, OBJID>>{{u"Fan", fan_}, {u"Pump", pump_}}));

  // With no segment above it, this collector gets the machines under the whole plants root, and so
  // Press as well.
  const OBJID underRoot = add(plants_, u"DRK2", CLSID_CollectorDRK210);
  ASSERT_EQ(collector(underRoot)->GetMachineList(list.put()), S_OK);
  EXPECT_EQ(entries(list.get()),
            (std::vector<std::pair<std::u16string, OBJID>>{{u"Fan", fan_}, {u"Pump", pump_}, {u"Press", press_}}));

  const OBJID alone = add(c_->root(), u"DRK3", CLSID_CollectorDRK220);
  ASSERT_EQ(collector(alone)->GetMachineList(list.put()), S_OK);
  // A collector with neither a segment nor a plants root above it is no error: the call succeeds
  // and returns a real list with no entries, not a null pointer.
  EXPECT_TRUE(entries(list.get()).empty());
  EXPECT_EQ(collector(alone)->GetMachineList(nullptr), E_INVALIDARG);
}

TEST_F(CollectorListsTest, AFailingContainerCallIsReturned) {
  auto c = collector(collector_);
  // Set after the collector was opened, so the list call is what meets the failure. The
  // container's code must come back unchanged, and no partly filled list may be handed out.
  c_->failFrom("GetObjectName", 2, E_ACCESSDENIED);
  ComPtr<IUnknown> list;
  EXPECT_EQ(c->GetMachineList(list.put()), E_ACCESSDENIED);
  EXPECT_FALSE(list);
}

// Every call makes a new converter of the device family, bound to the container and the object;
// a description naming another class, or a type code without a family, gets none.
TEST_F(CollectorTest, TheConverterIsOnlyTheOneOfTheDeviceFamily) {
  const OBJID id = add(c_->root(), u"C", CLSID_CollectorDRK740);
  auto obj = open(id, F_OPEN_CREATE);
  ComPtr<ICollectorDRKX> c;
  ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&c)), S_OK);
  ComPtr<IUnknown> first, second;
  ASSERT_EQ(c->GetConverter(first.put()), S_OK);
  ASSERT_EQ(c->GetConverter(second.put()), S_OK);
  // The first converter is still held while the second is made, so the two addresses could be
  // equal only if the same object were returned twice.
  EXPECT_NE(first.get(), second.get());
  ComPtr<IQXPLPortableDev_Converter> conv;
  EXPECT_EQ(first->QueryInterface(IID_PPV_ARGS(&conv)), S_OK);

  // Points into the collector's own description, not a copy, so the edits below count for the next
  // GetConverter without a hand-over.
  BYTE* d = self(obj.get())->Template()->GetDescription();
  // This is a valid converter class, but type code 11 calls for the DRK-740 one. The description's
  // class is therefore checked against the type and not simply created.
  std::memcpy(d + layout::kConverter, &CLSID_QXPLPortableDevDRK2x0_Converter, sizeof(CLSID));  // not the DRK-740's
  ComPtr<IUnknown> none;
  EXPECT_EQ(c->GetConverter(none.put()), E_FAIL);
  std::memcpy(d + layout::kConverter, &CLSID_TextEncoder, sizeof(CLSID));
  EXPECT_EQ(c->GetConverter(none.put()), E_FAIL);
  // Puts the right converter back first, so that the next failure can come only from the type
  // code: 12 is none of 9, 10 and 11.
  std::memcpy(d + layout::kConverter, &CLSID_QXPLPortableDevDRK740_Converter, sizeof(CLSID));
  const LONG unknownType = 12;
  std::memcpy(d + layout::kType, &unknownType, 4);
  EXPECT_EQ(c->GetConverter(none.put()), E_FAIL);
  EXPECT_FALSE(none);
  EXPECT_EQ(c->GetConverter(nullptr), E_INVALIDARG);
}

// The text form: the keys in order, the private group only with the private part; the import
// takes only its keys (never the class's own values) and saves.
class CollectorTextTest : public CollectorTest {
 protected:
  // Splits the exported text into lines and keeps the part before the equals sign without its
  // quotes: "Sens1"=float: 1 gives Sens1. Empty lines and those that begin with a space are
  // skipped, and a line without an equals sign is taken whole.
  static std::vector<std::u16string> keysOf(const std::u16string& text) {
    std::vector<std::u16string> keys;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find(u"\r\n", at);
      // The last line may lack its line break. Then end is the text's size, and the step of two
      // below moves past it and ends the loop.
      if (end == std::u16string::npos) end = text.size();
      const std::u16string line = text.substr(at, end - at);
      at = end + 2;
      if (line.empty() || line[0] == u' ') continue;
      std::u16string key = line.substr(0, line.find(u'='));
      if (key.size() >= 2 && key.front() == u'"') key = key.substr(1, key.size() - 2);
      keys.push_back(key);
    }
    return keys;
  }
  // Drops the keys written ahead of the collector's own. Those begin with Id when the private part
  // is there, otherwise with CollectorVersion; if neither is found the result is empty and the
  // comparison fails.
  static std::vector<std::u16string> ownKeys(const std::vector<std::u16string>& all) {
    auto it = std::find(all.begin(), all.end(), u"Id");
    if (it == all.end()) it = std::find(all.begin(), all.end(), u"CollectorVersion");
    return std::vector<std::u16string>(it, all.end());
  }
};

TEST_F(CollectorTextTest, ExportWritesTheKeysInOrder) {
  auto obj = open(add(c_->root(), u"C", CLSID_CollectorDRK740), F_OPEN_CREATE);
  const std::u16string text = exported(obj.get());
  const std::vector<std::u16string> common = {
      u"CollectorVersion", u"CollectorSerNum", u"SoftVer0", u"SoftVer1",  u"SoftVer2",  u"SoftVer3",
      u"Comment",          u"Sens1",           u"Sens2",    u"UnitSens",  u"PnP",       u"TrsModel1",
      u"TrsModel2",        u"TrsSerNum1",      u"TrsSerNum2"};
  std::vector<std::u16string> all = {u"Id",       u"CollectorType", u"PictureResName",  u"CollectorTypeName",
                                     u"Channels", u"ChannelsConf",  u"ChannelsTrsConf", u"TrsUnitSensConf",
                                     u"InspFilePath", u"IsInspToFile"};
  all.insert(all.end(), common.begin(), common.end());
  // The private group comes first, then the common one. Since everything from Id to the end is
  // compared, a key added after TrsSerNum2 fails too.
  EXPECT_EQ(ownKeys(keysOf(text)), all);
  EXPECT_NE(text.find(u"\"Sens1\"=float: 1\r\n"), std::u16string::npos) << qx::toUtf8(text);
  EXPECT_NE(text.find(u"\"PictureResName\"=\"BITMAP_DRK740\""), std::u16string::npos) << qx::toUtf8(text);

  // A copy without its private part writes only the common group.
  auto copy = open(add(c_->root(), u"D", CLSID_CollectorDRK740, F_OBJ_CREATED | kNoPrivatePartFlag), F_OPEN_CREATE);
  EXPECT_FALSE(self(copy.get())->HasPrivatePart());
  EXPECT_EQ(ownKeys(keysOf(exported(copy.get()))), common);
}

TEST_F(CollectorTextTest, ImportTakesItsKeysOnlyAndSaves) {
  const OBJID source = add(c_->root(), u"S", CLSID_CollectorDRK740);
  auto from = open(source, F_OPEN_CREATE);
  {
    // The values are written straight into the source's live template and never saved; the export
    // below takes them from memory.
    IQXPLPortableDevTemplate3* t = self(from.get())->Template();
    // The numbers differ from what a new object holds, such as id 0, serial 1 and PnP 0, so a key
    // the import skipped would be noticed.
    const LONG id = 77, serial = 1234, soft3 = 5, pnp = 1, unit = 112;
    // 10.2 mV per m/s²: a sensitivity that two decimals would make 0.01.
    const float sens1 = 2.5f, sens2 = 0.0102f;
    std::memcpy(t->GetDescription() + layout::kId, &id, 4);
    std::memcpy(t->GetSettings() + layout::kSerial, &serial, 4);
    // 12 is three times four bytes, which makes this the fourth version number, exported as
    // SoftVer3.
    std::memcpy(t->GetSettings() + layout::kSoftVer + 12, &soft3, 4);
    std::memcpy(t->GetSettings() + layout::kSens1, &sens1, 4);
    std::memcpy(t->GetSettings() + layout::kSens2, &sens2, 4);
    std::memcpy(t->GetSettings() + layout::kUnitSens, &unit, 4);
    std::memcpy(t->GetTransducers() + layout::kPnP, &pnp, 4);
    // Quotes and a semicolon check that the text form brings back characters that could be taken
    // for its own syntax.
    const std::u16string comment = u"Line one; \"quoted\"";
    // No terminator is copied, here or for the serial number below (four characters, 8 bytes).
    // Both texts end correctly only because the rest of the field is zero.
    std::memcpy(t->GetSettings() + layout::kComment, comment.c_str(), 2 * comment.size());
    std::memcpy(t->GetTransducers() + layout::kSerNum2, u"SN-2", 8);
    t->SetInspFilePath(u"/data/insp");
    t->SetIsInspToFile(1);
  }
  std::u16string text = exported(from.get());
  // Values of the class are not taken; foreign keys are ignored.
  for (const char16_t* swap : {u"\"CollectorType\"=int: 11", u"\"Channels\"=int: 2"}) {
    // The closing quote in the pattern matters: "Channels" with it cannot match ChannelsConf or
    // ChannelsTrsConf.
    const size_t at = text.find(swap);
    ASSERT_NE(at, std::u16string::npos) << qx::toUtf8(swap);
    // Overwrites the last digit in place, turning type 11 into 19 and channels 2 into 9. An import
    // that took these keys would fail the checks for 11 and 2 below.
    text[at + std::u16string(swap).size() - 1] = u'9';
  }
  // Repeats CollectorTypeName, already in the export, with another value, so that neither the
  // first nor a later occurrence may change the class's own name.
  text += u"\"Unknown\"=int: 5\r\n\"CollectorTypeName\"=\"Other\"\r\n";

  const OBJID target = add(c_->root(), u"T", CLSID_CollectorDRK740);
  {
    auto to = open(target, F_OPEN_CREATE);
    ASSERT_EQ(imported(to.get(), text), S_OK);
  }
  auto again = open(target, F_OPEN_NORMAL);  // the import was saved
  IQXPLPortableDevTemplate3* t = self(again.get())->Template();
  EXPECT_EQ(longAt(t->GetDescription(), layout::kId), 77);
  EXPECT_EQ(longAt(t->GetDescription(), layout::kType), 11);
  EXPECT_EQ(longAt(t->GetDescription(), layout::kChannels), 2);
  EXPECT_EQ(textAt(t->GetDescription(), layout::kTypeName), u"Анализатор DRK-740");
  EXPECT_EQ(longAt(t->GetSettings(), layout::kSerial), 1234);
  EXPECT_EQ(longAt(t->GetSettings(), layout::kSoftVer + 12), 5);
  EXPECT_EQ(floatAt(t->GetSettings(), layout::kSens1), 2.5f);
  // Equality is exact on purpose: the text must carry enough digits to give back the very same
  // float.
  EXPECT_EQ(floatAt(t->GetSettings(), layout::kSens2), 0.0102f);
  EXPECT_EQ(longAt(t->GetSettings(), layout::kUnitSens), 112);
  EXPECT_EQ(longAt(t->GetTransducers(), layout::kPnP), 1);
  EXPECT_EQ(textAt(t->GetSettings(), layout::kComment), u"Line one; \"quoted\"");
  EXPECT_EQ(textAt(t->GetTransducers(), layout::kSerNum2), u"SN-2");
  EXPECT_EQ(std::u16string(t->GetInspFilePath()), u"/data/insp");
  EXPECT_EQ(t->GetIsInspToFile(), 1u);

  // An import without the keys leaves the fields; without the private part the private keys stay out.
  const OBJID bare = add(c_->root(), u"B", CLSID_CollectorDRK740, F_OBJ_CREATED | kNoPrivatePartFlag);
  auto b = open(bare, F_OPEN_CREATE);
  // Mixes two private keys with a common one. The import still returns S_OK and passes over the
  // private ones, so only the serial number changes; the version, which the text does not name,
  // keeps its default 1.
  ASSERT_EQ(imported(b.get(), u"\"Id\"=int: 5\r\n\"InspFilePath\"=\"/x\"\r\n\"CollectorSerNum\"=int: 8\r\n"), S_OK);
  t = self(b.get())->Template();
  EXPECT_EQ(longAt(t->GetDescription(), layout::kId), 0);
  EXPECT_EQ(std::u16string(t->GetInspFilePath()), u"");
  EXPECT_EQ(longAt(t->GetSettings(), layout::kSerial), 8);
  EXPECT_EQ(longAt(t->GetSettings(), layout::kVersion), 1);
}

// An import whose base part (the event log routes) cannot be stored fails, though the collector's
// own settings were stored.
TEST_F(CollectorTextTest, AnImportWhoseBasePartCannotBeStoredFails) {
  auto shared = qx::fakes::RefusingStorage::create();
  const OBJID id = add(c_->root(), u"C", CLSID_CollectorDRK740, F_OBJ_CREATED, shared.get());
  auto obj = open(id, F_OPEN_CREATE);
  ASSERT_TRUE(obj);
  shared->refuse = true;
  // Limits the refusal to ELS, so the collector's own streams can still be written and the error
  // comes from the base part alone.
  shared->only = u"ELS";
  EXPECT_EQ(imported(obj.get(), u"\"CollectorSerNum\"=int: 77\r\n"), STG_E_ACCESSDENIED);
  // The failed import is not rolled back: the collector already holds the new serial number
  // although the caller got an error.
  EXPECT_EQ(longAt(self(obj.get())->Template()->GetSettings(), layout::kSerial), 77);
  shared->refuse = false;
  // Repeated on the same object with a new number, to show that the earlier failure does not block
  // later imports.
  EXPECT_EQ(imported(obj.get(), u"\"CollectorSerNum\"=int: 78\r\n"), S_OK);
}

TEST_F(CollectorTextTest, ALongCommentIsCutToItsField) {
  auto obj = open(add(c_->root(), u"C", CLSID_CollectorDRK210), F_OPEN_CREATE);
  const std::u16string text = u"\"Comment\"=\"" + std::u16string(1100, u'c') + u"\"\r\n\"TrsModel1\"=\"" +
                              std::u16string(200, u'm') + u"\"\r\n";
  ASSERT_EQ(imported(obj.get(), text), S_OK);
  IQXPLPortableDevTemplate3* t = self(obj.get())->Template();
  // One character of the field stays reserved for the terminator, so 1100 characters are cut to
  // 1023, and the 200 of the model name to 127. Route names differ: there all 256 characters are
  // text.
  EXPECT_EQ(textAt(t->GetSettings(), layout::kComment), std::u16string(1023, u'c'));
  EXPECT_EQ(textAt(t->GetTransducers(), layout::kModel1), std::u16string(127, u'm'));
}

}  // namespace
}  // namespace fuclass::test
