/*
 * Runs container tests against a real archive database, on SQLite or PostgreSQL. ArchiveTest
 * builds a new container with an Archive object for each test. ArchiveRowsTest adds rows; if a
 * fixture names ids to keep, the first test of a suite on a backend stores a copy of its files and
 * database, and later tests open that copy. The copies stay in keptCopies() until the suite ends.
 * The container has to be closed before its files or database are copied, replaced or dropped. The
 * remaining helpers build records and read rows and events back.
 */
#include "archive_support.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/dbtemplate.h"
#include "qx/registry.h"
#include "qx/testdb.h"
#include "qx/text.h"
#include "qxbasecf/parts.h"
#include "qxbasecf/trendstorage.h"
#include "qxcont/guids.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/qxdbobj.h"

namespace qxclass_test {

namespace {

// The registry wants the size in bytes with the terminating null: "5432" is 5 characters with it,
// so 10 bytes.
void setString(HKEY k, const char16_t* name, const std::string& value) {
  const std::u16string v = qx::toUtf16(value);
  RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                 static_cast<DWORD>((v.size() + 1) * sizeof(char16_t)));
}


// Connects to master and not to the test's own database, which may not exist yet or is about to be
// dropped. The answer is null when a step fails, so cleanup can test it and go on.
qx::ComPtr<IARVServerAdmin> admin() {
  qx::ComPtr<IARVDatabase> db;
  qx::ComPtr<IARVConnection> master;
  qx::ComPtr<IARVServerAdmin> a;
  if (SUCCEEDED(CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_ALL, IID_IARVDatabase, db.put_void())) &&
      SUCCEEDED(db->Connect(u"master", nullptr, nullptr, nullptr, 1, master.put())))
    master->QueryInterface(IID_IARVServerAdmin, a.put_void());
  return a;
}

}  // namespace

// GoogleTest builds the test's name from this, so it must be unique among the parameters and hold
// only letters, digits and underscores.
std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

bool ArchiveTest::backendAvailable() {
  const char* host = std::getenv("QX_PG_HOST");
  const char* port = std::getenv("QX_PG_PORT");
  if (GetParam() == Backend::Postgres && (!host || !*host || !port || !*port)) {
    if (qx::test::postgresRequired()) {
      // FAIL and GTEST_SKIP contain a return without a value, which a bool function cannot hold.
      // The lambda takes that return, and the line after it ends this function.
      [] { FAIL() << "no PostgreSQL test server"; }();
      return false;
    }
    [] { GTEST_SKIP() << "no PostgreSQL test server (start one with scripts/pg start)"; }();
    return false;
  }
  return true;
}

// A failed ASSERT leaves only this function, so callers look at HasFatalFailure() before they go
// on.
void ArchiveTest::writeDatabaseSettings() {
  std::string why;
  ASSERT_TRUE(qx::test::useDatabaseBackend(GetParam() == Backend::Postgres, &why)) << why;
}

void ArchiveTest::SetUp() {
  if (!backendAvailable()) return;
  // The process id keeps test processes on one server apart: process 4711 uses arch4711. Tests of
  // the same process share the name, so each has to drop its database before the next one starts.
  name_ = u"arch" + qx::toUtf16(std::to_string(getpid()));
  // The libraries are registered into the still empty home first, where the registration is a
  // copy of an earlier one; the Database settings come after.
  ContainerTest::SetUp();
  if (HasFatalFailure()) return;
  writeDatabaseSettings();
  if (HasFatalFailure()) return;
  // The archive makes its database from the installed schema script: it gets a copy of a
  // migrated one, and the script then finds nothing to do.
  if (fromTemplate_) {
    databases_ = qx::test::serveMigratedDatabases("qx_tsql.meta");
    ASSERT_NE(databases_, 0u);
  }
  archive_ = add(root(), u"Archive", CLSID_Archive);
}

void ArchiveTest::TearDown() {
  // The container goes first, since PostgreSQL does not drop a database that still has sessions.
  // GoogleTest calls TearDown after a failed or skipped SetUp as well, hence the tests on the two
  // steps below.
  close();
  if (auto a = admin()) a->DropDatabase(name_.c_str());
  if (databases_) CoRevokeClassObject(databases_);
}

// Also false when the server cannot be reached; ensureDatabase then goes on to CreateDatabase,
// whose result is asserted.
bool ArchiveTest::databaseExists() {
  auto a = admin();
  BOOL exists = FALSE;
  return a && SUCCEEDED(a->DatabaseExists(name_.c_str(), &exists)) && exists;
}

// For tests that need the database gone: unlike the drop in TearDown, a failure here fails the
// test.
void ArchiveTest::dropDatabase() {
  auto a = admin();
  ASSERT_TRUE(a);
  ASSERT_EQ(a->DropDatabase(name_.c_str()), S_OK);
}

void ArchiveTest::ensureDatabase() {
  if (databaseExists()) return;
  qx::ComPtr<IARVDatabase> db;
  ASSERT_EQ(CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_ALL, IID_IARVDatabase, db.put_void()), S_OK);
  ASSERT_EQ(db->CreateDatabase(name_.c_str(), nullptr), S_OK);
}

// ---- the suite's kept container ----

namespace {

// What a suite keeps of its first test of a backend.
struct KeptCopy {
  std::filesystem::path files;      // a copy of the test's home, the container closed
  std::filesystem::path container;  // the container's folder, relative to the home
  std::u16string database;          // PostgreSQL: the copy of the archive's database
  std::string host, port;           // and its server
  OBJID archive = INVALID_OBJID;
  // The ids behind kept_, in the same order: they are written back by index.
  std::vector<OBJID> kept;
};

// The copies of the running suite, by suite and backend (dropped when the suite ends).
std::map<std::string, KeptCopy>& keptCopies() {
  // References into a std::map outlive later insertions, so openKept can hold on to its entry.
  static std::map<std::string, KeptCopy> copies;
  return copies;
}

// Runs a statement on the server's own database, outside a transaction of the caller's; a
// database that a session closed a moment ago may still be in use, so it is tried a few times.
HRESULT onServer(const std::u16string& sql) {
  // Starts as a failure so that the first pass runs. The pointers belong to the pass, so each
  // retry begins with a new connection, and the result of the last pass is the one answered.
  HRESULT hr = E_FAIL;
  for (int attempt = 0; attempt < 3 && FAILED(hr); ++attempt) {
    qx::ComPtr<IARVDatabase> db;
    qx::ComPtr<IARVConnection> master;
    qx::ComPtr<IARVTransaction> t;
    qx::ComPtr<IARVDataSet> ds;
    hr = CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_ALL, IID_IARVDatabase, db.put_void());
    if (SUCCEEDED(hr)) hr = db->Connect(u"master", nullptr, nullptr, nullptr, 1, master.put());
    if (SUCCEEDED(hr)) hr = master->StartTransaction(t.put());
    if (SUCCEEDED(hr)) hr = t->NewQuery(sql.c_str(), ds.put());
    if (SUCCEEDED(hr)) hr = ds->Execute();
  }
  return hr;
}

// CREATE DATABASE to TEMPLATE from: a file copy of the template, which costs the server less than
// the default copy (servers before 15 know only the file copy, and no STRATEGY).
HRESULT copyDatabase(const std::u16string& to, const std::u16string& from) {
  const std::u16string create = u"CREATE DATABASE \"" + to + u"\" TEMPLATE \"" + from + u"\"";
  // The plain form runs after any failure, whatever its cause, so a copy that cannot succeed takes
  // up to 3 + 3 = 6 attempts.
  const HRESULT hr = onServer(create + u" STRATEGY FILE_COPY");
  return SUCCEEDED(hr) ? hr : onServer(create);
}

// The backend is part of the key because one suite can run its tests on both, and their copies
// differ.
std::string keptKey(Backend backend) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info ? info->test_suite_name() : "") + (backend == Backend::Sqlite ? "#Sqlite" : "#Postgres");
}

}  // namespace

// Takes one of three ways, and each ends in prepare(). populate() runs only where a container is
// built, so a member that it sets and that kept_ does not point to is missing in later tests of
// the suite; such state belongs in prepare(). kept_ has to be filled before SetUp, which decides
// by it.
void ArchiveRowsTest::SetUp() {
  if (kept_.empty()) {
    // Nothing of the fixture's own to keep: for the container and the archive alone, keeping
    // and opening a copy costs more than it saves.
    makeFresh();
    if (IsSkipped() || HasFatalFailure()) return;
    prepare();
    return;
  }
  const std::string key = keptKey(GetParam());
  if (keptCopies().count(key)) {
    openKept(key);
    return;
  }
  makeAndKeep(key);
}

void ArchiveRowsTest::makeFresh() {
  ArchiveTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  auto a = openObject<IUnknownContainerObject>(archive_, IID_IUnknownContainerObject);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->UpdateProp(), S_OK);
  // Releases the archive object before populate() starts, so this method holds no reference to it
  // meanwhile.
  a.reset();
  populate();
}

void ArchiveRowsTest::makeAndKeep(const std::string& key) {
  makeFresh();
  if (IsSkipped() || HasFatalFailure()) return;
  // Closed, the container's and the database's files are at rest.
  close();
  KeptCopy k;
  std::string folder = key;
  // Key characters such as the slash cannot stand in a folder name: All/RowsTest#Sqlite becomes
  // All_RowsTest_Sqlite.
  for (char& ch : folder)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  // Beside the home and not inside it, or the recursive copy would take in its own target.
  k.files = qx::test::home().parent_path() / ("kept-" + folder);
  std::error_code ec;
  // Removes what an earlier run may have left. The error is not looked at, as the copy sets ec
  // anew.
  std::filesystem::remove_all(k.files, ec);
  std::filesystem::copy(qx::test::home(), k.files, std::filesystem::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << "cannot keep " << qx::test::home() << ": " << ec.message();
  // Kept relative so that openKept can put it behind the home of its own test.
  k.container = std::filesystem::relative(dir_, qx::test::home());
  if (GetParam() == Backend::Postgres) {
    // The copy is not in the map yet, so the first one in process 4711 is arch4711_k0. A copy of
    // the other backend counts too and would make it _k1.
    k.database = name_ + u"_k" + qx::toUtf16(std::to_string(keptCopies().size()));
    // backendAvailable() has found both variables set by now; a std::string must not be made from
    // a null pointer.
    k.host = std::getenv("QX_PG_HOST");
    k.port = std::getenv("QX_PG_PORT");
    // PostgreSQL refuses a template database that has other sessions, one more reason for the
    // close() above.
    ASSERT_EQ(copyDatabase(k.database, name_), S_OK);
  }
  k.archive = archive_;
  for (OBJID* id : kept_) k.kept.push_back(*id);
  // Entered last: if an assertion above fails, no entry exists and the next test builds its
  // container anew instead of opening half a copy.
  keptCopies()[key] = std::move(k);
  // This test goes on in the stored container too.
  ASSERT_EQ(open(3), S_OK);
  prepare();
}

// Takes the place of ArchiveTest::SetUp(), which it does not call, so a step added there may be
// needed here too.
void ArchiveRowsTest::openKept(const std::string& key) {
  if (!backendAvailable()) return;
  const KeptCopy& k = keptCopies().at(key);
  // The process is the one that made the copy, so this is the name the kept archive was created
  // under.
  name_ = u"arch" + qx::toUtf16(std::to_string(getpid()));
  // The home's registration, settings and files, the container's among them, as they were kept.
  std::error_code ec;
  std::filesystem::copy(k.files, qx::test::home(),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                        ec);
  ASSERT_FALSE(ec) << "cannot copy " << k.files << ": " << ec.message();
  SetEventLogRetryDelay(0);
  // After the copy, which would overwrite settings written before it.
  writeDatabaseSettings();
  if (HasFatalFailure()) return;
  if (fromTemplate_) {
    databases_ = qx::test::serveMigratedDatabases("qx_tsql.meta");
    ASSERT_NE(databases_, 0u);
  }
  if (!k.database.empty()) {
    // The name is free because the TearDown of the test before dropped its database; CREATE
    // DATABASE fails on an existing one.
    ASSERT_EQ(copyDatabase(name_, k.database), S_OK);
  }
  dir_ = qx::test::home() / k.container;
  ASSERT_EQ(open(3), S_OK);
  archive_ = k.archive;
  // The lists are matched by position, so a fixture has to fill kept_ in the same order in each
  // test.
  for (size_t i = 0; i < kept_.size() && i < k.kept.size(); ++i) *kept_[i] = k.kept[i];
  prepare();
}

// Puts a running test back to the state its suite kept, the database included. A fixture with an
// empty kept_ has no copy, and the assertion tells so.
void ArchiveRowsTest::openTwin() {
  const auto found = keptCopies().find(keptKey(GetParam()));
  ASSERT_NE(found, keptCopies().end()) << "openTwin needs a kept container";
  const KeptCopy& k = found->second;
  close();
  if (auto a = admin()) a->DropDatabase(name_.c_str());
  // The container's folder (the SQLite database is in it) as it was kept.
  std::error_code ec;
  // Removed and not just overwritten, so that files made since the copy do not survive.
  std::filesystem::remove_all(dir_, ec);
  ASSERT_FALSE(ec) << "cannot remove " << dir_ << ": " << ec.message();
  std::filesystem::copy(k.files / k.container, dir_, std::filesystem::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << "cannot copy " << (k.files / k.container) << ": " << ec.message();
  if (!k.database.empty()) {
    ASSERT_EQ(copyDatabase(name_, k.database), S_OK);
  } else {
    // SQLite: the database's files in the home's containers folder, as they were kept.
    const std::string prefix = qx::toUtf8(name_) + ".db";
    // Takes each file whose name starts with the prefix: for arch4711.db also arch4711.db-wal,
    // which can hold changes not yet in the main file.
    for (const auto& e : std::filesystem::directory_iterator(k.files / "containers", ec))
      if (e.path().filename().string().rfind(prefix, 0) == 0)
        std::filesystem::copy_file(e.path(), qx::test::home() / "containers" / e.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << "cannot copy the kept database: " << ec.message();
  }
  ASSERT_EQ(open(3), S_OK);
  archive_ = k.archive;
  for (size_t i = 0; i < kept_.size() && i < k.kept.size(); ++i) *kept_[i] = k.kept[i];
  prepare();
}

// Runs once, after the suite's last test, and handles the copies of both backends.
void ArchiveRowsTest::TearDownTestSuite() {
  for (auto& [key, k] : keptCopies()) {
    std::error_code ec;
    if (!k.database.empty()) {
      // The suite's home may have no registration, and has no Database settings: the kept ones
      // serve for the drop (the home goes with the suite).
      if (!std::filesystem::exists(qx::test::home() / "registry.db", ec))
        for (const char* f : {"registry.db", "registry.db-wal"})
          if (std::filesystem::exists(k.files / f, ec))
            std::filesystem::copy_file(k.files / f, qx::test::home() / f, ec);
      HKEY settings = nullptr;
      // The last test may have run on the other backend, so the settings come from the copy and
      // not from writeDatabaseSettings(), which goes by the current parameter.
      if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Database", 0, nullptr, 0,
                          KEY_ALL_ACCESS, nullptr, &settings, nullptr) == 0) {
        setString(settings, u"Backend", "postgresql");
        setString(settings, u"Host", k.host);
        setString(settings, u"Port", k.port);
        RegCloseKey(settings);
        if (auto a = admin()) a->DropDatabase(k.database.c_str());
      }
    }
    // Only after the drop, which may need the registry files in this folder.
    std::filesystem::remove_all(k.files, ec);
  }
  // Leaves nothing for the next suite in this process, whose copies are numbered from 0 again.
  keptCopies().clear();
}

LONG ArchiveRowsTest::rowId(const OBJID& id) {
  auto t = retTemplate<IStructTemplate>(id, IID_IStructTemplate);
  // -2 stands for an object without the template, so a comparison with a real row id fails in the
  // test instead of crashing it.
  return t ? t->GetId() : -2;
}

std::string ArchiveRowsTest::note(const OBJID& id) {
  qx::ObjInfoHolder info;
  EXPECT_EQ(c_->GetObjectsInfo(&id, 1, F_OBJINFO_NOTE | F_OBJINFO_FLAGS, info.get()), S_OK);
  // No note and an empty note give the same answer, an empty string.
  if (!info->aFlags || !(info->aFlags[0] & F_OBJ_HAS_NOTE)) return {};
  return info->pszNotes ? qx::toUtf8(std::u16string(info->pszNotes)) : std::string();
}

LONG ArchiveRowsTest::machineEvent(const OBJID& machine, LONGLONG time) {
  auto events = archiveObject<IDBMachineEvent>(CLSID_DBMachineEvent, IID_IDBMachineEvent);
  // Stays -1 when the event cannot be written, besides the failed expectation.
  LONG id = -1;
  if (!events) return id;
  // Events are filed under the machine's tag, not its OBJID.
  EXPECT_EQ(events->SetEventMachine(static_cast<LONG>(tagOf(machine))), S_OK);
  EXPECT_EQ(events->InsertEvent(time, u"", 8, 3, 0, &id), S_OK);
  return id;
}

HRESULT ArchiveRowsTest::update(const OBJID& id) {
  auto o = openObject<IUnknownContainerObject>(id, IID_IUnknownContainerObject);
  return o ? o->UpdateProp() : E_FAIL;
}

DWORD ArchiveRowsTest::tagOf(const OBJID& id) {
  qx::ObjInfoHolder info;
  EXPECT_EQ(c_->GetObjectsInfo(&id, 1, F_OBJINFO_TAG, info.get()), S_OK);
  return info->nCount == 1 && info->aTag ? info->aTag[0] : 0;
}

qx::ComPtr<IARVConnection> ArchiveRowsTest::connection() {
  qx::ComPtr<IDBConnectionSource> source;
  EXPECT_EQ(openObject<IUnknown>(archive_, IID_IUnknown)->QueryInterface(IID_IDBConnectionSource, source.put_void()),
            S_OK);
  qx::ComPtr<IARVConnection> conn;
  if (source) {
    EXPECT_EQ(source->GetConnection(conn.put()), S_OK);
  }
  return conn;
}

std::string ArchiveRowsTest::rowOf(const std::u16string& sql, std::initializer_list<const char16_t*> columns) {
  qx::ComPtr<IARVConnection> conn = connection();
  qx::ComPtr<IARVTransaction> t;
  EXPECT_EQ(conn->GetSharedReadOnlyTransaction(t.put()), S_OK);
  qx::ComPtr<IARVDataSet> ds;
  EXPECT_EQ(t->NewQuery(sql.c_str(), ds.put()), S_OK);
  EXPECT_EQ(ds->Open(), S_OK);
  if (ds->EndOfFile() == S_OK) return "<none>";
  std::string out;
  for (const char16_t* c : columns) {
    if (!out.empty()) out += "|";
    BOOL has = FALSE;
    ds->HasValue(c, &has);
    // Declared per column and null at first, so the CoTaskMemFree below fits each branch; it
    // accepts null.
    WSTRING_tag v{0, nullptr};
    if (!has) {
      out += "NULL";
    } else if (LONG n = 0; ds->GetAsLONG(c, &n) == S_OK) {
      out += std::to_string(n);
    } else if (ds->GetAsString(c, &v) == S_OK) {
      out += v.pszText ? qx::toUtf8(std::u16string(v.pszText)) : std::string();
    }
    CoTaskMemFree(v.pszText);
  }
  return out;
}

void ArchiveRowsTest::execute(const std::u16string& sql) {
  qx::ComPtr<IARVConnection> conn = connection();
  ASSERT_TRUE(conn);
  qx::ComPtr<IARVTransaction> t;
  ASSERT_EQ(conn->StartTransaction(t.put()), S_OK);
  qx::ComPtr<IARVDataSet> ds;
  ASSERT_EQ(t->NewQuery(sql.c_str(), ds.put()), S_OK);
  ASSERT_EQ(ds->Execute(), S_OK);
}

// Picks the member's interface and the set of parts by the kind of record, then fills in values
// and attributes. A Param record holds a single number, so only values[0] counts there. With empty
// values the value or array stays as it was created.
qx::ComPtr<IObjectSet> storedRecord(RecordData data, const std::vector<float>& values, const RecordInfo& info) {
  const GUID& member = data == RecordData::Param  ? IID_IDbParamData
                       : data == RecordData::Wave ? IID_IDbWaveData
                                                  : IID_IDbSpectrumData;
  qx::ComPtr<IObjectSet> set;
  if (data == RecordData::Param)
    set = recordOf({{&CLSID_FloatScalar, {&IID_IFloatScalar, &IID_IDbParamData}},
                    {&CLSID_IntEnum, {&IID_IIntEnum, &IID_IDbComment}}});
  else if (data == RecordData::Wave)
    set = recordOf({{&CLSID_FloatArray, {&IID_IFloatArray, &member}},
                    {&CLSID_IntScalar, {&IID_IIntScalar, &IID_IDbDataValidity}},
                    {&CLSID_IntArray, {&IID_IIntArray, nullptr}},
                    {&CLSID_SyncArray, {&IID_ISyncArray, nullptr}},
                    {&CLSID_IntEnum, {&IID_IIntEnum, &IID_IDbComment}}});
  else
    set = recordOf({{&CLSID_FloatArray, {&IID_IFloatArray, &member}},
                    {&CLSID_IntScalar, {&IID_IIntScalar, &IID_IDbDataValidity}},
                    {&CLSID_IntEnum, {&IID_IIntEnum, &IID_IDbComment}}});
  if (!set) return set;
  if (data == RecordData::Param) {
    qx::ComPtr<IFloatScalar> v;
    EXPECT_EQ(set->GetMember(&member, IID_IFloatScalar, v.put_void()), S_OK);
    if (v && !values.empty()) v->SetValue(values[0]);
  } else {
    qx::ComPtr<IFloatArray> a;
    EXPECT_EQ(set->GetMember(&member, IID_IFloatArray, a.put_void()), S_OK);
    if (a && !values.empty()) {
      // Alloc has to come before Ary() is written to. The copy counts bytes: 4 values take 4 * 4 =
      // 16.
      EXPECT_EQ(a->Alloc(static_cast<ULONG>(values.size())), S_OK);
      std::memcpy(a->Ary(), values.data(), values.size() * sizeof(float));
    }
  }
  // The high half is the same for all records and only the low half varies. At 100 ns a step, its
  // 32 bits span about 429 seconds, so two records lie at most some seven minutes apart.
  const FILETIME time{info.timeLow, 0x01DC7A6B};
  setRecordAttributes(set.get(), time, info.kind, info.inspectionTime ? *info.inspectionTime : time, info.inspection,
                      info.trend);
  if (info.eventId != qx::defaultDataAttr().value3) {
    qx::ComPtr<IDataAttr> part;
    EXPECT_EQ(set->QueryInterface(IID_IDataAttr, part.put_void()), S_OK);
    // Read back after setRecordAttributes, so that changing value3 keeps the other attributes just
    // set.
    DATAATTR_tag attr = attrOf(set.get());
    attr.value3 = info.eventId;
    if (part) part->SetAttr(&attr);
  }
  return set;
}

std::vector<float> floatsOf(IUnknown* record, const GUID& member) {
  qx::ComPtr<IObjectSet> set;
  if (!record || FAILED(record->QueryInterface(IID_IObjectSet, set.put_void()))) return {};
  qx::ComPtr<IFloatArray> a;
  // Copies the samples, so the result outlives the record; a missing member or array gives an
  // empty vector.
  if (FAILED(set->GetMember(&member, IID_IFloatArray, a.put_void())) || !a || !a->Ary()) return {};
  return std::vector<float>(a->Ary(), a->Ary() + a->GetCount());
}

DATAATTR_tag attrOf(IUnknown* record) {
  // The defaults are the answer for a null record or one without IDataAttr.
  DATAATTR_tag a = qx::defaultDataAttr();
  qx::ComPtr<IDataAttr> part;
  if (record && SUCCEEDED(record->QueryInterface(IID_IDataAttr, part.put_void()))) part->GetAttr(&a);
  return a;
}

HRESULT RecordingSink::QueryInterface(REFIID riid, void** ppv) {
  // COM asks for a null result pointer along with E_NOINTERFACE; the comma operator sets it in the
  // same statement.
  if (riid != IID_IUnknown && riid != IID_IEventHandler) return *ppv = nullptr, E_NOINTERFACE;
  AddRef();
  *ppv = static_cast<IEventHandler*>(this);
  return S_OK;
}

HRESULT RecordingSink::EvDataChanged(IUnknown*, DWORD dwType, IUnknown* pData) {
  // Both lists grow by one per event, so the same index in each belongs to the same event.
  codes.push_back(dwType);
  data.push_back(qx::ComPtr<IUnknown>(pData));
  return S_OK;
}

// One inner vector per archived row: a single value for a parameter, the samples for a spectrum or
// wave. A row with none of these adds an empty vector, so the size still equals the number of rows
// read.
std::vector<std::vector<float>> archived(IUnknown* storage) {
  std::vector<std::vector<float>> out;
  qx::ComPtr<ITrendStorage> trends;
  if (!storage || FAILED(storage->QueryInterface(IID_ITrendStorage, trends.put_void()))) return out;
  qx::ComPtr<ITrendDataIterator> it;
  if (FAILED(trends->OpenTrend(u"ARCH", nullptr, 6, IID_ITrendDataIterator, it.put_void())) || !it) return out;
  for (;;) {
    qx::ComPtr<IObjectArray> rows;
    // Rows are fetched one at a time, and a failure ends the loop just as the end of the data
    // does.
    if (it->Next(1, IID_IObjectArray, rows.put_void()) != S_OK || !rows || rows->GetCount() == 0) break;
    qx::ComPtr<IFloatScalar> value;
    qx::ComPtr<IFloatArray> samples;
    if (SUCCEEDED(rows->GetMember(0, &IID_IDbParamData, IID_IFloatScalar, value.put_void())) && value)
      out.push_back({value->GetValue()});
    else if ((SUCCEEDED(rows->GetMember(0, &IID_IDbSpectrumData, IID_IFloatArray, samples.put_void())) ||
              SUCCEEDED(rows->GetMember(0, &IID_IDbWaveData, IID_IFloatArray, samples.put_void()))) &&
             samples && samples->Ary())
      out.emplace_back(samples->Ary(), samples->Ary() + samples->GetCount());
    else
      out.push_back({});
  }
  return out;
}

}  // namespace qxclass_test
