// Helpers of the archive tests: the backend of the database layer (SQLite, or the PostgreSQL test
// server of scripts/pg), the layer's server operations, and the container's event log.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "arvdb/arvdb.h"
#include "qxclass_testing.h"

namespace qxclass_test {

enum class Backend { Sqlite, Postgres };
std::string backendName(const ::testing::TestParamInfo<Backend>& info);

// A container test whose database layer runs on the parameter's backend; the container's name is
// unique to the test process, so tests on one server do not meet.
class ArchiveTest : public ContainerTest, public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override;
  void TearDown() override;

  bool databaseExists();
  // Creates the container's database directly through the layer when it is not there.
  void ensureDatabase();
  // Drops the container's database directly through the layer.
  void dropDatabase();

  OBJID archive_ = INVALID_OBJID;
  // Whether the archive's new database is a copy of the migrated template (a fixture that checks
  // the archive's own way of making it sets false in its constructor).
  bool fromTemplate_ = true;
  DWORD databases_ = 0;  // the class object of serveMigratedDatabases
};

// An archive test that reads and writes the rows of the archive's database: the archive makes its
// database from the installed metadata script in SetUp.
class ArchiveRowsTest : public ArchiveTest {
 protected:
  void SetUp() override;

  // UpdateProp of the object id.
  HRESULT update(const OBJID& id);
  DWORD tagOf(const OBJID& id);
  // The columns of the first row of sql, each as its number, its text or "NULL", joined by "|";
  // "<none>" when there is no row.
  std::string rowOf(const std::u16string& sql, std::initializer_list<const char16_t*> columns);
  std::string column(const std::u16string& sql, const char16_t* name) { return rowOf(sql, {name}); }
  // Runs sql in a transaction of its own.
  void execute(const std::u16string& sql);
  // The data template of the object's storage for riid.
  template <class T>
  qx::ComPtr<T> retTemplate(const OBJID& id, REFIID riid) {
    qx::ComPtr<T> t;
    auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
    if (ds) {
      EXPECT_EQ(ds->GetDataTemplate(riid, t.put_void()), S_OK);
    }
    return t;
  }
  // The row identity the object's template carries; -2 without a template.
  LONG rowId(const OBJID& id);
  // The note the object shows; empty when it shows none.
  std::string note(const OBJID& id);

 private:
  qx::ComPtr<IARVConnection> connection();
};

}  // namespace qxclass_test

#define QXCLASS_BACKENDS(Suite)                                                                             \
  INSTANTIATE_TEST_SUITE_P(Backends, Suite,                                                                \
                           ::testing::Values(qxclass_test::Backend::Sqlite, qxclass_test::Backend::Postgres), \
                           qxclass_test::backendName)
