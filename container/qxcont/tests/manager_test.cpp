// The container manager and the open-container table against real containers, the registry and
// the database layer (SQLite, and PostgreSQL when the test server runs); the library entry of
// qxcont through qxregsvr and its exported entry points.
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "arvdb/arvdb.h"
#include "fixture.h"
#include "manager.h"
#include "qx/com.h"
#include "qx/filelimit.h"
#include "qx/module.h"
#include "qx/testdb.h"
#include "qx/registry.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxcont/guids.h"

namespace {

using qx::ComPtr;

constexpr const char16_t* kMgrContainerKey = u"SOFTWARE\\Kelvora\\QX-Standard\\Container";
constexpr HRESULT kFileCorrupt = HRESULT_FROM_WIN32(1392);  // ERROR_FILE_CORRUPT

void mgrSetValue(const char16_t* key, const char16_t* name, const std::u16string& v) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                 static_cast<DWORD>((v.size() + 1) * sizeof(char16_t)));
  RegCloseKey(k);
}

std::u16string mgrList() {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMgrContainerKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return u"<none>";
  DWORD type = 0, cb = 0;
  std::u16string out = u"<none>";
  if (RegQueryValueExW(k, nullptr, nullptr, &type, nullptr, &cb) == ERROR_SUCCESS) {
    std::vector<BYTE> b(cb + 2, 0);
    RegQueryValueExW(k, nullptr, nullptr, &type, b.data(), &cb);
    out.clear();
    for (DWORD i = 0; i + 1 < cb; i += 2) out.push_back(static_cast<char16_t>(b[i] | b[i + 1] << 8));
    while (!out.empty() && out.back() == 0) out.pop_back();
  }
  RegCloseKey(k);
  return out;
}

enum class MgrBackend { Sqlite, Postgres };

class ManagerTest : public qxtest::ContainerTest {
 protected:
  ManagerTest() { moreLibraries_ = {"ArvDatabase"}; }
  void SetUp() override {
    ContainerTest::SetUp();
    if (HasFatalFailure()) return;
    mgrSetValue(kMgrContainerKey, u"Dir", qx::toUtf16(dir_.string()));
    mgrSetValue(u"SOFTWARE\\Kelvora\\QX-Standard\\Database", u"Backend", u"sqlite");
    tmp_ = qx::test::makeTempDir("tmp");
    setenv("TMPDIR", tmp_.c_str(), 1);
    a_ = newManager();
  }
  void TearDown() override {
    a_.reset();
    ContainerTest::TearDown();
  }

  static ComPtr<IContainerManager> newManager() {
    TUnknown* o = nullptr;
    EXPECT_EQ(Monitor::TContainerManager::Create(nullptr, &o), S_OK);
    EXPECT_EQ(o->Init(), S_OK);
    ComPtr<IContainerManager> m;
    o->NondelegatingQueryInterface(IID_IContainerManager, m.put_void());
    o->NondelegatingRelease();
    return m;
  }
  static ComPtr<IContainerManager2> two(const ComPtr<IContainerManager>& m) { return m.query<IContainerManager2>(); }
  static Monitor::TContainerManager* impl(const ComPtr<IContainerManager>& m) {
    return static_cast<Monitor::TContainerManager*>(m.get());
  }
  Monitor::TPrivateContainerManager* table() { return impl(a_)->Table(); }

  ComPtr<IObjectContainer> create(const std::u16string& name, HRESULT want = S_OK) {
    ComPtr<IObjectContainer> c;
    EXPECT_EQ(a_->CreateContainer(name.c_str(), c.put()), want) << qx::toUtf8(name);
    return c;
  }
  // Creates the container and gives it back, so that only its files and list entry remain.
  void createClosed(const std::u16string& name) {
    auto c = create(name);
    ASSERT_TRUE(c);
    two(a_)->CloseContainer(c.get());
  }
  bool tempFoldersLeft() const { return !std::filesystem::is_empty(tmp_); }
  static bool isOpen(IObjectContainer* c) {
    OBJID r{};
    DWORD flags = 0;
    return c->GetRootObject(&r) == S_OK && c->GetObjectFlags(&r, &flags) == S_OK;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::filesystem::path tmp_;
  ComPtr<IContainerManager> a_;
};

TEST_F(ManagerTest, TwoClientsShareOneContainerUntilTheLastGivesItBack) {
  auto b = newManager();
  auto c1 = create(u"Alpha");
  ASSERT_TRUE(c1);
  ComPtr<IObjectContainer> c2;
  ASSERT_EQ(two(b)->OpenContainer(u"ALPHA", c2.put()), S_OK);
  EXPECT_EQ(c1.get(), c2.get());
  EXPECT_EQ(table()->Count(), 1u);
  DWORD mode = 0;
  EXPECT_EQ(c1.query<IContainerMode>()->getMode(&mode), S_OK);
  EXPECT_EQ(mode, 1u);

  // A second create of the open name is refused and leaves the users as they were.
  create(u"alpha", QX_E_CONTAINER_EXISTS);

  EXPECT_EQ(two(a_)->CloseContainer(c1.get()), S_OK);
  EXPECT_TRUE(isOpen(c2.get()));
  EXPECT_EQ(two(a_)->CloseContainer(c1.get()), S_OK);  // not this client's any more: ignored
  EXPECT_TRUE(isOpen(c2.get()));
  EXPECT_EQ(two(b)->CloseContainer(c2.get()), S_OK);
  EXPECT_FALSE(isOpen(c2.get()));
  EXPECT_EQ(table()->Count(), 0u);

  // Reopened from its files; a client that goes away gives back what it still holds.
  ComPtr<IObjectContainer> c3;
  ASSERT_EQ(two(b)->OpenContainer(u"Alpha", c3.put()), S_OK);
  EXPECT_NE(c3.get(), c1.get());
  EXPECT_TRUE(isOpen(c3.get()));
  b.reset();
  EXPECT_FALSE(isOpen(c3.get()));
  EXPECT_EQ(table()->Count(), 0u);
}

TEST_F(ManagerTest, ClientsOpeningAtOnceGetOneContainer) {
  createClosed(u"Shared");
  constexpr int kClients = 4;
  std::vector<ComPtr<IContainerManager>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(newManager());
  std::vector<ComPtr<IObjectContainer>> got(kClients);
  std::vector<HRESULT> hr(kClients, E_FAIL);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] { hr[i] = two(clients[i])->OpenContainer(u"shared", got[i].put()); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(hr[i], S_OK);
    EXPECT_EQ(got[i].get(), got[0].get());
  }
  EXPECT_EQ(table()->Count(), 1u);
  for (int i = 0; i < kClients - 1; ++i) clients[i].reset();
  EXPECT_TRUE(isOpen(got[0].get()));
  clients.back().reset();
  EXPECT_FALSE(isOpen(got[0].get()));
}

// A .cfg cut short or naming another class is damaged: the same code as a damaged .tnd, and
// nothing is opened, registered or written.
TEST_F(ManagerTest, OpenRefusesMissingShortAndForeignFiles) {
  ComPtr<IObjectContainer> c;
  EXPECT_EQ(two(a_)->OpenContainer(u"Nothing", nullptr), E_INVALIDARG);
  EXPECT_EQ(a_->CreateContainer(u"Nothing", nullptr), E_INVALIDARG);
  EXPECT_EQ(two(a_)->OpenContainer(u"Nothing", c.put()), QX_E_CONTAINER_MISSING);

  {
    std::ofstream(dir_ / "Short.cfg", std::ios::binary) << std::string(31, 'x');
  }
  EXPECT_EQ(two(a_)->OpenContainer(u"Short", c.put()), kFileCorrupt);
  EXPECT_FALSE(c);

  // A real container file whose class bytes name another class.
  createClosed(u"Foreign");
  auto bytes = qxtest::readFile(dir_ / "Foreign.cfg");
  ASSERT_GE(bytes.size(), 32u);
  bytes[4] ^= 0xFF;
  {
    std::ofstream f(dir_ / "Foreign.cfg", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const auto before = files();
  EXPECT_EQ(two(a_)->OpenContainer(u"Foreign", c.put()), kFileCorrupt);
  EXPECT_FALSE(c);
  EXPECT_EQ(files(), before);
  EXPECT_EQ(table()->Count(), 0u);

  // The damaged trend file of a sound container answers the same.
  createClosed(u"Trend");
  std::filesystem::resize_file(tnd(u"Trend"), 40);
  EXPECT_EQ(two(a_)->OpenContainer(u"Trend", c.put()), kFileCorrupt);
  EXPECT_FALSE(c);
  EXPECT_EQ(table()->Count(), 0u);
}

// Names that could leave the folder or name the folder itself, names that end in a dot or blank
// (which some file systems drop, so "a." would reach the files of "a"), and names with an
// unpaired surrogate (no UTF-8 spelling for the file names).
TEST_F(ManagerTest, InvalidNamesAreRefusedBeforeAnythingIsTouched) {
  const std::filesystem::path outside = dir_.parent_path() / "Escape.cfg";
  std::ofstream(dir_ / "..cfg") << "x";  // what a container "." would open
  const auto before = files();
  const std::u16string listBefore = mgrList();
  for (const char16_t* bad : {u"", u"../Escape", u"..", u"a/b", u"a\\b", u"c:x", u"x\ty", u"x\ny", u" Lead", u"Trail ",
                              u"a*b", u"a?b", u"a\"b", u"a<b", u"a>b", u"a|b", u".", u"...", u"Trail.", u"Trail. ",
                              u"Trail .", u"x\xD800", u"\xD800x", u"x\xDC00y", u"\xDBFF\xDBFF\xDC00", u"\xDE00\xD800"}) {
    ComPtr<IObjectContainer> c;
    EXPECT_EQ(a_->CreateContainer(bad, c.put()), QX_E_CONTAINER_NAME) << qx::toUtf8(bad);
    EXPECT_EQ(two(a_)->OpenContainer(bad, c.put()), QX_E_CONTAINER_NAME) << qx::toUtf8(bad);
    EXPECT_EQ(a_->DeleteContainer(bad), QX_E_CONTAINER_NAME) << qx::toUtf8(bad);
  }
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_EQ(mgrList(), listBefore);
  EXPECT_FALSE(tempFoldersLeft());
  for (const char16_t* good : {u"Plant 1.v2", u".Plant", u"a.b", u"Станция", u"Pump \xD83D\xDE00"})
    EXPECT_TRUE(qxcont::validContainerName(good)) << qx::toUtf8(good);
}

TEST_F(ManagerTest, TemporaryFoldersArePrivateAndNeverReused) {
  std::filesystem::create_directory(tmp_ / "ARV00000000");
  std::filesystem::path a, b;
  ASSERT_EQ(qxcont::makeManagerTempFolder(a), S_OK);
  ASSERT_EQ(qxcont::makeManagerTempFolder(b), S_OK);
  EXPECT_EQ(a, tmp_ / "ARV00000001");
  EXPECT_EQ(b, tmp_ / "ARV00000002");
  EXPECT_EQ(std::filesystem::status(a).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  setenv("TMPDIR", (tmp_ / "missing").c_str(), 1);
  EXPECT_TRUE(FAILED(qxcont::makeManagerTempFolder(a)));
}

TEST_F(ManagerTest, PathsJoinWithOneSlash) {
  EXPECT_EQ(qxcont::joinPath(u"/d/", u"N"), u"/d/N");
  EXPECT_EQ(qxcont::joinPath(u"/d", u"N"), u"/d/N");
  EXPECT_EQ(qxcont::joinPath(u"/d\\", u"/N"), u"/d/N");
}

TEST_F(ManagerTest, DirFallsBackToTheDataFolder) {
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMgrContainerKey, 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  RegDeleteValueW(k, u"Dir");
  RegCloseKey(k);
  EXPECT_EQ(qxcont::containerDir(), qx::test::home() / "containers");
  EXPECT_TRUE(std::filesystem::is_directory(qx::test::home() / "containers"));
  createClosed(u"Home");
  EXPECT_TRUE(std::filesystem::exists(qx::test::home() / "containers" / "Home.cfg"));
}

TEST_F(ManagerTest, ListValueAddRemoveAndEnumerate) {
  Monitor::TContainerManager* m = impl(a_);
  DWORD n = 99;
  WSTRING_tag names{};
  // Missing value: the registry's own error.
  EXPECT_EQ(a_->EnumContainers(&n, &names), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(a_->EnumContainers(nullptr, &names), E_INVALIDARG);

  mgrSetValue(kMgrContainerKey, nullptr, u"");
  EXPECT_EQ(a_->EnumContainers(&n, &names), S_FALSE);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(names.nLength, 1u);
  CoTaskMemFree(names.pszText);

  for (const char16_t* bad : {u"Alpha", u"Alpha\r\n\r\nBeta\r\n"}) {
    mgrSetValue(kMgrContainerKey, nullptr, bad);
    EXPECT_EQ(a_->EnumContainers(&n, &names), QX_E_CONTAINER_MISSING) << qx::toUtf8(bad);
  }

  mgrSetValue(kMgrContainerKey, nullptr, u"Alpha");
  EXPECT_EQ(m->AddContainerName(u"New"), S_OK);
  EXPECT_EQ(mgrList(), u"Alpha\r\nNew\r\n");
  EXPECT_EQ(m->AddContainerName(u"alpha"), S_OK);
  EXPECT_EQ(mgrList(), u"Alpha\r\nNew\r\n");
  EXPECT_EQ(m->AddContainerName(u"Beta"), S_OK);
  EXPECT_EQ(m->RemoveContainerName(u"NEW"), S_OK);
  EXPECT_EQ(mgrList(), u"Alpha\r\nBeta\r\n");
  EXPECT_EQ(m->RemoveContainerName(u"Alp"), S_OK);  // a prefix is not a name
  EXPECT_EQ(mgrList(), u"Alpha\r\nBeta\r\n");

  ASSERT_EQ(a_->EnumContainers(&n, &names), S_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(std::u16string(names.pszText), u"Alpha\r\nBeta\r\n");
  EXPECT_EQ(names.nLength, 14u);
  CoTaskMemFree(names.pszText);
}

TEST_F(ManagerTest, NameListedInAnotherCaseKeepsTheListedSpelling) {
  mgrSetValue(kMgrContainerKey, nullptr, u"Plant\r\n");
  auto c = create(u"PLANT");
  ASSERT_TRUE(c);
  // The heap files carry their journals while the container is open.
  EXPECT_EQ(files(), (std::vector<std::string>{"Plant.cfg", "Plant.cfg-journal", "Plant.tnd", "Plant.tnd-journal"}));
  EXPECT_EQ(mgrList(), u"Plant\r\n");
  two(a_)->CloseContainer(c.get());
  EXPECT_EQ(a_->DeleteContainer(u"plant"), S_OK);
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(mgrList(), u"");
}

// A killed process leaves the heap files' journals beside them; deleting the container removes
// them with the files.
TEST_F(ManagerTest, DeleteRemovesTheJournalsAKilledProcessLeft) {
  createClosed(u"Left");
  for (const char* j : {"Left.cfg-journal", "Left.tnd-journal"}) std::ofstream(dir_ / j) << "journal";
  EXPECT_EQ(a_->DeleteContainer(u"Left"), S_OK);
  EXPECT_TRUE(files().empty());
}

TEST_F(ManagerTest, DeleteOfAnOpenContainerChangesNothing) {
  auto c = create(u"Busy");
  ASSERT_TRUE(c);
  const auto before = files();
  EXPECT_EQ(a_->DeleteContainer(u"busy"), QX_E_CONTAINER_OPEN);
  EXPECT_EQ(files(), before);
  EXPECT_EQ(mgrList(), u"Busy\r\n");
  EXPECT_TRUE(isOpen(c.get()));
  EXPECT_FALSE(tempFoldersLeft());
}

TEST_F(ManagerTest, DeleteThatFailsAfterCopyingRestoresEverything) {
  createClosed(u"Keep");
  const auto cfgBytes = qxtest::readFile(cfg(u"Keep"));
  const auto tndBytes = qxtest::readFile(tnd(u"Keep"));
  // The database layer cannot reach its backend: the drop fails after the files were moved away.
  mgrSetValue(u"SOFTWARE\\Kelvora\\QX-Standard\\Database", u"Backend", u"nosuchengine");
  EXPECT_EQ(a_->DeleteContainer(u"Keep"), E_INVALIDARG);
  EXPECT_EQ(qxtest::readFile(cfg(u"Keep")), cfgBytes);
  EXPECT_EQ(qxtest::readFile(tnd(u"Keep")), tndBytes);
  EXPECT_EQ(mgrList(), u"Keep\r\n");
  EXPECT_FALSE(tempFoldersLeft());
  // Still a working container.
  ComPtr<IObjectContainer> c;
  EXPECT_EQ(two(a_)->OpenContainer(u"Keep", c.put()), S_OK);
}

// Stands in for the database layer while it lives: making its object fails, and from then on
// no file of the process may grow (as on a full disk): neither a copy of the heap files nor the
// list can be written.
class DiskFullDatabase {
 public:
  DiskFullDatabase() {
    CoRegisterClassObject(CLSID_ARVDatabase, qx::makeObject<Factory>(this).get(), CLSCTX_INPROC_SERVER,
                          REGCLS_MULTIPLEUSE, &cookie_);
  }
  ~DiskFullDatabase() { CoRevokeClassObject(cookie_); }
  DiskFullDatabase(const DiskFullDatabase&) = delete;
  DiskFullDatabase& operator=(const DiskFullDatabase&) = delete;
  void lift() { limit_.reset(); }

 private:
  class Factory final : public qx::ComObject<Factory, IClassFactory> {
   public:
    explicit Factory(DiskFullDatabase* owner) : owner_(owner) {}
    HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override {
      if (ppv) *ppv = nullptr;
      owner_->limit_.emplace(0);
      return E_FAIL;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

   private:
    DiskFullDatabase* owner_;
  };
  DWORD cookie_ = 0;
  std::optional<qx::test::FileSizeLimit> limit_;
};

// A delete that fails on a full disk (no file may grow once the database layer is asked): the
// failure is answered, no byte of the heap files is lost, and the container stays listed and
// opens (its files were moved aside, which needs no room to undo, and the list is not written).
TEST_F(ManagerTest, DeleteThatFailsOnAFullDiskLeavesTheContainerAsItWas) {
  createClosed(u"Saved");
  const auto cfgBytes = qxtest::readFile(cfg(u"Saved"));
  const auto tndBytes = qxtest::readFile(tnd(u"Saved"));
  {
    DiskFullDatabase db;
    EXPECT_EQ(a_->DeleteContainer(u"Saved"), E_FAIL);
    db.lift();
  }
  std::map<std::string, std::vector<BYTE>> kept;
  for (const auto& e : std::filesystem::recursive_directory_iterator(tmp_))
    if (e.is_regular_file()) kept[e.path().filename().string()] = qxtest::readFile(e.path());
  for (const auto& f : std::filesystem::directory_iterator(dir_))
    if (f.path().filename() == "Saved.cfg" || f.path().filename() == "Saved.tnd")
      kept[f.path().filename().string() + " (back)"] = qxtest::readFile(f.path());
  // Each file is whole either in the container folder or among the saved copies.
  const auto whole = [&](const std::string& name, const std::vector<BYTE>& bytes) {
    return kept[name] == bytes || kept[name + " (back)"] == bytes;
  };
  EXPECT_TRUE(whole("Saved.cfg", cfgBytes));
  EXPECT_TRUE(whole("Saved.tnd", tndBytes));
  EXPECT_EQ(mgrList(), u"Saved\r\n");
  ComPtr<IObjectContainer> c;
  EXPECT_EQ(two(a_)->OpenContainer(u"Saved", c.put()), S_OK);
}

TEST_F(ManagerTest, FailedDeleteOfAnUnlistedNameAddsNothing) {
  std::ofstream(cfg(u"Loose")) << std::string(64, 'x');
  mgrSetValue(u"SOFTWARE\\Kelvora\\QX-Standard\\Database", u"Backend", u"nosuchengine");
  EXPECT_EQ(a_->DeleteContainer(u"Loose"), E_INVALIDARG);
  EXPECT_EQ(mgrList(), u"<none>");
  EXPECT_TRUE(std::filesystem::exists(cfg(u"Loose")));
  EXPECT_FALSE(tempFoldersLeft());
  // Without a list value the files still go once the database layer answers.
  mgrSetValue(u"SOFTWARE\\Kelvora\\QX-Standard\\Database", u"Backend", u"sqlite");
  EXPECT_EQ(a_->DeleteContainer(u"Loose"), S_OK);
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(mgrList(), u"<none>");
}

// A create that fails on a full disk (before the trend file is made, and after it once the object
// file cannot grow) leaves no files behind: once there is room again the same name is created. A
// trend file that was there before is no file of the failed create and stays.
TEST_F(ManagerTest, CreateThatFailsOnAFullDiskLeavesNothing) {
  for (const rlim_t room : {rlim_t{0}, rlim_t{8192}}) {
    SCOPED_TRACE(room);
    {
      qx::test::FileSizeLimit full(room);
      ComPtr<IObjectContainer> c;
      EXPECT_TRUE(FAILED(a_->CreateContainer(u"Full", c.put())));
      EXPECT_FALSE(c);
    }
    EXPECT_EQ(files(), std::vector<std::string>{});
    EXPECT_EQ(mgrList(), u"<none>");
  }
  auto c = create(u"Full");
  ASSERT_TRUE(c);
  EXPECT_TRUE(isOpen(c.get()));
  two(a_)->CloseContainer(c.get());

  std::ofstream(tnd(u"Stale")) << "kept";
  create(u"Stale", HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  EXPECT_EQ(qxtest::readFile(tnd(u"Stale")), std::vector<BYTE>({'k', 'e', 'p', 't'}));
}

TEST_F(ManagerTest, DeleteRemovesTheScheduledTask) {
  const auto cron = qx::test::makeTempDir("cron");
  mgrSetValue(u"SOFTWARE\\Kelvora\\QX-Standard\\Scheduler", u"Folder", qx::toUtf16(cron.string()));
  // The task's name is text 4560 in the interface language followed by the container's name.
  const auto task = qxcont::scheduledTaskFile(qxcont::scheduledTaskName(u"Line 2"));
  const auto other = qxcont::scheduledTaskFile(qxcont::scheduledTaskName(u"Line 3"));
  EXPECT_EQ(task.parent_path(), cron);
  EXPECT_TRUE(task.filename().string().ends_with("_0020Line_00202")) << task;
  std::ofstream(task) << "0 6 * * * qx /bin/true\n";
  std::ofstream(other) << "0 6 * * * qx /bin/true\n";
  createClosed(u"Line 2");
  EXPECT_EQ(a_->DeleteContainer(u"Line 2"), S_OK);
  EXPECT_FALSE(std::filesystem::exists(task));
  EXPECT_TRUE(std::filesystem::exists(other));
}

TEST_F(ManagerTest, TableFlushesContainersOpenedAfterItWasEmpty) {
  auto* t = table();
  EXPECT_EQ(t->TimerSpec().pattern.wSecond, 7);
  EXPECT_EQ(t->TimerSpec().flags, 3u);
  EXPECT_FALSE(t->TimerActive());
  auto first = create(u"First");
  EXPECT_TRUE(t->TimerActive());
  two(a_)->CloseContainer(first.get());
  EXPECT_FALSE(t->TimerActive());

  auto second = create(u"Second");
  auto third = create(u"Third");
  EXPECT_TRUE(t->TimerActive());
  two(a_)->CloseContainer(second.get());
  EXPECT_TRUE(t->TimerActive());
  EXPECT_EQ(t->Execute(0), S_OK);  // the visit flushes the one left
  EXPECT_TRUE(isOpen(third.get()));

  // RemoveContainer (what a container calls) drops the entry; an unknown name is S_FALSE.
  EXPECT_EQ(t->RemoveContainer(u"NOSUCH"), S_FALSE);
  EXPECT_EQ(t->RemoveContainer(u"THIRD"), S_OK);
  EXPECT_FALSE(t->TimerActive());
  EXPECT_EQ(t->ReleaseContainer(third.get()), QX_E_CONTAINER_MISSING);
}

TEST_F(ManagerTest, VersionsAndTheBackupServiceEntry) {
  VERSIONINFO_tag v{};
  auto vi = a_.query<IContManagerVersionInfo>();
  ASSERT_TRUE(vi);
  ASSERT_EQ(vi->GetVersion(&v), S_OK);
  EXPECT_EQ(v.major, 3u);
  EXPECT_EQ(v.minor, 2u);
  EXPECT_EQ(v.release, 2u);
  ASSERT_EQ(vi->GetProtocolVersion(&v), S_OK);
  EXPECT_EQ(v.major, 22u);
  EXPECT_EQ(v.minor, 0u);
  EXPECT_EQ(v.release, 0u);
  EXPECT_EQ(CompareVersions({3, 2, 2}, {3, 10, 0}), -1);
  EXPECT_EQ(CompareVersions({4, 0, 0}, {3, 10, 0}), 1);
  EXPECT_EQ(CompareVersions({3, 2, 2}, {3, 2, 2}), 0);
  auto sk = a_.query<ISafeKeepContainer>();
  ASSERT_TRUE(sk);
  DWORD cookie = 0;
  EXPECT_EQ(sk->BackupContainer(u"X", nullptr, nullptr, &cookie), E_INVALIDARG);
  EXPECT_EQ(sk->Revoke(1), S_FALSE);
  EXPECT_EQ(a_->Reserved1(), S_OK);
}

// The database check and the drop, on both backends.
class ManagerDbTest : public ManagerTest, public ::testing::WithParamInterface<MgrBackend> {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    if (HasFatalFailure()) return;
    if (std::string why; !qx::test::useDatabaseBackend(GetParam() == MgrBackend::Postgres, &why)) {
      if (qx::test::postgresRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    name_ = u"qxm_" + qx::toUtf16(std::to_string(getpid()));
    ASSERT_EQ(CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_INPROC_SERVER, IID_IARVDatabase, db_.put_void()),
              S_OK);
  }
  void TearDown() override {
    if (db_ && dbExists()) admin()->DropDatabase(name_.c_str());
    db_.reset();
    ManagerTest::TearDown();
  }
  ComPtr<IARVServerAdmin> admin() {
    ComPtr<IARVConnection> c;
    EXPECT_EQ(db_->Connect(u"master", nullptr, nullptr, nullptr, 0, c.put()), S_OK);
    return c ? c.query<IARVServerAdmin>() : ComPtr<IARVServerAdmin>();
  }
  bool dbExists() {
    BOOL e = FALSE;
    auto a = admin();
    EXPECT_TRUE(a);
    if (a) {
      EXPECT_EQ(a->DatabaseExists(name_.c_str(), &e), S_OK);
    }
    return e != FALSE;
  }
  std::u16string name_;
  ComPtr<IARVDatabase> db_;
};

TEST_P(ManagerDbTest, CreateRefusesAnExistingDatabaseOrItsFiles) {
  ASSERT_EQ(db_->CreateDatabase(name_.c_str(), nullptr), S_OK);
  create(name_, QX_E_DATABASE_EXISTS);
  EXPECT_EQ(mgrList(), u"<none>");
  EXPECT_EQ(table()->Count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(cfg(name_)));

  ASSERT_EQ(admin()->DropDatabase(name_.c_str()), S_OK);
  if (GetParam() == MgrBackend::Sqlite) {
    // Only a stray journal of the backend's own is left behind.
    std::ofstream(dir_ / (qx::toUtf8(name_) + ".db-wal")) << "x";
    create(name_, QX_E_DATABASE_FILE_EXISTS);
    EXPECT_FALSE(std::filesystem::exists(cfg(name_)));
    std::filesystem::remove(dir_ / (qx::toUtf8(name_) + ".db-wal"));
  }
  createClosed(name_);
  EXPECT_EQ(mgrList(), name_ + u"\r\n");
}

TEST_P(ManagerDbTest, DeleteDropsTheDatabaseOrFindsItGone) {
  createClosed(name_);
  ASSERT_EQ(db_->CreateDatabase(name_.c_str(), nullptr), S_OK);
  ASSERT_TRUE(dbExists());
  EXPECT_EQ(a_->DeleteContainer(name_.c_str()), S_OK);
  EXPECT_FALSE(dbExists());
  EXPECT_TRUE(files().empty()) << (files().empty() ? "" : files()[0]);
  EXPECT_EQ(mgrList(), u"");
  EXPECT_FALSE(tempFoldersLeft());

  // Already gone: the files and the entry still go.
  createClosed(name_);
  EXPECT_EQ(a_->DeleteContainer(name_.c_str()), S_OK);
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(mgrList(), u"");
}

// A container that another program holds open through its own manager (its heap files locked by
// that program's heap, the file opened here alone standing in for it) is refused as one open here
// is: the delete took its files away and dropped its database under the running program, which
// went on writing into files nobody would open again.
TEST_P(ManagerDbTest, DeleteOfAContainerAnotherProgramHoldsOpenChangesNothing) {
  createClosed(name_);
  ASSERT_EQ(db_->CreateDatabase(name_.c_str(), nullptr), S_OK);
  for (const std::filesystem::path& held : {cfg(name_), tnd(name_)}) {
    SCOPED_TRACE(held.filename().string());
    qxtest::RawHeap other(held);
    const auto before = files();  // the open heap's journal among them
    EXPECT_EQ(a_->DeleteContainer(name_.c_str()), QX_E_CONTAINER_OPEN);
    EXPECT_TRUE(dbExists());
    EXPECT_EQ(files(), before);
    EXPECT_EQ(mgrList(), name_ + u"\r\n");
    EXPECT_FALSE(tempFoldersLeft());
  }
  // Given back, the container goes.
  EXPECT_EQ(a_->DeleteContainer(name_.c_str()), S_OK);
  EXPECT_FALSE(dbExists());
}

// Passes every call to the real database layer; right after the first drop it runs `after`
// (what another client does in that moment).
class DropHookDatabase {
 public:
  explicit DropHookDatabase(std::function<void()> after) : after_(std::move(after)) {
    EXPECT_EQ(CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_INPROC_SERVER, IID_IARVDatabase, real_.put_void()),
              S_OK);
    CoRegisterClassObject(CLSID_ARVDatabase, qx::makeObject<Factory>(this).get(), CLSCTX_INPROC_SERVER,
                          REGCLS_MULTIPLEUSE, &cookie_);
  }
  ~DropHookDatabase() { CoRevokeClassObject(cookie_); }
  DropHookDatabase(const DropHookDatabase&) = delete;
  DropHookDatabase& operator=(const DropHookDatabase&) = delete;

 private:
  class Server final : public qx::ComObject<Server, IARVConnection, IARVServerAdmin> {
   public:
    Server(DropHookDatabase* owner, ComPtr<IARVConnection> c)
        : owner_(owner), conn_(std::move(c)), admin_(conn_.query<IARVServerAdmin>()) {}
    HRESULT GetSharedReadOnlyTransaction(IARVTransaction** t) override { return conn_->GetSharedReadOnlyTransaction(t); }
    HRESULT StartTransaction(IARVTransaction** t) override { return conn_->StartTransaction(t); }
    HRESULT Reserved5() override { return conn_->Reserved5(); }
    HRESULT Reserved6() override { return conn_->Reserved6(); }
    HRESULT StartTransactionEx(REFCLSID c, REFIID i, void** ppv) override { return conn_->StartTransactionEx(c, i, ppv); }
    HRESULT DatabaseExists(LPCWSTR n, BOOL* e) override { return admin_->DatabaseExists(n, e); }
    HRESULT DropDatabase(LPCWSTR n) override {
      const HRESULT hr = admin_->DropDatabase(n);
      if (auto f = std::exchange(owner_->after_, nullptr)) f();
      return hr;
    }
    HRESULT BackupDatabase(LPCWSTR n, LPCWSTR f) override { return admin_->BackupDatabase(n, f); }
    HRESULT RestoreDatabase(LPCWSTR n, LPCWSTR f) override { return admin_->RestoreDatabase(n, f); }
    HRESULT FileSizes(LPCWSTR n, ULONGLONG* d, ULONGLONG* l) override { return admin_->FileSizes(n, d, l); }

   private:
    DropHookDatabase* owner_;
    ComPtr<IARVConnection> conn_;
    ComPtr<IARVServerAdmin> admin_;
  };
  class Database final : public qx::ComObject<Database, IARVDatabase> {
   public:
    explicit Database(DropHookDatabase* owner) : owner_(owner) {}
    HRESULT Connect(LPCWSTR db, LPCWSTR u, LPCWSTR r, LPCWSTR p, LONG f, IARVConnection** out) override {
      HRESULT hr = owner_->real_->Connect(db, u, r, p, f, out);
      if (FAILED(hr) || std::u16string_view(db) != u"master") return hr;
      *out = qx::makeObject<Server>(owner_, ComPtr<IARVConnection>::attach(*out)).detach();
      return hr;
    }
    HRESULT CreateDatabase(LPCWSTR b, LPCWSTR h) override { return owner_->real_->CreateDatabase(b, h); }

   private:
    DropHookDatabase* owner_;
  };
  class Factory final : public qx::ComObject<Factory, IClassFactory> {
   public:
    explicit Factory(DropHookDatabase* owner) : owner_(owner) {}
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
      return qx::makeObject<Database>(owner_)->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

   private:
    DropHookDatabase* owner_;
  };
  ComPtr<IARVDatabase> real_;
  std::function<void()> after_;
  DWORD cookie_ = 0;
};

// Another client makes a container of the same name (and its database) the moment the delete has
// dropped the old database, and keeps it open or gives it back: the delete leaves the new
// container, its name and its database be.
TEST_P(ManagerDbTest, ContainerMadeWhileADeleteEndsKeepsItsDatabase) {
  for (const bool keptOpen : {true, false}) {
    SCOPED_TRACE(keptOpen ? "kept open" : "given back");
    createClosed(name_);
    ASSERT_EQ(db_->CreateDatabase(name_.c_str(), nullptr), S_OK);
    ComPtr<IObjectContainer> again;
    {
      DropHookDatabase hook([&] {
        again = create(name_);
        EXPECT_EQ(db_->CreateDatabase(name_.c_str(), nullptr), S_OK);
        if (!keptOpen && again) two(a_)->CloseContainer(std::exchange(again, nullptr).get());
      });
      EXPECT_EQ(a_->DeleteContainer(name_.c_str()), S_OK);
    }
    EXPECT_TRUE(dbExists());
    EXPECT_EQ(mgrList(), name_ + u"\r\n");
    if (again) {
      EXPECT_TRUE(isOpen(again.get()));
      two(a_)->CloseContainer(again.get());
      again.reset();
    }
    ComPtr<IObjectContainer> c;
    EXPECT_EQ(two(a_)->OpenContainer(name_.c_str(), c.put()), S_OK);
    two(a_)->CloseContainer(c.get());
    c.reset();
    EXPECT_TRUE(dbExists());
    ASSERT_EQ(a_->DeleteContainer(name_.c_str()), S_OK);
    EXPECT_FALSE(dbExists());
  }
}

// A name the database cannot take (a quote, over 63 bytes of UTF-8) is refused as a bad name
// before anything is made; 63 bytes are taken.
TEST_P(ManagerDbTest, NamesTheDatabaseCannotTakeAreRefusedFirst) {
  const std::u16string cyrillic32(32, u'\u0416');  // 64 bytes
  for (const std::u16string& bad : {name_ + u"'s", name_ + std::u16string(64 - name_.size(), u'x'),
                                    name_ + cyrillic32}) {
    ComPtr<IObjectContainer> c;
    EXPECT_EQ(a_->CreateContainer(bad.c_str(), c.put()), QX_E_CONTAINER_NAME) << qx::toUtf8(bad);
    EXPECT_EQ(two(a_)->OpenContainer(bad.c_str(), c.put()), QX_E_CONTAINER_NAME) << qx::toUtf8(bad);
  }
  EXPECT_TRUE(files().empty()) << (files().empty() ? "" : files()[0]);
  EXPECT_EQ(mgrList(), u"<none>");
  EXPECT_EQ(table()->Count(), 0u);
  EXPECT_FALSE(tempFoldersLeft());
  // 63 bytes, the last letter of two.
  const std::u16string longest = name_ + std::u16string(61 - name_.size(), u'x') + u"\u0416";
  ASSERT_EQ(qx::toUtf8(longest).size(), 63u);
  createClosed(longest);
  EXPECT_EQ(mgrList(), longest + u"\r\n");
  EXPECT_EQ(a_->DeleteContainer(longest.c_str()), S_OK);
  EXPECT_TRUE(files().empty()) << (files().empty() ? "" : files()[0]);
}

INSTANTIATE_TEST_SUITE_P(Backends, ManagerDbTest, ::testing::Values(MgrBackend::Sqlite, MgrBackend::Postgres),
                         [](const ::testing::TestParamInfo<MgrBackend>& i) {
                           return i.param == MgrBackend::Sqlite ? std::string("SQLite") : std::string("PostgreSQL");
                         });

// The library entry, loaded as a component.
class QxcontLibraryTest : public ::testing::Test {
 protected:
  using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
  using CanUnloadFn = HRESULT (*)();
};

TEST_F(QxcontLibraryTest, ClassTableRegistrationAndEntryPoints) {
  const std::string lib = qx::test::componentPath("qxcont").string();
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);
  struct Row {
    const char16_t* key;
    const char16_t* description;
  };
  for (const Row& r : {Row{u"CLSID\\{C5FF6408-3372-11D3-AD06-004095E1FB18}", u"Quorvex - Object Container"},
                       Row{u"CLSID\\{CF5108F2-BAD9-49D0-8324-1A85E44CDD98}", u"Quorvex - Object Container Manager"},
                       Row{u"CLSID\\{C5FF6407-3372-11D3-AD06-004095E1FB18}", u"Quorvex - Class Enumerator"}}) {
    EXPECT_EQ(qx::test::readClassesString(r.key), r.description);
    EXPECT_EQ(qx::test::readClassesString(std::u16string(r.key) + u"\\InProcServer32", u"ThreadingModel"), u"Both");
    EXPECT_EQ(qx::toUtf8(qx::test::readClassesString(std::u16string(r.key) + u"\\InProcServer32")), lib);
    EXPECT_FALSE(qx::test::hasClassesKey(std::u16string(r.key) + u"\\ProgID"));
  }

  HMODULE h = LoadLibraryA(lib.c_str());
  ASSERT_TRUE(h);
  auto get = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(h, "DllGetClassObject")));
  auto canUnload = reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(GetProcAddress(h, "DllCanUnloadNow")));
  ASSERT_TRUE(get && canUnload);
  void* p = nullptr;
  EXPECT_EQ(get(CLSID_ContainerManager, IID_IContainerManager, &p), E_NOINTERFACE);
  EXPECT_EQ(get(IID_IContainerManager, IID_IContainerManager, &p), E_NOINTERFACE);  // interface checked first
  EXPECT_EQ(get(IID_IContainerManager, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  ComPtr<IClassFactory> f;
  ASSERT_EQ(get(CLSID_ContainerManager, IID_IClassFactory, f.put_void()), S_OK);
  EXPECT_EQ(f->CreateInstance(f.get(), IID_IContainerManager, &p),
            CLASS_E_NOAGGREGATION);
  {
    ComPtr<IContManagerVersionInfo> vi;
    ASSERT_EQ(f->CreateInstance(nullptr, IID_IContManagerVersionInfo, vi.put_void()), S_OK);
    VERSIONINFO_tag v{};
    EXPECT_EQ(vi->GetVersion(&v), S_OK);
    EXPECT_EQ(v.major, 3u);
    EXPECT_EQ(canUnload(), S_FALSE);
  }
  f.reset();
  EXPECT_EQ(canUnload(), S_OK);  // the open-container table went with the last manager

  ASSERT_EQ(qx::test::runRegsvr({"-s", "-u", lib}), 0);
  EXPECT_FALSE(qx::test::hasClassesKey(u"CLSID\\{CF5108F2-BAD9-49D0-8324-1A85E44CDD98}"));
  EXPECT_FALSE(qx::test::hasClassesKey(u"CLSID\\{C5FF6408-3372-11D3-AD06-004095E1FB18}"));
}

}  // namespace
