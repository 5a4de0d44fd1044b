// The component categories manager: registration, descriptions by locale, class categories,
// enumeration rules and the registry layout.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "qx/comptr.h"
#include "qx/registry.h"
#include "qxplatform.h"

namespace {

using qx::ComPtr;

// No test here activates the three classes; their ids, like those of the categories, serve just as
// registry keys and search results.
DEFINE_GUID(CATID_A, 0x10D23840, 0x48D6, 0x11D3, 0xAD, 0x1E, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
DEFINE_GUID(CATID_B, 0x1DEB3220, 0x4A41, 0x11D3, 0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
DEFINE_GUID(CATID_C, 0xF4B2053E, 0xC386, 0x4B7F, 0x97, 0x14, 0xD4, 0xF9, 0x00, 0x0E, 0x6C, 0x01);
DEFINE_GUID(CLSID_One, 0xAAAA0001, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
DEFINE_GUID(CLSID_Two, 0xAAAA0002, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2);
DEFINE_GUID(CLSID_Three, 0xAAAA0003, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3);

// The structure starts zeroed and at most 127 characters are copied, so the description keeps its
// terminator.
CATEGORYINFO info(const CATID& id, LCID lcid, std::u16string_view text) {
  CATEGORYINFO ci{};
  ci.catid = id;
  ci.lcid = lcid;
  std::copy_n(text.data(), std::min<size_t>(text.size(), 127), ci.szDescription);
  return ci;
}

// Reads in batches of two, so three ids arrive as a full batch and a partial one. The loop ends on
// a count of zero and not on S_FALSE, because S_FALSE can still come with a last id. Sorting keeps
// the tests independent of the enumeration order.
std::vector<GUID> drain(IEnumGUID* e) {
  std::vector<GUID> out;
  GUID batch[2];
  ULONG got = 0;
  while (SUCCEEDED(e->Next(2, batch, &got)) && got > 0) out.insert(out.end(), batch, batch + got);
  std::sort(out.begin(), out.end());
  return out;
}

// Brings an expected list into the order drain() returns.
std::vector<GUID> sorted(std::vector<GUID> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// One manager object seen through its two interfaces: tests change the registration through reg_
// and read the result back through info_.
class CatMgr : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&reg_)),
              S_OK);
    info_ = reg_.query<ICatInformation>();
    ASSERT_TRUE(info_);
  }
  ComPtr<ICatRegister> reg_;
  ComPtr<ICatInformation> info_;
};

TEST_F(CatMgr, CategoriesWithDescriptionsPerLocale) {
  // A gets two languages and B just English, while C stays unregistered; the cases below depend on
  // these three states.
  CATEGORYINFO cats[] = {info(CATID_A, 0x409, u"Object classes"), info(CATID_A, 0x419, u"Классы объектов"),
                         info(CATID_B, 0x409, u"Data storage")};
  ASSERT_EQ(reg_->RegisterCategories(3, cats), S_OK);

  // Layout: a value named by the hex LCID under the category's key.
  char16_t buf[128] = {};
  HKEY k = nullptr;
  std::u16string key = u"Component Categories\\" + qx::guidToString(CATID_A);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k), 0);
  // The size is in bytes, not characters, and is replaced by the size of the value read.
  DWORD type = 0, cbv = sizeof buf;
  EXPECT_EQ(RegQueryValueExW(k, u"419", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cbv), 0);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::u16string(buf), u"Классы объектов");
  RegCloseKey(k);

  struct DescCase {
    GUID catid;
    LCID lcid;
    HRESULT hr;
    const char16_t* text;
  };
  // A locale matches by its low ten bits when the exact one is missing: 0x809 and 0x409 both give
  // 0x009, but 0x419 gives 0x019, so B has no Russian match. A category without a fitting text and
  // an unknown category must give different errors.
  const DescCase cases[] = {
      {CATID_A, 0x409, S_OK, u"Object classes"},
      {CATID_A, 0x419, S_OK, u"Классы объектов"},
      {CATID_A, 0x809, S_OK, u"Object classes"},  // same primary language (English)
      {CATID_B, 0x419, CAT_E_NODESCRIPTION, nullptr},
      {CATID_B, LOCALE_USER_DEFAULT, S_OK, u"Data storage"},
      {CATID_C, 0x409, CAT_E_CATIDNOEXIST, nullptr},
  };
  for (const auto& c : cases) {
    LPWSTR desc = nullptr;
    EXPECT_EQ(info_->GetCategoryDesc(c.catid, c.lcid, &desc), c.hr);
    if (c.text) {
      ASSERT_NE(desc, nullptr);
      EXPECT_EQ(std::u16string(desc), c.text);
    } else {
      EXPECT_EQ(desc, nullptr);
    }
    // Also reached with the null pointer of the failing cases, which CoTaskMemFree accepts.
    CoTaskMemFree(desc);
  }

  // Enumeration in Russian: A has its Russian text, B falls back to the one it has.
  ComPtr<IEnumCATEGORYINFO> e;
  ASSERT_EQ(info_->EnumCategories(0x419, &e), S_OK);
  CATEGORYINFO got[4];
  ULONG n = 0;
  // S_FALSE reports fewer items than asked for, here 2 of 4; the two are valid all the same.
  EXPECT_EQ(e->Next(4, got, &n), S_FALSE);
  ASSERT_EQ(n, 2u);
  std::sort(got, got + 2, [](const CATEGORYINFO& a, const CATEGORYINFO& b) { return a.catid < b.catid; });
  EXPECT_EQ(got[0].catid, CATID_A);
  EXPECT_EQ(std::u16string(got[0].szDescription), u"Классы объектов");
  EXPECT_EQ(got[0].lcid, 0x419u);
  EXPECT_EQ(got[1].catid, CATID_B);
  EXPECT_EQ(std::u16string(got[1].szDescription), u"Data storage");

  // Enumerator contract: Reset, Skip past the end, Clone keeps the position.
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(1), S_OK);
  ComPtr<IEnumCATEGORYINFO> clone;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  // The clone was taken after one of the two categories was skipped, so it has one left and then
  // ends. Passing no count pointer is allowed when a single item is asked for.
  EXPECT_EQ(clone->Next(1, got, nullptr), S_OK);
  EXPECT_EQ(clone->Next(1, got, nullptr), S_FALSE);
  // Reading from the clone must not move e, which still has one category left; skipping five runs
  // past it.
  EXPECT_EQ(e->Skip(5), S_FALSE);
  EXPECT_EQ(e->Next(2, got, nullptr), E_INVALIDARG);  // a count needs pceltFetched

  // A description longer than the field keeps 127 characters.
  std::u16string longText(200, u'x');
  CATEGORYINFO full{};
  full.catid = CATID_C;
  full.lcid = 0x409;
  std::fill(std::begin(full.szDescription), std::end(full.szDescription), u'y');  // no terminator
  ASSERT_EQ(reg_->RegisterCategories(1, &full), S_OK);
  LPWSTR desc = nullptr;
  ASSERT_EQ(info_->GetCategoryDesc(CATID_C, 0x409, &desc), S_OK);
  EXPECT_EQ(std::u16string(desc), std::u16string(127, u'y'));
  CoTaskMemFree(desc);

  // B stays registered, so the enumeration below must return exactly that one and must not come
  // back empty.
  CATID gone[] = {CATID_A, CATID_C};
  ASSERT_EQ(reg_->UnRegisterCategories(2, gone), S_OK);
  EXPECT_EQ(info_->GetCategoryDesc(CATID_A, 0x409, &desc), CAT_E_CATIDNOEXIST);
  ASSERT_EQ(info_->EnumCategories(0x409, &e), S_OK);
  EXPECT_EQ(e->Next(4, got, &n), S_FALSE);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(got[0].catid, CATID_B);
}

// A class matches when it implements at least one of the listed categories and each category it
// requires is among those offered. Class Two, which requires C, is the one that tells offered, not
// offered and ignored requirements apart.
TEST_F(CatMgr, ClassesOfCategories) {
  CATID ab[] = {CATID_A, CATID_B};
  CATID b[] = {CATID_B};
  CATID c[] = {CATID_C};
  CATID a[] = {CATID_A};
  ASSERT_EQ(reg_->RegisterClassImplCategories(CLSID_One, 2, ab), S_OK);   // implements A and B
  ASSERT_EQ(reg_->RegisterClassImplCategories(CLSID_Two, 1, b), S_OK);    // implements B, requires C
  ASSERT_EQ(reg_->RegisterClassReqCategories(CLSID_Two, 1, c), S_OK);
  ASSERT_EQ(reg_->RegisterClassImplCategories(CLSID_Three, 1, c), S_OK);  // implements C

  // Layout of the class keys.
  HKEY k = nullptr;
  std::u16string key = u"CLSID\\" + qx::guidToString(CLSID_Two) + u"\\Required Categories\\" + qx::guidToString(CATID_C);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k), 0);
  RegCloseKey(k);

  // Passed in place of a list length, this count lifts the condition altogether. It differs from a
  // length of 0, which for the required categories means that the caller offers none.
  constexpr ULONG kAny = static_cast<ULONG>(-1);
  struct Case {
    std::vector<CATID> impl;
    bool anyImpl;
    std::vector<CATID> req;
    bool anyReq;
    std::vector<GUID> expected;
  };
  const Case cases[] = {
      {{CATID_B}, false, {}, false, {CLSID_One}},                      // Two requires C, not offered
      {{CATID_B}, false, {CATID_C}, false, {CLSID_One, CLSID_Two}},    // C offered
      {{CATID_B}, false, {}, true, {CLSID_One, CLSID_Two}},            // requirements ignored
      {{CATID_A, CATID_C}, false, {}, false, {CLSID_One, CLSID_Three}},  // any of the listed
      {{}, true, {}, false, {CLSID_One, CLSID_Three}},                 // any implementation, no requirement
      {{CATID_C}, false, {CATID_C}, false, {CLSID_Three}},
  };
  for (const auto& cs : cases) {
    ULONG ci = cs.anyImpl ? kAny : static_cast<ULONG>(cs.impl.size());
    ULONG cr = cs.anyReq ? kAny : static_cast<ULONG>(cs.req.size());
    ComPtr<IEnumGUID> e;
    ASSERT_EQ(info_->EnumClassesOfCategories(ci, cs.impl.data(), cr, cs.req.data(), &e), S_OK);
    EXPECT_EQ(drain(e.get()), sorted(cs.expected));
    // Asking about one class at a time must agree with the enumeration, also for the classes left
    // out, where the answer is S_FALSE and not an error.
    for (const GUID* cls : {&CLSID_One, &CLSID_Two, &CLSID_Three}) {
      bool in = std::find(cs.expected.begin(), cs.expected.end(), *cls) != cs.expected.end();
      EXPECT_EQ(info_->IsClassOfCategories(*cls, ci, cs.impl.data(), cr, cs.req.data()), in ? S_OK : S_FALSE);
    }
  }
  ComPtr<IEnumGUID> e;
  // An empty list of implemented categories is refused, though an empty list of offered ones is
  // fine. A count of 1 without an array is refused too.
  EXPECT_EQ(info_->EnumClassesOfCategories(0, nullptr, 0, nullptr, &e), E_INVALIDARG);
  EXPECT_EQ(info_->EnumClassesOfCategories(1, nullptr, 0, nullptr, &e), E_INVALIDARG);

  ASSERT_EQ(info_->EnumImplCategoriesOfClass(CLSID_One, &e), S_OK);
  EXPECT_EQ(drain(e.get()), sorted({CATID_A, CATID_B}));
  ASSERT_EQ(info_->EnumReqCategoriesOfClass(CLSID_Two, &e), S_OK);
  EXPECT_EQ(drain(e.get()), std::vector<GUID>{CATID_C});
  ASSERT_EQ(info_->EnumReqCategoriesOfClass(CLSID_One, &e), S_OK);
  EXPECT_TRUE(drain(e.get()).empty());

  // Unregistering removes the categories, and the list key with its last one.
  ASSERT_EQ(reg_->UnRegisterClassImplCategories(CLSID_One, 1, a), S_OK);
  ASSERT_EQ(info_->EnumImplCategoriesOfClass(CLSID_One, &e), S_OK);
  EXPECT_EQ(drain(e.get()), std::vector<GUID>{CATID_B});
  ASSERT_EQ(reg_->UnRegisterClassReqCategories(CLSID_Two, 1, c), S_OK);
  key = u"CLSID\\" + qx::guidToString(CLSID_Two) + u"\\Required Categories";
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  // Two was left out of this same search while it required C. With the requirement gone it matches
  // although nothing is offered.
  EXPECT_EQ(info_->IsClassOfCategories(CLSID_Two, 1, b, 0, nullptr), S_OK);

  // A search sees every change made since the last one, a registration batch's at once and a
  // dropped batch's no more.
  ASSERT_EQ(info_->EnumClassesOfCategories(1, a, kAny, nullptr, &e), S_OK);
  // One was the only class that implemented A, and it lost that category above.
  EXPECT_TRUE(drain(e.get()).empty());
  qx::beginRegistryBatch();
  // The batch is still open here, so both the search and the class's own list must include changes
  // that have not been committed.
  ASSERT_EQ(reg_->RegisterClassImplCategories(CLSID_Three, 1, a), S_OK);
  ASSERT_EQ(info_->EnumClassesOfCategories(1, a, kAny, nullptr, &e), S_OK);
  EXPECT_EQ(drain(e.get()), std::vector<GUID>{CLSID_Three});
  ASSERT_EQ(info_->EnumImplCategoriesOfClass(CLSID_Three, &e), S_OK);
  EXPECT_EQ(drain(e.get()), sorted({CATID_A, CATID_C}));
  // Passing false drops the batch: Three loses A again but keeps C, which was registered before
  // the batch began.
  ASSERT_EQ(qx::endRegistryBatch(false), ERROR_SUCCESS);
  ASSERT_EQ(info_->EnumClassesOfCategories(1, a, kAny, nullptr, &e), S_OK);
  EXPECT_TRUE(drain(e.get()).empty());
  ASSERT_EQ(info_->EnumImplCategoriesOfClass(CLSID_Three, &e), S_OK);
  EXPECT_EQ(drain(e.get()), std::vector<GUID>{CATID_C});

  // The manager refuses aggregation and answers both interfaces on one identity.
  struct Dummy final : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // A constant count will do for an object on the stack, which no Release may delete.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
  } outer;
  ComPtr<IUnknown> agg;
  EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, &outer, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&agg)),
            CLASS_E_NOAGGREGATION);
  // COM identity: asking for IUnknown through any interface of one object gives the same pointer,
  // so equal pointers prove that reg_ and info_ belong to one manager.
  ComPtr<IUnknown> u1 = reg_.query<IUnknown>(), u2 = info_.query<IUnknown>();
  EXPECT_EQ(u1.get(), u2.get());
}

}  // namespace
