// Handbooks: the device handbook's texts in both languages, its reference list, the module-wide
// language, late binding, and registration through qxregsvr with creation by ProgID.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "handbooks.h"
#include "objects.h"  // ZeltValueObjects' class table (the enumeration array)
#include "qx/comptr.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxframework.h"
#include "qxplatform.h"

namespace {

using qx::test::hasClassesKey;
using qx::test::readClassesString;

// A null BSTR becomes a visible marker, so a failed comparison tells null from an empty string.
std::u16string textOf(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(u"<null>"); }

struct ModelName {
  LONG code;
  const char16_t* english;
  const char16_t* russian;
};
// Must stay in the order of the reference list: the list test compares entry i with row i. The
// other tests look up by code and do not depend on the order.
const ModelName kNames[] = {
    {9, u"DRK-210 Collector", u"Коллектор DRK-210"}, {10, u"DRK-220 Collector", u"Коллектор DRK-220"},
    {11, u"DRK-740 Analyzer", u"Анализатор DRK-740"}, {3, u"PCX-25 Collector", u"Коллектор PCX-25"},
    {4, u"PCX-45 Analyzer", u"Анализатор PCX-45"},   {8, u"DRK-780 Monitor", u"Монитор DRK-780"},
    {7, u"DRK-411 Monitor", u"Монитор DRK-411"},     {6, u"DRK-410 Monitor", u"Монитор DRK-410"},
    {5, u"RL-09M Monitor", u"Монитор RL-09M"},       {13, u"Vizavov urod urarere", u"Визавов урод урарере"},
};

// The handbooks class and the value objects (for the enumeration array) served by this process.
class HandBooks : public ::testing::Test {
 protected:
  // Registers the class objects of both servers within this process, so CoCreateInstance finds
  // them without any registry entries. The modules are static and live through all tests, while
  // the registrations are made anew for each test and remembered by cookie.
  void SetUp() override {
    static qx::ServerModule values(zvo::serverClasses(), zvo::serverInfo());
    static qx::ServerModule books(zhb::serverClasses(), zhb::serverInfo());
    for (qx::ServerModule* m : {&values, &books}) {
      for (const qx::ServerClass& c : m->classes()) {
        qx::ComPtr<IUnknown> factory;
        ASSERT_EQ(m->getClassObject(*c.clsid, IID_IUnknown, factory.put_void()), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        cookies_.emplace_back(*c.clsid, cookie);
      }
    }
  }
  // Revokes what is still registered, then checks for leaks. The locals of the test body are
  // already gone at this point, so an object still counted was not released by someone.
  void TearDown() override {
    for (auto& [clsid, c] : cookies_)
      if (c) CoRevokeClassObject(c);
    EXPECT_EQ(zhb::liveObjectCount(), 0) << "handbook objects leaked";
    EXPECT_EQ(zvo::liveObjectCount(), 0) << "value objects leaked";
  }
  // Takes one class away in the middle of a test. Setting the cookie to 0 keeps TearDown from
  // revoking it a second time.
  void revoke(REFCLSID clsid) {
    for (auto& [c, cookie] : cookies_) {
      if (c == clsid && cookie) {
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
        cookie = 0;
      }
    }
  }
  // Init acts on the whole process, so calling this also switches the language of handbooks a test
  // already holds. If creation fails, the failure is recorded and the result is null.
  qx::ComPtr<IZeltDict_HandBooks> books(LONG lang) {
    qx::ComPtr<IZeltDict_HandBooks> b;
    EXPECT_EQ(CoCreateInstance(CLSID_ZeltDict_HandBooks, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_HandBooks,
                               b.put_void()),
              S_OK);
    if (b) {
      EXPECT_EQ(b->Init(lang), S_OK);
    }
    return b;
  }
  // getHandBook gives an IDispatch, so the typed interface takes a further query. The result is
  // null when either step fails, which callers test before they use it.
  static qx::ComPtr<IZeltDict_HandBook> devices(IZeltDict_HandBooks* b) {
    qx::ComPtr<IDispatch> d;
    EXPECT_EQ(b->getHandBook(EN_HANDBOOK_DEVICES, d.put()), S_OK);
    qx::ComPtr<IZeltDict_HandBook> h;
    if (d) {
      EXPECT_EQ(d->QueryInterface(IID_IZeltDict_HandBook, h.put_void()), S_OK);
    }
    return h;
  }

 private:
  std::vector<std::pair<CLSID, DWORD>> cookies_;
};

// Asking twice gives the same object, compared here through the same interface. Other types, on
// both sides of the valid one, give E_NOTIMPL and leave the pointer null.
TEST_F(HandBooks, OneDeviceHandbookAndNoOther) {
  auto b = books(1033);
  qx::ComPtr<IDispatch> first, second, other;
  ASSERT_EQ(b->getHandBook(EN_HANDBOOK_DEVICES, first.put()), S_OK);
  ASSERT_EQ(b->getHandBook(1, second.put()), S_OK);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(b->getHandBook(2, other.put()), E_NOTIMPL);
  EXPECT_FALSE(other);
  EXPECT_EQ(b->getHandBook(0, other.put()), E_NOTIMPL);
  EXPECT_EQ(b->getHandBook(1, nullptr), E_POINTER);
  // The handbook outlives the handbooks object while a caller holds it.
  b = nullptr;
  qx::ComPtr<IZeltDict_HandBook> h;
  // The only reference left is the one in first; the text still loads because the handbook needs
  // nothing from the handbooks object that made it.
  ASSERT_EQ(first->QueryInterface(IID_IZeltDict_HandBook, h.put_void()), S_OK);
  qx::Bstr s;
  EXPECT_EQ(h->getDescription(3, s.put()), S_OK);
  EXPECT_EQ(s.view(), u"PCX-25 Collector");
}

TEST_F(HandBooks, DescriptionsInTheModuleLanguage) {
  auto b = books(1033);
  auto h = devices(b.get());
  ASSERT_TRUE(h);
  qx::Bstr s;
  for (const ModelName& n : kNames) {
    SCOPED_TRACE(n.code);
    ASSERT_EQ(h->getDescription(n.code, s.put()), S_OK);
    EXPECT_EQ(s.view(), n.english);
  }
  // 1 and 2 are string ids in use but not device codes, so a lookup that mixed up the two
  // numberings would be caught here. 12 and 14 lie next to the known code 13.
  for (LONG missing : {0, 1, 2, 12, 14, -1}) {
    SCOPED_TRACE(missing);
    // A non-null pointer that is never followed: it shows that the call itself writes null for an
    // unknown code.
    BSTR none = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(h->getDescription(missing, &none), S_FALSE);
    EXPECT_EQ(none, nullptr);
  }
  EXPECT_EQ(h->getDescription(11, nullptr), E_POINTER);

  // One language for the process: Init on another handbooks object switches this handbook too.
  auto other = books(1049);
  // Nothing was called on the first handbooks object or on h in between; the texts below change
  // because they are loaded at each call.
  EXPECT_EQ(zhb::moduleLanguage(), 1049);
  for (const ModelName& n : kNames) {
    SCOPED_TRACE(n.code);
    ASSERT_EQ(h->getDescription(n.code, s.put()), S_OK);
    EXPECT_EQ(s.view(), n.russian);
  }
  // A language the string table lacks gives empty texts, not failures.
  ASSERT_EQ(b->Init(1031), S_OK);
  ASSERT_EQ(h->getDescription(11, s.put()), S_OK);
  // The string exists but has length 0, so a caller can tell a missing text from an unknown code,
  // which gives null and S_FALSE.
  ASSERT_TRUE(s);
  EXPECT_EQ(s.length(), 0u);
}

// Handbooks are used from any thread: one handbooks object shared by several threads, and
// objects each thread makes and initialises, all read the same texts.
TEST_F(HandBooks, SeveralThreadsReadTheHandbookAtOnce) {
  // All objects are initialised with the same language. Since Init writes one value for the
  // process, another language in any thread would change the texts the others compare.
  auto shared = books(1033);
  ASSERT_TRUE(shared);
  constexpr int kThreads = 4, kRounds = 30;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference, which holds because the threads are joined before these locals end.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Alternates between the shared object and a new one, shifted by thread: in round 0
        // threads 0 and 2 make their own while 1 and 3 take the shared one, and in round 1 it is
        // the reverse. This mixes the first creation of a handbook, repeated requests and calls to
        // Init.
        qx::ComPtr<IZeltDict_HandBooks> b = (i + t) % 2 ? shared : books(1033);
        auto h = devices(b.get());
        ASSERT_TRUE(h);
        qx::Bstr s;
        for (const ModelName& n : kNames) {
          // ASSERT leaves only the lambda, so a failure ends this thread and the others go on.
          ASSERT_EQ(h->getDescription(n.code, s.put()), S_OK);
          EXPECT_EQ(s.view(), n.english);
        }
      }
    });
  }
  // A std::thread must be joined before it is destroyed, or the program terminates. The join also
  // ensures that the objects made by the threads are gone before the leak check.
  for (std::thread& th : threads) th.join();
}

TEST_F(HandBooks, ReferenceListInItsOrder) {
  auto b = books(1033);
  auto h = devices(b.get());
  qx::ComPtr<IDispatch> list;
  ASSERT_EQ(h->getRefList(list.put()), S_OK);
  qx::ComPtr<IEnumArray> ea;
  ASSERT_EQ(list->QueryInterface(IID_IEnumArray, ea.put_void()), S_OK);
  // ASSERT, because the loop below indexes into the arrays of the list up to 9.
  ASSERT_EQ(ea->GetCount(), 10u);
  for (ULONG i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    // Ary holds the device codes and Desc the texts at the same index.
    EXPECT_EQ(ea->Ary()[i], static_cast<ULONG>(kNames[i].code));
    EXPECT_EQ(std::u16string(ea->Desc(i)), kNames[i].english);
  }
  // A new list each time.
  qx::ComPtr<IDispatch> again;
  ASSERT_EQ(h->getRefList(again.put()), S_OK);
  // Both lists are alive here, so different addresses mean different objects.
  EXPECT_NE(again.get(), list.get());
  EXPECT_EQ(h->getRefList(nullptr), E_POINTER);

  // Without the value objects server the list cannot be made: the failure, and nothing.
  revoke(CLSID_EnumArray);
  // again still held a list from the call before, so the check that follows shows it was emptied
  // on failure.
  EXPECT_EQ(h->getRefList(again.put()), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(again);
}

TEST_F(HandBooks, LateBound) {
  auto b = books(1049);
  VARIANT r;
  VariantInit(&r);
  VARIANT type;
  VariantInit(&type);
  type.vt = VT_I4;
  type.lVal = EN_HANDBOOK_DEVICES;
  // Calls getHandBook by its DISPID 2 with the type as the single argument; the handbook comes
  // back in r.
  ASSERT_EQ(qx::dispCall(b.get(), 2, DISPATCH_METHOD, {type}, &r), S_OK);
  ASSERT_EQ(r.vt, VT_DISPATCH);
  // attach takes over the reference held in r, so r is not cleared here and can simply be
  // initialised again below.
  auto h = qx::ComPtr<IDispatch>::attach(r.pdispVal);

  // Written in capitals because late-bound names are matched without regard to case. GetIDsOfNames
  // takes a non-const string pointer, hence the cast.
  LPOLESTR name = const_cast<LPOLESTR>(u"GETDESCRIPTION");
  DISPID id = 0;
  ASSERT_EQ(h->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 1);
  VARIANT code;
  VariantInit(&code);
  code.vt = VT_BSTR;  // coerced to the declared long
  // The string 4 is converted to the code 4, whose Russian text is expected below.
  code.bstrVal = SysAllocString(u"4");
  VariantInit(&r);
  ASSERT_EQ(qx::dispCall(h.get(), 1, DISPATCH_METHOD, {code}, &r), S_OK);
  // The argument stays the property of the caller, so its string is freed here, after the call.
  VariantClear(&code);
  ASSERT_EQ(r.vt, VT_BSTR);
  EXPECT_EQ(textOf(r.bstrVal), u"Анализатор PCX-45");
  VariantClear(&r);
}

// Reads the string table directly, without any COM object. String id 10 has a text although no
// device code leads to it, and it is not the text of device code 10, which uses id 2. Id 100 has a
// Russian text only: the English loader gives an empty string and does not fall back to the other
// language.
TEST(HandBooksResources, StringTableOfTheLibrary) {
  TResLoader russian(zhb::kOwnResourceFile, 1049);
  TResLoader english(zhb::kOwnResourceFile, 1033);
  ASSERT_NE(russian.Module(), nullptr);
  EXPECT_EQ(english.w(10).view(), u"DRK-760 Analyzer");
  EXPECT_EQ(russian.w(10).view(), u"Анализатор DRK-760");
  EXPECT_EQ(russian.w(100).view(), u"ZeltDict_HandBooks");
  EXPECT_EQ(english.w(100).view(), u"");
}

// ---- Registered into a fresh installation ----

TEST(HandBooksServer, RegistersThroughQxregsvrAndCreatesByProgId) {
  // The value objects library is registered as well because getRefList creates its list through
  // COM. Without the fixture no class object is registered in this process, so creation has to go
  // through the registry entries.
  const std::string values = qx::test::componentPath("ZeltValueObjects").string();
  const std::string lib = qx::test::componentPath("ZeltDict_HandBooks").string();
  ASSERT_EQ(qx::test::runRegsvr({"-s", values}), 0);
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);

  const std::u16string k = u"CLSID\\{135604FC-3524-4877-A52A-0511476C77CB}";
  EXPECT_EQ(readClassesString(k), u"HandBooks Class");
  EXPECT_EQ(readClassesString(k + u"\\ProgID"), u"ZeltDict_DomainObjects.HandBooks.1");
  EXPECT_EQ(readClassesString(k + u"\\VersionIndependentProgID"), u"ZeltDict_DomainObjects.HandBooks");
  EXPECT_TRUE(hasClassesKey(k + u"\\Programmable"));
  // The registered path is the resolved one, so the expected path is made canonical before the
  // comparison.
  EXPECT_EQ(qx::toUtf8(readClassesString(k + u"\\InprocServer32")), std::filesystem::canonical(lib).string());
  EXPECT_EQ(readClassesString(k + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  // The AppID links the class to its AppID key, and the key named after the module, checked below,
  // points to the same id.
  EXPECT_EQ(readClassesString(k, u"AppID"), u"{5BC65300-65DC-478B-B7A6-32CA17ED8A5D}");
  EXPECT_EQ(readClassesString(k + u"\\TypeLib"), u"{CA74347B-9F90-4D30-AF60-CE2CA55E6C91}");
  EXPECT_EQ(readClassesString(u"ZeltDict_DomainObjects.HandBooks\\CurVer"), u"ZeltDict_DomainObjects.HandBooks.1");
  EXPECT_EQ(readClassesString(u"ZeltDict_DomainObjects.HandBooks.1\\CLSID"), u"{135604FC-3524-4877-A52A-0511476C77CB}");
  EXPECT_EQ(readClassesString(u"AppID\\{5BC65300-65DC-478B-B7A6-32CA17ED8A5D}"), u"ZeltDict_HandBooks");
  EXPECT_EQ(readClassesString(u"AppID\\ZeltDict_HandBooks.DLL", u"AppID"), u"{5BC65300-65DC-478B-B7A6-32CA17ED8A5D}");
  EXPECT_EQ(readClassesString(u"TypeLib\\{CA74347B-9F90-4D30-AF60-CE2CA55E6C91}\\1.0"),
            u"ZeltDict_HandBooks 1.0 Type Library");

  {
    // The objects live in a block of their own, so they are all released before the library is
    // unregistered below.
    CLSID c{};
    // The name without a version leads to the same class as the versioned one.
    ASSERT_EQ(CLSIDFromProgID(u"ZeltDict_DomainObjects.HandBooks", &c), S_OK);
    EXPECT_EQ(c, CLSID_ZeltDict_HandBooks);
    qx::ComPtr<IZeltDict_HandBooks> b;
    ASSERT_EQ(CoCreateInstance(c, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_HandBooks, b.put_void()), S_OK);
    ASSERT_EQ(b->Init(1033), S_OK);
    qx::ComPtr<IDispatch> d;
    ASSERT_EQ(b->getHandBook(EN_HANDBOOK_DEVICES, d.put()), S_OK);
    qx::ComPtr<IZeltDict_HandBook> h;
    ASSERT_EQ(d->QueryInterface(IID_IZeltDict_HandBook, h.put_void()), S_OK);
    qx::Bstr s;
    ASSERT_EQ(h->getDescription(11, s.put()), S_OK);
    EXPECT_EQ(s.view(), u"DRK-740 Analyzer");
    qx::ComPtr<IDispatch> list;
    ASSERT_EQ(h->getRefList(list.put()), S_OK);
    qx::ComPtr<IEnumArray> ea;
    ASSERT_EQ(list->QueryInterface(IID_IEnumArray, ea.put_void()), S_OK);
    ASSERT_EQ(ea->GetCount(), 10u);
    // Code 9 comes first: the list keeps the table's order and is not sorted by code.
    EXPECT_EQ(ea->Ary()[0], 9u);
  }

  // Unregistering must take away the class, both ProgIDs, the AppID and the type library; each is
  // checked separately, so a key left behind is named by the failing line.
  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
  EXPECT_FALSE(hasClassesKey(k));
  EXPECT_FALSE(hasClassesKey(u"ZeltDict_DomainObjects.HandBooks"));
  EXPECT_FALSE(hasClassesKey(u"ZeltDict_DomainObjects.HandBooks.1"));
  EXPECT_FALSE(hasClassesKey(u"AppID\\{5BC65300-65DC-478B-B7A6-32CA17ED8A5D}"));
  EXPECT_FALSE(hasClassesKey(u"TypeLib\\{CA74347B-9F90-4D30-AF60-CE2CA55E6C91}"));
}

}  // namespace
