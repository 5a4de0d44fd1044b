// Portable collectors in a real container on SQLite: a DRK-740 made in a plant of system of units
// 2 with a route below it, stored, reopened with the container, and its text form exported and
// imported into a DRK-220 of the same plant.
#include <cstring>

#include "FieldUnits/collector.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archive_support.h"
#include "collector.h"
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxcollectors/portabledev.h"
#include "qxdbobj/dbservices.h"
#include "qxutilcls/textcoder.h"

namespace qxclass_test {
namespace {

// Copies through memcpy because the block is a plain byte buffer and the offset need not be
// aligned for a LONG. The four bytes from offset on must lie inside the block.
LONG longAt(const BYTE* block, size_t offset) {
  LONG v = 0;
  std::memcpy(&v, block + offset, 4);
  return v;
}

// The library names go in from the constructor, which googletest runs before SetUp and the test
// body.
class CollectorContainerTest : public ArchiveRowsTest {
 protected:
  CollectorContainerTest() {
    extraLibraries_ = {"ValueObjects", "ZeltDict_DomainObjects", "FieldUnitsDO", "ZeltDict_HandBooks", "FieldUnitsConverters",
                       "FieldUnitsClass"};
  }
  qx::ComPtr<IQXPLPortableDevTemplate3> tmpl(const OBJID& id) {
    return retTemplate<IQXPLPortableDevTemplate3>(id, IID_IQXPLPortableDevTemplate3);
  }
  // Returns the object's text form, encoded from the live object. The checks are EXPECT and not
  // ASSERT because the function returns a value, so after a failed step it still runs on.
  std::u16string exported(const OBJID& id) {
    qx::ComPtr<ITextEncoder> enc;
    EXPECT_EQ(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&enc)), S_OK);
    auto obj = openObject<IUnknownContainerObject>(id, IID_IUnknownContainerObject);
    // Neither cast is checked at run time, so id has to name an object of one of the collector
    // classes; for another class the call below would be undefined.
    auto* self = static_cast<fuclass::TCollectorDRKX*>(static_cast<TUnknownContainerObject*>(obj.get()));
    EXPECT_EQ(self->GetTextProperty(enc.get()), S_OK);
    qx::WStringHolder text;
    EXPECT_EQ(enc->GetText(text.get()), S_OK);
    return text.text();
  }
};

TEST_P(CollectorContainerTest, ACollectorIsMadeStoredReopenedAndCopiedAsText) {
  add(root(), u"Reference data", CLSID_RefData);
  {
    // The system of units is chosen before the collector is added, so the DRK-740 made further
    // down starts under system 2. The check for sensitivity unit 112 belongs to this choice.
    qx::ComPtr<IObjectContainerGlobals> globals;
    ASSERT_EQ(c_->QueryInterface(IID_PPV_ARGS(&globals)), S_OK);
    qx::ComPtr<IQX_SystemOfUnits> units;
    ASSERT_EQ(globals->OpenGlobalObject(CLSID_RefData, IID_IQX_SystemOfUnits, units.put_void()), S_OK);
    ASSERT_EQ(units->SetCurrentSystem(2), S_OK);
  }
  // The shape of the tree decides the list checks below: the fan is a sibling of the collector
  // under the shop, while the route is a child of the collector.
  const OBJID plants = add(root(), u"Plants", CLSID_PlantRootNode);
  const OBJID plant = add(plants, u"Plant", CLSID_PlantNode);
  const OBJID shop = add(plant, u"Shop", CLSID_SegmentNode);
  const OBJID fan = add(shop, u"Fan", CLSID_MachineNode);
  const OBJID drk = add(shop, u"DRK-740", CLSID_CollectorDRK740);
  const OBJID route = add(drk, u"Route A", CLSID_RouteNode);
  {
    auto t = tmpl(drk);
    ASSERT_TRUE(t);
    // Type 11 marks the DRK-740 here; the DRK-220 at the end of the test has type 10.
    EXPECT_EQ(longAt(t->GetDescription(), fuclass::layout::kType), 11);
    EXPECT_EQ(longAt(t->GetSettings(), fuclass::layout::kUnitSens), 112);
    const LONG serial = 31337;
    // The serial number is written straight into the template's settings block. It changes only
    // the template in memory until SetDataTemplate hands that template to the object's data
    // storage.
    std::memcpy(t->GetSettings() + fuclass::layout::kSerial, &serial, 4);
    auto ds = openObject<IDataStorage>(drk, IID_IDataStorage);
    ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  }
  // Closing and opening again makes the following checks read what was stored and not what the
  // first objects still held. The OBJIDs taken above stay usable as keys.
  close();
  ASSERT_EQ(open(3), S_OK);

  auto t = tmpl(drk);
  ASSERT_TRUE(t);
  // 31337 shows that the edited value was stored, and 112 that the value set at creation was
  // stored along with it.
  EXPECT_EQ(longAt(t->GetSettings(), fuclass::layout::kSerial), 31337);
  EXPECT_EQ(longAt(t->GetSettings(), fuclass::layout::kUnitSens), 112);
  auto c = openObject<ICollectorDRKX>(drk, IID_ICollectorDRKX);
  ASSERT_TRUE(c);
  qx::ComPtr<IUnknown> routes, machines, converter;
  ASSERT_EQ(c->GetRouteList(routes.put()), S_OK);
  ASSERT_EQ(c->GetMachineList(machines.put()), S_OK);
  ASSERT_EQ(c->GetConverter(converter.put()), S_OK);
  // Each list is paired with the one object it must hold: first the routes with Route A, then the
  // machines with the fan. The count is asserted first, so element 0 exists when it is read.
  for (auto [list, id] : {std::pair{routes.get(), route}, std::pair{machines.get(), fan}}) {
    qx::ComPtr<IZeltCommon_ObjectRefArray> a;
    ASSERT_EQ(list->QueryInterface(IID_PPV_ARGS(&a)), S_OK);
    ASSERT_EQ(a->GetCount(), 1u);
    qx::ComPtr<IQXPL_ValueObjects_ContainerObjectID> e;
    // An element does not give the identity itself. It wraps an object, and that object is asked
    // for the OBJID interface whose Get points at the value compared with id.
    ASSERT_EQ(a->getAt(0, IID_PPV_ARGS(&e)), S_OK);
    qx::ComPtr<IUnknown> o;
    ASSERT_EQ(e->GetObject(o.put()), S_OK);
    qx::ComPtr<IQXPL_ValueObjects_OBJID> objid;
    ASSERT_EQ(o->QueryInterface(IID_PPV_ARGS(&objid)), S_OK);
    EXPECT_EQ(*objid->Get(), id);
  }

  // The text of the DRK-740 into a DRK-220: the common values come over, the class's stay.
  const std::u16string text = exported(drk);
  const OBJID other = add(shop, u"DRK-220", CLSID_CollectorDRK220);
  {
    qx::ComPtr<ITextDecoder> dec;
    ASSERT_EQ(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dec)), S_OK);
    ASSERT_EQ(dec->SetText(text.c_str()), S_OK);
    auto obj = openObject<IUnknownContainerObject>(other, IID_IUnknownContainerObject);
    auto* self = static_cast<fuclass::TCollectorDRKX*>(static_cast<TUnknownContainerObject*>(obj.get()));
    // No SetDataTemplate follows the import, so the values found after the next reopening show
    // that SetTextProperty itself brought them to the storage.
    ASSERT_EQ(self->SetTextProperty(dec.get()), S_OK);
  }
  close();
  ASSERT_EQ(open(3), S_OK);
  auto copy = tmpl(other);
  ASSERT_TRUE(copy);
  // The serial number 31337 came with the text, while type 10 and the single channel are the
  // DRK-220's own and were not replaced by the DRK-740's type 11.
  EXPECT_EQ(longAt(copy->GetSettings(), fuclass::layout::kSerial), 31337);
  EXPECT_EQ(longAt(copy->GetDescription(), fuclass::layout::kType), 10);
  EXPECT_EQ(longAt(copy->GetDescription(), fuclass::layout::kChannels), 1);
  EXPECT_EQ(longAt(copy->GetSettings(), fuclass::layout::kUnitSens), 102);  // forced for the DRK-220
}

// The suite is parameterised by backend but runs on SQLite alone; another backend would be one
// more value in this list.
INSTANTIATE_TEST_SUITE_P(Sqlite, CollectorContainerTest, ::testing::Values(Backend::Sqlite), backendName);

}  // namespace
}  // namespace qxclass_test
