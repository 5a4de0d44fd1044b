// The archive database node: its stream against a byte fixture, the refused file settings, the
// run counts and the drop on both backends, and what it answers for the database layer.
#include <cstring>

#include "archive/archive.h"
#include "archive_support.h"
#include "arvdb/ado.h"
#include "qx/com.h"
#include "qx/errorinfo.h"
#include "qx/registry.h"
#include "qx/storage.h"
#include "qx/teststreams.h"
#include "qx/text.h"
#include "qxbasecf/parts.h"
#include "qxcont/guids.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/dbobjects.h"

namespace qxclass_test {
namespace {

// The stream of DatabaseName "Db", UserName "U", RoleName "", PageSize 4096, Metadata "m",
// Refdata "r.sql", DbBinTemplate "": counts of UTF-16 units with the terminator, the password slot
// empty.
const std::vector<BYTE> kStreamFixture = {
    0x03, 0x00, 0x00, 0x00, 'D', 0, 'b', 0, 0, 0,                     // DatabaseName
    0x02, 0x00, 0x00, 0x00, 'U', 0, 0, 0,                             // UserName
    0x01, 0x00, 0x00, 0x00, 0, 0,                                     // RoleName
    0x01, 0x00, 0x00, 0x00, 0, 0,                                     // password slot
    0x00, 0x10, 0x00, 0x00,                                           // PageSize
    0x02, 0x00, 0x00, 0x00, 'm', 0, 0, 0,                             // Metadata
    0x06, 0x00, 0x00, 0x00, 'r', 0, '.', 0, 's', 0, 'q', 0, 'l', 0, 0, 0,  // Refdata
    0x01, 0x00, 0x00, 0x00, 0, 0,                                     // DbBinTemplate
};

// Writing and reading are each checked against the fixed bytes rather than against each other. A
// change made to the layout in both the writer and the reader would still pass a plain round trip,
// but it fails here.
TEST(ArchiveStream, MatchesTheByteFixtureBothWays) {
  const qxclass::ArchiveStreamData d{u"Db", u"U", u"", 4096, u"m", u"r.sql", u""};
  qx::ComPtr<IStream> s;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, s.put()), S_OK);
  ASSERT_EQ(qxclass::WriteArchiveStream(s.get(), d), S_OK);
  EXPECT_EQ(bytesOfStream(s.get()), kStreamFixture);

  qxclass::ArchiveStreamData back;
  EXPECT_EQ(qxclass::ReadArchiveStream(qx::test::streamOf(kStreamFixture).get(), back), S_OK);
  EXPECT_EQ(back.databaseName, u"Db");
  EXPECT_EQ(back.userName, u"U");
  EXPECT_EQ(back.roleName, u"");
  EXPECT_EQ(back.pageSize, 4096u);
  EXPECT_EQ(back.metadata, u"m");
  EXPECT_EQ(back.refdata, u"r.sql");
  EXPECT_EQ(back.dbBinTemplate, u"");
}

TEST(ArchiveStream, APasswordSlotIsSkippedAndAnOverlongCountEndsTheRead) {
  // A stream written with a secret in the password slot reads like one without.
  std::vector<BYTE> withSecret(kStreamFixture.begin(), kStreamFixture.begin() + 24);
  // The password slot takes bytes 24 to 29 of the fixture: a count of 1 and the terminator. Here a
  // count of 3 with "pw" and its terminator stands in its place, and copying resumes at byte 30,
  // the PageSize. The reader must therefore step over the slot by its count, not by a fixed six
  // bytes.
  for (BYTE b : std::vector<BYTE>{0x03, 0x00, 0x00, 0x00, 'p', 0, 'w', 0, 0, 0}) withSecret.push_back(b);
  withSecret.insert(withSecret.end(), kStreamFixture.begin() + 30, kStreamFixture.end());
  qxclass::ArchiveStreamData d;
  EXPECT_EQ(qxclass::ReadArchiveStream(qx::test::streamOf(withSecret).get(), d), S_OK);
  // Refdata lies behind the slot, so it reads correctly only if the skip ended on the right byte.
  EXPECT_EQ(d.refdata, u"r.sql");

  // Refdata's count runs past the end: Refdata and what follows keep their values.
  std::vector<BYTE> cut(kStreamFixture.begin(), kStreamFixture.begin() + 46);
  // The first 46 bytes end just after Refdata's own count of 6 units, which calls for 12 bytes.
  // Only the six added here follow, so the string cannot be completed.
  for (BYTE b : std::vector<BYTE>{0x40, 0x00, 0x00, 0x00, 'r', 0}) cut.push_back(b);
  // Each field is preset to a value that the stream does not hold, so the checks can tell a field
  // that was read from one left alone. S_FALSE is a success code: fields before the break are
  // taken over ("old" becomes "Db"), and a caller that tests only for failure will not notice the
  // short read.
  qxclass::ArchiveStreamData kept{u"old", u"old", u"old", 1, u"old", u"keep", u"keep"};
  EXPECT_EQ(qxclass::ReadArchiveStream(qx::test::streamOf(cut).get(), kept), S_FALSE);
  EXPECT_EQ(kept.databaseName, u"Db");
  EXPECT_EQ(kept.metadata, u"m");
  EXPECT_EQ(kept.refdata, u"keep");
  EXPECT_EQ(kept.dbBinTemplate, u"keep");
  // A count of four billion units is not believed either.
  std::vector<BYTE> huge = {0xFF, 0xFF, 0xFF, 0xFF, 'D', 0};
  qxclass::ArchiveStreamData h;
  // The preset name shows that a refused count leaves the field as it was instead of clearing it.
  h.databaseName = u"same";
  EXPECT_EQ(qxclass::ReadArchiveStream(qx::test::streamOf(huge).get(), h), S_FALSE);
  EXPECT_EQ(h.databaseName, u"same");
}

// The three settings follow different rules. Refdata is a bare suffix that may be empty, with no
// separator, control character or double dot, so even "..sql" is refused. Metadata must lie in the
// installed data folder. A template must lie directly in the template folder, not in a subfolder.
TEST(ArchivePaths, OnlyPlainSuffixesAndInstalledFiles) {
  const std::u16string share = qxclass::ArchiveDataFolder();
  const std::u16string templates = qxclass::ArchiveTemplateFolder();
  struct Case {
    const char* what;
    // The checks share one signature, so a single table can drive all three.
    HRESULT (*check)(const std::u16string&);
    std::u16string value;
    HRESULT want;
  };
  // The "climbing out" rows begin with the permitted folder, so comparing the start of the path
  // alone would accept them. "metadata elsewhere" has the installed file's name in another folder,
  // so the name alone is not enough either.
  const Case cases[] = {
      {"plain refdata", qxclass::CheckRefdata, u"_refdata.sql", S_OK},
      {"empty refdata", qxclass::CheckRefdata, u"", S_OK},
      {"refdata with a slash", qxclass::CheckRefdata, u"/../../etc/x.sql", E_ACCESSDENIED},
      {"refdata with a backslash", qxclass::CheckRefdata, u"a\\b.sql", E_ACCESSDENIED},
      {"refdata going up", qxclass::CheckRefdata, u"..sql", E_ACCESSDENIED},
      {"refdata with a control character", qxclass::CheckRefdata, u"a\nb", E_ACCESSDENIED},
      {"installed metadata", qxclass::CheckMetadata, share + u"/qx_tsql.meta", S_OK},
      {"metadata elsewhere", qxclass::CheckMetadata, u"/tmp/qx_tsql.meta", E_ACCESSDENIED},
      {"metadata climbing out", qxclass::CheckMetadata, share + u"/../qx_tsql.meta", E_ACCESSDENIED},
      {"template in its folder", qxclass::CheckDbBinTemplate, templates + u"/empty.db", S_OK},
      {"template in a subfolder", qxclass::CheckDbBinTemplate, templates + u"/a/empty.db", E_ACCESSDENIED},
      {"template elsewhere", qxclass::CheckDbBinTemplate, u"/etc/passwd", E_ACCESSDENIED},
      {"template climbing out", qxclass::CheckDbBinTemplate, templates + u"/../qx_tsql.meta", E_ACCESSDENIED},
  };
  for (const Case& c : cases) EXPECT_EQ(c.check(c.value), c.want) << c.what;
}

// The logins of the installation: each value given is taken, each missing or empty one has its
// default, and without the settings key all four are the defaults.
TEST(ArchiveSettings, LoginsTakeEachGivenValueAndDefaultTheOthers) {
  auto same = [](const qxclass::ArchiveLogins& l, const char16_t* user, const char16_t* userCredential,
                 const char16_t* admin, const char16_t* adminCredential) {
    return l.user == user && l.userCredential == userCredential && l.admin == admin &&
           l.adminCredential == adminCredential;
  };
  // This must run before the key is written below; afterwards the user would read back as
  // "reader".
  EXPECT_TRUE(same(qxclass::ReadArchiveLogins(), u"ARVUSER", u"archive-db", u"sa", u"server-admin"));
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Archive", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, nullptr),
            0);
  // An ASSERT can stand in this lambda because it returns nothing. A failed write ends the lambda
  // only, and the test goes on to the comparison.
  auto put = [&](const char16_t* name, const std::u16string& v) {
    // The registry takes the size of a string in bytes with its terminator: "reader" is (6 + 1) *
    // 2 = 14 bytes, and the empty string is still 2.
    ASSERT_EQ(RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                             static_cast<DWORD>((v.size() + 1) * sizeof(char16_t))),
              0);
  };
  // These writes cover the three situations: Login and AdminCredential are given, LoginCredential
  // is present but empty, and the admin login is not written at all. The last two must come back
  // as "archive-db" and "sa".
  put(u"Login", u"reader");
  put(u"LoginCredential", u"");
  put(u"AdminCredential", u"admin-secret-file");
  RegCloseKey(k);
  EXPECT_TRUE(same(qxclass::ReadArchiveLogins(), u"reader", u"archive-db", u"sa", u"admin-secret-file"));
}

// ---- in a container, on both backends ----

std::u16string textOf(ITextProperty* tp) {
  qx::WStringHolder t;
  tp->GetTextProperty(t.get());
  return t.text();
}

TEST_P(ArchiveTest, RefusedFileSettingsChangeNothing) {
  auto tp = openObject<ITextProperty>(archive_, IID_ITextProperty);
  ASSERT_TRUE(tp);
  const std::u16string before = textOf(tp.get());
  // Each text carries one refused value. The full text is compared after every attempt, so a
  // setting that was stored before it was refused would show.
  for (const char16_t* text : {u"\"Refdata\"=\"../x.sql\"\r\n", u"\"Refdata\"=\"a/b\"\r\n",
                               u"\"DbBinTemplate\"=\"/etc/passwd\"\r\n"}) {
    EXPECT_EQ(tp->SetTextProperty(text), E_ACCESSDENIED) << qx::toUtf8(text);
    EXPECT_EQ(textOf(tp.get()), before);
  }
  auto ds = openObject<IDataStorage>(archive_, IID_IDataStorage);
  qx::ComPtr<IArchTemplate> t;
  // The template is the second way to change the settings, and it must refuse the same values as
  // the text. It is filled from the archive first, so Refdata is the only thing the test alters in
  // it.
  ASSERT_EQ(ds->GetDataTemplate(IID_IArchTemplate, t.put_void()), S_OK);
  t->SetRefdata(u"../../x.sql");
  EXPECT_EQ(ds->SetDataTemplate(t.get()), E_ACCESSDENIED);
  EXPECT_EQ(textOf(tp.get()), before);
  // Not an archive template.
  EXPECT_EQ(ds->SetDataTemplate(tp.get()), E_NOINTERFACE);
}

TEST_P(ArchiveTest, TextKeysInOrder) {
  auto tp = openObject<ITextProperty>(archive_, IID_ITextProperty);
  ASSERT_TRUE(tp);
  const std::u16string t = textOf(tp.get());
  size_t at = 0;
  // Each search starts where the previous key was found, so a key that stands earlier than its
  // predecessor is not found and the test fails. UserName, which the stream does hold, is not
  // asked for here.
  for (const char16_t* key : {u"\"DatabaseName\"", u"\"RoleName\"", u"\"PageSize\"", u"\"Metadata\"", u"\"Refdata\"",
                              u"\"DbBinTemplate\""}) {
    const size_t found = t.find(key, at);
    ASSERT_NE(found, std::u16string::npos) << qx::toUtf8(key) << " in " << qx::toUtf8(t);
    at = found;
  }
  // Searched without quotes, so a longer key containing the word would be caught too.
  EXPECT_EQ(t.find(u"Password"), std::u16string::npos);
  EXPECT_NE(t.find(u"qx_tsql.meta"), std::u16string::npos);  // the installed metadata by default
}

// The count goes 0, 1, 2, 1, 0. Start answers S_OK only for the step from 0 to 1, and Stop only
// for the step from 1 to 0. S_FALSE from Stop can mean "still running for others" or "was not
// running"; Reserved tells the two apart, with S_OK while the count is above 0.
TEST_P(ArchiveTest, RunCountsShareOneConnection) {
  ensureDatabase();
  auto run = openObject<IRunObject>(archive_, IID_IRunObject);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->Reserved(), S_FALSE);
  EXPECT_EQ(run->Start(), S_OK);
  EXPECT_EQ(run->Start(), S_FALSE);
  EXPECT_EQ(run->Reserved(), S_OK);
  EXPECT_EQ(run->Stop(), S_FALSE);
  EXPECT_EQ(run->Stop(), S_OK);
  EXPECT_EQ(run->Reserved(), S_FALSE);
  EXPECT_EQ(run->Stop(), S_FALSE);  // not running: nothing to stop
  // The connection is the connector's, handed to everyone who asks the archive.
  qx::ComPtr<IDBConnectionSource> source;
  ASSERT_EQ(run->QueryInterface(IID_IDBConnectionSource, source.put_void()), S_OK);
  qx::ComPtr<IARVConnection> a, b;
  // The count is back at 0 here, so a connection can be had without a Start.
  ASSERT_EQ(source->GetConnection(a.put()), S_OK);
  ASSERT_EQ(source->GetConnection(b.put()), S_OK);
  // Both references are held during the comparison, so equal addresses mean one object and not a
  // freed one whose address was used again.
  EXPECT_EQ(a.get(), b.get());
  qx::ComPtr<IDBConnect> connect;
  EXPECT_EQ(run->QueryInterface(IID_IDBConnect, connect.put_void()), S_OK);
}

TEST_P(ArchiveTest, TheContainerKeepsOneConnectionForItsDatabaseObjects) {
  ensureDatabase();
  qx::ComPtr<IObjectContainerGlobals> globals;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), S_OK);
  // The source is released on return and only the connection is handed out, so the test itself
  // does not keep the archive open between calls.
  auto connectionNow = [&] {
    qx::ComPtr<IDBConnectionSource> source;
    qx::ComPtr<IARVConnection> connection;
    EXPECT_EQ(globals->OpenGlobalObject(CLSID_Archive, IID_IDBConnectionSource, source.put_void()), S_OK);
    if (source) {
      EXPECT_EQ(source->GetConnection(connection.put()), S_OK);
    }
    return connection;
  };
  // Nobody holds the archive between these steps: each new node writes its row through a
  // connection of its own unless the container keeps the archive open.
  const qx::ComPtr<IARVConnection> first = connectionNow();
  ASSERT_TRUE(first);
  const OBJID plant = add(root(), u"Works", CLSID_PlantNode);
  for (const char16_t* name : {u"Fan", u"Pump", u"Mill"}) add(plant, name, CLSID_MachineNode);
  // The first connection is still held, so a newly made one could not have its address; equality
  // proves that the container went on using the same one.
  EXPECT_EQ(connectionNow().get(), first.get());
}

TEST_P(ArchiveTest, AFailedStartTakesItsCountBack) {
  // Without its database the archive cannot connect.
  if (databaseExists()) {
    // An ASSERT inside the helper leaves only the helper; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(dropDatabase());
  }
  ASSERT_FALSE(databaseExists());
  auto run = openObject<IRunObject>(archive_, IID_IRunObject);
  ASSERT_TRUE(run);
  EXPECT_TRUE(FAILED(run->Start()));
  // Had the failed Start left its count at 1, this would answer S_OK and the next Start would
  // return S_FALSE, which is a success code and would fail the check below.
  EXPECT_EQ(run->Reserved(), S_FALSE);
  EXPECT_TRUE(FAILED(run->Start()));  // tried again, not counted as running
  EXPECT_EQ(run->Stop(), S_FALSE);
}

TEST_P(ArchiveTest, RemovingTheArchiveDropsItsDatabaseAndItsRegistration) {
  ensureDatabase();
  {
    auto run = openObject<IRunObject>(archive_, IID_IRunObject);
    ASSERT_EQ(run->Start(), S_OK);  // a connection of this process is closed by the drop
  }
  qx::ComPtr<IObjectContainerGlobals> globals;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), S_OK);
  qx::ComPtr<IRunObject> global;
  // The lookup has to succeed before the removal; otherwise its failure at the end would prove
  // nothing about the registration.
  EXPECT_EQ(globals->OpenGlobalObject(CLSID_Archive, IID_IRunObject, global.put_void()), S_OK);
  // Gives up the reference before the object is deleted, and empties the pointer for the second
  // lookup.
  global.reset();
  EXPECT_EQ(c_->DeleteObject(&archive_), S_OK);
  EXPECT_FALSE(databaseExists());
  EXPECT_TRUE(FAILED(globals->OpenGlobalObject(CLSID_Archive, IID_IRunObject, global.put_void())));
}

TEST_P(ArchiveTest, ScriptErrorsAreTakenWithOrWithoutAnErrorObject) {
  auto handler = openObject<IARVSQLScriptorHandler>(archive_, IID_IARVSQLScriptorHandler);
  ASSERT_TRUE(handler);
  qx::ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
  // SetDescription takes a pointer to non-const characters, so the text is an array and not a
  // literal.
  char16_t description[] = u"no such table: TFOO";
  create->SetDescription(description);
  qx::ComPtr<IErrorInfo> info;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, info.put_void()), S_OK);
  EXPECT_EQ(handler->OnScriptError(u"x.sql", 3, u"SELECT 1", info.get()), S_OK);
  // The error object is optional for the handler: a null one is answered with S_OK like a real
  // one.
  EXPECT_EQ(handler->OnScriptError(u"x.sql", 3, u"SELECT 1", nullptr), S_OK);
}

TEST_P(ArchiveTest, LayerObjectsWorkOnTheArchiveDatabase) {
  ensureDatabase();
  auto f = openObject<IARV_ADODB_Factory>(archive_, IID_IARV_ADODB_Factory);
  ASSERT_TRUE(f);
  // The interface asked for is one every COM object has, so the null result pointer is the only
  // thing wrong in these three calls.
  EXPECT_EQ(f->CreateConnection(IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(f->CreateCommand(IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(f->CreateRecordset(IID_IUnknown, nullptr), E_INVALIDARG);
  // Each connection is open on the archive's database and is a backend connection of its own.
  qx::ComPtr<Connection15> a, b;
  ASSERT_EQ(f->CreateConnection(IID_Connection15, a.put_void()), S_OK);
  ASSERT_EQ(f->CreateConnection(IID_Connection15, b.put_void()), S_OK);
  LONG state = 0;
  EXPECT_EQ(a->get_State(&state), S_OK);
  EXPECT_EQ(state, adStateOpen);
  // Runs one statement through a new command bound to the given connection and returns the result
  // of Execute. Its checks are EXPECTs because an ASSERT cannot be used in a lambda that returns a
  // value.
  auto run = [&](Connection15* c, const char16_t* sql) {
    qx::ComPtr<_Command> cmd;
    EXPECT_EQ(f->CreateCommand(IID__Command, cmd.put_void()), S_OK);
    EXPECT_EQ(cmd->putref_ActiveConnection(c), S_OK);
    qx::Bstr text(sql);
    EXPECT_EQ(cmd->put_CommandText(text.get()), S_OK);
    qx::ComPtr<_Recordset> rs;
    return cmd->Execute(nullptr, nullptr, adCmdText, rs.put());
  };
  // A temporary table is visible only to the connection that made it, on SQLite and PostgreSQL
  // alike. The SELECT succeeds on a, so its failure on b comes from b being a separate backend
  // connection and not from the statement.
  EXPECT_EQ(run(a.get(), u"CREATE TEMPORARY TABLE t_mine (x INTEGER)"), S_OK);
  EXPECT_EQ(run(a.get(), u"SELECT x FROM t_mine"), S_OK);
  EXPECT_TRUE(FAILED(run(b.get(), u"SELECT x FROM t_mine")));
  qx::ComPtr<_Recordset> rs;
  ASSERT_EQ(f->CreateRecordset(IID__Recordset, rs.put_void()), S_OK);
  // The variable still holds adStateOpen from the connection, so the closed state must come from
  // this call.
  EXPECT_EQ(rs->get_State(&state), S_OK);
  EXPECT_EQ(state, adStateClosed);
}

// Runs every TEST_P of the suite once per backend; the plain TEST cases above need no container
// and run once.
QXCLASS_BACKENDS(ArchiveTest);

}  // namespace
}  // namespace qxclass_test
