// COM runtime: apartments, GUID text, ProgIDs, activation of registered component libraries,
// class objects registered at run time, aggregation and unloading.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "components/qxtestcomp.h"
#include "qx/activation.h"
#include "qx/comptr.h"
#include "qx/testing.h"
#include "qxplatform.h"

namespace {

using qx::ComPtr;
using qx::test::ProgramResult;
using qx::test::runProgramOutput;

// Sets the default value of a key under HKEY_CLASSES_ROOT, where a CurVer target or a server path
// is kept. The size passed is in bytes, two for each character, without the terminator. A missing
// key is created, which the tests that invent a registration rely on.
void setDefault(const std::u16string& key, const std::u16string& value) {
  ASSERT_EQ(RegSetValueW(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, value.c_str(),
                         static_cast<DWORD>(value.size() * sizeof(char16_t))),
            0);
}

std::u16string clsidKey(const GUID& g) { return u"CLSID\\" + qx::guidToString(g); }

// Whether the library at path is mapped into the process now.
bool isLoaded(const std::filesystem::path& path) {
  // RTLD_NOLOAD gives a handle just when the library is already mapped, but that handle is a
  // reference of its own. Without the dlclose below, the question itself would keep the library
  // loaded and the unloading tests would fail.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  dlclose(h);
  return true;
}

// An id that the test library does not know. Tests that need the class to exist write its key or
// register a class object for it themselves.
DEFINE_GUID(CLSID_Unregistered, 0x0BADC0DE, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44);

}  // namespace

// ---- Apartments ----

TEST(ComApartment, ModelIsRecordedPerThreadAndCounted) {
  // Successful calls count whether they answer S_OK or S_FALSE, refused ones do not. The two calls
  // here therefore need two CoUninitialize calls, whatever the refused requests in between. The
  // extra OLE1 flag is no part of the model, so the second call still matches.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
  std::thread([] {
    // Another thread has its own apartment.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
  }).join();
  CoUninitialize();
  // Still initialised once: the same model answers S_FALSE, the other one is refused.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
  // This call brings the count from 1 to 0 and ends the apartment. The next one is a call too many
  // and must not push the count below zero, or the other model would not get a plain S_OK
  // afterwards.
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  CoUninitialize();
  // A bit outside the known COINIT flags is refused, even though the thread has no apartment at
  // this point.
  EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
}

// ---- GUID text ----

struct GuidTextCase {
  // The text is the upper-case form that formatting must produce; parsing has to accept lower case
  // as well.
  GUID guid;
  const char16_t* text;
};

TEST(ComGuidText, RoundTripsAndFormat) {
  const GuidTextCase cases[] = {
      {GUID_NULL, u"{00000000-0000-0000-0000-000000000000}"},
      {IID_IUnknown, u"{00000000-0000-0000-C000-000000000046}"},
      {{0x0002E005, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}, u"{0002E005-0000-0000-C000-000000000046}"},
      {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
       u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
      {{0x1DEB3220, 0x4A41, 0x11D3, {0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}},
       u"{1DEB3220-4A41-11D3-AD20-004095E1FB18}"},
      {{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
       u"{01234567-89AB-CDEF-0123-456789ABCDEF}"},
  };
  for (const auto& c : cases) {
    char16_t buf[64];
    // The result counts characters with the terminator: 32 digits, 4 dashes, 2 braces and the zero
    // make 39.
    EXPECT_EQ(StringFromGUID2(c.guid, buf, 64), 39);
    EXPECT_EQ(std::u16string(buf), c.text);
    EXPECT_EQ(qx::guidToString(c.guid), c.text);

    GUID back{};
    EXPECT_EQ(CLSIDFromString(c.text, &back), S_OK);
    EXPECT_EQ(back, c.guid);
    std::u16string lower = qx::toLower(c.text);
    EXPECT_EQ(IIDFromString(lower.c_str(), &back), S_OK);
    EXPECT_EQ(back, c.guid);

    LPOLESTR s = nullptr;
    ASSERT_EQ(StringFromCLSID(c.guid, &s), S_OK);
    EXPECT_EQ(std::u16string(s), c.text);
    CoTaskMemFree(s);
  }
  char16_t small[39];
  // Room for 38 characters holds the text but not its terminator. The call then returns 0 and does
  // not hand out a cut string; 39 is the smallest size that works.
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, small, 38), 0);
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, small, 39), 39);
  EXPECT_EQ(small[38], u'\0');
}

TEST(ComGuidText, MalformedTextIsRefused) {
  const char16_t* bad[] = {
      u"",
      u"{}",
      u"00000000-0000-0000-C000-000000000046",     // no braces
      u"{00000000-0000-0000-C000-000000000046",    // no closing brace
      u"{00000000-0000-0000-C000-0000000000460}",  // one digit too many
      u"{00000000-0000-0000-C000-00000000004}",    // one too few
      u"{0000000G-0000-0000-C000-000000000046}",   // not hex
      u"{00000000-0000-0000-C0000000000000046}",   // dash missing
      u"{00000000 0000-0000-C000-000000000046}",
      u"{00000000-0000-0000-C000-000000000046} ",  // trailing text
      u"{+0000000-0000-0000-C000-000000000046}",
      u"{ 0000000-0000-0000-C000-000000000046}",
  };
  for (const char16_t* text : bad) {
    SCOPED_TRACE(qx::toUtf8(text));
    // Starts as a real id, so that finding GUID_NULL afterwards proves that the failed parse
    // cleared the result.
    GUID g = IID_IClassFactory;
    EXPECT_EQ(CLSIDFromString(text, &g), CO_E_CLASSSTRING);
    EXPECT_EQ(g, GUID_NULL);
    g = IID_IClassFactory;
    // The same bad text gives a different code here, since CLSIDFromString also takes ProgIDs and
    // reports CO_E_CLASSSTRING for both kinds of failure.
    EXPECT_EQ(IIDFromString(text, &g), E_INVALIDARG);
    EXPECT_FALSE(qx::guidFromString(text, &g));
  }
  GUID g;
  EXPECT_EQ(CLSIDFromString(u"No.Such.ProgId", &g), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(u"{00000000-0000-0000-C000-000000000046}", nullptr), E_INVALIDARG);
}

TEST(ComGuidText, CoCreateGuidIsRandomVersion4) {
  std::set<GUID> seen;
  for (int i = 0; i < 1000; ++i) {
    GUID g;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    // The top four bits of Data3 hold the version and the top two of Data4[0] the variant, binary
    // 10. A first byte of 0xAD passes, since 0xAD & 0xC0 is 0x80.
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

// ---- Registered component library ----

class ComRegistered : public ::testing::Test {
 protected:
  // Registration runs in a separate qxregsvr process, so what this process finds afterwards must
  // come from the shared registry and not from its own memory. A fatal failure here keeps the test
  // body from running.
  void SetUp() override {
    lib_ = qx::test::componentPath("qxtestcomp");
    ProgramResult r = runProgramOutput("qxregsvr", {"-s", lib_.string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  std::filesystem::path lib_;
};

TEST_F(ComRegistered, ActivatesByClsidAndProgIdFromOneLoadedLibrary) {
  ComPtr<ITestCounter> a;
  ASSERT_EQ(CoCreateInstance(CLSID_QxTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&a)), S_OK)
      << qx::lastActivationError();

  CLSID byProgId{};
  ASSERT_EQ(CLSIDFromProgID(u"QxTest.Object.1", &byProgId), S_OK);
  EXPECT_EQ(byProgId, CLSID_QxTestObject);
  CLSID byCurVer{};
  ASSERT_EQ(CLSIDFromProgID(u"qxtest.object", &byCurVer), S_OK);  // version-independent, any case
  EXPECT_EQ(byCurVer, CLSID_QxTestObject);
  CLSID byString{};
  // Text that is not a GUID in braces is looked up as a ProgID.
  ASSERT_EQ(CLSIDFromString(u"QxTest.Object", &byString), S_OK);
  EXPECT_EQ(byString, CLSID_QxTestObject);

  ComPtr<ITestCounter> b;
  ASSERT_EQ(CoCreateInstance(byProgId, nullptr, CLSCTX_SERVER, IID_PPV_ARGS(&b)), S_OK);
  ComPtr<ITestCounter> c;
  ASSERT_EQ(CoCreateInstance(CLSID_QxTestNoProgId, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&c)), S_OK);
  EXPECT_NE(a.get(), b.get());

  // One copy of the library: every object sees the same module data.
  LONG liveA = 0, liveC = 0;
  void *markerA = nullptr, *markerC = nullptr;
  ASSERT_EQ(a->ModuleInfo(&liveA, &markerA), S_OK);
  ASSERT_EQ(c->ModuleInfo(&liveC, &markerC), S_OK);
  // Objects a, b and c are alive and come from two classes. A second mapped copy of the library
  // would keep its own count, and neither copy would reach 3.
  EXPECT_EQ(liveA, 3);
  EXPECT_EQ(markerA, markerC);
  void* handle = qx::loadComponentLibrary(lib_.string());
  ASSERT_NE(handle, nullptr);
  // The added "." changes the text of the path but not the file it names, so the loader must
  // compare files and not strings, or the library could be held twice.
  EXPECT_EQ(qx::loadComponentLibrary((lib_.parent_path() / "." / lib_.filename()).string()), handle);

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_QxTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)), S_OK);
  ComPtr<ITestCounter> d;
  // Going through the class object by hand must give the same kind of object as CoCreateInstance.
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&d)), S_OK);
  d->Add(5);
  LONG v = 0;
  d->Get(&v);
  EXPECT_EQ(v, 5);
}

TEST_F(ComRegistered, ProgIdFromClsidTellsTheCasesApart) {
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_QxTestObject, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"QxTest.Object.1");
  CoTaskMemFree(progId);
  // A registered class without a ProgID and an unknown class get different codes. The result
  // pointer must also become null on failure, as it still holds the address freed on the line
  // before.
  EXPECT_EQ(ProgIDFromCLSID(CLSID_QxTestNoProgId, &progId), REGDB_E_KEYMISSING);
  EXPECT_EQ(progId, nullptr);
  EXPECT_EQ(ProgIDFromCLSID(CLSID_Unregistered, &progId), REGDB_E_CLASSNOTREG);

  EXPECT_TRUE(qx::classExists(CLSID_QxTestNoProgId));
  EXPECT_FALSE(qx::classExists(CLSID_Unregistered));
  EXPECT_TRUE(qx::classExists(CLSID_StdComponentCategoriesMgr));  // built in

  CLSID c = CLSID_QxTestObject;
  // c starts as a valid class id, so the check for CLSID_NULL proves that a failed lookup clears
  // it.
  EXPECT_EQ(CLSIDFromProgID(u"QxTest.Unknown", &c), CO_E_CLASSSTRING);
  EXPECT_EQ(c, CLSID_NULL);
  // A ProgID whose CurVer points back at itself ends, unregistered.
  setDefault(u"QxTest.Loop\\CurVer", u"QxTest.Loop");
  EXPECT_EQ(CLSIDFromProgID(u"QxTest.Loop", &c), CO_E_CLASSSTRING);
}

TEST_F(ComRegistered, ListAndUnregisterFromAnotherProcessInvalidateTheCache) {
  ProgramResult list = runProgramOutput("qxregsvr", {"-l"});
  ASSERT_EQ(list.exitCode, 0);
  // A listed class takes one line: id, ProgID, canonical library path and description. The second
  // search expects a dash where the class has no ProgID, which keeps the columns in place.
  EXPECT_NE(list.output.find(qx::guidToStringUtf8(CLSID_QxTestObject) + " QxTest.Object.1 " +
                             std::filesystem::canonical(lib_).string() + " Qx test object\n"),
            std::string::npos)
      << list.output;
  EXPECT_NE(list.output.find(qx::guidToStringUtf8(CLSID_QxTestNoProgId) + " - "), std::string::npos);

  ComPtr<ITestCounter> a;
  ASSERT_EQ(CoCreateInstance(CLSID_QxTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&a)), S_OK);

  // The class was activated here just before, and a keeps its library loaded. The removal happens
  // in another process, so the next activation must notice the registry change and not reuse what
  // it learned earlier.
  ProgramResult un = runProgramOutput("qxregsvr", {"-u", "-s", lib_.string()});
  ASSERT_EQ(un.exitCode, 0) << un.output;
  ComPtr<ITestCounter> b;
  EXPECT_EQ(CoCreateInstance(CLSID_QxTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&b)),
            REGDB_E_CLASSNOTREG);
  // A null result pointer is reported as E_INVALIDARG even though the ProgID is gone as well.
  EXPECT_EQ(CLSIDFromString(u"QxTest.Object.1", nullptr), E_INVALIDARG);
  CLSID c;
  EXPECT_EQ(CLSIDFromProgID(u"QxTest.Object.1", &c), CO_E_CLASSSTRING);
}

TEST_F(ComRegistered, ChangedRegistrationIsSeenByTheNextActivation) {
  ComPtr<ITestCounter> a;
  ASSERT_EQ(CoCreateInstance(CLSID_QxTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&a)), S_OK);
  // The new path names a library without DllGetClassObject. CO_E_ERRORINDLL thus shows that the
  // changed path was followed, while the former library is still loaded on account of a.
  setDefault(clsidKey(CLSID_QxTestObject) + u"\\InProcServer32", qx::toUtf16(qx::test::componentPath("qxnoentry").string()));
  ComPtr<ITestCounter> b;
  EXPECT_EQ(CoCreateInstance(CLSID_QxTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&b)), CO_E_ERRORINDLL);
  setDefault(clsidKey(CLSID_QxTestObject) + u"\\InProcServer32", qx::toUtf16(lib_.string()));
  // Restoring the path is enough: the failure just seen must not be remembered for the class.
  EXPECT_EQ(CoCreateInstance(CLSID_QxTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&b)), S_OK);
}

TEST_F(ComRegistered, AggregationLeavesLifetimeToTheOuter) {
  // The outer object: counts its references and hands ITestCounter queries to the inner.
  struct Outer final : IUnknown {
    // Begins at 1 for the test's own hold on the stack object. Release never deletes, so the count
    // can be read at any point.
    ULONG refs = 1;
    IUnknown* inner = nullptr;
    // IUnknown is answered by the outer itself, which makes it the identity of the whole; other
    // interfaces are forwarded. inner must be set before any of those is asked for.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (riid == IID_IUnknown) {
        *ppv = this;
        AddRef();
        return S_OK;
      }
      return inner->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
  } outer;

  ITestCounter* bad = nullptr;
  // An aggregated object may be created through IUnknown alone, because the outer needs the
  // inner's own unknown to control its lifetime. Asking for ITestCounter is refused, and the
  // result must be null.
  EXPECT_EQ(CoCreateInstance(CLSID_QxTestObject, &outer, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&bad)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(bad, nullptr);

  ASSERT_EQ(CoCreateInstance(CLSID_QxTestObject, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  EXPECT_EQ(outer.refs, 1u);  // creating the inner does not keep the outer alive

  ITestCounter* counter = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_PPV_ARGS(&counter)), S_OK);
  EXPECT_EQ(outer.refs, 2u);  // the inner's interfaces count on the outer
  IUnknown* identity = nullptr;
  // The call goes through an interface of the inner, which must pass it on to the outer.
  ASSERT_EQ(counter->QueryInterface(IID_PPV_ARGS(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));  // identity is the outer's
  identity->Release();
  IUnknown* nonDelegating = nullptr;
  // Had this request been passed on, it would have returned the outer and raised its count to 3.
  ASSERT_EQ(outer.inner->QueryInterface(IID_PPV_ARGS(&nonDelegating)), S_OK);
  EXPECT_EQ(nonDelegating, outer.inner);  // the inner's own unknown is the non-delegating one
  EXPECT_EQ(outer.refs, 2u);
  nonDelegating->Release();
  counter->Release();
  EXPECT_EQ(outer.refs, 1u);

  LONG live = 0;
  void* marker = nullptr;
  {
    ComPtr<ITestCounter> probe;
    ASSERT_EQ(CoCreateInstance(CLSID_QxTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&probe)), S_OK);
    probe->ModuleInfo(&live, &marker);
    // The aggregated inner and the probe are the two live objects, so aggregation neither hides
    // the inner from the module's count nor counts it twice.
    EXPECT_EQ(live, 2);
  }
  // outer.inner is the last reference on the inner's own count, so 0 means that it is gone. The
  // interfaces had to be released before, as they count on the outer.
  EXPECT_EQ(outer.inner->Release(), 0u);  // the outer ends the inner
}

TEST_F(ComRegistered, FreeUnusedLibrariesUnloadsOnlyIdleLibraries) {
  CoFreeUnusedLibraries();  // an earlier test of this process may have left it loaded and idle
  ASSERT_FALSE(isLoaded(lib_));
  {
    ComPtr<ITestCounter> a;
    ASSERT_EQ(CoCreateInstance(CLSID_QxTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&a)), S_OK);
    EXPECT_TRUE(isLoaded(lib_));
    CoFreeUnusedLibraries();
    EXPECT_TRUE(isLoaded(lib_));  // an object lives
    LONG v = 0;
    EXPECT_EQ(a->Get(&v), S_OK);
  }
  {
    ComPtr<IClassFactory> f;
    ASSERT_EQ(CoGetClassObject(CLSID_QxTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&f)), S_OK);
    ASSERT_EQ(f->LockServer(TRUE), S_OK);
    // With the class object gone and no instance made, the server lock alone must keep the library
    // loaded.
    f = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_TRUE(isLoaded(lib_));  // locked
    // The lock belongs to the module and not to the class object that took it, so a newly fetched
    // one can undo it. Without this step the library would stay loaded below.
    ASSERT_EQ(CoGetClassObject(CLSID_QxTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&f)), S_OK);
    f->LockServer(FALSE);
  }
  CoFreeUnusedLibraries();
  EXPECT_FALSE(isLoaded(lib_));
  // The next activation loads it again.
  ComPtr<ITestCounter> b;
  ASSERT_EQ(CoCreateInstance(CLSID_QxTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&b)), S_OK);
  EXPECT_TRUE(isLoaded(lib_));
}

// Four threads activate 200 times each and ask for unloading on rounds 0, 16 and so on to 192, 13
// times a thread. While one thread unloads, another may be between finding the library and
// creating its object, and the code must not be unmapped under it.
TEST_F(ComRegistered, ConcurrentActivationAndUnloading) {
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        ComPtr<ITestCounter> p;
        // The call to Add runs library code, so it would also reveal an object whose library had
        // gone.
        if (CoCreateInstance(CLSID_QxTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&p)) != S_OK ||
            p->Add(1) != S_OK)
          failed = true;
        if (i % 16 == 0) CoFreeUnusedLibraries();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
}

// ---- Failures of activation ----

TEST(ComActivation, RefusesUnregisteredBrokenAndRelativeServers) {
  ComPtr<IUnknown> p;
  EXPECT_EQ(CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&p)),
            REGDB_E_CLASSNOTREG);
  EXPECT_NE(qx::lastActivationError().find("not registered"), std::string::npos);

  // Registered, but without an in-process server.
  setDefault(clsidKey(CLSID_Unregistered), u"no server");
  // A CLSID key with no InProcServer32 below it counts the same as no registration.
  EXPECT_EQ(CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&p)),
            REGDB_E_CLASSNOTREG);

  // says is a fragment that the text of lastActivationError() must contain, which separates causes
  // sharing one result code.
  struct Case {
    std::string path;
    HRESULT expected;
    const char* says;
  };
  // The steps fail in order: the path must be absolute, then exist, then load, then export the
  // entry point. The relative names are refused as such and never searched for, and /etc/hostname
  // is a file that is no shared library.
  const Case cases[] = {
      {qx::test::componentPath("qxnoentry").string(), CO_E_ERRORINDLL, "DllGetClassObject"},
      {"lib/qx/qxtestcomp.so", CO_E_DLLNOTFOUND, "not absolute"},
      {"qxtestcomp.so", CO_E_DLLNOTFOUND, "not absolute"},
      {(qx::test::home() / "missing.so").string(), CO_E_DLLNOTFOUND, "does not exist"},
      {"/etc/hostname", CO_E_DLLNOTFOUND, "cannot load"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    setDefault(clsidKey(CLSID_Unregistered) + u"\\InProcServer32", qx::toUtf16(c.path));
    EXPECT_EQ(CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&p)), c.expected);
    EXPECT_EQ(p.get(), nullptr);
    EXPECT_NE(qx::lastActivationError().find(c.says), std::string::npos) << qx::lastActivationError();
    // Both calls must agree, since the failure lies in reaching the class object, before any
    // instance is made.
    EXPECT_EQ(CoGetClassObject(CLSID_Unregistered, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&p)), c.expected);
  }

  // A library that does not know the class.
  setDefault(clsidKey(CLSID_Unregistered) + u"\\InProcServer32",
             qx::toUtf16(qx::test::componentPath("qxtestcomp").string()));
  // This library loads and has its entry point but refuses the id, so the answer is that of an
  // unknown class and not of a broken library.
  EXPECT_EQ(CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&p)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
            E_INVALIDARG);
}

TEST(ComActivation, RemoteAndOutOfProcessRequestsWithoutTransport) {
  std::u16string name = u"faraway.example";
  // The structure takes a writable pointer to the name, so the text is held in a local string that
  // has to outlive the calls using it.
  COSERVERINFO server{0, name.data(), nullptr, 0};
  MULTI_QI qi[2] = {{&IID_IUnknown, nullptr, S_OK}, {&IID_ICatInformation, nullptr, S_OK}};
  // The class is built in and could be made here, but a request for another computer must not
  // quietly be served by this one.
  EXPECT_EQ(CoCreateInstanceEx(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_REMOTE_SERVER, &server, 2, qi),
            CO_E_CANT_REMOTE);
  EXPECT_EQ(qi[0].pItf, nullptr);

  // This computer by name: in-process as usual.
  std::u16string local = u"LOCALHOST";
  // The capitals show that the name of this computer is recognised in any case.
  server.pwszName = local.data();
  MULTI_QI three[3] = {{&IID_ICatRegister, nullptr, S_OK},
                       {&IID_ICatInformation, nullptr, S_OK},
                       {&IID_IClassFactory, nullptr, S_OK}};
  // CO_S_NOTALLINTERFACES is a success code: two of the three interfaces were found. The caller
  // has to look at hr in each entry and release just the pointers it got.
  EXPECT_EQ(CoCreateInstanceEx(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_SERVER, &server, 3, three),
            CO_S_NOTALLINTERFACES);
  EXPECT_EQ(three[0].hr, S_OK);
  EXPECT_EQ(three[1].hr, S_OK);
  EXPECT_EQ(three[2].hr, E_NOINTERFACE);
  EXPECT_EQ(three[2].pItf, nullptr);
  three[0].pItf->Release();
  three[1].pItf->Release();

  // No in-process context: nothing serves it here.
  ComPtr<IUnknown> p;
  // Being built in makes the class available in-process only; a request limited to a local server
  // finds nothing.
  EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&p)),
            REGDB_E_CLASSNOTREG);

  // A remoting layer installed later receives exactly those requests.
  struct Recorder : qx::RemoteActivator {
    int calls = 0;
    HRESULT getClassObject(REFCLSID, DWORD, const COSERVERINFO*, REFIID, void**) override {
      ++calls;
      return E_ACCESSDENIED;
    }
    HRESULT createInstance(REFCLSID, DWORD, const COSERVERINFO* info, DWORD, MULTI_QI*) override {
      ++calls;
      // The two codes tell the test whether the server description arrived with the request, and
      // neither is what the runtime answered before the recorder was installed.
      return info ? RPC_E_SERVER_DIED : E_ACCESSDENIED;
    }
  };
  auto recorder = std::make_shared<Recorder>();
  qx::setRemoteActivator(recorder);
  server.pwszName = name.data();
  EXPECT_EQ(CoCreateInstanceEx(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_REMOTE_SERVER, &server, 2, qi),
            RPC_E_SERVER_DIED);
  // A plain CoCreateInstance names no server, hence the code for a missing description.
  EXPECT_EQ(CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&p)), E_ACCESSDENIED);
  // CLSCTX_SERVER includes in-process servers, so the recorder is asked because the class is not
  // found here.
  EXPECT_EQ(CoGetClassObject(CLSID_Unregistered, CLSCTX_SERVER, nullptr, IID_PPV_ARGS(&p)), E_ACCESSDENIED);
  // Two creations and one class object request reached the recorder, and the calls made before it
  // was installed did not.
  EXPECT_EQ(recorder->calls, 3);
  // The activator is set for the process, so it is taken out again to keep later tests from
  // reaching this recorder.
  qx::setRemoteActivator(nullptr);
}

// ---- Class objects registered at run time ----

namespace {
// A class object kept on the test's stack. Its count starts at 1 for the test itself and Release
// never deletes, so references held by the runtime can be read directly from refs.
struct CountingFactory final : IClassFactory {
  std::atomic<ULONG> refs{1};
  int created = 0;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    // Together with the returned pointer, which is the factory's own, this count proves which
    // registration served a request.
    ++created;
    return QueryInterface(riid, ppv);  // the factory stands in for an object
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};
}  // namespace

TEST_F(ComRegistered, RuntimeClassObjectsAreFoundFirstUntilRevoked) {
  CountingFactory f;
  DWORD cookie = 0;
  // The class is also registered with its library, so the checks below show that a class object of
  // the running process comes first. The registration holds one reference, 1 + 1 = 2, until it is
  // revoked.
  ASSERT_EQ(CoRegisterClassObject(CLSID_QxTestObject, &f, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(f.refs, 2u);
  ComPtr<IUnknown> p;
  // A multiple-use local server also serves in-process requests of its own process.
  ASSERT_EQ(CoCreateInstance(CLSID_QxTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&p)), S_OK);
  EXPECT_EQ(p.get(), static_cast<IUnknown*>(&f));
  ASSERT_EQ(CoCreateInstance(CLSID_QxTestObject, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&p)), S_OK);
  EXPECT_EQ(f.created, 2);
  // p refers to the factory itself and must let go first, or the count after revoking would be 2.
  p = nullptr;
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(f.refs, 1u);
  // A cookie is good for one revocation.
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  // Back to the registered library.
  ComPtr<ITestCounter> t;
  EXPECT_EQ(CoCreateInstance(CLSID_QxTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&t)), S_OK);

  // Single use: handed out once; suspended: hidden until resumed.
  CountingFactory once, later;
  DWORD c1 = 0, c2 = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_Unregistered, &once, CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &c1), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&p)), S_OK);
  p = nullptr;
  // The one use is spent, so the entry is no longer found, and no library stands behind this id to
  // take over.
  EXPECT_EQ(CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&p)),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(CoRegisterClassObject(CLSID_Unregistered, &later, CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &c2),
            S_OK);
  EXPECT_NE(c1, c2);
  // Two entries exist for the class, one used up and one suspended, and neither may be handed out.
  EXPECT_EQ(CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&p)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoResumeClassObjects(), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&p)), S_OK);
  EXPECT_TRUE(qx::classExists(CLSID_Unregistered));
  p = nullptr;
  // The cookie of a used-up registration stays valid and still has to be revoked; the checks below
  // show both factories back at the test's own reference.
  EXPECT_EQ(CoRevokeClassObject(c1), S_OK);
  EXPECT_EQ(CoRevokeClassObject(c2), S_OK);
  EXPECT_EQ(once.refs, 1u);
  EXPECT_EQ(later.refs, 1u);
}

// A class object kept for many creations is asked for again after any of these; a plain
// activation changes nothing.
TEST_F(ComRegistered, ClassObjectsGenerationMovesWithWhatActivationFinds) {
  // An id of its own, because the class stays added when the test ends.
  static const GUID kBuiltIn = {0x0BADC0DE, 0x5555, 0x6666, {0x77, 0x77, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88}};
  CountingFactory once, suspended;
  DWORD c1 = 0, c2 = 0;
  ComPtr<IUnknown> p;
  // The steps run in order and build on each other: the suspended class has to be resumed before
  // it can be activated, and an activated library has to become idle before it can be unloaded.
  const struct {
    const char* change;
    std::function<void()> run;
    bool moves;
  } cases[] = {
      {"single-use class registered",
       [&] { CoRegisterClassObject(CLSID_Unregistered, &once, CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &c1); }, true},
      {"single-use class handed out",
       [&] { CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&p)); }, true},
      {"suspended class registered",
       [&] {
         // Registering moves the number although the class is still hidden, and resuming must move
         // it again, because activation finds the class from then on.
         CoRegisterClassObject(CLSID_Unregistered, &suspended, CLSCTX_INPROC_SERVER,
                               REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &c2);
       },
       true},
      {"classes resumed", [&] { CoResumeClassObjects(); }, true},
      {"multiple-use class activated",
       [&] { CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&p)); }, false},
      {"library class activated",
       [&] {
         // t is released at the end of this step, which leaves the library idle and gives the next
         // step something to unload.
         ComPtr<ITestCounter> t;
         CoCreateInstance(CLSID_QxTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&t));
       },
       false},
      {"idle library unloaded", [&] { CoFreeUnusedLibraries(); }, true},
      {"nothing left to unload", [&] { CoFreeUnusedLibraries(); }, false},
      {"class revoked",
       [&] {
         p = nullptr;
         CoRevokeClassObject(c1);
       },
       true},
      {"built-in class added",
       [&] { qx::registerBuiltInClass(kBuiltIn, [](REFCLSID, REFIID, void**) -> HRESULT { return E_FAIL; }); }, true},
  };
  for (const auto& c : cases) {
    const uint64_t before = qx::classObjectsGeneration();
    c.run();
    // Just the fact of a change is checked, not its size, so a step may move the number more than
    // once.
    EXPECT_EQ(qx::classObjectsGeneration() != before, c.moves) << c.change;
  }
  // The suspended factory lives on this stack, so its registration must end before the test
  // returns. The one for once was revoked in the table.
  EXPECT_EQ(CoRevokeClassObject(c2), S_OK);
}

// ---- qxregsvr ----

TEST(ComRegSvr, ReportsFailuresWithLibraryAndCode) {
  ProgramResult missing = runProgramOutput("qxregsvr", {(qx::test::home() / "nothing.so").string()});
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_NE(missing.output.find("nothing.so"), std::string::npos) << missing.output;
  EXPECT_NE(missing.output.find("0x800401F8"), std::string::npos) << missing.output;

  // A relative argument is taken from the current folder.
  std::filesystem::path cwd = std::filesystem::current_path();
  // The child process inherits the current folder. It is put back right after the run and before
  // the checks, so that later tests do not start from the component folder.
  std::filesystem::current_path(qx::test::componentPath("qxtestcomp").parent_path());
  ProgramResult rel = runProgramOutput("qxregsvr", {"-s", "./qxtestcomp.so"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(rel.exitCode, 0) << rel.output;
  // Reads back the library path that was stored for the class; cb is the buffer size in bytes.
  auto path = [] {
    std::u16string sub = clsidKey(CLSID_QxTestObject) + u"\\InProcServer32";
    char16_t buf[1024] = {};
    LONG cb = sizeof buf;
    RegQueryValueW(HKEY_CLASSES_ROOT, sub.c_str(), buf, &cb);
    return std::u16string(buf);
  }();
  // The stored path must be the full canonical one although "./qxtestcomp.so" was given, since
  // activation refuses relative paths.
  EXPECT_EQ(qx::toUtf8(path), std::filesystem::canonical(qx::test::componentPath("qxtestcomp")).string());

  // A call without arguments or with an unknown option ends with 2, which sets it apart from the 1
  // of a library that failed.
  EXPECT_EQ(runProgramOutput("qxregsvr", {}).exitCode, 2);
  EXPECT_EQ(runProgramOutput("qxregsvr", {"-x"}).exitCode, 2);
}

// Plain shared libraries lie beside the components in lib/qx/: registering them is no failure,
// but a component that cannot do what is asked still is, and names itself.
TEST(ComRegSvr, SkipsLibrariesThatAreNoComponents) {
  // skipped separates a library that is no component, which is reported with exit code 0, from a
  // component lacking the requested entry point, which fails with 1.
  struct Case {
    const char* library;
    bool unregister;
    bool skipped;
    const char* entry;  // named in the failure
  };
  const Case cases[] = {
      {"qxnoentry", false, true, nullptr},
      {"qxnoentry", true, true, nullptr},
      // Linked against a component: the component's entry points are not the library's own.
      {"qxplainuser", false, true, nullptr},
      {"qxplainuser", true, true, nullptr},
      {"qxnoregister", false, false, "DllRegisterServer"},
      {"qxnoregister", true, false, "DllUnregisterServer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library) + (c.unregister ? " -u" : ""));
    const std::string lib = qx::test::componentPath(c.library).string();
    std::vector<std::string> args{"-s", lib};
    if (c.unregister) args.insert(args.begin(), "-u");
    ProgramResult r = runProgramOutput("qxregsvr", args);
    if (c.skipped) {
      EXPECT_EQ(r.exitCode, 0) << r.output;
      // The whole output is compared, so the notice has to appear even with -s and nothing may be
      // printed beside it.
      EXPECT_EQ(r.output, "qxregsvr: " + lib + " is not a component library; skipped\n");
    } else {
      EXPECT_EQ(r.exitCode, 1) << r.output;
      EXPECT_NE(r.output.find(lib + " does not export " + c.entry), std::string::npos) << r.output;
    }
  }
  // Catches a run that found the entry points of a linked component through the plain library and
  // registered that component's class.
  EXPECT_FALSE(qx::classExists(CLSID_QxTestObject));
}

// Settings a user imports (the database backend of a plant's containers): keys of the product
// only, a refused file changes nothing.
TEST(ComRegSvr, ImportsSettingsOfTheProductOnly) {
  namespace fs = std::filesystem;
  const fs::path dir = qx::test::makeTempDir("settings");
  auto write = [&](const char* name, const std::string& body) {
    std::ofstream(dir / name, std::ios::binary) << "Windows Registry Editor Version 5.00\r\n\r\n" << body;
    return (dir / name).string();
  };
  // Reads the setting in this process after the program has run; a missing key or value gives an
  // empty string.
  auto backend = [] {
    HKEY k = nullptr;
    std::u16string out;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Database", 0, KEY_READ, &k) ==
        ERROR_SUCCESS) {
      char16_t buf[64] = {};
      // One character is held back from the size, 128 - 2 = 126 bytes, so the zeroed buffer stays
      // terminated whatever is stored.
      DWORD cb = sizeof buf - sizeof(char16_t), type = 0;
      if (RegQueryValueExW(k, u"Backend", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb) == ERROR_SUCCESS)
        out = buf;
      RegCloseKey(k);
    }
    return qx::toUtf8(out);
  };
  // A Backend value of n bytes, as hex.
  auto hexValue = [](size_t n) {
    std::string body = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\QX-Standard\\Database]\r\n\"Backend\"=hex:";
    // The last byte takes no comma but the line end: three bytes give 41,41,41.
    for (size_t i = 0; i < n; ++i) body += i + 1 < n ? "41," : "41\r\n";
    return body;
  };
  const std::string good = write("pg.reg",
                                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\QX-Standard\\Database]\r\n"
                                 "\"Backend\"=\"postgresql\"\r\n\"Port\"=dword:00001538\r\n");
  ProgramResult r = runProgramOutput("qxregsvr", {"-i", good});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(backend(), "postgresql");

  struct Case {
    const char* file;
    std::string body;
    const char* says;
  };
  // The first file begins with a permitted key that would set "sqlite", so the whole file has to
  // be checked before anything is written. The value one byte over its limit takes about 3 MB as
  // text, well under the file limit, so it fails for its own size. The last file exceeds the limit
  // through the header that write() adds.
  const Case refused[] = {
      {"outside.reg",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\QX-Standard\\Database]\r\n\"Backend\"=\"sqlite\"\r\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"X\"=\"1\"\r\n",
       "a key outside the product's settings"},
      {"broken.reg", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\QX-Standard\\Database\r\n", "malformed"},
      {"wipe.reg", "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\QX-Standard]\r\n", "the deletion of the product's key"},
      {"value.reg", hexValue(qx::kMaxRegValueBytes + 1), "the value at line 4 holds more than 1048576 bytes"},
      {"huge.reg", std::string(qx::kMaxRegFileBytes, ';'), "larger than 16777216 bytes"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.file);
    r = runProgramOutput("qxregsvr", {"-i", write(c.file, c.body)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(backend(), "postgresql");  // nothing of the file was taken
  }
  r = runProgramOutput("qxregsvr", {"-i", (dir / "none.reg").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("no such file"), std::string::npos) << r.output;
  // Leaving out the file name is a usage error with 2, while a file that is not there is a failure
  // with 1.
  EXPECT_EQ(runProgramOutput("qxregsvr", {"-i"}).exitCode, 2);
}

// The registration step of the run command on a tree laid out as an installation.
TEST(ComRegSvr, RegisterScriptSkipsPlainLibrariesAndFailsOnARealFailure) {
  namespace fs = std::filesystem;
  const fs::path tree = qx::test::makeTempDir("tree");
  fs::create_directories(tree / "bin");
  fs::create_directories(tree / "lib" / "qx");
  fs::create_symlink(qx::test::programPath("qxregsvr"), tree / "bin" / "qxregsvr");
  // The libraries are copied and not linked, because the registered path is canonical: a link
  // would resolve to a place outside the tree, and the path check below would prove nothing about
  // it.
  for (const char* lib : {"qxtestcomp", "qxnoentry"})
    fs::copy_file(qx::test::componentPath(lib), tree / "lib" / "qx" / (std::string(lib) + ".so"));
  auto run = [&] {
    const fs::path out = qx::test::makeTempDir("out") / "out.txt";
    // The quotes keep paths with spaces whole, and both output streams go to one file, where
    // messages of the script and of qxregsvr can be found.
    const std::string command = "bash '" + (qx::test::sourceDir() / "scripts" / "register").string() + "' '" +
                                tree.string() + "' >'" + out.string() + "' 2>&1";
    ProgramResult r;
    const int status = std::system(command.c_str());
    // std::system returns a wait status and not the exit code. A shell ended by a signal has no
    // exit code and gives -1, which fails the check for 0.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream f(out);
    r.output.assign(std::istreambuf_iterator<char>(f), {});
    return r;
  };

  ProgramResult r = run();
  // The tree holds one component and one plain library. The plain one must be mentioned but must
  // not make the step fail.
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("qxnoentry.so is not a component library; skipped"), std::string::npos) << r.output;
  EXPECT_EQ(qx::toUtf8(qx::test::readClassesString(clsidKey(CLSID_QxTestObject) + u"\\InProcServer32")),
            fs::canonical(tree / "lib" / "qx" / "qxtestcomp.so").string());

  // Adds a component without DllRegisterServer to the tree that just passed, so the failure of the
  // second run can come from this library alone.
  fs::copy_file(qx::test::componentPath("qxnoregister"), tree / "lib" / "qx" / "qxnoregister.so");
  r = run();
  EXPECT_NE(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find((tree / "lib" / "qx" / "qxnoregister.so").string() + " does not export DllRegisterServer"),
            std::string::npos)
      << r.output;
}
