// The trend service configuration object over the configuration service's stand-in and the
// registry of the test's QX_HOME: defaults, ReadCfg, the service's call chain, the trace lines of
// an object's life; and its reader-writer lock on real threads.
#include <atomic>
#include <latch>
#include <thread>

#include "curvesrvdo/tndsrvcfg.h"
#include "fixture.h"
#include "qx/fakes/tndsvccfg.h"
#include "qx/text.h"
#include "qx/trace.h"
#include "rwlock.h"
#include "srvcfgtext.h"

namespace curvesrv::test {
namespace {

const std::string kClient = "{56E51966-5231-4E51-BF31-4F1A95009653}";
const std::string kDocumentsIid = "{BF74E101-2EFF-4B8C-A9D1-1C759B47F4EC}";

std::u16string configText(const char16_t* attributes) {
  return std::u16string(u"<?xml version=\"1.0\"?><config><hubx2_tndsvc ") + attributes + u"/></config>";
}

class SrvCfg : public Curvesrv {
 protected:
  // The service member is constructed before SetUp runs, so it is already registered when a test
  // creates its first object. The period 500 set here is what successful reads are expected to
  // return.
  void SetUp() override {
    ASSERT_TRUE(service.registered());
    setDataPath("D:\\Data");
    service.setPeriod(500);
  }
  void TearDown() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Kelvora\\BREM2"); }

  static void setDataPath(const char* path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvora\\BREM2", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "BREM2DataPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                             static_cast<DWORD>(strlen(path) + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Starting at -1 makes a getter that reports S_OK without writing visible in most comparisons,
  // since the expected values are mainly other numbers.
  struct Settings {
    LONG depth = -1, period = -1, process = -1, write = -1, read = -1;
    std::u16string path;
    bool operator==(const Settings&) const = default;
  };
  static Settings settingsOf(IUnknown* obj) {
    Settings s;
    qx::ComPtr<ITndSrvCfg> cfg;
    qx::ComPtr<ITndSrvCfgPriority> pri;
    EXPECT_EQ(obj->QueryInterface(IID_ITndSrvCfg, cfg.put_void()), S_OK);
    EXPECT_EQ(obj->QueryInterface(IID_ITndSrvCfgPriority, pri.put_void()), S_OK);
    EXPECT_EQ(cfg->getDepth(&s.depth), S_OK);
    EXPECT_EQ(cfg->getPeriod(&s.period), S_OK);
    LPWSTR p = nullptr;
    EXPECT_EQ(cfg->getPath(&p), S_OK);
    s.path = p ? p : u"<null>";
    // getPath allocates the text for the caller, so it is copied first and then freed with
    // CoTaskMemFree.
    CoTaskMemFree(p);
    EXPECT_EQ(pri->getProcessPriorityClass(&s.process), S_OK);
    EXPECT_EQ(pri->getWrThreadPriorityLevel(&s.write), S_OK);
    EXPECT_EQ(pri->getRdThreadPriorityLevel(&s.read), S_OK);
    return s;
  }

  qx::fakes::TndSvcCfgServiceStandIn service;
};

TEST_F(SrvCfg, NewObjectHoldsTheDefaultsAndRefusesNullPointers) {
  auto cfg = make<ITndSrvCfg>(CLSID_CTndSrvCfg_Impl);
  ASSERT_TRUE(cfg);
  // Order of the numbers: depth, period, process class, write and read thread levels. Process
  // class 32 is NORMAL_PRIORITY_CLASS.
  EXPECT_EQ(settingsOf(cfg.get()), (Settings{0, 0, 32, 0, 0, u""}));
  qx::ComPtr<ITndSrvCfgPriority> pri;
  ASSERT_EQ(cfg->QueryInterface(IID_ITndSrvCfgPriority, pri.put_void()), S_OK);
  EXPECT_EQ(cfg->getDepth(nullptr), E_INVALIDARG);
  EXPECT_EQ(cfg->getPeriod(nullptr), E_INVALIDARG);
  EXPECT_EQ(cfg->getPath(nullptr), E_INVALIDARG);
  EXPECT_EQ(cfg->setPath(nullptr), E_INVALIDARG);
  EXPECT_EQ(pri->getProcessPriorityClass(nullptr), E_INVALIDARG);
  EXPECT_EQ(pri->getWrThreadPriorityLevel(nullptr), E_INVALIDARG);
  EXPECT_EQ(pri->getRdThreadPriorityLevel(nullptr), E_INVALIDARG);
  qx::ComPtr<ITndSrvCfgFile> file;
  ASSERT_EQ(cfg->QueryInterface(IID_ITndSrvCfgFile, file.put_void()), S_OK);
  // Writing is not supported; settings changed by the setters stay in the object.
  EXPECT_EQ(file->WriteCfg(), E_NOTIMPL);
  qx::ComPtr<IMarshal> none;
  // Without IMarshal of its own the object is not copied by value between apartments, unlike the
  // arrays and requests.
  EXPECT_EQ(cfg->QueryInterface(IID_IMarshal, none.put_void()), E_NOINTERFACE);
}

TEST_F(SrvCfg, SettersStoreUncheckedAndGetPathHandsOutACopy) {
  auto cfg = make<ITndSrvCfg>(CLSID_CTndSrvCfg_Impl);
  qx::ComPtr<ITndSrvCfgPriority> pri;
  ASSERT_EQ(cfg->QueryInterface(IID_ITndSrvCfgPriority, pri.put_void()), S_OK);
  EXPECT_EQ(cfg->setDepth(-7), S_OK);
  EXPECT_EQ(cfg->setPeriod(9), S_OK);
  EXPECT_EQ(cfg->setPath(u"E:\\Тренды\\"), S_OK);
  EXPECT_EQ(pri->setProcessPriorityClass(12345), S_OK);
  EXPECT_EQ(pri->setWrThreadPriorityLevel(-99), S_OK);
  EXPECT_EQ(pri->setRdThreadPriorityLevel(77), S_OK);
  // Values outside the Windows priority constants come back as given: the setters check no range,
  // so code using them must.
  EXPECT_EQ(settingsOf(cfg.get()), (Settings{-7, 9, 12345, -99, 77, u"E:\\Тренды\\"}));
  LPWSTR p = nullptr;
  ASSERT_EQ(cfg->getPath(&p), S_OK);
  // Writes into the returned buffer; the stored path must not change, or callers would share the
  // object's memory.
  p[0] = u'X';
  CoTaskMemFree(p);
  EXPECT_EQ(settingsOf(cfg.get()).path, u"E:\\Тренды\\");
}

TEST_F(SrvCfg, ReadCfgConvertsTheDocumentOrKeepsTheSettings) {
  // Differs from what the documents would give, so a partly applied read shows up in the
  // comparison.
  const Settings old{-1, 3, 64, 2, -2, u"old"};
  // Depth is the time of day in milliseconds: 02:30:15 is 9015 s, so 9015000, and 0:1:2 gives
  // 62000. 600:0:0 would be 2160000000, above the 32-bit maximum of 2147483647, and is refused.
  // Unknown, empty or missing priority names fall back to 32 and 0, whereas a missing or malformed
  // depth fails the whole read. Problems with the document itself give E_FAIL, those with the
  // depth E_INVALIDARG.
  struct Case {
    const char* what;
    std::u16string text;
    HRESULT hr;
    Settings after;
  } const cases[] = {
      {"date ignored",
       configText(u"depth=\"2000-01-01T02:30:15\" ProcessPriorityClass=\"high_priority_class\" "
                  u"WrThreadPriorityLevel=\"THREAD_PRIORITY_TIME_CRITICAL\" "
                  u"RdThreadPriorityLevel=\"thread_priority_idle\""),
       S_OK,
       {9015000, 500, 128, 15, -15, u"D:\\Data\\Trends\\"}},
      {"zero depth, unknown and empty names",
       configText(u"depth=\"0001-01-01T00:00:00\" ProcessPriorityClass=\"NORMAL_PRIORITY_CLASS\" "
                  u"WrThreadPriorityLevel=\"THREAD_PRIORITY_NORMAL\" RdThreadPriorityLevel=\"\""),
       S_OK,
       {0, 500, 32, 0, 0, u"D:\\Data\\Trends\\"}},
      {"missing priority attributes", configText(u"depth=\"2020-5-6T0:1:2\""), S_OK,
       {62000, 500, 32, 0, 0, u"D:\\Data\\Trends\\"}},
      {"first element of that name",
       u"<a><b><hubx2_tndsvc depth=\"1-1-1T0:0:1\"/></b><hubx2_tndsvc depth=\"1-1-1T0:0:2\"/></a>", S_OK,
       {1000, 500, 32, 0, 0, u"D:\\Data\\Trends\\"}},
      {"time alone", configText(u"depth=\"02:30:15\""), E_INVALIDARG, old},
      {"no depth", configText(u"ProcessPriorityClass=\"HIGH_PRIORITY_CLASS\""), E_INVALIDARG, old},
      {"depth beyond 32 bits", configText(u"depth=\"1-1-1T600:0:0\""), E_INVALIDARG, old},
      {"document type",
       u"<?xml version=\"1.0\"?><!DOCTYPE hubx2_tndsvc [<!ENTITY d \"1-1-1T1:0:0\">]>"
       u"<hubx2_tndsvc depth=\"&d;\"/>",
       E_FAIL, old},
      {"external entity",
       u"<!DOCTYPE x SYSTEM \"file:///etc/passwd\"><hubx2_tndsvc depth=\"1-1-1T1:0:0\"/>", E_FAIL, old},
      {"not XML", u"depth=1-1-1T1:0:0", E_FAIL, old},
      {"unclosed", u"<hubx2_tndsvc depth=\"1-1-1T1:0:0\">", E_FAIL, old},
      {"no hubx2_tndsvc", u"<hubx2 depth=\"1-1-1T1:0:0\"/>", E_FAIL, old},
      {"empty text", u"", E_FAIL, old},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case, loaded with the old settings, so no result carries over.
    auto cfg = make<ITndSrvCfg>(CLSID_CTndSrvCfg_Impl);
    qx::ComPtr<ITndSrvCfgPriority> pri;
    qx::ComPtr<ITndSrvCfgFile> file;
    ASSERT_EQ(cfg->QueryInterface(IID_ITndSrvCfgPriority, pri.put_void()), S_OK);
    ASSERT_EQ(cfg->QueryInterface(IID_ITndSrvCfgFile, file.put_void()), S_OK);
    cfg->setDepth(old.depth);
    cfg->setPeriod(old.period);
    cfg->setPath(old.path.c_str());
    pri->setProcessPriorityClass(old.process);
    pri->setWrThreadPriorityLevel(old.write);
    pri->setRdThreadPriorityLevel(old.read);
    service.setDocument(u"hubx2_tndsvc.xml", c.text);
    EXPECT_EQ(file->ReadCfg(), c.hr);
    // On success the period and path are replaced as well, though the document mentions neither:
    // 500 comes from the service and the path from the registry.
    EXPECT_EQ(settingsOf(cfg.get()), c.after);
  }
}

TEST_F(SrvCfg, ReadCfgWithoutTrendPathOrWithAFailingServiceKeepsTheSettings) {
  service.setDocument(u"hubx2_tndsvc.xml", configText(u"depth=\"2000-01-01T02:30:15\""));
  auto cfg = make<ITndSrvCfgFile>(CLSID_CTndSrvCfg_Impl);
  ASSERT_EQ(cfg->ReadCfg(), S_OK);
  qx::ComPtr<ITndSrvCfg> c;
  ASSERT_EQ(cfg->QueryInterface(IID_ITndSrvCfg, c.put_void()), S_OK);
  // Moves the depth away from the document's 9015000. Otherwise a failed read that still stored
  // the depth would go unnoticed.
  c->setDepth(5);
  const Settings before = settingsOf(cfg.get());

  // Without the data path there is no trend path, and the read fails although document and service
  // are in order.
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Kelvora\\BREM2");
  // A new period does the same for that field: 700 must not appear until a read succeeds.
  service.setPeriod(700);
  EXPECT_EQ(cfg->ReadCfg(), E_FAIL);
  EXPECT_EQ(settingsOf(cfg.get()), before);

  // The path is valid again, so each failure in the loop comes from the service alone.
  setDataPath("D:\\Data/");
  // The service steps of one read, failed one at a time. GetPeriod is the last, so even an error
  // after the document has been parsed must leave the settings as they were.
  for (const char* method : {"GetDocuments", "GetDocumentText", "QueryInterface(ITndSvcCfgSections)", "GetSection",
                             "GetValue", "GetPeriod"}) {
    SCOPED_TRACE(method);
    qx::fakes::TndSvcCfgServiceStandIn* s = &service;
    s->fail(method, STG_E_ACCESSDENIED);
    // The service's own error code is passed on, not turned into E_FAIL.
    EXPECT_EQ(cfg->ReadCfg(), STG_E_ACCESSDENIED);
    EXPECT_EQ(settingsOf(cfg.get()), before);
    // S_OK lifts the failure, so the next round has a single failing step.
    s->fail(method, S_OK);
  }
  EXPECT_EQ(cfg->ReadCfg(), S_OK);
  EXPECT_EQ(settingsOf(cfg.get()), (Settings{9015000, 700, 32, 0, 0, u"D:\\Data/Trends\\"}));
}

TEST_F(SrvCfg, TheServiceIsCalledInItsChain) {
  service.setDocument(u"hubx2_tndsvc.xml", configText(u"depth=\"2000-01-01T00:00:01\""));
  {
    // The inner block releases the object before the calls are compared; the closing Disconnect
    // belongs to the expected list.
    auto cfg = make<ITndSrvCfgFile>(CLSID_CTndSrvCfg_Impl);
    EXPECT_EQ(cfg->ReadCfg(), S_OK);
  }
  // Connect belongs to creation and Disconnect to the end of the object; the six calls between
  // them are one ReadCfg. The order is part of the check, since the whole list is compared.
  const std::vector<std::string> expected = {
      "Connect(1, " + kClient + ", 4, 0, 0)",
      "GetDocuments(1, " + kDocumentsIid + ", 1, 0, 0)",
      "GetDocumentText(hubx2_tndsvc.xml)",
      "QueryInterface(ITndSvcCfgSections)",
      "GetSection({DE016B5B-CB19-451D-8D74-8A8BF6505BB6})",
      "GetValue({7EB5948B-E08F-4627-A7F0-1DB395FE772A})",
      "GetPeriod()",
      "Disconnect(1)",
  };
  EXPECT_EQ(service.calls(), expected);

  // A service that refuses the connection: the object is not made.
  service.fail("Connect", E_ACCESSDENIED);
  qx::ComPtr<IUnknown> none;
  // The connection is made during creation, so its error becomes the result of CoCreateInstance
  // and no half-made object is returned.
  EXPECT_EQ(CoCreateInstance(CLSID_CTndSrvCfg_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, none.put_void()),
            E_ACCESSDENIED);
  EXPECT_FALSE(none);
}

TEST_F(SrvCfg, TraceLinesOfAWholeLife) {
  service.setDocument(u"hubx2_tndsvc.xml", u"<nothing/>");
  std::vector<std::pair<BYTE, std::string>> lines;
  // The sink holds a reference to the local vector, so it has to be removed before the vector goes
  // out of scope.
  qx::setTraceSink([&](BYTE level, std::string_view line) { lines.emplace_back(level, std::string(line)); });
  {
    qx::ComPtr<ITndSrvCfg> cfg;
    ASSERT_EQ(CoCreateInstance(CLSID_CTndSrvCfg_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_ITndSrvCfg, cfg.put_void()),
              S_OK);
    LONG v = 0;
    cfg->getDepth(&v);
    cfg->setDepth(1);
    cfg->getPeriod(&v);
    cfg->setPeriod(1);
    LPWSTR p = nullptr;
    cfg->getPath(&p);
    CoTaskMemFree(p);
    cfg->setPath(u"x");
    qx::ComPtr<ITndSrvCfgPriority> pri;
    cfg->QueryInterface(IID_ITndSrvCfgPriority, pri.put_void());
    pri->setRdThreadPriorityLevel(2);  // no line of its own
    qx::ComPtr<ITndSrvCfgFile> file;
    cfg->QueryInterface(IID_ITndSrvCfgFile, file.put_void());
    file->WriteCfg();
    file->ReadCfg();  // fails: no hubx2_tndsvc
  }
  // Removed after the block, because the object's last release inside it still writes FinalRelease
  // and the destructor line.
  qx::setTraceSink({});
  std::vector<std::string> ops;
  for (const auto& [level, line] : lines) {
    // Level 1 carries errors and level 10 method names. An error line is reduced to a marker once
    // its text has been checked; 0x80004005 is E_FAIL.
    if (level == 1) {
      EXPECT_TRUE(line.starts_with("[TndSvcCfg_Impl(")) << line;
      EXPECT_NE(line.find("]: CComError occured: hr=0x80004005 desc=\"\" src=\"\""), std::string::npos) << line;
      ops.push_back("<error>");
      continue;
    }
    EXPECT_EQ(level, 10) << line;
    const size_t at = line.find(")]: CTndSrvCfg_Impl::");
    ASSERT_TRUE(line.starts_with("[TndSvcCfg_Impl(") && at != std::string::npos) << line;
    // 21 is the length of ")]: CTndSrvCfg_Impl::", which leaves the bare method name.
    ops.push_back(line.substr(at + 21));
  }
  // The first query belongs to creation, the other two to the priority and file interfaces.
  // "<error>" follows ReadCfg because that line is written on entry, before the failure.
  const std::vector<std::string> expected = {
      "CTndSrvCfg_Impl", "Init", "NondelegatingQueryInterface", "getDepth", "setDepth", "getPeriod", "setPeriod",
      "getPath", "setPath", "NondelegatingQueryInterface", "NondelegatingQueryInterface", "WriteCfg", "ReadCfg",
      "<error>", "FinalRelease", "~CTndSrvCfg_Impl",
  };
  EXPECT_EQ(ops, expected);
}

// Blanks before numbers and text after the sixth are accepted, but a blank before the T is not.
// 4:5:6 is 14706 s, and a negative hour gives a negative depth. The upper limit lies between
// 596:31:23, which is 2147483000 ms, and one second more, 2147484000, which no longer fits a LONG.
// A year too large for its number fails even though the date is otherwise unused.
TEST(SrvCfgText, DepthIsReadAsTheCLibraryReadsSixNumbers) {
  struct Case {
    const char16_t* text;
    HRESULT hr;
    LONG depth;
  } const cases[] = {
      {u"2000-01-01T02:30:15", S_OK, 9015000},
      {u" 1- 2- 3T 4: 5: 6trailing", S_OK, 14706000},
      {u"1-1-1T-1:0:0", S_OK, -3600000},
      {u"1-1-1T596:31:23", S_OK, 2147483000},
      {u"1-1-1T596:31:24", E_INVALIDARG, 0},
      {u"99999999999-1-1T0:0:0", E_INVALIDARG, 0},
      {u"1-1-1 T0:0:0", E_INVALIDARG, 0},
      {u"1-1-1T0:0", E_INVALIDARG, 0},
      {u"", E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    LONG depth = 0;
    EXPECT_EQ(parseSrvCfgDepth(c.text, &depth), c.hr) << qx::toUtf8(c.text);
    // The depth is compared on success alone; after an error its content is not promised.
    if (c.hr == S_OK) { EXPECT_EQ(depth, c.depth) << qx::toUtf8(c.text); }
  }
  SrvCfgAttributes a;
  // One character above the limit is refused.
  EXPECT_EQ(readSrvCfgText(std::u16string(kMaxSrvCfgText + 1, u' '), &a), E_FAIL);
}

// ---- the reader-writer lock ----

TEST(TndRwLock, ExclusiveNestsAndSharedInsideItHasNoEffect) {
  TndRwLock lock;
  lock.lockExclusive();
  lock.lockExclusive();
  EXPECT_EQ(lock.exclusiveDepth(), 2u);
  // False means that no shared hold was taken, so the caller must not call unlockShared for it.
  EXPECT_FALSE(lock.lockShared());
  lock.unlockExclusive();
  EXPECT_EQ(lock.exclusiveDepth(), 1u);
  {
    // The hold has to remember that result: giving back a shared lock it did not get would upset
    // the reader count.
    TndSharedHold inside(lock);  // nothing to give back
  }
  // Another thread still cannot take it while one level remains.
  std::atomic<bool> got{false};
  std::latch tried(1);
  std::thread other([&] {
    // Counted down before the hold, since the thread blocks there; after it, the wait below would
    // never end.
    tried.count_down();
    TndSharedHold hold(lock);
    got = true;
  });
  tried.wait();
  EXPECT_FALSE(got.load());
  // The second unlock matches the second lockExclusive and lets the other thread in, so it must
  // come before join.
  lock.unlockExclusive();
  other.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(lock.exclusiveDepth(), 0u);
}

TEST(TndRwLock, WriterWaitsForReadersAndShutsOutNewOnes) {
  TndRwLock lock;
  ASSERT_TRUE(lock.lockShared());
  // Succeeds without a writer waiting. Each true result needs its own unlockShared.
  ASSERT_TRUE(lock.lockShared());  // two readers at once (this thread stands for both)
  std::atomic<int> step{0};
  std::thread writer([&] {
    lock.lockExclusive();
    // Set while the lock is still held, so a reader admitted afterwards is sure to see 1.
    step = 1;
    lock.unlockExclusive();
  });
  // Wait until the writer has shut out new readers (it waits on the readers now).
  while (!lock.exclusiveRequested()) std::this_thread::yield();
  EXPECT_EQ(step.load(), 0);
  std::atomic<bool> lateReader{false};
  std::latch started(1);
  std::thread late([&] {
    started.count_down();
    TndSharedHold hold(lock);
    lateReader = true;
    EXPECT_EQ(step.load(), 1);  // only after the writer
  });
  started.wait();
  lock.unlockShared();
  // One of the two readers is gone but the other still holds, so the writer has to keep waiting.
  EXPECT_EQ(step.load(), 0);
  // The last reader leaves: the writer runs, then the late reader. Joining before this point would
  // block forever.
  lock.unlockShared();
  writer.join();
  late.join();
  EXPECT_TRUE(lateReader.load());
}

}  // namespace
}  // namespace curvesrv::test
