// The server operations of "master", the script runner, stored procedures and the component.
#include <sqlite3.h>

#include <fstream>
#include <optional>

#include "backend.h"
#include "dbfixture.h"
#include "objects.h"
#include "qx/com.h"
#include "qx/filelimit.h"
#include "qx/oleauto.h"
#include "qx/registry.h"
#include "qx/testing.h"

using arvtest::u16;
using arvtest::u8;

namespace {

// Adds two shortcuts to the fixture: the server operations of master, and a single number read
// from a query.
class ServerTest : public arvtest::DbTest {
 protected:
  // The local connection m is released on return, so the caller keeps only the admin interface.
  qx::ComPtr<IARVServerAdmin> admin() {
    auto m = master();
    auto a = m.query<IARVServerAdmin>();
    EXPECT_TRUE(a);
    return a;
  }
  // The query must name its column v. A result of -100 means that Open did not return S_OK, for
  // example because the table is missing, and -1 that the value could not be read, so a test can
  // tell the two from a real count.
  long scalar(IARVConnection* c, const std::u16string& sql) {
    auto ds = query(c, sql, false);
    HRESULT hr = ds->Open();
    if (hr != S_OK) return -100;
    LONG v = -1;
    return ds->GetAsLONG(u"v", &v) == S_OK ? v : -1;
  }
};

TEST_P(ServerTest, MasterAnswersTheServerOperations) {
  auto a = admin();
  ASSERT_TRUE(a);
  EXPECT_FALSE(conn_.query<IARVServerAdmin>());  // a container connection does not
  BOOL exists = FALSE;
  EXPECT_EQ(a->DatabaseExists(name_.c_str(), &exists), S_OK);
  EXPECT_TRUE(exists);
  EXPECT_EQ(a->DatabaseExists(u"qxt_never_made", &exists), S_OK);
  EXPECT_FALSE(exists);
  ULONGLONG data = 0, log = 0;
  EXPECT_EQ(a->FileSizes(name_.c_str(), &data, &log), S_OK);
  EXPECT_GT(data, 0u);
  EXPECT_EQ(a->FileSizes(u"qxt_never_made", &data, &log), ARVDB_E_NOTABLE);
  // A malformed name, or master itself, gives E_INVALIDARG, which differs from the ARVDB_E_NOTABLE
  // of a well-formed name that no database has.
  for (const char16_t* bad : {u"../x", u"a/b", u"x\ty", u"master", u"a\"b"}) {
    EXPECT_EQ(a->DatabaseExists(bad, &exists), E_INVALIDARG) << u8(bad);
    EXPECT_EQ(a->DropDatabase(bad), E_INVALIDARG) << u8(bad);
  }
  EXPECT_EQ(a->DatabaseExists(nullptr, &exists), E_POINTER);
  EXPECT_EQ(a->DropDatabase(u"qxt_never_made"), ARVDB_E_NOTABLE);
  EXPECT_NE(lastError(), "");
}

TEST_P(ServerTest, NamesWithSpacesAndOtherScriptsAreQuotedNotPasted) {
  // The tag puts a space, Cyrillic letters and a semicolon into the name. Pasted unquoted into a
  // statement, it would end that statement at the semicolon.
  std::u16string name = newDatabase(" Завод; DROP");
  ASSERT_FALSE(name.empty());
  auto c = connect(name);
  ASSERT_TRUE(c);
  exec(c.get(), u"CREATE TABLE t (x INTEGER)");
  BOOL exists = FALSE;
  auto a = admin();
  EXPECT_EQ(a->DatabaseExists(name.c_str(), &exists), S_OK);
  EXPECT_TRUE(exists);
  // Gives up the test's own connection before the drop; dropping with a connection still open is
  // the subject of the next test.
  c = nullptr;
  EXPECT_EQ(a->DropDatabase(name.c_str()), S_OK) << lastError();
  EXPECT_EQ(a->DatabaseExists(name.c_str(), &exists), S_OK);
  EXPECT_FALSE(exists);
  EXPECT_EQ(a->DatabaseExists(name_.c_str(), &exists), S_OK);  // nothing else went
  EXPECT_TRUE(exists);
}

TEST_P(ServerTest, DropClosesOurOwnConnectionsFirst) {
  exec(conn_.get(), u"CREATE TABLE t (x INTEGER)");
  // This dataset stays open across the drop, so the drop has to cope with a connection that is in
  // the middle of a read.
  auto open = query(conn_.get(), u"SELECT x FROM t", false);
  ASSERT_EQ(open->Open(), S_OK);
  auto a = admin();
  ASSERT_EQ(a->DropDatabase(name_.c_str()), S_OK) << lastError();
  BOOL exists = TRUE;
  EXPECT_EQ(a->DatabaseExists(name_.c_str(), &exists), S_OK);
  EXPECT_FALSE(exists);
  // Starting the transaction and making the query must still succeed on the closed connection, as
  // query() checks both; the error appears only at Open.
  auto after = query(conn_.get(), u"SELECT 1 AS v", false);
  EXPECT_EQ(after->Open(), ARVDB_E_STATEMENT);  // the old connection is closed, not broken
  qx::ComPtr<IARVConnection> c;
  // Connecting must not bring the dropped database back as an empty one.
  EXPECT_EQ(db_->Connect(name_.c_str(), u"", u"", u"", 1, c.put()), ARVDB_E_NOTABLE);
}

TEST_P(ServerTest, ABackupRestoresOnEitherBackend) {
  exec(conn_.get(), u"CREATE TABLE t (k INTEGER NOT NULL PRIMARY KEY, s TEXT)");
  exec(conn_.get(), u"INSERT INTO t (k, s) VALUES (1, 'один')");
  auto file = (qx::test::makeTempDir("bk") / "n.backup").string();
  auto a = admin();
  ASSERT_EQ(a->BackupDatabase(name_.c_str(), u16(file).c_str()), S_OK) << lastError();
  // Restored on the same backend under another name, and on the other backend.
  for (arvtest::Backend into : {GetParam(), pg() ? arvtest::Backend::Sqlite : arvtest::Backend::Postgres}) {
    std::string why;
    // Only the settings change here; db_ stays the same object. The master() and connect() calls
    // below must therefore follow the settings in force when they connect.
    if (!arvtest::configureBackend(into, why)) continue;  // the other backend may be absent
    auto m = master();
    auto adm = m.query<IARVServerAdmin>();
    // This name is not in created_, so TearDown will not drop it. The drop at the end of each
    // round also frees the name for the next one.
    std::u16string target = name_ + u"_r";
    ASSERT_EQ(adm->RestoreDatabase(target.c_str(), u16(file).c_str()), S_OK) << lastError();
    auto c = connect(target);
    EXPECT_EQ(scalar(c.get(), u"SELECT k AS v FROM t WHERE s = 'один'"), 1);
    c = nullptr;
    EXPECT_EQ(adm->DropDatabase(target.c_str()), S_OK);
  }
  std::string ignored;
  // The loop ends with the settings on the other backend. Without this step TearDown would look
  // for the test's database there and leave the real one behind.
  arvtest::configureBackend(GetParam(), ignored);
}

TEST_P(ServerTest, ADamagedBackupIsRefused) {
  auto file = (qx::test::makeTempDir("bk") / "bad.backup").string();
  std::ofstream(file) << std::string(5000, 'x');
  auto a = admin();
  std::u16string target = name_ + u"_d";
  // The file exists but its 5000 bytes are no backup, hence a statement error; a path that leads
  // nowhere gives ARVDB_E_NOTABLE instead.
  EXPECT_EQ(a->RestoreDatabase(target.c_str(), u16(file).c_str()), ARVDB_E_STATEMENT);
  EXPECT_EQ(a->RestoreDatabase(target.c_str(), u"/no/such/file"), ARVDB_E_NOTABLE);
}

// A backup that is a sound file but cannot be loaded (the disk fills on SQLite; on PostgreSQL a
// text stands where the copied table keeps integers) leaves no database of that name behind, so
// nothing half loaded is taken for the restored database and the restore can be repeated.
TEST_P(ServerTest, ARestoreThatFailsPartWayLeavesNoDatabase) {
  const auto file = (qx::test::makeTempDir("bk") / "odd.backup").string();
  {
    // The backup is written with SQLite directly, which allows contents that a backup of a real
    // table would not have.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // SQLite keeps 'one' as text in an INTEGER column because it cannot be converted, whereas
    // PostgreSQL refuses it there. The blob of 262144 bytes is four times the file size limit set
    // below, so it cannot fit on SQLite. Table a is sound, which gives the restore something to
    // load before the failure.
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TABLE a (k INTEGER); INSERT INTO a VALUES (1);"
                           "CREATE TABLE t (k INTEGER, b BLOB); INSERT INTO t VALUES ('one', zeroblob(262144));",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  auto a = admin();
  const std::u16string target = name_ + u"_f";
  {
    // The limit ends with this block, so that the check and any cleanup after it run without it.
    // On PostgreSQL it is never set, as the text value causes the failure there.
    std::optional<qx::test::FileSizeLimit> full;
    if (!pg()) full.emplace(65536);
    EXPECT_TRUE(FAILED(a->RestoreDatabase(target.c_str(), u16(file).c_str())));
  }
  BOOL exists = TRUE;
  EXPECT_EQ(a->DatabaseExists(target.c_str(), &exists), S_OK);
  EXPECT_FALSE(exists);
  // TearDown does not know this name, so a database left by a failed check is removed here.
  if (exists) a->DropDatabase(target.c_str());
}

// ---- the script runner ----

class Handler final : public qx::ComObject<Handler, IARVSQLScriptorHandler> {
 public:
  // Copies what it is given into strings, so the test can look at the call after ExecuteScriptFile
  // has returned. The error object may be null; text then keeps its earlier value.
  STDMETHODIMP OnScriptError(LPCWSTR script, LONG line, LPCWSTR statement, IErrorInfo* error) override {
    calls.push_back({u8(script), line, u8(statement)});
    if (error) {
      BSTR d = nullptr;
      error->GetDescription(&d);
      text = d ? u8(d) : "";
      SysFreeString(d);
    }
    return S_OK;
  }
  struct Call {
    std::string script;
    long line;
    std::string statement;
  };
  // One entry for each reported error, in order; empty means that no script has failed.
  std::vector<Call> calls;
  std::string text;
};

std::string writeScript(const std::string& body) {
  auto path = (qx::test::makeTempDir("sc") / "qx_tsql.meta").string();
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the path is handed out.
  std::ofstream(path) << body;
  return path;
}

TEST_P(ServerTest, MigrationsRunOnceEachAndAFailingOneLeavesNothing) {
  // These are five lines, which the line number expected further down relies on. The semicolon
  // inside 'x; y' must not split the INSERT in two.
  const std::string good =
      "-- migration 1: first\n"
      "CREATE TABLE a (id {ID}, name {TEXT} NOT NULL, \"offset\" {FLOAT});\n"
      "INSERT INTO a (name) VALUES ('x; y');  -- a semicolon in a literal\n"
      "-- migration 2: second\n"
      "CREATE INDEX a_name ON a (name);\n";
  auto path = writeScript(good);
  qx::ComPtr<IARVSQLScriptor> s;
  // The class id selects what is created on the connection; here it is the script runner, which
  // then works on the test's own database.
  ASSERT_EQ(conn_->StartTransactionEx(CLSID_ARVSQLScriptor, IID_IARVSQLScriptor, s.put_void()), S_OK);
  auto h = qx::makeObject<Handler>();
  EXPECT_EQ(s->SetHandler(h.get()), S_OK);
  ASSERT_EQ(s->ExecuteScriptFile(u16(path).c_str()), S_OK) << lastError();
  // If migration 1 ran again, its CREATE TABLE would fail or a second row would appear; the count
  // of 1 and the version of 2 rule out both.
  ASSERT_EQ(s->ExecuteScriptFile(u16(path).c_str()), S_OK) << lastError();  // a rerun changes nothing
  EXPECT_EQ(scalar(conn_.get(), u"SELECT count(*) AS v FROM a"), 1);
  EXPECT_EQ(scalar(conn_.get(), u"SELECT max(version) AS v FROM qx_schema_version"), 2);
  EXPECT_TRUE(h->calls.empty());

  auto bad = writeScript(good +
                         "-- migration 3: fails half-way\n"
                         "CREATE TABLE b (x {INT});\n"
                         "INSERT INTO b (x) VALUES (1);\n"
                         "\n"
                         "INSERT INTO nowhere (x) VALUES (1);\n");
  EXPECT_EQ(s->ExecuteScriptFile(u16(bad).c_str()), ARVDB_E_NOTABLE);
  ASSERT_EQ(h->calls.size(), 1u);
  EXPECT_EQ(h->calls[0].script, bad);
  EXPECT_EQ(h->calls[0].line, 10);
  EXPECT_NE(h->calls[0].statement.find("nowhere"), std::string::npos);
  EXPECT_NE(h->text, "");
  EXPECT_EQ(scalar(conn_.get(), u"SELECT count(*) AS v FROM b"), -100);  // rolled back whole
  // The version must roll back with the tables; if 3 were recorded, a corrected script would be
  // skipped.
  EXPECT_EQ(scalar(conn_.get(), u"SELECT max(version) AS v FROM qx_schema_version"), 2);

  EXPECT_EQ(s->ExecuteScriptFile(u"/no/such/script.meta"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // A statement ahead of the first migration header belongs to no version and is refused.
  EXPECT_EQ(s->ExecuteScriptFile(u16(writeScript("DROP TABLE a;\n-- migration 1\n")).c_str()), ARVDB_E_STATEMENT);
  EXPECT_EQ(s->ExecuteScriptFile(nullptr), E_POINTER);
  qx::ComPtr<IUnknown> other;
  // A class id that is valid elsewhere is not accepted here: the database class cannot be created
  // on a connection.
  EXPECT_EQ(conn_->StartTransactionEx(CLSID_ARVDatabase, IID_IUnknown, other.put_void()), REGDB_E_CLASSNOTREG);
}

// ---- stored procedures ----

const char* const kAddParams[] = {"a", "b", nullptr};
// Parameter names match in any case. When an input has no value the procedure still succeeds as a
// call: it returns 1 and sets neither SUM nor rows. The row statement takes its :a and :b from the
// inputs, so 20 and 22 give one row with v = 42.
HRESULT addProc(arvdb::ProcedureCall& call) {
  LONG a = 0, b = 0;
  if (!call.getLong("A", a) || !call.getLong("b", b)) {
    call.setReturn(1);
    return S_OK;
  }
  // Stores half the total. The cast comes before the division, so 3 and 4 give 3.5 and not 3.
  call.setFloat("SUM", static_cast<float>(a + b) / 2);
  call.setReturn(0);
  // Rows come from a statement on the caller's connection.
  call.setRows("SELECT :a + :b AS v");
  return S_OK;
}
// The missing table shows up at Open, whose code is passed on as the procedure's own result.
HRESULT failingProc(arvdb::ProcedureCall& call) {
  qx::ComPtr<IARVDataSet> ds;
  call.transaction()->NewQuery(u"SELECT * FROM nowhere", ds.put());
  return ds->Open();
}
const arvdb::ProcedureEntry kAdd{"qxtest_add", kAddParams, &addProc};
const arvdb::ProcedureEntry kFail{"qxtest_fail", nullptr, &failingProc};

TEST_P(ServerTest, ProceduresTakeInputsAndGiveOutputsReturnAndRows) {
  // The test runs once for each backend in the same process, but a static initialiser runs only
  // once, so the procedures are not registered twice.
  static const bool registered = [] {
    qx::arvdb::registerProcedure(kAdd);
    qx::arvdb::registerProcedure(kFail);
    return true;
  }();
  (void)registered;
  qx::ComPtr<IARVTransaction> t;
  ASSERT_EQ(conn_->StartTransaction(t.put()), S_OK);
  qx::ComPtr<IARVDataSet> ds;
  ASSERT_EQ(t->NewQuery(u"QXTEST_ADD", ds.put()), S_OK);
  auto p = ds.query<IARVStoredProcParams>();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->DeclareLong(u"RETURN", ARV_PARAM_RETURN), S_OK);
  EXPECT_EQ(p->DeclareLong(u"A", ARV_PARAM_INPUT), S_OK);
  EXPECT_EQ(p->DeclareLong(u"B", ARV_PARAM_INPUT), S_OK);
  EXPECT_EQ(p->DeclareFloat(u"SUM", ARV_PARAM_OUTPUT), S_OK);
  EXPECT_EQ(p->DeclareDateTime(u"T", 9), E_INVALIDARG);
  EXPECT_EQ(p->SetParamAsLong(u"A", 3, FALSE), S_OK);
  // B is declared but has no value yet, and the call still goes through; the procedure itself
  // reports the gap by returning 1.
  ASSERT_EQ(p->ExecuteProc(), S_OK);
  LONG ret = 5;
  float sum = 7;
  EXPECT_EQ(p->GetParamAsLong(u"RETURN", &ret), S_OK);
  EXPECT_EQ(ret, 1);  // b missing: not found
  // SUM was declared but never set. The starting value of 7 shows that a failed read leaves the
  // variable untouched.
  EXPECT_EQ(p->GetParamAsFloat(u"SUM", &sum), ARVDB_E_NOCOLUMN);
  EXPECT_EQ(sum, 7.0f);
  EXPECT_EQ(p->SetParamAsLong(u"b", 4, FALSE), S_OK);
  ASSERT_EQ(p->ExecuteProc(), S_OK);
  EXPECT_EQ(p->GetParamAsLong(u"return", &ret), S_OK);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(p->GetParamAsFloat(u"sum", &sum), S_OK);
  EXPECT_EQ(sum, 3.5f);

  // Called with markers in the text: positional, and giving rows.
  qx::ComPtr<IARVDataSet> call;
  // The text's own marker names do not matter to the procedure: p1 fills a and p2 fills b, by
  // position.
  ASSERT_EQ(t->NewQuery(u"qxtest_add :p1, :p2", call.put()), S_OK);
  call->SetParamAsLong(u"p1", 20, FALSE);
  // Unlike the call by declared parameters above, a marker without a value is refused before any
  // rows are given.
  EXPECT_EQ(call->Open(), ARVDB_E_PARAMNOTBOUND);
  call->SetParamAsLong(u"p2", 22, FALSE);
  ASSERT_EQ(call->Open(), S_OK) << lastError();
  LONG v = 0;
  EXPECT_EQ(call->GetAsLONG(u"v", &v), S_OK);
  EXPECT_EQ(v, 42);
  qx::ComPtr<IARVDataSet> tooMany;
  ASSERT_EQ(t->NewQuery(u"qxtest_add :p1, :p2, :p3", tooMany.put()), S_OK);
  for (const char16_t* n : {u"p1", u"p2", u"p3"}) tooMany->SetParamAsLong(n, 1, FALSE);
  // Three values for a procedure that lists two names are an error; the extra one is not silently
  // dropped.
  EXPECT_EQ(tooMany->Execute(), ARVDB_E_STATEMENT);

  qx::ComPtr<IARVDataSet> failing;
  ASSERT_EQ(t->NewQuery(u"qxtest_fail", failing.put()), S_OK);
  // The table error inside the procedure reaches the caller with its code and its text.
  EXPECT_EQ(failing->Execute(), ARVDB_E_NOTABLE);
  EXPECT_NE(lastError(), "");
  qx::ComPtr<IARVDataSet> unknown;
  ASSERT_EQ(t->NewQuery(u"qxtest_nothing :p1", unknown.put()), S_OK);
  unknown->SetParamAsLong(u"p1", 1, FALSE);
  EXPECT_EQ(unknown->Execute(), ARVDB_E_STATEMENT);
}

// Runs each TEST_P of the suite on both backends; the names end in /SQLite or /PostgreSQL. The
// plain TESTs below are outside this and set up what they need themselves.
ARV_INSTANTIATE(ServerTest);

// ---- one file per container, and the component ----

TEST(ArvDatabaseFile, ADamagedDatabaseFileIsRefusedWithoutACrash) {
  std::string why;
  ASSERT_TRUE(arvtest::configureBackend(arvtest::Backend::Sqlite, why));
  qx::ComPtr<IARVDatabase> db;
  ASSERT_EQ(qx::arvdb::createDatabase(nullptr, IID_IARVDatabase, db.put_void()), S_OK);
  ASSERT_EQ(db->CreateDatabase(u"Broken", nullptr), S_OK);
  auto file = qx::test::home() / "containers" / "Broken.db";
  ASSERT_TRUE(std::filesystem::exists(file));
  // Overwrites the whole file, header included, so it no longer starts with the signature by which
  // SQLite knows its files.
  std::ofstream(file, std::ios::trunc | std::ios::binary) << std::string(8192, '\x5A');
  qx::ComPtr<IARVConnection> c;
  EXPECT_EQ(db->Connect(u"Broken", u"", u"", u"", 1, c.put()), ARVDB_E_STATEMENT);
  // A folder given with the name must be the container folder.
  EXPECT_EQ(db->CreateDatabase(u16((qx::test::home() / "containers" / "Second").string()).c_str(), nullptr), S_OK);
  EXPECT_TRUE(std::filesystem::exists(qx::test::home() / "containers" / "Second.db"));
  EXPECT_EQ(db->CreateDatabase(u16((qx::test::home() / "Third").string()).c_str(), nullptr), E_INVALIDARG);
  // Second was created through its full path, and the bare name must lead to the same file, so
  // creating it again fails.
  EXPECT_EQ(db->CreateDatabase(u"Second", nullptr), ARVDB_E_STATEMENT);  // exists already
}

TEST(ArvDatabaseComponent, CreatedByItsClassId) {
  // Registration has to come first, because CoCreateInstance finds the component through its
  // registered class id.
  ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("ArvDatabase").string()}), 0);
  qx::ComPtr<IARVDatabase> db;
  ASSERT_EQ(CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_INPROC_SERVER, IID_IARVDatabase, db.put_void()), S_OK);
  auto sei = db.query<ISupportErrorInfo>();
  ASSERT_TRUE(sei);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IARVDatabase), S_OK);
}

TEST(ArvDatabaseSettings, AnUnknownBackendIsRefused) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Database", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  std::u16string v = u"oracle";
  // The size is in bytes and includes the terminating null: six characters take (6 + 1) * 2 = 14.
  RegSetValueExW(k, u"Backend", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                 static_cast<DWORD>((v.size() + 1) * 2));
  RegCloseKey(k);
  qx::ComPtr<IARVDatabase> db;
  // Creating the object succeeds even with a bad setting; the backend name is checked on
  // connecting.
  ASSERT_EQ(qx::arvdb::createDatabase(nullptr, IID_IARVDatabase, db.put_void()), S_OK);
  qx::ComPtr<IARVConnection> c;
  EXPECT_EQ(db->Connect(u"master", u"", u"", u"", 0, c.put()), E_INVALIDARG);
}

TEST(ArvDatabaseSettings, ACredentialMustBeTheAccountsAlone) {
  auto cfg = qx::test::makeTempDir("cfg");
  // Must be set before the first Connect, so that the credential is looked up in the temporary
  // folder and not in the account's own configuration.
  setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
  std::filesystem::create_directories(cfg / "qx" / "credentials");
  auto secret = cfg / "qx" / "credentials" / "archive-db";
  std::ofstream(secret) << "s3cret\n";
  // The group's read permission is the only thing that should make the first Connect fail with
  // E_ACCESSDENIED.
  std::filesystem::permissions(secret, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Database", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  auto set = [&](const char16_t* name, std::u16string v) {
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>((v.size() + 1) * 2));
  };
  set(u"Backend", u"postgresql");
  set(u"Host", u"/nonexistent");
  set(u"CredentialName", u"archive-db");
  // One object serves all three connects, so each must read the settings and the file permissions
  // anew.
  qx::ComPtr<IARVDatabase> db;
  ASSERT_EQ(qx::arvdb::createDatabase(nullptr, IID_IARVDatabase, db.put_void()), S_OK);
  qx::ComPtr<IARVConnection> c;
  EXPECT_EQ(db->Connect(u"master", u"", u"", u"", 0, c.put()), E_ACCESSDENIED);  // readable by the group
  std::string text = arvtest::lastErrorText();
  // The message may describe the refusal but must not contain what is in the file.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  set(u"CredentialName", u"../archive-db");
  // The credential name must be a plain name; one that climbs out of the folder is an invalid
  // argument, not a denied file.
  EXPECT_EQ(db->Connect(u"master", u"", u"", u"", 0, c.put()), E_INVALIDARG);
  std::filesystem::permissions(secret, std::filesystem::perms::owner_read);
  set(u"CredentialName", u"archive-db");
  // With the file readable by its owner alone the credential is accepted, and connecting fails
  // later for want of a server. The test does not fix that code, only that it is no longer
  // E_ACCESSDENIED.
  HRESULT hr = db->Connect(u"master", u"", u"", u"", 0, c.put());  // taken; the server is not there
  EXPECT_NE(hr, E_ACCESSDENIED);
  EXPECT_EQ(arvtest::lastErrorText().find("s3cret"), std::string::npos);
  RegCloseKey(k);
}

}  // namespace
