#include "archive_support.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/dbtemplate.h"
#include "qx/registry.h"
#include "qx/text.h"
#include "qxbasecf/parts.h"
#include "qxcont/guids.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/qxdbobj.h"

namespace qxclass_test {

namespace {

void setString(HKEY k, const char16_t* name, const std::string& value) {
  const std::u16string v = qx::toUtf16(value);
  RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                 static_cast<DWORD>((v.size() + 1) * sizeof(char16_t)));
}

bool required() {
  const char* r = std::getenv("QX_REQUIRE_PG");
  const char* ci = std::getenv("CI");
  return (r && std::string(r) == "1") || (ci && std::string(ci) == "true");
}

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

std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

void ArchiveTest::SetUp() {
  const char* host = std::getenv("QX_PG_HOST");
  const char* port = std::getenv("QX_PG_PORT");
  if (GetParam() == Backend::Postgres && (!host || !*host || !port || !*port)) {
    if (required()) FAIL() << "no PostgreSQL test server";
    GTEST_SKIP() << "no PostgreSQL test server (start one with scripts/pg start)";
  }
  name_ = u"arch" + qx::toUtf16(std::to_string(getpid()));
  // The libraries are registered into the still empty home first, where the registration is a
  // copy of an earlier one; the Database settings come after.
  ContainerTest::SetUp();
  if (HasFatalFailure()) return;
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Database", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, nullptr),
            0);
  if (GetParam() == Backend::Sqlite) {
    setString(k, u"Backend", "sqlite");
  } else {
    setString(k, u"Backend", "postgresql");
    setString(k, u"Host", host);
    setString(k, u"Port", port);
  }
  RegCloseKey(k);
  // The archive makes its database from the installed schema script: it gets a copy of a
  // migrated one, and the script then finds nothing to do.
  if (fromTemplate_) {
    databases_ = qx::test::serveMigratedDatabases("qx_tsql.meta");
    ASSERT_NE(databases_, 0u);
  }
  archive_ = add(root(), u"Archive", CLSID_Archive);
}

void ArchiveTest::TearDown() {
  close();
  if (auto a = admin()) a->DropDatabase(name_.c_str());
  if (databases_) CoRevokeClassObject(databases_);
}

bool ArchiveTest::databaseExists() {
  auto a = admin();
  BOOL exists = FALSE;
  return a && SUCCEEDED(a->DatabaseExists(name_.c_str(), &exists)) && exists;
}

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

void ArchiveRowsTest::SetUp() {
  ArchiveTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  auto a = openObject<IUnknownContainerObject>(archive_, IID_IUnknownContainerObject);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->UpdateProp(), S_OK);
}

LONG ArchiveRowsTest::rowId(const OBJID& id) {
  auto t = retTemplate<IStructTemplate>(id, IID_IStructTemplate);
  return t ? t->GetId() : -2;
}

std::string ArchiveRowsTest::note(const OBJID& id) {
  qx::ObjInfoHolder info;
  EXPECT_EQ(c_->GetObjectsInfo(&id, 1, F_OBJINFO_NOTE | F_OBJINFO_FLAGS, info.get()), S_OK);
  if (!info->aFlags || !(info->aFlags[0] & F_OBJ_HAS_NOTE)) return {};
  return info->pszNotes ? qx::toUtf8(std::u16string(info->pszNotes)) : std::string();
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

qx::ComPtr<IObjectSet> storedRecord(RecordData data, const std::vector<float>& values, const RecordInfo& info) {
  qx::ComPtr<IObjectSet> set;
  EXPECT_EQ(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_ALL, IID_IObjectSet, set.put_void()), S_OK);
  if (!set) return set;
  if (data == RecordData::Param) {
    EXPECT_EQ(set->AddSchema(&CLSID_FloatScalar, &IID_IFloatScalar, &IID_IDbParamData), S_OK);
  } else {
    const GUID& member = data == RecordData::Wave ? IID_IDbWaveData : IID_IDbSpectrumData;
    EXPECT_EQ(set->AddSchema(&CLSID_FloatArray, &IID_IFloatArray, &member), S_OK);
    EXPECT_EQ(set->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IDbDataValidity), S_OK);
    if (data == RecordData::Wave) {
      EXPECT_EQ(set->AddSchema(&CLSID_IntArray, &IID_IIntArray, nullptr), S_OK);
      EXPECT_EQ(set->AddSchema(&CLSID_SyncArray, &IID_ISyncArray, nullptr), S_OK);
    }
  }
  EXPECT_EQ(set->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment), S_OK);
  if (data == RecordData::Param) {
    qx::ComPtr<IFloatScalar> v;
    EXPECT_EQ(set->GetMember(&IID_IDbParamData, IID_IFloatScalar, v.put_void()), S_OK);
    if (v && !values.empty()) v->SetValue(values[0]);
  } else {
    const GUID& member = data == RecordData::Wave ? IID_IDbWaveData : IID_IDbSpectrumData;
    qx::ComPtr<IFloatArray> a;
    EXPECT_EQ(set->GetMember(&member, IID_IFloatArray, a.put_void()), S_OK);
    if (a && !values.empty()) {
      EXPECT_EQ(a->Alloc(static_cast<ULONG>(values.size())), S_OK);
      std::memcpy(a->Ary(), values.data(), values.size() * sizeof(float));
    }
  }
  qx::ComPtr<IDataAttr> attrPart;
  qx::ComPtr<IInspData> inspPart;
  qx::ComPtr<IArchId> arch;
  EXPECT_EQ(set->QueryInterface(IID_IDataAttr, attrPart.put_void()), S_OK);
  EXPECT_EQ(set->QueryInterface(IID_IInspData, inspPart.put_void()), S_OK);
  EXPECT_EQ(set->QueryInterface(IID_IArchId, arch.put_void()), S_OK);
  DATAATTR_tag attr = qx::defaultDataAttr();
  attr.time = FILETIME{info.timeLow, 0x01DC7A6B};
  attr.value0 = info.kind;
  attr.value3 = info.eventId;
  if (attrPart) attrPart->SetAttr(&attr);
  INSPDATA_tag insp{info.inspectionTime ? *info.inspectionTime : attr.time, info.inspection, 0};
  if (inspPart) inspPart->SetInspData(&insp);
  if (arch) arch->SetArchId(info.trend ? info.trend : u"");
  return set;
}

float paramValueOf(IUnknown* record) {
  qx::ComPtr<IObjectSet> set;
  qx::ComPtr<IFloatScalar> v;
  if (!record || FAILED(record->QueryInterface(IID_IObjectSet, set.put_void())) ||
      FAILED(set->GetMember(&IID_IDbParamData, IID_IFloatScalar, v.put_void())) || !v)
    return -1;
  return v->GetValue();
}

std::vector<float> floatsOf(IUnknown* record, const GUID& member) {
  qx::ComPtr<IObjectSet> set;
  if (!record || FAILED(record->QueryInterface(IID_IObjectSet, set.put_void()))) return {};
  qx::ComPtr<IFloatArray> a;
  if (FAILED(set->GetMember(&member, IID_IFloatArray, a.put_void())) || !a || !a->Ary()) return {};
  return std::vector<float>(a->Ary(), a->Ary() + a->GetCount());
}

DATAATTR_tag attrOf(IUnknown* record) {
  DATAATTR_tag a = qx::defaultDataAttr();
  qx::ComPtr<IDataAttr> part;
  if (record && SUCCEEDED(record->QueryInterface(IID_IDataAttr, part.put_void()))) part->GetAttr(&a);
  return a;
}

HRESULT RecordingSink::QueryInterface(REFIID riid, void** ppv) {
  if (riid != IID_IUnknown && riid != IID_IEventHandler) return *ppv = nullptr, E_NOINTERFACE;
  AddRef();
  *ppv = static_cast<IEventHandler*>(this);
  return S_OK;
}

HRESULT RecordingSink::EvDataChanged(IUnknown*, DWORD dwType, IUnknown* pData) {
  codes.push_back(dwType);
  data.push_back(qx::ComPtr<IUnknown>(pData));
  return S_OK;
}

}  // namespace qxclass_test
