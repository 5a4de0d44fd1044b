// The property page's channel model: the link edits' clamp, the maps filled from stored
// channels, the user's changes and the channel arrays written back; the points' kinds and texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "qx/comobject.h"
#include "qx/fakes/onlinedevice.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "channelmap.h"

namespace surveygatherview {
namespace {

// The clamp works on text, so input that is not a clean number has to give a result as well. The
// rows fix the range as 1 to the given maximum: 0, -7 and x all give 1, while 12ab keeps its
// leading digits and gives 12. The fourteen-digit number must end at the maximum of 124, so a
// value too large for an int may not wrap round to a small or negative one. The same text 500
// gives 124 as an address and 128 as a port, because the caller passes the limit.
TEST(LinkEditClamp, AddressStaysWithinTheStationsAMonitorCanHave) {
  struct Case {
    const char* text;
    int maximum;
    const char* expected;
  };
  const Case cases[] = {
      {"0", kMaxDeviceAddress, "1"},     {"500", kMaxDeviceAddress, "124"}, {"x", kMaxDeviceAddress, "1"},
      {"125", kMaxDeviceAddress, "124"}, {"124", kMaxDeviceAddress, "124"}, {"-7", kMaxDeviceAddress, "1"},
      {"12ab", kMaxDeviceAddress, "12"}, {"99999999999999", kMaxDeviceAddress, "124"},
      {"500", kMaxPortNumber, "128"},    {"", kMaxPortNumber, "1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClampLinkEditText(QString::fromLatin1(c.text), c.maximum), QString::fromLatin1(c.expected)) << c.text;
}

// Builds an id that differs from the others by n in both the guid and the offset, with the
// remaining bytes zero. Equal n gives equal ids, so a test can name a point by number and compare
// it with what was stored.
OBJID id(unsigned n) {
  OBJID o{};
  o.guid.Data1 = n;
  o.offset = n;
  return o;
}

// Filling and assigning change the used flags in these points. GoogleTest constructs a new fixture
// for each test, so each one starts with the three points unused. Tests refer to a point in two
// ways: by id, counted from 1, and by index in this vector, counted from 0.
struct ChannelModel : ::testing::Test {
  // Points 1 and 2 vibration, 3 tacho.
  std::vector<PointInfo> points{{false, kPointVibration, id(1), u"P1", u"1"},
                                {false, kPointVibration, id(2), u"P2", u"2"},
                                {false, kPointTacho, id(3), u"T3", u"3"}};
};

// Follows four kinds of stored link through a fill and an untouched save. A link the page cannot
// show looks like a free channel in the map, but it must not be lost when the user saves without
// changing it.
TEST_F(ChannelModel, StoredLinksOfOwnKindOtherKindAndOutsideTheScope) {
  // Channel 0: own kind; 1: a tacho point in the vibration set; 2: a point not offered; 3: free.
  OBJID stored[] = {id(2), id(3), id(9), INVALID_OBJID};
  ChannelMap map;
  FillChannelMap(map, points, stored, 4, kPointVibration);
  // An entry is the point's index plus one, which leaves 0 for a channel that shows no point.
  // Channel 0 holds id(2), at index 1, so its entry is 2. Channel 1 names a tacho point, channel 2
  // an id that is not in the list and channel 3 nothing, so all three read 0. The tacho point also
  // stays unused, since a vibration map may not claim it.
  EXPECT_EQ(map.entries, (std::vector<ULONG>{2, 0, 0, 0}));
  EXPECT_FALSE(points[0].used);
  EXPECT_TRUE(points[1].used);
  EXPECT_FALSE(points[2].used);
  // A second fill of a filled map changes nothing.
  FillChannelMap(map, points, stored, 4, kPointVibration);
  // Four and not eight: a refill must not append to the entries of the first fill. Point id(2) is
  // already marked used when the second fill runs, and the save below still has to return it for
  // channel 0.
  EXPECT_EQ(map.entries.size(), 4u);

  // Saved untouched: the links the page does not show survive.
  OBJID saved[4];
  // The save works on an array that already holds the stored links. For channels 1 and 2 the entry
  // is 0, so the ids expected back cannot be worked out from the entries alone.
  std::copy(std::begin(stored), std::end(stored), saved);
  StoreChannelMap(map, points, saved, 4);
  EXPECT_EQ(saved[0], id(2));
  EXPECT_EQ(saved[1], id(3));
  EXPECT_EQ(saved[2], id(9));
  EXPECT_EQ(saved[3], INVALID_OBJID);
}

// Traces a row of edits on three channels. AssignChannel takes the channel first and then the
// point's index from 0, and its result tells whether the change was made. A point serves one
// channel at a time, so the used flags have to follow each change.
TEST_F(ChannelModel, UserChangesAreSavedAndPointsUsedOnce) {
  OBJID stored[] = {id(2), id(9), INVALID_OBJID};
  ChannelMap map;
  FillChannelMap(map, points, stored, 3, kPointVibration);
  // A used point cannot be given again; a free one moves the old point back to the menu.
  EXPECT_FALSE(AssignChannel(map, points, 2, 1));
  // Channel 0 goes from id(2) to id(1). The old point has to be released in the same step,
  // otherwise the assignment of index 1 to channel 1 further down would be refused.
  EXPECT_TRUE(AssignChannel(map, points, 0, 0));
  EXPECT_TRUE(points[0].used);
  EXPECT_FALSE(points[1].used);
  // The user gives channel 1 a point over its hidden link, and frees channel 2 (free already).
  EXPECT_TRUE(AssignChannel(map, points, 1, 1));
  // Both refusals return false and leave the map as it was: channel 2 has no point to give up, and
  // channel 7 lies beyond the three channels of this map.
  EXPECT_FALSE(FreeChannel(map, points, 2));
  EXPECT_FALSE(AssignChannel(map, points, 7, 2));
  OBJID saved[3];
  std::copy(std::begin(stored), std::end(stored), saved);
  StoreChannelMap(map, points, saved, 3);
  // Channel 1 was stored as id(9), which the page does not show. Once the user has given the
  // channel a point, the new id replaces that link.
  EXPECT_EQ(saved[0], id(1));
  EXPECT_EQ(saved[1], id(2));
  EXPECT_EQ(saved[2], INVALID_OBJID);
  // Freed by the user: the link goes.
  EXPECT_TRUE(FreeChannel(map, points, 1));
  EXPECT_FALSE(points[1].used);
  StoreChannelMap(map, points, saved, 3);
  EXPECT_EQ(saved[1], INVALID_OBJID);
}

// Guards the difference between clearing a visible point and pressing delete on a channel that
// only looks free. The false result means that nothing changed, so the save must still return
// id(9) and not INVALID_OBJID.
TEST_F(ChannelModel, DeleteOnAFreeChannelKeepsItsHiddenLink) {
  OBJID stored[] = {id(9)};
  ChannelMap map;
  FillChannelMap(map, points, stored, 1, kPointVibration);
  // Delete on the free channel changes nothing, so the hidden link stays.
  EXPECT_FALSE(FreeChannel(map, points, 0));
  OBJID saved[] = {id(9)};
  StoreChannelMap(map, points, saved, 1);
  EXPECT_EQ(saved[0], id(9));
}

// ---- the points' kinds and texts over a plant of a container ----

// A container that lists a subtree level by level (parents still before their children, but not
// depth first), the rest as the container it wraps.
class LevelOrderContainer final : public qx::ComObject<LevelOrderContainer, IObjectContainer> {
 public:
  // Has to be set before the first call, since the methods use it without a null check. Only
  // FindSubChildren alters what the wrapped container returns; the others pass their arguments and
  // result straight through.
  qx::ComPtr<IObjectContainer> inner;
  // Takes the wrapped container's listing, works out each row's depth from its parent id, sorts by
  // depth and writes the rows out again with the caller's mask. The start object and the filters
  // go to the wrapped container unchanged, so only the order differs. A failed listing is returned
  // before pInfo is touched.
  HRESULT FindSubChildren(const OBJID* pStart, const GUID* pClass, LPCWSTR pszName, DWORD dwFlagsMask, DWORD dwMask,
                          OBJINFO_tag* pInfo) override {
    qx::ObjInfoHolder listed;
    // The sort needs the ids and parents whatever the caller asked for, so these fields are added
    // to the mask. The caller's own mask is used again when the result is filled.
    const DWORD all = dwMask | F_OBJINFO_OBJID | F_OBJINFO_PARENT | F_OBJINFO_CLSID | F_OBJINFO_NAME;
    if (HRESULT hr = inner->FindSubChildren(pStart, pClass, pszName, dwFlagsMask, all, listed.get()); FAILED(hr))
      return hr;
    const OBJINFO_tag* i = listed.get();
    const std::vector<std::u16string> names = listed.names();
    std::vector<std::pair<int, qx::ObjInfoRow>> rows;
    for (DWORD k = 0; k < i->nCount; ++k) {
      // A row whose parent is not among the rows read so far gets depth 0, as the direct children
      // of the start object do. This relies on the wrapped listing giving parents before their
      // children; a child listed earlier than its parent would also end at depth 0.
      int depth = 0;
      for (const auto& [d, r] : rows)
        if (r.id == i->aParentId[k]) depth = d + 1;
      qx::ObjInfoRow row;
      row.id = i->aObjectId[k];
      row.parent = i->aParentId[k];
      row.clsid = i->aClassId[k];
      row.name = names[k];
      rows.emplace_back(depth, row);
    }
    // The sort must be stable: rows of one depth keep their listed order. For example V1, its
    // child, MC, A becomes V1, MC, then V1's child and A.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<qx::ObjInfoRow> ordered;
    for (auto& [d, r] : rows) ordered.push_back(r);
    return qx::fillObjInfo(ordered, dwMask, pInfo);
  }
  HRESULT GetRootObject(OBJID* pRoot) override { return inner->GetRootObject(pRoot); }
  HRESULT EnumChildren(const OBJID* pParent, DWORD dwMask, OBJINFO_tag* pInfo) override { return inner->EnumChildren(pParent, dwMask, pInfo); }
  HRESULT GetParent(const OBJID* pObject, OBJID* pParent) override { return inner->GetParent(pObject, pParent); }
  HRESULT FindCommonParent(const OBJID* pA, const OBJID* pB, OBJID* pCommon) override { return inner->FindCommonParent(pA, pB, pCommon); }
  HRESULT FindSubParent(const OBJID* pStart, const GUID* pClass, LPCWSTR pszName, OBJID* pFound) override { return inner->FindSubParent(pStart, pClass, pszName, pFound); }
  HRESULT IsParentOf(const OBJID* pAncestor, const OBJID* pObject) override { return inner->IsParentOf(pAncestor, pObject); }
  HRESULT OpenObject(const OBJID* pObject, IUnknown* pOuter, REFIID riid, void** ppv, DWORD dwMode) override { return inner->OpenObject(pObject, pOuter, riid, ppv, dwMode); }
  HRESULT GetObjectName(const OBJID* pObject, DWORD cchBuffer, LPWSTR pszBuffer, DWORD* pcchName) override { return inner->GetObjectName(pObject, cchBuffer, pszBuffer, pcchName); }
  HRESULT GetObjectClass(const OBJID* pObject, GUID* pClass) override { return inner->GetObjectClass(pObject, pClass); }
  HRESULT GetObjectsInfo(const OBJID* aObjects, DWORD nCount, DWORD dwMask, OBJINFO_tag* pInfo) override { return inner->GetObjectsInfo(aObjects, nCount, dwMask, pInfo); }
  HRESULT EnumLinks(const OBJID* pSource, DWORD dwMask, OBJINFO_tag* pInfo) override { return inner->EnumLinks(pSource, dwMask, pInfo); }
  HRESULT GetLinkSource(const OBJID* pObject, OBJID* pSource, DWORD dwOneStep) override { return inner->GetLinkSource(pObject, pSource, dwOneStep); }
  HRESULT GetObjectFlags(const OBJID* pObject, DWORD* pdwFlags) override { return inner->GetObjectFlags(pObject, pdwFlags); }
  HRESULT CheckObject(const OBJID* pObject) override { return inner->CheckObject(pObject); }
  HRESULT GetPathToSubParent(const OBJID* pObject, const GUID* pClass, LPCWSTR pszName, WSTRING_tag* pPath) override { return inner->GetPathToSubParent(pObject, pClass, pszName, pPath); }
  HRESULT EnumParents(const OBJID* pObject, DWORD dwMask, OBJINFO_tag* pInfo) override { return inner->EnumParents(pObject, dwMask, pInfo); }
  HRESULT GetRelativePath(const OBJID* pBase, const OBJID* pObject, DWORD dwFlags, WSTRING_tag* pPath) override { return inner->GetRelativePath(pBase, pObject, dwFlags, pPath); }
  HRESULT FindByPath(LPCWSTR pszPath, const OBJID* pStart, OBJID* pFound, WSTRING_tag* pCorrected) override { return inner->FindByPath(pszPath, pStart, pFound, pCorrected); }
  HRESULT FindAllByPath(LPCWSTR pszPath, const OBJID* pStart, DWORD dwMask, OBJINFO_tag* pInfo, WSTRING_tag* pCorrected) override { return inner->FindAllByPath(pszPath, pStart, dwMask, pInfo, pCorrected); }
  HRESULT CreateObject(const OBJID* pParent, LPCWSTR pszName, const GUID* pClass, GUID group, OBJID* pNew) override { return inner->CreateObject(pParent, pszName, pClass, group, pNew); }
  HRESULT CreateShortcut(const OBJID* pParent, LPCWSTR pszName, const OBJID* pTarget, DWORD dwReserved, OBJID* pNew) override { return inner->CreateShortcut(pParent, pszName, pTarget, dwReserved, pNew); }
  HRESULT CreateLink(const OBJID* pParent, LPCWSTR pszName, const OBJID* pSource, GUID group, OBJID* pNew) override { return inner->CreateLink(pParent, pszName, pSource, group, pNew); }
  HRESULT UnlinkObject(const OBJID* pObject) override { return inner->UnlinkObject(pObject); }
  HRESULT RenameObject(const OBJID* pObject, LPCWSTR pszName, GUID group) override { return inner->RenameObject(pObject, pszName, group); }
  HRESULT Reserved(const OBJID* pObject) override { return inner->Reserved(pObject); }
  HRESULT DeleteObject(const OBJID* pObject) override { return inner->DeleteObject(pObject); }
  HRESULT DeleteTree(const OBJID* pObject, GUID group) override { return inner->DeleteTree(pObject, group); }
  HRESULT CopyObject(const OBJID* pSource, LPCWSTR pszName, const OBJID* pNewParent, DWORD dwMode, GUID group, OBJID* pCopy) override { return inner->CopyObject(pSource, pszName, pNewParent, dwMode, group, pCopy); }
  HRESULT MoveObject(const OBJID* pSource, LPCWSTR pszName, const OBJID* pNewParent, DWORD dwMode, GUID group, OBJID* pMoved) override { return inner->MoveObject(pSource, pszName, pNewParent, dwMode, group, pMoved); }
  HRESULT MoveObjectPosition(const OBJID* pObject, LONG nDelta, GUID group) override { return inner->MoveObjectPosition(pObject, nDelta, group); }
  HRESULT SetObjectNote(const OBJID* pObject, LPCWSTR pszNote) override { return inner->SetObjectNote(pObject, pszNote); }
  HRESULT FireObjectEvent(const OBJID* pObject, DWORD dwEvent) override { return inner->FireObjectEvent(pObject, dwEvent); }
};


// Builds a small plant in a fake container for each test. The reference data is registered as a
// global of that container because the functions under test receive just the container and must
// find the units and direction names through it.
struct PointTexts : ::testing::Test {
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::registerComponents({"ZeltValueObjects", "qxdatcls"}));
  }
  void SetUp() override {
    qx::setResourceLanguage(1033);
    container = qx::fakes::FakeContainer::create();
    refData = qx::fakes::FakeRefData::create();
    container->setGlobal(CLSID_RefData, refData.get());
    plant = std::make_unique<qx::fakes::FakePlant>(container.get());
    machine = container->add(container->root(), u"M1", CLSID_MachineNode);
  }
  // Returns the first object listed below the point, or INVALID_OBJID when there is none. The
  // tests use it to reach the measurement that the plant creates under a point.
  OBJID childOf(const OBJID& point) {
    qx::ObjInfoHolder info;
    EXPECT_EQ(container->FindSubChildren(&point, nullptr, nullptr, 0, F_OBJINFO_OBJID, info.get()), S_OK);
    return info.get()->nCount ? info.get()->aObjectId[0] : INVALID_OBJID;
  }
  // Gives direct access to the point's record. Writing through the pointer is enough to change
  // what later reads of the point see, with no separate save, and this is how the tests set a
  // direction.
  POINTREC_tag* pointRecord(const OBJID& point) {
    qx::ComPtr<IPointTemplate> t;
    plant->storage(point)->GetDataTemplate(IID_IPointTemplate, t.put_void());
    return t->GetPtr();  // held by the storage
  }
  qx::ComPtr<qx::fakes::FakeContainer> container;
  qx::ComPtr<qx::fakes::FakeRefData> refData;
  // Receives the raw container pointer. It is declared after the container, so it is destroyed
  // before the container reference is released.
  std::unique_ptr<qx::fakes::FakePlant> plant;
  OBJID machine{};
};

// A point's kind follows from what lies below it: one wave or spectrum makes it vibration, and one
// parameter makes it tacho or parameter depending on its unit. The test checks this with the
// single-point functions first and then with ReadPoints, which must agree with them.
TEST_F(PointTexts, KindsNamesAndCodesOfThePoints) {
  const OBJID wave = plant->point(machine, u"V1", 3, CLSID_RetentionWave);
  const OBJID spectrum = plant->point(machine, u"S2", 4, CLSID_RetentionSpectrum);
  const OBJID hz = plant->point(machine, u"T3", 0, CLSID_RetentionParam);
  const OBJID other = plant->point(machine, u"P4", 5, CLSID_RetentionParam);
  {
    // A parameter as the plant creates it has a frequency unit, which is why T3 counts as tacho
    // without further setup. Giving this one unit 102, which is not among the frequency units,
    // makes it a plain parameter.
    qx::ComPtr<IParamTemplate> t;
    plant->storage(childOf(other))->GetDataTemplate(IID_IParamTemplate, t.put_void());
    t->GetPtr()->unit_type_id = 102;
  }
  const OBJID twoWaves = plant->point(machine, u"W5", 6, CLSID_RetentionWave);
  // With a second measurement below it the point has no kind, even though both are waves.
  container->add(twoWaves, u"item2", CLSID_RetentionWave);
  const OBJID bare = container->add(machine, u"Bare", CLSID_PointNode);
  const OBJID multi = container->add(machine, u"MC", CLSID_MultiChanelPointNode);
  // The blank name shows how the two texts differ. The name text puts the multichannel parent in
  // front and keeps the blank after the backslash, while the code text leaves the blank name out
  // and ends with the direction.
  const OBJID channel = plant->point(multi, u" ", 7, CLSID_RetentionWave);
  pointRecord(wave)->direction_type_id = 10;
  pointRecord(channel)->direction_type_id = 9;

  const auto units = FrequencyUnits(container.get());
  ASSERT_TRUE(units);
  EXPECT_EQ(refData->filtersAsked().back(), (std::vector<ULONG>{13}));
  struct Case {
    OBJID point;
    LONG kind;
    std::u16string name;
    std::u16string code;
  };
  // The rows stand in the order in which the points were created, because the loop over ReadPoints
  // compares by index. A new point needs its row at the matching place. The node MC has no row: it
  // lends its name to its channel but is not returned as a point. The T3 row also shows that
  // number 0 is written as # in the code text.
  const Case cases[] = {
      {wave, kPointVibration, u"V1", u"3 Vertical V1"},
      {spectrum, kPointVibration, u"S2", u"4 S2"},  // direction 1 is unknown: its name is empty
      {hz, kPointTacho, u"T3", u"# T3"},
      {other, kPointParameter, u"P4", u"5 P4"},
      {twoWaves, kPointNone, u"W5", u"6 W5"},
      {bare, kPointNone, u"Bare", u" "},
      {channel, kPointVibration, u"MC\\ ", u"7 Horizontal"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PointKind(container.get(), c.point, units.get()), c.kind) << QString::fromStdU16String(c.name).toStdString();
    EXPECT_EQ(PointNameText(container.get(), c.point), c.name);
    EXPECT_EQ(PointCodeText(container.get(), c.point), c.code);
  }
  // Read all at once below the machine: the same kinds and texts, in container order.
  std::vector<PointInfo> read;
  ASSERT_EQ(ReadPoints(container.get(), machine, units.get(), read), S_OK);
  // Has to stop the test on a mismatch, since the loop below indexes cases with the size of read.
  ASSERT_EQ(read.size(), std::size(cases));
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].point, cases[i].point) << i;
    EXPECT_EQ(read[i].kind, cases[i].kind) << i;
    EXPECT_EQ(read[i].nameText, cases[i].name) << i;
    EXPECT_EQ(read[i].codeText, cases[i].code) << i;
  }
  // Without the frequency units a parameter is never a tacho point; without a container nothing.
  EXPECT_EQ(PointKind(container.get(), hz, nullptr), kPointParameter);
  EXPECT_EQ(PointKind(nullptr, wave, units.get()), kPointNone);
  EXPECT_EQ(PointNameText(nullptr, wave), u" ");
  // Unreadable names and templates give a single blank.
  container->failFrom("GetObjectName", 1, E_FAIL);
  // The failure is set up after the other checks because those need readable names. SetUp creates
  // a new container for each test, so it does not carry over.
  EXPECT_EQ(PointNameText(container.get(), wave), u" ");
}


// A listing level by level (not depth first) reads the same points, kinds and names.
TEST_F(PointTexts, AListingLevelByLevelReadsTheSame) {
  // The tree is chosen so that the two orders really differ: MC has points of its own below it and
  // W5 follows it. Level by level, W5's two children come after A and B, so a reader that gave
  // children to the point listed just before them would get the kinds wrong. They have to be
  // matched by parent id.
  const OBJID wave = plant->point(machine, u"V1", 3, CLSID_RetentionWave);
  const OBJID multi = container->add(machine, u"MC", CLSID_MultiChanelPointNode);
  const OBJID first = plant->point(multi, u"A", 7, CLSID_RetentionParam);
  const OBJID second = plant->point(multi, u"B", 8, CLSID_RetentionSpectrum);
  const OBJID twoWaves = plant->point(machine, u"W5", 6, CLSID_RetentionWave);
  container->add(twoWaves, u"item2", CLSID_RetentionWave);
  const auto units = FrequencyUnits(container.get());
  auto levels = qx::makeObject<LevelOrderContainer>();
  levels->inner = qx::ComPtr<IObjectContainer>(static_cast<IObjectContainer*>(container.get()));
  std::vector<PointInfo> depthFirst, byLevel;
  ASSERT_EQ(ReadPoints(container.get(), machine, units.get(), depthFirst), S_OK);
  ASSERT_EQ(ReadPoints(levels.get(), machine, units.get(), byLevel), S_OK);
  // Keys the points by name text so that the two results can be compared without their order. This
  // works because the four names differ; points with equal names would overwrite each other in the
  // map.
  auto byPoint = [](const std::vector<PointInfo>& points) {
    std::map<std::u16string, std::pair<OBJID, LONG>> out;
    for (const PointInfo& p : points) out[p.nameText] = {p.point, p.kind};
    return out;
  };
  const std::map<std::u16string, std::pair<OBJID, LONG>> expected{{u"V1", {wave, kPointVibration}},
                                                                  {u"MC\\A", {first, kPointTacho}},
                                                                  {u"MC\\B", {second, kPointVibration}},
                                                                  {u"W5", {twoWaves, kPointNone}}};
  EXPECT_EQ(byPoint(depthFirst), expected);
  EXPECT_EQ(byPoint(byLevel), expected);
  // Depth first, the second point is MC\A; level by level it is W5, which lies one level higher.
  // Without this check the test would still pass if the wrapper stopped reordering.
  EXPECT_NE(byLevel[1].point, depthFirst[1].point);  // the listings differ in order
}

}  // namespace
}  // namespace surveygatherview
