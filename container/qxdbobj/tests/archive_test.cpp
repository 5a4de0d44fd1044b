// The archive road end to end on both backends: a data-holding container object of the container
// library, its trend storage configured for parameter values, writes under "ARCH" that insert the
// point event and the value through these classes, and reads under "ARCH" that come back as this
// library's trend iterator over the same database.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "dbobj_testing.h"
#include "qx/com.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxbasecf/classdll.h"
#include "qxbasecf/evtobj.h"
#include "qxbasecf/trendstorage.h"
#include "qxbasecf/objref.h"
#include "qxcontsup/qxcontsup.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/qxdbobj.h"
#include "table/classtable.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

// The container library's own classes (the data-event handler and the trend storages).
extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

namespace {

DEFINE_GUID(kArchDataClass, 0x5A1D0401, 0x2B3C, 0x4D5E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x20);

constexpr LONGLONG kArchT1 = 130000000000000000LL, kArchT2 = kArchT1 + 10;

// A data-holding container object whose data interfaces are a trend storage with an archive.
class TArchDataObject : public TDataContainerObject {
 public:
  const CLSID* GetDataStorageClsid() override { return &CLSID_TrendStorage; }
};

// Serves a class of this library's class table to CoCreateInstance.
class TableFactory final : public IClassFactory {
 public:
  explicit TableFactory(const CLSID& clsid) : clsid_(clsid) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    auto o = dbobjtest::create(clsid_, outer);
    return o ? o->QueryInterface(riid, ppv) : E_FAIL;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  CLSID clsid_;
};

void registerFactory(const CLSID& clsid, IUnknown* factory, std::vector<DWORD>* cookies) {
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  cookies->push_back(cookie);
}

qx::ComPtr<IObjectSet> archSet() {
  qx::ComPtr<IObjectSet> s;
  EXPECT_EQ(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectSet, s.put_void()), S_OK);
  return s;
}

template <class I>
qx::ComPtr<I> archMember(IObjectSet* s, const CLSID& cls, const IID& itf, const GUID& key) {
  EXPECT_EQ(s->AddSchema(&cls, &itf, &key), S_OK);
  qx::ComPtr<I> m;
  EXPECT_EQ(s->GetMember(&key, itf, m.put_void()), S_OK);
  return m;
}

// A parameter value as a data object: the value, its comment, and its time in the data attributes
// (where the storage also keeps the point event and the value identity it wrote).
qx::ComPtr<IObjectSet> archValue(float v, const char16_t* comment, LONGLONG time) {
  auto s = archSet();
  archMember<IFloatScalar>(s.get(), CLSID_FloatScalar, IID_IFloatScalar, IID_IDbParamData)->SetValue(v);
  archMember<IIntEnum>(s.get(), CLSID_IntEnum, IID_IIntEnum, IID_IDbComment)
      ->SetDescription(const_cast<LPWSTR>(comment));
  DATAATTR_tag attr = qx::defaultDataAttr();
  attr.time = {DWORD(uint64_t(time)), DWORD(uint64_t(time) >> 32)};
  EXPECT_EQ(s.query<IDataAttr>()->SetAttr(&attr), S_OK);
  return s;
}

DATAATTR_tag attrOf(IObjectSet* s) {
  DATAATTR_tag attr = qx::defaultDataAttr();
  qx::ComPtr<IDataAttr> a;
  EXPECT_EQ(s->QueryInterface(IID_IDataAttr, a.put_void()), S_OK);
  if (a) a->GetAttr(&attr);
  return attr;
}

// A filter: join mode 2, ascending order, and the identities of a read by identity.
qx::ComPtr<IUnknown> archFilter(std::vector<LONG> ids = {}) {
  auto s = archSet();
  archMember<IIntScalar>(s.get(), CLSID_IntScalar, IID_IIntScalar, IID_IIntScalar)->SetValue(2);
  archMember<IIntScalar>(s.get(), CLSID_IntScalar, IID_IIntScalar, IID_IOrderTrendFilter)->SetValue(1);
  auto a = archMember<IIntArray>(s.get(), CLSID_IntArray, IID_IIntArray, IID_IIdentTrendFilter);
  for (LONG id : ids) a->Add(ULONG(id));
  return s.query<IUnknown>();
}

struct ArchRow {
  LONG event = 0, data = 0;
  uint64_t time = 0;
  float value = 0;
  std::string comment;
  bool operator==(const ArchRow&) const = default;
};

std::ostream& operator<<(std::ostream& o, const ArchRow& r) {
  return o << "{" << r.event << ", " << r.data << ", " << r.time << ", " << r.value << ", \"" << r.comment << "\"}";
}

// Every row of the iterator in one call; mode 2 rows have no time and no comment.
std::vector<ArchRow> archRows(ITrendDataIterator* it, bool byIdentity) {
  std::vector<ArchRow> rows;
  qx::ComPtr<IObjectArray> a;
  EXPECT_EQ(it->Next(-1, IID_IObjectArray, a.put_void()), S_OK);
  for (DWORD r = 0; a && r < a->GetCount(); ++r) {
    ArchRow row;
    qx::ComPtr<IIntScalar> event, data;
    qx::ComPtr<IFloatScalar> value;
    EXPECT_EQ(a->GetMember(r, &IID_IDbEventId, IID_IIntScalar, event.put_void()), S_OK);
    EXPECT_EQ(a->GetMember(r, &IID_IDbDataId, IID_IIntScalar, data.put_void()), S_OK);
    EXPECT_EQ(a->GetMember(r, &IID_IDbParamData, IID_IFloatScalar, value.put_void()), S_OK);
    if (!event || !data || !value) break;
    row.event = LONG(event->GetValue());
    row.data = LONG(data->GetValue());
    row.value = value->GetValue();
    if (!byIdentity) {
      qx::ComPtr<ITimeScalar> time;
      qx::ComPtr<IIntEnum> comment;
      EXPECT_EQ(a->GetMember(r, &IID_IDbTime, IID_ITimeScalar, time.put_void()), S_OK);
      EXPECT_EQ(a->GetMember(r, &IID_IDbComment, IID_IIntEnum, comment.put_void()), S_OK);
      if (time) row.time = time->GetValue();
      if (comment) row.comment = qx::toUtf8(std::u16string(comment->GetDescription()));
    }
    rows.push_back(row);
  }
  return rows;
}

class DbObjArchive : public dbobjtest::ContainerDbTest {
 protected:
  void SetUp() override {
    ContainerDbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The value, event and link classes of this library; the container library's data-event
    // handler and trend storage; the multi-event source of the container support library.
    for (auto [clsid, f] : {std::pair{&CLSID_DBParamValue, &paramFactory_},
                            std::pair{&CLSID_DBPointEvent, &pointEventFactory_},
                            std::pair{&CLSID_DBEventLink, &linkFactory_}, std::pair{&CLSID_DBPhaseValue, &phaseFactory_}})
      ASSERT_NO_FATAL_FAILURE(registerFactory(*clsid, f, &cookies_));
    for (const CLSID* c : {&CLSID_DataEventHandler, &CLSID_TrendStorage}) {
      qx::ComPtr<IUnknown> f;
      ASSERT_EQ(DllGetClassObject(*c, IID_IUnknown, f.put_void()), S_OK);
      ASSERT_NO_FATAL_FAILURE(registerFactory(*c, f.get(), &cookies_));
    }
    void* support = dlopen(qx::test::componentPath("qxcontsup").c_str(), RTLD_NOW);
    ASSERT_TRUE(support) << dlerror();
    using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObjectFn>(dlsym(support, "DllGetClassObject"));
    ASSERT_TRUE(get);
    qx::ComPtr<IUnknown> sourceFactory;
    ASSERT_EQ(get(CLSID_MultiEventSource, IID_IUnknown, sourceFactory.put_void()), S_OK);
    ASSERT_NO_FATAL_FAILURE(registerFactory(CLSID_MultiEventSource, sourceFactory.get(), &cookies_));

    entries_[0] = {&kArchDataClass, nullptr, nullptr, nullptr, nullptr, CreateContainerObject<TArchDataObject>,
                   0, nullptr, nullptr};
    dll_ = IBaseClassDll_Create(nullptr, entries_, 0);
    ASSERT_NE(dll_, nullptr);
    container_ = qx::fakes::FakeContainer::create();
    qx::ComPtr<IClassObjectFactory> f;
    ASSERT_EQ(dll_->GetClassObject(kArchDataClass, IID_IClassObjectFactory, f.put_void()), S_OK);
    container_->setOpener(kArchDataClass, [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) {
      return f->CreateObject(riid, &d, ppv);
    });
    // The archive database of the container: the connection source of these tests.
    container_->setGlobal(CLSID_Archive, source_.get());
    // The container's event log, where a new object's default route leads.
    container_->setSystemObject(CLSID_EventLog, log_.get());
    id_ = container_->add(container_->root(), u"Param", kArchDataClass);
    container_->setStorage(id_, F_OBJ_SHARED_STORAGE, qx::fakes::FakeStorage::create().get());
    container_->setStorage(id_, F_OBJ_PRIVATE_STORAGE, qx::fakes::FakeStorage::create().get());
    ASSERT_EQ(container_->OpenObject(&id_, nullptr, IID_IUnknownContainerObject, object_.put_void(), F_OPEN_CREATE),
              S_OK);
  }
  void TearDown() override {
    object_.reset();
    container_.reset();
    delete dll_;
    for (DWORD k : cookies_) CoRevokeClassObject(k);
    ContainerDbTest::TearDown();
  }

  template <class I>
  qx::ComPtr<I> part() {
    qx::ComPtr<I> p;
    EXPECT_EQ(object_->QueryInterface(qx::InterfaceId<I>::value, p.put_void()), S_OK);
    return p;
  }

  std::string count(const char16_t* table) {
    auto ds = row(u"SELECT COUNT(*) AS n FROM " + std::u16string(table));
    return col(ds.get(), u"n");
  }
  // The events the storage wrote to the object's event log: (id, result).
  std::vector<std::pair<DWORD, HRESULT>> archEvents() {
    std::vector<std::pair<DWORD, HRESULT>> out;
    for (const auto& e : log_->events()) out.emplace_back(e.messageId, e.hr);
    return out;
  }
  // A read under "ARCH" of every value of the configured selection, in time order.
  std::vector<ArchRow> readArch(HRESULT* hr = nullptr) {
    qx::ComPtr<ITrendDataIterator> it;
    HRESULT r = part<ITrendStorage>()->OpenTrend(u"ARCH", archFilter().get(), 6, IID_ITrendDataIterator,
                                                  it.put_void());
    if (hr) *hr = r;
    else EXPECT_EQ(r, S_OK) << lastError();
    if (!it) return {};
    // Values of one point event share its time: in the order of their identities.
    auto rows = archRows(it.get(), false);
    std::stable_sort(rows.begin(), rows.end(), [](const ArchRow& x, const ArchRow& y) {
      return x.time != y.time ? x.time < y.time : x.data < y.data;
    });
    return rows;
  }

  TableFactory paramFactory_{CLSID_DBParamValue}, pointEventFactory_{CLSID_DBPointEvent},
      linkFactory_{CLSID_DBEventLink}, phaseFactory_{CLSID_DBPhaseValue};
  std::vector<DWORD> cookies_;
  CLASSDLL_ENTRY_tag entries_[2] = {};
  IBaseClassDll* dll_ = nullptr;
  qx::ComPtr<qx::fakes::FakeContainer> container_;
  qx::ComPtr<qx::fakes::FakeEventLog> log_ = qx::fakes::FakeEventLog::create();
  OBJID id_{};
  qx::ComPtr<IUnknownContainerObject> object_;
};

TEST_P(DbObjArchive, WritesAndReadsUnderArchGoThroughTheValueClasses) {
  // Setting 100 of point setting 10 on machine 1, no sub-machine.
  ASSERT_EQ(part<ITrendStorageConfig>()->ConfigureArchive(CLSID_DBParamValue, 100, 10, 1, DWORD(-1)), S_OK);
  auto write = part<ITrendWriteData>();
  auto first = archValue(1.5f, u"first", kArchT1);
  auto second = archValue(2.5f, u"", kArchT2);
  ASSERT_EQ(write->WriteData(u"ARCH", first.get()), S_OK) << lastError();
  ASSERT_EQ(write->WriteData(u"ARCH", second.get()), S_OK) << lastError();
  // The storage kept the new point event (value3) and value identity (value2) in the data.
  const DATAATTR_tag a1 = attrOf(first.get()), a2 = attrOf(second.get());
  ASSERT_GT(a1.value3, 0);
  ASSERT_GT(a1.value2, 0);
  ASSERT_GT(a2.value3, a1.value3);

  // The rows as the database holds them.
  auto pe = row(arvtest::u16("SELECT * FROM tpoint_events WHERE point_event_id=" + std::to_string(a1.value3)));
  EXPECT_EQ(col(pe.get(), u"point_setting_id"), "10");
  EXPECT_EQ(col(pe.get(), u"machine_id"), "1");
  EXPECT_EQ(col(pe.get(), u"sub_machine_id"), "NULL");
  EXPECT_EQ(col(pe.get(), u"point_event_group_index"), "NULL");
  auto pv = row(arvtest::u16("SELECT * FROM tparam_values WHERE param_value_id=" + std::to_string(a1.value2)));
  EXPECT_EQ(col(pv.get(), u"param_setting_id"), "100");
  EXPECT_EQ(col(pv.get(), u"point_event_id"), std::to_string(a1.value3));

  // A second write of a data object that has its identity updates the value in place.
  auto changed = archValue(8.25f, u"changed", kArchT1);
  DATAATTR_tag keep = a1;
  ASSERT_EQ(changed.query<IDataAttr>()->SetAttr(&keep), S_OK);
  ASSERT_EQ(write->WriteData(u"ARCH", changed.get()), S_OK) << lastError();

  // Reads under "ARCH": the values of the selection, then two identities of them.
  auto trends = part<ITrendStorage>();
  qx::ComPtr<ITrendDataIterator> it;
  ASSERT_EQ(trends->OpenTrend(u"ARCH", archFilter().get(), 6, IID_ITrendDataIterator, it.put_void()), S_OK)
      << lastError();
  EXPECT_EQ(archRows(it.get(), false),
            (std::vector<ArchRow>{{a1.value3, a1.value2, uint64_t(kArchT1), 8.25f, "changed"},
                                  {a2.value3, a2.value2, uint64_t(kArchT2), 2.5f, ""}}));
  it.reset();
  ASSERT_EQ(trends->OpenTrend(u"ARCH", archFilter({a2.value2}).get(), 2, IID_ITrendDataIterator, it.put_void()),
            S_OK)
      << lastError();
  EXPECT_EQ(archRows(it.get(), true), (std::vector<ArchRow>{{a2.value3, a2.value2, 0, 2.5f, ""}}));

  // A read kind the values do not serve comes back from the container object as it is.
  void* none = nullptr;
  EXPECT_EQ(trends->OpenTrend(u"ARCH", nullptr, 3, IID_ITrendDataIterator, &none), E_NOTIMPL);
  EXPECT_EQ(none, nullptr);
}

// The value class and the four settings choose where values go and which ones a read sees: each
// configuration writes its own table and point event, and reads back only its own value.
TEST_P(DbObjArchive, ConfigurationChoosesTheValueTableAndTheSelection) {
  struct Case {
    const CLSID* value;
    DWORD setting, pointSetting, machine, subMachine;
    const char16_t* select;  // the value row by its identity, with its setting as "setting"
    const char* subColumn;
  };
  const Case cases[] = {
      {&CLSID_DBParamValue, 100, 10, 1, DWORD(-1),
       u"SELECT param_setting_id AS setting, point_event_id FROM tparam_values WHERE param_value_id=", "NULL"},
      {&CLSID_DBPhaseValue, 7, 11, 2, 3,
       u"SELECT phase_setting_id AS setting, point_event_id FROM tphase_values WHERE phase_value_id=", "3"},
      {&CLSID_DBParamValue, 100, 10, 1, 4,
       u"SELECT param_setting_id AS setting, point_event_id FROM tparam_values WHERE param_value_id=", "4"},
  };
  float v = 1.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subColumn);
    ASSERT_EQ(part<ITrendStorageConfig>()->ConfigureArchive(*c.value, c.setting, c.pointSetting, c.machine,
                                                            c.subMachine),
              S_OK);
    auto data = archValue(v, u"", kArchT1);
    ASSERT_EQ(part<ITrendWriteData>()->WriteData(u"ARCH", data.get()), S_OK) << lastError();
    const DATAATTR_tag a = attrOf(data.get());
    auto pe = row(arvtest::u16("SELECT * FROM tpoint_events WHERE point_event_id=" + std::to_string(a.value3)));
    EXPECT_EQ(col(pe.get(), u"point_setting_id"), std::to_string(c.pointSetting));
    EXPECT_EQ(col(pe.get(), u"machine_id"), std::to_string(c.machine));
    EXPECT_EQ(col(pe.get(), u"sub_machine_id"), c.subColumn);
    auto value = row(c.select + arvtest::u16(std::to_string(a.value2)));
    EXPECT_EQ(col(value.get(), u"setting"), std::to_string(c.setting));
    EXPECT_EQ(col(value.get(), u"point_event_id"), std::to_string(a.value3));
    EXPECT_EQ(readArch(), (std::vector<ArchRow>{{a.value3, a.value2, uint64_t(kArchT1), v, ""}}));
    v += 1.0f;
  }
  EXPECT_EQ(count(u"tpoint_events"), "3");
  EXPECT_TRUE(log_->events().empty());
}

// A refused configuration is returned as it came, and leaves the storage without an archive,
// also when an earlier configuration had given it one.
TEST_P(DbObjArchive, RefusedConfigurationLeavesNoArchive) {
  static const GUID kNoSuchClass = {0x5A1D0401, 0x2B3C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x21}};
  struct Case {
    const char* what;
    const CLSID* value;
    bool archiveDb;
    HRESULT expected;
  };
  const Case cases[] = {
      {"value class not registered", &kNoSuchClass, true, REGDB_E_CLASSNOTREG},
      {"class without value access", &CLSID_DBEventLink, true, E_NOINTERFACE},
      {"container without archive database", &CLSID_DBParamValue, false, HRESULT(0x80040002u)},
  };
  auto config = part<ITrendStorageConfig>();
  auto write = part<ITrendWriteData>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    container_->setGlobal(CLSID_Archive, source_.get());
    ASSERT_EQ(config->ConfigureArchive(CLSID_DBParamValue, 100, 10, 1, DWORD(-1)), S_OK);
    log_->Clear();
    container_->setGlobal(CLSID_Archive, c.archiveDb ? source_.get() : nullptr);
    EXPECT_EQ(config->ConfigureArchive(*c.value, 100, 10, 1, DWORD(-1)), c.expected);
    // Nothing is written: the point event and the value both fail (event 202 each).
    auto data = archValue(1.0f, u"", kArchT1);
    EXPECT_EQ(write->WriteData(u"ARCH", data.get()), E_FAIL);
    EXPECT_EQ(attrOf(data.get()).value3, -1);
    EXPECT_EQ(attrOf(data.get()).value2, -1);
    EXPECT_EQ(archEvents(), (std::vector<std::pair<DWORD, HRESULT>>{{202, E_FAIL}, {202, E_FAIL}}));
    // No reader either; an archive that is not there is no read failure of its own.
    HRESULT hr = S_OK;
    EXPECT_TRUE(readArch(&hr).empty());
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(log_->events().size(), 2u);
  }
  EXPECT_EQ(count(u"tpoint_events"), "0");
  EXPECT_EQ(count(u"tparam_values"), "0");
}

// Through the archive interface: an append inserts a value (under the data's point event when it
// has one, else under a new one) or updates the value it already names; an update writes only a
// value that exists. A value the database refuses is reported and changes nothing.
TEST_P(DbObjArchive, AppendInsertsOrUpdatesByIdentityAndUpdateNeedsOne) {
  ASSERT_EQ(part<ITrendStorageConfig>()->ConfigureArchive(CLSID_DBParamValue, 100, 10, 1, DWORD(-1)), S_OK);
  auto archive = part<ITrendArchive>();

  // No identity yet: an update writes nothing.
  auto first = archValue(1.5f, u"first", kArchT1);
  EXPECT_EQ(archive->UpdateRecord(u"ARCH", first.get()), S_FALSE);
  EXPECT_EQ(count(u"tparam_values"), "0");
  EXPECT_EQ(count(u"tpoint_events"), "0");

  ASSERT_EQ(archive->AppendRecord(u"ARCH", first.get()), S_OK) << lastError();
  const DATAATTR_tag a1 = attrOf(first.get());
  ASSERT_GT(a1.value3, 0);
  ASSERT_GT(a1.value2, 0);

  // A second value of the same point event: inserted under it, no new event.
  auto second = archValue(2.5f, u"second", kArchT1);
  DATAATTR_tag sameEvent = attrOf(second.get());
  sameEvent.value3 = a1.value3;
  ASSERT_EQ(second.query<IDataAttr>()->SetAttr(&sameEvent), S_OK);
  ASSERT_EQ(archive->AppendRecord(u"ARCH", second.get()), S_OK) << lastError();
  const DATAATTR_tag a2 = attrOf(second.get());
  EXPECT_EQ(a2.value3, a1.value3);
  EXPECT_GT(a2.value2, a1.value2);
  EXPECT_EQ(count(u"tpoint_events"), "1");
  EXPECT_EQ(count(u"tparam_values"), "2");

  // The first value's identity: update and append both change it in place.
  auto changed = archValue(8.25f, u"changed", kArchT1);
  ASSERT_EQ(changed.query<IDataAttr>()->SetAttr(&a1), S_OK);
  ASSERT_EQ(archive->UpdateRecord(u"ARCH", changed.get()), S_OK) << lastError();
  EXPECT_EQ(readArch(), (std::vector<ArchRow>{{a1.value3, a1.value2, uint64_t(kArchT1), 8.25f, "changed"},
                                              {a1.value3, a2.value2, uint64_t(kArchT1), 2.5f, "second"}}));
  auto again = archValue(9.5f, u"again", kArchT1);
  ASSERT_EQ(again.query<IDataAttr>()->SetAttr(&a1), S_OK);
  ASSERT_EQ(archive->AppendRecord(u"ARCH", again.get()), S_OK) << lastError();
  EXPECT_EQ(readArch(), (std::vector<ArchRow>{{a1.value3, a1.value2, uint64_t(kArchT1), 9.5f, "again"},
                                              {a1.value3, a2.value2, uint64_t(kArchT1), 2.5f, "second"}}));
  EXPECT_EQ(count(u"tpoint_events"), "1");
  EXPECT_EQ(count(u"tparam_values"), "2");
  EXPECT_TRUE(log_->events().empty());

  // A point event the database does not have: the value is refused, reported as event 202 and
  // to the writer, and the data keeps no identity.
  auto orphan = archValue(3.5f, u"", kArchT2);
  DATAATTR_tag noEvent = attrOf(orphan.get());
  noEvent.value3 = a1.value3 + 1000;
  ASSERT_EQ(orphan.query<IDataAttr>()->SetAttr(&noEvent), S_OK);
  const HRESULT refused = archive->AppendRecord(u"ARCH", orphan.get());
  EXPECT_TRUE(FAILED(refused));
  EXPECT_EQ(attrOf(orphan.get()).value2, -1);
  EXPECT_EQ(archEvents(), (std::vector<std::pair<DWORD, HRESULT>>{{202, refused}}));
  EXPECT_EQ(count(u"tparam_values"), "2");
}

// A failed read under "ARCH" writes event 207 to the object's event log: an error record of the
// archive category from the object's path, with the database's description, which the caller
// still finds in its error information; a refusal without a description carries no stale text.
TEST_P(DbObjArchive, ReadFailureReachesTheObjectsEventLog) {
  // An archive database that cannot be connected: the configuration succeeds, the read fails.
  auto missing = dbobjtest::makeSource();
  ASSERT_EQ(missing.query<IDBConnect>()->SetConnectParams(u"qx_no_such_database", u"ARVUSER", u"role", u"secret",
                                                          TRUE),
            S_OK);
  container_->setGlobal(CLSID_Archive, missing.get());
  ASSERT_EQ(part<ITrendStorageConfig>()->ConfigureArchive(CLSID_DBParamValue, 100, 10, 1, DWORD(-1)), S_OK);
  SetErrorInfo(0, nullptr);
  HRESULT hr = S_OK;
  EXPECT_TRUE(readArch(&hr).empty());
  ASSERT_TRUE(FAILED(hr));
  const std::string description = lastError();
  EXPECT_FALSE(description.empty());
  auto events = log_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, 1024u);
  EXPECT_EQ(events[0].messageId, 207u);
  EXPECT_EQ(events[0].categoryId, 200u);
  EXPECT_EQ(events[0].hr, hr);
  EXPECT_EQ(events[0].source, u"\\\\Param");
  EXPECT_EQ(qx::toUtf8(events[0].text), description);

  // A read kind the values refuse: the refusal is logged with its own code and no text, though
  // the thread still holds the earlier error.
  log_->Clear();
  container_->setGlobal(CLSID_Archive, source_.get());
  ASSERT_EQ(part<ITrendStorageConfig>()->ConfigureArchive(CLSID_DBParamValue, 100, 10, 1, DWORD(-1)), S_OK);
  void* none = nullptr;
  EXPECT_EQ(part<ITrendStorage>()->OpenTrend(u"ARCH", nullptr, 3, IID_ITrendDataIterator, &none), E_NOTIMPL);
  events = log_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].messageId, 207u);
  EXPECT_EQ(events[0].hr, E_NOTIMPL);
  EXPECT_EQ(events[0].text, u"");
}

// Two threads configuring the archive at once: every configuration succeeds, the last one stands,
// and once the storage lets its archive go no replaced database object still holds the archive
// database.
TEST_P(DbObjArchive, ConcurrentConfigurationsReplaceEachOther) {
  auto archiveDb = dbobjtest::makeSource();
  ASSERT_EQ(archiveDb.query<IDBConnect>()->SetConnectParams(name_.c_str(), u"ARVUSER", u"role", u"secret", TRUE),
            S_OK);
  container_->setGlobal(CLSID_Archive, archiveDb.get());
  auto config = part<ITrendStorageConfig>();
  std::atomic<int> failures{0}, ready{0};
  auto configure = [&](DWORD subMachine) {
    // Both threads start together, so that their configurations overlap.
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 0; i < 500; ++i)
      if (config->ConfigureArchive(CLSID_DBParamValue, 100, 10, 1, subMachine) != S_OK) ++failures;
  };
  std::thread other(configure, DWORD(5));
  configure(DWORD(6));
  other.join();
  EXPECT_EQ(failures.load(), 0);
  auto data = archValue(1.0f, u"", kArchT1);
  ASSERT_EQ(part<ITrendWriteData>()->WriteData(u"ARCH", data.get()), S_OK) << lastError();
  auto pe = row(arvtest::u16("SELECT * FROM tpoint_events WHERE point_event_id=" +
                             std::to_string(attrOf(data.get()).value3)));
  const std::string sub = col(pe.get(), u"sub_machine_id");
  EXPECT_TRUE(sub == "5" || sub == "6") << sub;

  // The container forgets the archive database; a refused configuration drops the storage's.
  container_->setGlobal(CLSID_Archive, nullptr);
  EXPECT_EQ(config->ConfigureArchive(CLSID_DBParamValue, 100, 10, 1, 5), HRESULT(0x80040002u));
  const ULONG holders = archiveDb->AddRef() - 1;
  archiveDb->Release();
  EXPECT_EQ(holders, 1u);  // this test's own reference
}

ARV_INSTANTIATE(DbObjArchive);

}  // namespace
