// Navigation: paths both ways, name patterns, common parents, the information records and
// their edge cases, names compared through their checksum only as a filter.
#include <cstring>

#include "fixture.h"
#include "qx/com.h"
#include "qx/text.h"
#include "qxfw/classinfo.h"
#include "qxfw/registry.h"

using qx::ComPtr;

namespace qxtest {
namespace {

// The value lies in the range for interface-specific errors (facility 4), so its meaning depends
// on the interface that returns it. The literal is unsigned and needs the cast to the signed
// HRESULT.
const HRESULT kNotFound = static_cast<HRESULT>(0x80040003u);

// Two different upper-case names of one length whose CRC-32 over UTF-16 bytes is equal (found
// by a birthday search over random eight-letter names).
std::pair<std::u16string, std::u16string> crcTwins() { return {u"GIBPXCLD", u"WVFJHOAR"}; }

// Every test starts from the same tree: the root holds Plant and Other, Plant holds P1, p1, P2 and
// P11, and P1 holds Deep. P1 and p1 differ in case alone, which separates exact lookups from
// patterns, and P11 separates ? from *. Changing a name or the order of creation affects the
// expected lists below.
class NavTest : public ContainerTest {
 protected:
  // The container must be open before anything is added, and each parent is added before its
  // children because its id is an argument of their add call.
  void SetUp() override {
    ContainerTest::SetUp();
    ASSERT_EQ(open(qx::kContainerCreate), S_OK);
    plant_ = add(root(), u"Plant", CLSID_ContTestMachine);
    p1_ = add(plant_, u"P1");
    lower_ = add(plant_, u"p1");
    p2_ = add(plant_, u"P2");
    p11_ = add(plant_, u"P11");
    deep_ = add(p1_, u"Deep");
    other_ = add(root(), u"Other");
  }
  OBJID plant_, p1_, lower_, p2_, p11_, deep_, other_;
};

TEST_F(NavTest, FullPathsBothWays) {
  EXPECT_EQ(pathOf(root()), u"\\");
  // The root's name is empty, so joining the names root, Plant, P1, Deep with backslashes gives
  // two at the front. The root alone is written as one.
  EXPECT_EQ(pathOf(deep_), u"\\\\Plant\\P1\\Deep");
  struct Case {
    const char16_t* path;
    HRESULT hr;
    OBJID* expected;
  };
  // The table stores addresses, so the root's id needs a named copy that outlives the loop.
  OBJID r = root();
  const Case cases[] = {
      {u"\\", S_OK, &r},
      {u"\\\\Plant\\P1\\Deep", S_OK, &deep_},
      {u"\\\\Plant\\p1", S_OK, &lower_},
      {u"\\\\plant", kNotFound, nullptr},      // lookups by name are exact
      {u"\\Plant", kNotFound, nullptr},        // the first part must be the root's empty name
      {u"\\\\Plant\\P3", kNotFound, nullptr},
      {u"", kBadName, nullptr},
      {u"Plant\\P1", kBadName, nullptr},
      {u"(Machine:*)\\P1", kBadName, nullptr},  // relative without a start object
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::toUtf8(c.path));
    OBJID found = INVALID_OBJID;
    EXPECT_EQ(c_->FindByPath(c.path, nullptr, &found, nullptr), c.hr);
    if (c.expected) {
      EXPECT_EQ(found, *c.expected);
    }
  }
  OBJID found;
  EXPECT_EQ(c_->FindByPath(nullptr, nullptr, &found, nullptr), kBadName);
}

TEST_F(NavTest, RelativePaths) {
  struct Case {
    const char16_t* path;
    OBJID* start;
    HRESULT hr;
    OBJID* expected;
  };
  // The part in brackets names a class and a name pattern, matched from the start object upwards;
  // the rest is then followed downwards. From Deep, (Machine:*)\P2 passes Deep and P1, stops at
  // Plant and goes down to P2. No match for the brackets gives kNotRegistered, a missing name
  // after them kNotFound, and a missing colon or backslash kBadName.
  const Case cases[] = {
      {u"(Machine:*)\\P2", &deep_, S_OK, &p2_},
      {u"(machine:Pl*)\\P1\\Deep", &deep_, S_OK, &deep_},  // the alias without regard to case
      {u"(Machine:*)", &plant_, S_OK, &plant_},           // the start object itself when its class matches
      {u"(Machine:Nope)", &plant_, S_OK, &plant_},        // whatever its name
      {u"(*:P1)\\Deep", &deep_, S_OK, &deep_},
      {u"(Machine:*)\\P9", &deep_, kNotFound, nullptr},
      {u"(Unknown:*)\\P1", &deep_, kNotRegistered, nullptr},
      {u"(*:Nothing)", &deep_, kNotRegistered, nullptr},
      {u"(Machine*)\\P1", &deep_, kBadName, nullptr},
      {u"(Machine:*)P1", &deep_, kBadName, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::toUtf8(c.path));
    OBJID found = INVALID_OBJID;
    EXPECT_EQ(c_->FindByPath(c.path, c.start, &found, nullptr), c.hr);
    if (c.expected) {
      EXPECT_EQ(found, *c.expected);
    }
  }
  qx::WStringHolder rel;
  ASSERT_EQ(c_->GetRelativePath(&plant_, &deep_, 1, rel.get()), S_OK);
  EXPECT_EQ(rel.text(), u"(Machine:*)\\P1\\Deep");
  qx::WStringHolder sub;
  ASSERT_EQ(c_->GetPathToSubParent(&deep_, &CLSID_ContTestMachine, nullptr, sub.get()), S_OK);
  EXPECT_EQ(sub.text(), u"(Machine:*)\\P1\\Deep");
  // The length includes the terminator: the text has 11 + 3 + 5 = 19 characters, so nLength is 20.
  EXPECT_EQ(sub->nLength, sub.text().size() + 1);
  qx::WStringHolder none;
  EXPECT_EQ(c_->GetPathToSubParent(&deep_, nullptr, u"Q*", none.get()), kNotFound);
  // Seen from the root the relative path is the full one.
  qx::WStringHolder full;
  // Other and Deep meet only at the root, so there is no nearer object to start the path from.
  ASSERT_EQ(c_->GetRelativePath(&other_, &deep_, 0, full.get()), S_OK);
  EXPECT_EQ(full.text(), u"\\\\Plant\\P1\\Deep");
}

TEST_F(NavTest, PatternsAndSubParents) {
  qx::ObjInfoHolder info;
  // The start object takes part in the search, so Plant itself is listed, and the pattern ignores
  // case, so p1 is too. The comparison is of ordered lists, which makes the order of results part
  // of the check.
  ASSERT_EQ(c_->FindSubChildren(&plant_, nullptr, u"P*", 0, F_OBJINFO_NAME, info.get()), S_OK);
  EXPECT_EQ(info.names(), (std::vector<std::u16string>{u"Plant", u"P1", u"p1", u"P2", u"P11"}));
  qx::ObjInfoHolder q;
  // A question mark stands for exactly one character, which leaves out P11.
  ASSERT_EQ(c_->FindSubChildren(&plant_, nullptr, u"?1", 0, F_OBJINFO_NAME, q.get()), S_OK);
  EXPECT_EQ(q.names(), (std::vector<std::u16string>{u"P1", u"p1"}));
  qx::ObjInfoHolder byClass;
  const OBJID r = root();
  ASSERT_EQ(c_->FindSubChildren(&r, &CLSID_ContTestMachine, nullptr, 0, F_OBJINFO_NAME, byClass.get()), S_OK);
  EXPECT_EQ(byClass.names(), (std::vector<std::u16string>{u"Plant"}));

  OBJID found;
  EXPECT_EQ(c_->FindSubParent(&deep_, &CLSID_ContTestMachine, nullptr, &found), S_OK);
  EXPECT_EQ(found, plant_);
  // This differs from a bracketed path, where (Machine:*) started at Plant accepts Plant itself.
  EXPECT_EQ(c_->FindSubParent(&plant_, &CLSID_ContTestMachine, nullptr, &found), S_FALSE);  // never itself
  EXPECT_EQ(c_->FindSubParent(&deep_, nullptr, u"p?", &found), S_OK);
  EXPECT_EQ(found, p1_);
  // The possible ancestor comes first, and any distance counts: Plant is two levels above Deep.
  EXPECT_EQ(c_->IsParentOf(&plant_, &deep_), S_OK);
  EXPECT_EQ(c_->IsParentOf(&deep_, &deep_), S_FALSE);
  EXPECT_EQ(c_->IsParentOf(&deep_, &plant_), S_FALSE);
}

TEST_F(NavTest, CommonParents) {
  struct Case {
    OBJID* a;
    OBJID* b;
    OBJID* expected;
  };
  // The answer must lie strictly above both objects, which is why P1 paired with itself or with
  // Deep gives Plant. A null expected value stands for the root.
  const Case cases[] = {
      {&p1_, &deep_, &plant_},  // an object and its own child: the object's parent
      {&deep_, &p1_, &plant_},
      {&p1_, &p2_, &plant_},    // siblings
      {&p1_, &p1_, &plant_},    // itself
      {&deep_, &other_, nullptr},
  };
  OBJID r = root();
  for (const Case& c : cases) {
    OBJID out = INVALID_OBJID;
    ASSERT_EQ(c_->FindCommonParent(c.a, c.b, &out), S_OK);
    EXPECT_EQ(out, c.expected ? *c.expected : r);
  }
}

TEST_F(NavTest, NamesAndBuffers) {
  char16_t buf[8];
  // The filler makes any cell the call leaves alone visible.
  std::fill(std::begin(buf), std::end(buf), u'#');
  DWORD len = 0;
  ASSERT_EQ(c_->GetObjectName(&p11_, 3, buf, &len), S_OK);
  EXPECT_EQ(std::u16string(buf, 4), u"P11#");  // exactly as long as the name: no terminator
  // The length reported is the room needed with a terminator, 3 + 1, although the three-cell
  // buffer received none. A caller passing exactly the name's length must not read the buffer as a
  // terminated string.
  EXPECT_EQ(len, 4u);
  ASSERT_EQ(c_->GetObjectName(&p11_, 8, buf, &len), S_OK);
  EXPECT_EQ(std::u16string(buf), u"P11");

  ComPtr<IPrivateContainer> priv;
  c_->QueryInterface(IID_IPrivateContainer, priv.put_void());
  char16_t name[3];
  // Here a short buffer is cut and still terminated: three cells hold B, o and the terminator, and
  // S_FALSE reports the loss. Box needs four.
  EXPECT_EQ(priv->GetContainerName(3, name), S_FALSE);
  EXPECT_EQ(std::u16string(name), u"Bo");
  char16_t fits[4];
  EXPECT_EQ(priv->GetContainerName(4, fits), S_OK);
  EXPECT_EQ(std::u16string(fits), u"Box");
}

TEST_F(NavTest, InformationRecordEdges) {
  qx::ObjInfoHolder empty;
  ASSERT_EQ(c_->GetObjectsInfo(nullptr, 0, F_OBJINFO_NAME, empty.get()), S_OK);
  EXPECT_EQ(empty->nCount, 0u);
  // With no objects the name block is still allocated and holds just its closing terminator, so
  // readers need no null check for this case.
  EXPECT_EQ(empty->nNamesLength, 1u);
  ASSERT_NE(empty->pszNames, nullptr);
  EXPECT_EQ(empty->pszNames[0], 0);

  OBJID unknown = p1_;
  // Flipping bits of the id gives one that no object in the tree carries.
  unknown.guid.Data1 ^= 0x5A5A5A5A;
  const OBJID ids[] = {p1_, unknown};
  qx::ObjInfoHolder info;
  // An unknown id does not fail the call. Its row keeps the id asked for and has an empty name, a
  // zero class, zero flags and an invalid parent, so rows stay aligned with the input.
  ASSERT_EQ(c_->GetObjectsInfo(ids, 2, 0xFFF & ~F_OBJINFO_NAME, info.get()), S_OK);
  EXPECT_EQ(info.names(), (std::vector<std::u16string>{u"\\\\Plant\\P1", u""}));
  EXPECT_EQ(info->aClassId[1], GUID{});
  EXPECT_EQ(info->aFlags[1], 0u);
  EXPECT_EQ(info->aParentId[1], INVALID_OBJID);
  EXPECT_EQ(info->aParentId[0], plant_);
  EXPECT_EQ(info->aObjectId[1], unknown);
  // Two empty notes take one terminator each and the block one more: 1 + 1 + 1 = 3.
  EXPECT_EQ(info->nNotesLength, 3u);
  // Paths win over names.
  qx::ObjInfoHolder both;
  ASSERT_EQ(c_->GetObjectsInfo(ids, 1, F_OBJINFO_NAME | F_OBJINFO_PATH, both.get()), S_OK);
  EXPECT_EQ(both.names(), (std::vector<std::u16string>{u"\\\\Plant\\P1"}));

  EXPECT_EQ(c_->CheckObject(&p1_), S_OK);
  EXPECT_EQ(c_->CheckObject(&unknown), E_INVALIDARG);
  // Starting from 1 shows that the call clears the output even when it returns S_FALSE. The
  // neighbouring calls report the same unknown id with other codes, so callers cannot share one
  // check.
  DWORD flags = 1;
  EXPECT_EQ(c_->GetObjectFlags(&unknown, &flags), S_FALSE);
  EXPECT_EQ(flags, 0u);
  OBJID parent;
  EXPECT_EQ(c_->GetParent(&unknown, &parent), E_HANDLE);
  qx::ObjInfoHolder parents;
  // The list starts with the object itself and ends with the root, whose name is the empty last
  // entry.
  ASSERT_EQ(c_->EnumParents(&deep_, F_OBJINFO_NAME | F_OBJINFO_NEAR_FIRST, parents.get()), S_OK);
  EXPECT_EQ(parents.names(), (std::vector<std::u16string>{u"Deep", u"P1", u"Plant", u""}));
}

TEST_F(NavTest, NamesWithOneChecksumAreNeverTakenAsEqual) {
  const auto [a, b] = crcTwins();
  ASSERT_NE(a, b);
  // The checksum runs over bytes, hence twice the character count. If the two values ever
  // differed, the checks below would no longer reach the full comparison of names.
  ASSERT_EQ(tovik_win32::Crc32(a.data(), a.size() * 2), tovik_win32::Crc32(b.data(), b.size() * 2));
  const OBJID ida = add(other_, a);
  const OBJID idb = add(other_, b);  // not "already used"
  OBJID found;
  // The second name is looked up first, since a search that stopped at the first equal checksum
  // could return the object added earlier.
  ASSERT_EQ(c_->FindByPath((u"\\\\Other\\" + b).c_str(), nullptr, &found, nullptr), S_OK);
  EXPECT_EQ(found, idb);
  ASSERT_EQ(c_->FindByPath((u"\\\\Other\\" + a).c_str(), nullptr, &found, nullptr), S_OK);
  EXPECT_EQ(found, ida);

  // The class table the same way: the second name is found as itself.
  std::vector<std::u16string> names{a, b, u"Machine"};
  ENUMCLASSDATA_tag d{};
  d.nCount = 3;
  d.aClassId = static_cast<GUID*>(CoTaskMemAlloc(3 * sizeof(GUID)));
  // The ids are numbered from 1 and run parallel to the names, so the id with 3 in its first field
  // belongs to index 2, Machine.
  for (DWORD i = 0; i < 3; ++i) d.aClassId[i] = GUID{i + 1, 0, 0, {0}};
  d.pszNames = qx::allocMultiString(names, &d.nNamesLength);
  mconthelper::TClassInfoList list;
  ASSERT_EQ(list.Attach(&d), S_OK);
  EXPECT_EQ(list.FindByName(b.c_str()), 1);
  EXPECT_EQ(list.FindByName(a.c_str()), 0);
  // Class names are matched without regard to case, unlike object names in a path. Results are
  // zero-based indexes, with -1 for no match.
  EXPECT_EQ(list.FindByName(u"mAcHiNe"), 2);
  EXPECT_EQ(list.FindByName(u"Nothing"), -1);
  EXPECT_EQ(list.IndexOfClsid(GUID{3, 0, 0, {0}}), 2);
  EXPECT_EQ(std::u16string(list.Name(1)), b);
}

}  // namespace
}  // namespace qxtest
