// Machine, element and band descriptions built from a fake container with the landed templates
// and property objects.
#include "descriptions.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/oleauto.h"
#include "qx/testing.h"
#include "qxdao/testing/fakestorage.h"
#include "qxdao/wavescope.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_model.h"

namespace fs = std::filesystem;
using qx::dao::testing::FakeDataStorage;
using namespace wavescope;

namespace {

// Checks how Descriptions turns a tree of container objects into machine, element and band
// descriptions, and the text helpers it comes with. The fixture registers the libraries once and
// gives each test an empty container; tree then builds the branch from the plants folder down to a
// point, and add puts a storage with templates on each node. A test constructs Descriptions for
// the point and a language, calls one Build method and only then reads the result, since the
// accessors are filled by that call.
template <class I>
qx::ComPtr<I> MakeIn(REFCLSID clsid) {
  qx::ComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, qx::InterfaceId<I>::value, p.put_void()), S_OK);
  return p;
}

// Frees the string after copying it, so each BSTR may be passed only once. Null gives an empty
// text.
std::u16string Text(BSTR b) {
  std::u16string s = b ? std::u16string(b) : std::u16string();
  SysFreeString(b);
  return s;
}

class DescriptionsTest : public ::testing::Test {
 protected:
  // Runs once for all tests of the fixture, as registering is needed only before the first object
  // is created.
  static void SetUpTestSuite() {
    std::vector<std::string> args{"-s"};
    for (const char* c : {"ZeltValueObjects", "ZeltDict_DomainObjects", "qxdatcls", "WaveScopeDO"})
      args.push_back(fs::canonical(qx::test::componentPath(c)).string());
    ASSERT_EQ(qx::test::runRegsvr(args), 0);
  }
  void SetUp() override { container = qx::fakes::FakeContainer::create(); }

  // An object with a data storage answering the template (text code) and more.
  OBJID add(const OBJID& parent, const std::u16string& name, const CLSID& clsid, REFCLSID templateClass,
            REFIID templateIid, const char16_t* code) {
    OBJID id = container->add(parent, name, clsid);
    auto storage = FakeDataStorage::create(container.get(), id);
    // Without a code the object still gets a storage, but one that holds no template. Points and
    // bands are made this way, and bands get their properties afterwards through storages.
    if (code) {
      qx::ComPtr<IStructTemplate> t;
      // Created directly under templateIid but held as IStructTemplate, so templateIid must name
      // an interface derived from that one.
      EXPECT_EQ(CoCreateInstance(templateClass, nullptr, CLSCTX_INPROC_SERVER, templateIid, t.put_void()), S_OK);
      t->SetTextCode(code);
      storage->setTemplate(templateIid, t.get());
      keep.push_back(t);
    }
    container->setInstance(id, storage->unknown());
    storages[id.offset] = storage;
    return id;
  }

  // Plants \ Plant [\ Station] \ Shop \ Machine \ Point.
  OBJID tree(bool withStation, bool withMachine = true) {
    // The text codes are chosen to differ in form: " 12 " has blanks, "0042" has leading zeros and
    // "x" is no number. They are expected to come out as 12, 42 and 0.
    OBJID plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
    OBJID plant = add(plants, u"Plant", CLSID_PlantNode, CLSID_PlantTemplate, IID_IPlantTemplate, u" 12 ");
    OBJID above = plant;
    if (withStation)
      above = add(plant, u"Station", CLSID_StationNode, CLSID_SegmentTemplate, IID_ISegmentTemplate, u"7");
    OBJID shop = add(above, u"Shop", CLSID_SegmentNode, CLSID_SegmentTemplate, IID_ISegmentTemplate, u"x");
    // The point then hangs directly below the shop, and the member machine keeps its initial
    // value, so such a test must not use it.
    if (!withMachine) return add(shop, u"Point", CLSID_PointNode, GUID_NULL, IID_IUnknown, nullptr);
    machine = add(shop, u"Machine", CLSID_MachineNode, CLSID_MachineTemplate, IID_IMachineTemplate, u"0042");
    storages[machine.offset]->setTemplate(IID_IZeltDict_MachineProp,
                                               MakeIn<IZeltDict_MachineProp>(CLSID_MachineProp).get());
    return add(machine, u"Point", CLSID_PointNode, GUID_NULL, IID_IUnknown, nullptr);
  }

  qx::ComPtr<qx::fakes::FakeContainer> container;
  std::map<DWORD, qx::ComPtr<FakeDataStorage>> storages;
  std::vector<qx::ComPtr<IUnknown>> keep;
  OBJID machine{};
};

TEST_F(DescriptionsTest, PrefixesInBothLanguagesAndTextCodes) {
  struct Case {
    DWORD language;
    UINT id;
    std::u16string text;
  };
  for (const Case& c : std::vector<Case>{{1033, 17401, u"P"},
                                         {1033, 17402, u"S"},
                                         {1033, 17403, u"Sh"},
                                         {1033, 17404, u"M"},  // the Latin letter: no Cyrillic in the English table
                                         {1049, 17401, u"\u041F"},
                                         {1049, 17402, u"\u0421"},
                                         {1049, 17403, u"\u0426"},
                                         {1049, 17404, u"\u0410"}})
    EXPECT_EQ(PrefixText(c.language, c.id), c.text) << c.language << " " << c.id;
  EXPECT_EQ(TextCodeNumber(u" 12 "), 12u);
  EXPECT_EQ(TextCodeNumber(u"12abc"), 0u);  // no number: its leading digits are not the object's
  EXPECT_EQ(TextCodeNumber(u"abc"), 0u);
  // 4294967296 is 2 to the power of 32, one more than a 32-bit code can hold. It must give 0 as
  // other unusable texts do, and not a value cut to 32 bits.
  EXPECT_EQ(TextCodeNumber(u"4294967296"), 0u);
  EXPECT_EQ(TextCodeNumber(static_cast<const char16_t*>(nullptr)), 0u);
  // The part after the comma is the icon's name, whatever stands before it. A text without a comma
  // is taken whole.
  EXPECT_EQ(IconName(u"shell32,1"), u"1");
  EXPECT_EQ(IconName(u",ICON_STG_WAVE"), u"ICON_STG_WAVE");
  EXPECT_EQ(IconName(u"ICON_X"), u"ICON_X");
}

TEST_F(DescriptionsTest, MachineWithAndWithoutStation) {
  for (bool withStation : {false, true}) {
    // The framework calls SetUp only once per test, so each pass calls it again. Otherwise the
    // second tree would be added to the container that still holds the first.
    SetUp();
    OBJID point = tree(withStation);
    Descriptions d(container.get(), point, 1049);
    ASSERT_EQ(d.BuildMachine(), S_OK) << withStation;
    // Station and shop start at 99 because 0 is an expected result for them: a getter that wrote
    // nothing would otherwise pass.
    ULONG plant = 0, station = 99, shop = 99, code = 0;
    d.machine()->get_PlantCode(&plant);
    d.machine()->get_StationCode(&station);
    d.machine()->get_ShopCode(&shop);
    d.machine()->get_MachineCode(&code);
    EXPECT_EQ(plant, 12u);
    EXPECT_EQ(station, withStation ? 7u : 0u);
    // The shop's code "x" is not a number, so the code is 0, and the build still succeeds.
    EXPECT_EQ(shop, 0u);
    EXPECT_EQ(code, 42u);
    BSTR b = nullptr;
    d.machine()->get_ShopPrefix(&b);
    EXPECT_EQ(Text(b), u"\u0426");
    b = nullptr;
    d.machine()->get_ShopName(&b);
    EXPECT_NE(Text(b).find(u"Shop"), std::u16string::npos);
    // The property object that tree put on the machine's storage beside its text code template.
    qx::ComPtr<IZeltDict_MachineProp> settings;
    EXPECT_EQ(d.machine()->get_settings(settings.put()), S_OK);
    EXPECT_TRUE(settings);
  }
}

TEST_F(DescriptionsTest, PointWithoutMachineFailsWithTheContainersCode) {
  OBJID point = tree(false, false);
  Descriptions d(container.get(), point, 1033);
  HRESULT hr = d.BuildMachine();
  EXPECT_TRUE(FAILED(hr));
  qx::ComPtr<IDataStorage> none;
  // The expected code is asked of the container itself, by opening an invalid object, so the test
  // does not fix a particular error value. The check for failure above is still needed, as two
  // equal success codes would also match.
  EXPECT_EQ(hr, container->OpenObject(&INVALID_OBJID, nullptr, IID_IDataStorage, none.put_void(), 0));
}

TEST_F(DescriptionsTest, ElementFromTheModelTemplateWithTheSourcesKey) {
  OBJID point = tree(false);
  OBJID source = container->add(container->root(), u"ModelSource", CLSID_MachineModelNode);
  // Only the source has this key. The model added below has no tag, so 55 can be reached only
  // through its link.
  container->setTag(source, 55);
  OBJID model = add(machine, u"Model", CLSID_MachineModelNode, CLSID_ModelTemplate, IID_IModelTemplate, u"M-1");
  container->setLinkSource(model, source);
  Descriptions d(container.get(), point, 1033);
  ASSERT_EQ(d.BuildElement(model), S_OK);
  LONG id = 0;
  d.element()->get_ModelId(&id);
  EXPECT_EQ(id, 55);
  qx::ComPtr<IZeltDict_Description> description;
  ASSERT_EQ(d.element()->get_Description(description.put()), S_OK);
  BSTR code = nullptr;
  description->get_TextCode(&code);
  // The element keeps the code as text, so "M-1" is not run through the number conversion that
  // machine codes go through.
  EXPECT_EQ(Text(code), u"M-1");
}

TEST_F(DescriptionsTest, IconAfterTheFirstCommaOfTheClassText) {
  OBJID point = tree(false);
  OBJID wave = container->add(point, u"Wave", CLSID_RetentionWave);
  Descriptions d(container.get(), point, 1033);
  // The lookup of the class text is passed in and here answers the same for any class, so the test
  // needs no class enumerator. "shell32,1" gives "1".
  ASSERT_EQ(d.ResolveSignalIcon(wave, [](const CLSID&) { return std::u16string(u"shell32,1"); }), S_OK);
  EXPECT_EQ(d.signalIcon(), u"1");
}

TEST_F(DescriptionsTest, BandsOfValueTypeOneAbsoluteOrFollowingATachometer) {
  OBJID point = tree(false);
  struct Band {
    const char16_t* name;
    ULONG bandType;
    LONG tacho;
    ULONG valueType;
  };
  // In the order the bands are added, so that an index names a band: 0 is Absolute and 2 is
  // Following.
  std::vector<qx::ComPtr<IZeltDict_BandProp>> props;
  // Two of the four must remain. Absolute passes by its band type 1 and Following by its type 2
  // with tachometer 12. Relative has type 2 but tachometer -1, so it is left out, and OtherValue
  // fails on value type 2 although its band type is 1.
  for (const Band& b : std::vector<Band>{{u"Absolute", 1, -1, 1},
                                         {u"Relative", 2, -1, 1},
                                         {u"Following", 2, 12, 1},
                                         {u"OtherValue", 1, -1, 2}}) {
    OBJID band = add(point, b.name, CLSID_CalcBand, GUID_NULL, IID_IUnknown, nullptr);
    auto p = MakeIn<IZeltDict_BandProp>(CLSID_BandProp);
    auto vt = MakeIn<IEN_VALUE_TYPE>(CLSID_EN_VALUE_TYPE);
    vt->OLE_SetValue(b.valueType);
    auto bt = MakeIn<IEN_BAND_TYPES>(CLSID_EN_BAND_TYPES);
    bt->OLE_SetValue(b.bandType);
    p->put_ValueType(vt.get());
    p->put_BandType(bt.get());
    p->put_TachoPointId(b.tacho);
    storages[band.offset]->setTemplate(IID_IZeltDict_BandProp, p.get());
    props.push_back(p);
  }
  Descriptions d(container.get(), point, 1033);
  ASSERT_EQ(d.BuildBands(), S_OK);
  ASSERT_EQ(d.bands()->GetCount(), 2u);
  qx::ComPtr<IZeltDict_BandProp> first, second;
  d.bands()->getAt(0, IID_IZeltDict_BandProp, first.put_void());
  d.bands()->getAt(1, IID_IZeltDict_BandProp, second.put_void());
  // Compares pointers: the list must hold the very property objects of the storages, in the order
  // of the bands, and not equal copies.
  EXPECT_EQ(first.get(), props[0].get());
  EXPECT_EQ(second.get(), props[2].get());

  // A point without bands: an empty list and success.
  OBJID bare = container->add(machine, u"Bare", CLSID_PointNode);
  Descriptions none(container.get(), bare, 1033);
  ASSERT_EQ(none.BuildBands(), S_OK);
  EXPECT_EQ(none.bands()->GetCount(), 0u);
}

}  // namespace
