/*
 * Gives each database test a fresh database on the backend named by its parameter and drops it
 * afterwards. SetUp points the settings at that backend, then makes the database object, a
 * database and a connection to it, in that order, since each step needs the one before.
 * newDatabase records the names it creates in created_, and TearDown drops them through a
 * connection of its own to master. The helpers exec and rows both go through query and quote the
 * thread's error text on failure.
 */
#include "dbfixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "objects.h"
#include "qx/dbtemplate.h"
#include "qx/errorinfo.h"
#include "qx/oleauto.h"
#include "qx/registry.h"
#include "qx/testdb.h"
#include "qx/testing.h"
#include "qx/text.h"

namespace arvtest {

std::u16string u16(const std::string& s) { return qx::toUtf16(s); }
std::string u8(const std::u16string& s) { return qx::toUtf8(s); }

std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL";
}

bool configureBackend(Backend b, std::string& why) { return qx::test::useDatabaseBackend(b == Backend::Postgres, &why); }

void DbTest::SetUp() {
  std::string why;
  if (!configureBackend(GetParam(), why)) {
    // FAIL and GTEST_SKIP both return from SetUp, so db_ stays null and no database is made.
    if (qx::test::postgresRequired()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  ASSERT_EQ(qx::arvdb::createDatabase(nullptr, IID_IARVDatabase, db_.put_void()), S_OK);
  name_ = newDatabase("", schema_);
  ASSERT_FALSE(name_.empty());
  conn_ = connect(name_);
  ASSERT_TRUE(conn_);
}

void DbTest::TearDown() {
  conn_ = nullptr;
  // Null when SetUp skipped or failed early: gtest runs TearDown even then.
  if (!db_) return;
  auto m = master();
  if (!m) return;
  auto admin = m.query<IARVServerAdmin>();
  // Dropped without asking first (each question is a server connection of its own); one the test
  // dropped itself just fails here.
  if (admin)
    for (const auto& n : created_) admin->DropDatabase(n.c_str());
}

std::u16string DbTest::newDatabase(const std::string& tag, const std::string& schema) {
  static std::atomic<int> counter{0};
  // The process id keeps parallel runs apart, the counter the names within one run: in process
  // 4711 the third database, with tag "_x", becomes qxt_4711_3_x.
  std::string n = "qxt_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + tag;
  std::u16string name = qx::toUtf16(n);
  std::string why;
  HRESULT hr = schema.empty() ? db_->CreateDatabase(name.c_str(), u"USER \"sa\"\nPASSWORD \"x\"\nPAGESIZE 8192")
                              : qx::test::createMigratedDatabase(db_.get(), name, schema, &why);
  EXPECT_EQ(hr, S_OK) << (schema.empty() ? lastError() : why);
  if (FAILED(hr)) return {};
  created_.push_back(name);
  return name;
}

qx::ComPtr<IARVConnection> DbTest::connect(const std::u16string& name) {
  qx::ComPtr<IARVConnection> c;
  HRESULT hr = db_->Connect(name.c_str(), u"ARVUSER", u"role", u"secret", 1, c.put());
  EXPECT_EQ(hr, S_OK) << lastError();
  return c;
}

qx::ComPtr<IARVConnection> DbTest::master() {
  qx::ComPtr<IARVConnection> c;
  EXPECT_EQ(db_->Connect(u"master", u"", u"", u"", 0, c.put()), S_OK) << lastError();
  return c;
}

qx::ComPtr<IARVDataSet> DbTest::query(IARVConnection* c, const std::u16string& sql, bool write) {
  // The local reference ends with this function, so callers hold only the dataset.
  qx::ComPtr<IARVTransaction> t;
  EXPECT_EQ(write ? c->StartTransaction(t.put()) : c->GetSharedReadOnlyTransaction(t.put()), S_OK);
  qx::ComPtr<IARVDataSet> ds;
  EXPECT_EQ(t->NewQuery(sql.c_str(), ds.put()), S_OK);
  return ds;
}

void DbTest::exec(IARVConnection* c, const std::u16string& sql) {
  auto ds = query(c, sql);
  ASSERT_TRUE(ds);
  ASSERT_EQ(ds->Execute(), S_OK) << u8(sql) << ": " << lastError();
}

long DbTest::rows(const std::u16string& table) {
  auto ds = query(conn_.get(), u"SELECT count(*) AS n FROM " + table, false);
  EXPECT_EQ(ds->Open(), S_OK) << lastError();
  LONG n = -1;
  ds->GetAsLONG(u"n", &n);
  return n;
}

std::string DbTest::lastError() { return lastErrorText(); }

std::string lastErrorText() {
  qx::ComPtr<IErrorInfo> ei;
  if (GetErrorInfo(0, ei.put()) != S_OK || !ei) return "";
  BSTR d = nullptr;
  ei->GetDescription(&d);
  std::string s = d ? qx::toUtf8(std::u16string_view(d)) : "";
  SysFreeString(d);
  // GetErrorInfo took the object off the thread; putting it back lets a later reader find the same
  // text.
  SetErrorInfo(0, ei.get());
  return s;
}

}  // namespace arvtest
