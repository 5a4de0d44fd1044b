// The fixture of the database tests: every case runs on SQLite and on PostgreSQL. The PostgreSQL
// cases need the test server of scripts/pg (QX_PG_HOST, QX_PG_PORT); without it they are skipped,
// or fail when the run requires the server (QX_REQUIRE_PG=1 or CI=true).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arvdb/arvdb.h"
#include "qx/comptr.h"

namespace arvtest {

enum class Backend { Sqlite, Postgres };

std::string backendName(const ::testing::TestParamInfo<Backend>& info);

// Points the installation's Database settings at the backend; false when PostgreSQL is wanted
// but not there (the caller skips or fails).
bool configureBackend(Backend b, std::string& why);

class DbTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override;
  void TearDown() override;

  bool pg() const { return GetParam() == Backend::Postgres; }
  // A fresh database name of this test (dropped at the end); with a schema script named, the
  // database holds what that installed script makes of an empty one (a copy of a template,
  // qx/dbtemplate.h).
  std::u16string newDatabase(const std::string& tag = "", const std::string& schema = "");
  qx::ComPtr<IARVConnection> connect(const std::u16string& name);
  qx::ComPtr<IARVConnection> master();
  qx::ComPtr<IARVDataSet> query(IARVConnection* c, const std::u16string& sql, bool write = true);
  // Runs statements that must succeed.
  void exec(IARVConnection* c, const std::u16string& sql);
  // The number of rows of a table (or of "table WHERE …") on the test's own connection, -1 on a failure.
  long rows(const std::u16string& table);
  // The description of the thread's error object ("" without one).
  static std::string lastError();

  // Set by a fixture's constructor: the installed schema script (e.g. "qx_tsql.meta") whose result
  // the test's own database starts from. Empty: an empty database.
  std::string schema_;
  qx::ComPtr<IARVDatabase> db_;
  std::u16string name_;  // the test's own database, created in SetUp
  qx::ComPtr<IARVConnection> conn_;

 private:
  std::vector<std::u16string> created_;
};

// The description of the thread's error object ("" without one); the object stays in place.
std::string lastErrorText();
std::u16string u16(const std::string& s);
std::string u8(const std::u16string& s);

}  // namespace arvtest

#define ARV_INSTANTIATE(Suite) \
  INSTANTIATE_TEST_SUITE_P(Backends, Suite, \
                           ::testing::Values(arvtest::Backend::Sqlite, arvtest::Backend::Postgres), \
                           arvtest::backendName)
