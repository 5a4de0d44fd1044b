// Helpers of the archive tests: the backend of the database layer (SQLite, or the PostgreSQL test
// server of scripts/pg), the layer's server operations, and the container's event log.
#pragma once

#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

#include "arvdb/arvdb.h"
#include "qxclass_testing.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdbobj/qxdbobj.h"
#include "records_support.h"

namespace qxclass_test {

enum class Backend { Sqlite, Postgres };
std::string backendName(const ::testing::TestParamInfo<Backend>& info);

// A container test whose database layer runs on the parameter's backend; the container's name is
// unique to the test process, so tests on one server do not meet.
class ArchiveTest : public ContainerTest, public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Skips the test (or fails it, where the server is required) without the server its backend
  // needs; false then.
  bool backendAvailable();
  // The installation's Database settings for the test's backend.
  void writeDatabaseSettings();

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
//
// A fixture that lists the objects of populate() in kept_ has the container, its archive and what
// populate() adds made once per suite and backend (in the suite's first test of that backend) and
// kept: the files of the home and, on PostgreSQL, a copy of the database. Every test then opens a
// copy of them (the first one too), so a test starts from the container as it was stored, not
// from objects still in memory.
class ArchiveRowsTest : public ArchiveTest {
 protected:
  void SetUp() override;
  // Drops the kept databases of the suite on the server and the kept files.
  static void TearDownTestSuite();

  // Adds the objects and rows every test of the fixture starts with (kept with the container);
  // the object ids it sets are listed in kept_.
  virtual void populate() {}
  // What the stored container does not keep (its mode, for one), done in each test after it is
  // opened; populate() does it for itself.
  virtual void prepare() {}
  // The object ids that populate() sets, restored in each test; empty: nothing is kept, every
  // test makes its container.
  std::vector<OBJID*> kept_;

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
  // A database object of the archive, connected to it.
  template <class I>
  qx::ComPtr<I> archiveObject(REFCLSID clsid, REFIID riid) {
    qx::ComPtr<I> o;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, riid, o.put_void()), S_OK);
    qx::ComPtr<IDBConnectableObject> connect;
    if (o) {
      EXPECT_EQ(o->QueryInterface(IID_IDBConnectableObject, connect.put_void()), S_OK);
    }
    if (connect) {
      EXPECT_EQ(connect->SetSource(openObject<IUnknown>(archive_, IID_IUnknown).get()), S_OK);
    }
    return o;
  }
  // A new machine event of the machine at the time (2026-01-01 unless given), for inspection
  // values to link to: its identity, -1 when it was not written.
  LONG machineEvent(const OBJID& machine, LONGLONG time = 0x01DC7A6B00000000LL);
  // Closes the test's container and opens a second copy of the kept one in its place (its folder
  // and, on PostgreSQL, its database copied anew): a twin of the container as populate() left
  // it, with nothing of what the test stored. Only for a fixture that keeps (kept_ not empty).
  void openTwin();
  // The test's connection to the archive's database.
  qx::ComPtr<IARVConnection> connection();

 private:
  // Makes the container, the archive (its database made) and what populate() adds.
  void makeFresh();
  // Makes them and keeps them under key.
  void makeAndKeep(const std::string& key);
  // Opens a copy of what was kept under key.
  void openKept(const std::string& key);
};

// ---- records put into the storages, and what comes back ----

// The data of a record: a parameter value, spectrum lines or waveform samples (with the two
// arrays of a waveform).
enum class RecordData { Param, Spectrum, Wave };

// What a record carries beside its data.
struct RecordInfo {
  DWORD kind = 0;                   // the kind word (the attributes' first value)
  const char16_t* trend = nullptr;  // the archive identity; none: empty
  LONG inspection = -1;             // the inspection identity
  DWORD timeLow = 0;                // the time: 2026-01-01 and this many ticks, which every backend takes
  LONG eventId = -1;                // the event identity (the attributes' fourth value)
  const FILETIME* inspectionTime = nullptr;  // the inspection's time; none: the record's own
};

// A record of the storages (recordOf, setRecordAttributes): its data (values[0] for a parameter),
// validity (not for a parameter) and comment code, its attributes, inspection data and archive
// identity. paramValueOf (records_support.h) reads a parameter's value back.
qx::ComPtr<IObjectSet> storedRecord(RecordData data, const std::vector<float>& values, const RecordInfo& info);
// The float array member of a record (IID_IDbWaveData, IID_IDbSpectrumData); empty without.
std::vector<float> floatsOf(IUnknown* record, const GUID& member);
// The attributes of a record; defaultDataAttr() without.
DATAATTR_tag attrOf(IUnknown* record);
// What a storage's archive trend reads back: the value of each parameter record, the samples of
// each spectrum or waveform record.
std::vector<std::vector<float>> archived(IUnknown* storage);

// An event handler that keeps what it was sent (a plain object, so that a test can count its
// references).
class RecordingSink final : public IEventHandler {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT EvDataChanged(IUnknown*, DWORD dwType, IUnknown* pData) override;
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }

  std::atomic<ULONG> refs{1};
  std::vector<DWORD> codes;
  std::vector<qx::ComPtr<IUnknown>> data;
};

}  // namespace qxclass_test

#define QXCLASS_BACKENDS(Suite)                                                                             \
  INSTANTIATE_TEST_SUITE_P(Backends, Suite,                                                                \
                           ::testing::Values(qxclass_test::Backend::Sqlite, qxclass_test::Backend::Postgres), \
                           qxclass_test::backendName)
