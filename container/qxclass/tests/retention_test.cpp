// The parameter data storage of a point in real containers with an archive on SQLite (and on the
// PostgreSQL test server when one runs): identities, icons and streams of new, copied, linked and
// reopened objects, the stored records by kind word with their archive and link rows, the
// advised sink, settings changes with the purge of stored values, the retried row update, the
// text, the inspection value and a container without an archive.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archive_support.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/oleauto.h"
#include "qx/storage.h"
#include "qx/testing.h"
#include "qx/teststreams.h"
#include "qx/text.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/parts.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/retention.h"
#include "qxcont/guids.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates_settings.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/qxdbobj.h"
#include "refdata/refdata.h"
#include "retention/param.h"
#include "standin_setting.h"
#include "template/streamstore.h"

namespace qxclass_test {
namespace {

constexpr DWORD kKindReplayed = 0x10000000;
constexpr DWORD kKindInspection = 0x20000000;
constexpr DWORD kKindReset = 0x30000000;

DWORD retU32(const std::vector<BYTE>& b, size_t at) {
  return at + 4 > b.size() ? 0xDEADBEEF
                           : static_cast<DWORD>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                                static_cast<DWORD>(b[at + 3]) << 24);
}

// A parameter record: value, kind word, trend name, event identity and inspection identity.
qx::ComPtr<IObjectSet> paramRecord(float value, DWORD kind, const char16_t* trend, LONG eventId = -1,
                                   LONG inspection = -1, DWORD timeLow = 1000) {
  return storedRecord(RecordData::Param, {value}, {kind, trend, inspection, timeLow, eventId});
}

float recordValue(IUnknown* record) { return paramValueOf(record); }

DATAATTR_tag recordAttr(IUnknown* record) { return attrOf(record); }


// The container's events, as they come on the pool's threads.
class ContainerCodes final : public qx::ComObject<ContainerCodes, IObjectContainerEventHandler> {
 public:
  HRESULT OnContainerNotify(const OBJINFO_tag*, DWORD count, const DWORD* codes) override {
    std::lock_guard<std::mutex> g(m);
    all.insert(all.end(), codes, codes + count);
    cv.notify_all();
    return S_OK;
  }
  bool waitFor(DWORD code) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(20),
                       [&] { return std::find(all.begin(), all.end(), code) != all.end(); });
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<DWORD> all;
};

class RetentionTest : public ArchiveRowsTest {
 protected:
  RetentionTest() { kept_ = {&machine_, &point_}; }
  void populate() override {
    machine_ = add(root(), u"Pump 1", CLSID_MachineNode);
    point_ = add(machine_, u"Casing", CLSID_PointNode);
    ASSERT_EQ(update(machine_), S_OK);
    ASSERT_EQ(update(point_), S_OK);
  }
  OBJID link(const OBJID& parent, const std::u16string& name, const OBJID& source) {
    OBJID out = INVALID_OBJID;
    EXPECT_EQ(c_->CreateLink(&parent, name.c_str(), &source, INVALID_GUID, &out), S_OK) << qx::toUtf8(name);
    return out;
  }
  std::vector<BYTE> stream(const OBJID& id, DWORD storage) {
    qx::ComPtr<IPrivateContainer> pc;
    EXPECT_EQ(c_->QueryInterface(IID_IPrivateContainer, pc.put_void()), S_OK);
    qx::ComPtr<IStorage> stg;
    if (!pc || FAILED(pc->OpenObjectStorage(storage, &id, stg.put()))) return {};
    qx::ComPtr<IStream> s;
    if (FAILED(stg->OpenStream(qxclass::kRetentionStream, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.put())))
      return {};
    return bytesOfStream(s.get());
  }
  std::string count(const std::string& sql) { return column(qx::toUtf16("SELECT COUNT(*) AS n FROM " + sql), u"n"); }
  std::string settingRow(LONG id, const char16_t* col) {
    return column(qx::toUtf16("SELECT * FROM tparam_settings WHERE param_setting_id = " + std::to_string(id)), col);
  }
  static constexpr LONGLONG kEventTime = 0x01DC7A6B00000000LL;
  // A machine event to link inspection values to.
  LONG inspection() { return machineEvent(machine_, kEventTime); }
  // A point event of the point.
  LONG pointEvent() {
    auto events = archiveObject<IDBPointEvent>(CLSID_DBPointEvent, IID_IDBPointEvent);
    LONG id = -1;
    EXPECT_EQ(events->SetEventPoint(rowId(point_), static_cast<LONG>(tagOf(machine_)), -1), S_OK);
    EXPECT_EQ(events->InsertEvent(kEventTime, -1, 0, nullptr, &id), S_OK);
    return id;
  }
  // Advises the sink through the object's local event source.
  DWORD advise(const OBJID& id, RecordingSink& sink, qx::ComPtr<ILocalEventSource>& source) {
    source = openObject<ILocalEventSource>(id, IID_ILocalEventSource);
    DWORD cookie = 0;
    EXPECT_EQ(source->Advise(&sink, &cookie, 0, 0), S_OK);
    return cookie;
  }

  OBJID machine_ = INVALID_OBJID;
  OBJID point_ = INVALID_OBJID;
  // The sinks outlive the objects of a test, whose local event sources hold them.
  RecordingSink sink_, linkSink_;
};

// ---- identities, icons, streams and rows ----

TEST_P(RetentionTest, NewCopiedLinkedAndReopenedObjects) {
  const OBJID param = add(point_, u"Velocity", CLSID_RetentionParam);
  const OBJID second = add(machine_, u"Bearing", CLSID_PointNode);
  const OBJID third = add(machine_, u"Motor", CLSID_PointNode);
  ASSERT_EQ(update(second), S_OK);
  ASSERT_EQ(update(third), S_OK);
  OBJID copy = INVALID_OBJID;
  ASSERT_EQ(c_->CopyObject(&param, u"Velocity 2", &second, 1, INVALID_GUID, &copy), S_OK);
  const OBJID linked = link(third, u"Velocity", param);
  const LONG machineId = static_cast<LONG>(tagOf(machine_));

  struct Case {
    const char* what;
    OBJID id;
    LONG rowId;     // the settings row's identity
    OBJID point;    // the point whose row is the parent and which shows the icon
    bool ownsRow;
  };
  const Case cases[] = {
      {"new", param, static_cast<LONG>(tagOf(param)), point_, true},
      {"copy", copy, static_cast<LONG>(tagOf(copy)), second, true},
      // A link keeps its source's identities.
      {"link", linked, static_cast<LONG>(tagOf(param)), point_, false},
  };
  // Every object was let go after its creation: each is opened again from its streams, twice.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pass ? " again" : ""));
      auto t = retTemplate<IParamTemplate>(c.id, IID_IParamTemplate);
      ASSERT_TRUE(t);
      EXPECT_EQ(t->GetId(), c.rowId);
      EXPECT_EQ(t->GetParentId(), rowId(c.point));
      EXPECT_EQ(t->GetPtr()->unit_type_id, 201);
      EXPECT_EQ(t->GetPtr()->band_type_id, -1);
      EXPECT_EQ(note(c.point), ",ICON_POINT_PARAM");
      // The state: row stored, machine and element identities.
      const std::vector<BYTE> state = stream(c.id, F_OBJ_PRIVATE_STORAGE);
      ASSERT_EQ(state.size(), 12u);
      EXPECT_EQ(retU32(state, 0), c.ownsRow ? 1u : 0u);
      EXPECT_EQ(static_cast<LONG>(retU32(state, 4)), machineId);
      EXPECT_EQ(static_cast<LONG>(retU32(state, 8)), -1);
      // The settings: the template, then the object path's count (1) and its terminator.
      const std::vector<BYTE> settings = stream(c.id, F_OBJ_SHARED_STORAGE);
      ASSERT_GE(settings.size(), 6u);
      EXPECT_EQ(retU32(settings, settings.size() - 6), 1u);
      EXPECT_EQ(settings[settings.size() - 2] | settings[settings.size() - 1], 0);
      EXPECT_EQ(settingRow(c.rowId, u"point_setting_id"), std::to_string(rowId(c.point)));
      EXPECT_EQ(settingRow(c.rowId, u"unit_type_id"), "201");
    }
  }
  // The link wrote no row of its own: one row for each of the other two.
  EXPECT_EQ(count("tparam_settings"), "2");
}

TEST_P(RetentionTest, ANewObjectWithoutAPointStillOpens) {
  const OBJID param = add(machine_, u"Loose", CLSID_RetentionParam);
  auto t = retTemplate<IStructTemplate>(param, IID_IStructTemplate);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->GetId(), static_cast<LONG>(tagOf(param)));
  EXPECT_EQ(t->GetParentId(), -1);
}

TEST_P(RetentionTest, RenameAndRemoval) {
  const OBJID param = add(point_, u"Velocity", CLSID_RetentionParam);
  const LONG id = static_cast<LONG>(tagOf(param));
  ASSERT_EQ(c_->RenameObject(&param, u"Speed", INVALID_GUID), S_OK);
  EXPECT_EQ(settingRow(id, u"param_setting_name"), "Speed");
  EXPECT_EQ(qx::toUtf8(retTemplate<IStructTemplate>(param, IID_IStructTemplate)->GetName()), "Speed");
  // A link keeps its name in its settings on rename, and its removal takes its stored values
  // and leaves its source's row.
  const OBJID other = add(machine_, u"Bearing", CLSID_PointNode);
  ASSERT_EQ(update(other), S_OK);
  const OBJID linked = link(other, u"Speed", param);
  ASSERT_EQ(openObject<IDataStorage>(linked, IID_IDataStorage)
                ->PutData(paramRecord(3.0f, kKindInspection, u"RT", -1, inspection()).get(), 0),
            S_OK);
  const std::string values = "tparam_values WHERE param_setting_id = " + std::to_string(id);
  ASSERT_EQ(count(values), "1");
  ASSERT_EQ(c_->RenameObject(&linked, u"Renamed", INVALID_GUID), S_OK);
  EXPECT_EQ(qx::toUtf8(retTemplate<IStructTemplate>(linked, IID_IStructTemplate)->GetName()), "Speed");
  ASSERT_EQ(c_->DeleteObject(&linked), S_OK);
  EXPECT_EQ(count(values), "0");
  EXPECT_EQ(settingRow(id, u"param_setting_name"), "Speed");
  // The unlinked object's removal takes its row and the point's icon.
  ASSERT_EQ(c_->DeleteObject(&param), S_OK);
  EXPECT_EQ(settingRow(id, u"param_setting_id"), "<none>");
  EXPECT_EQ(note(point_), "");
}

TEST_P(RetentionTest, AShortTemplateStreamLeavesTheObjectUnopened) {
  const OBJID param = add(point_, u"Velocity", CLSID_RetentionParam);
  {
    qx::ComPtr<IPrivateContainer> pc;
    ASSERT_EQ(c_->QueryInterface(IID_IPrivateContainer, pc.put_void()), S_OK);
    qx::ComPtr<IStorage> stg;
    ASSERT_EQ(pc->OpenObjectStorage(F_OBJ_SHARED_STORAGE, &param, stg.put()), S_OK);
    qx::ComPtr<IStream> s;
    ASSERT_EQ(stg->CreateStream(qxclass::kRetentionStream, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0,
                                s.put()),
              S_OK);
    const BYTE three[3] = {1, 2, 3};
    ULONG done = 0;
    ASSERT_EQ(s->Write(three, 3, &done), S_OK);
  }
  // What the template itself answers to the same bytes.
  qx::ComPtr<IMarshaledObject> t;
  ASSERT_EQ(CoCreateInstance(CLSID_ParamTemplate, nullptr, CLSCTX_ALL, IID_IMarshaledObject, t.put_void()), S_OK);
  qx::ComPtr<IStream> mem;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, mem.put()), S_OK);
  const BYTE three[3] = {1, 2, 3};
  ULONG done = 0;
  mem->Write(three, 3, &done);
  LARGE_INTEGER zero{};
  mem->Seek(zero, STREAM_SEEK_SET, nullptr);
  const HRESULT expected = t->ReadStream(mem.get());
  ASSERT_TRUE(FAILED(expected));
  qx::ComPtr<IDataStorage> ds;
  EXPECT_EQ(c_->OpenObject(&param, nullptr, IID_IDataStorage, ds.put_void(), 0), expected);
  EXPECT_FALSE(ds);
}

// The object path after the template: count with the terminator, then the text.
TEST(RetentionPath, CountAndTextByteForByte) {
  using qx::test::streamOf;
  auto written = streamOf({});
  ASSERT_EQ(qxclass::WriteRetentionPath(written.get(), u"P\x0444"), S_OK);
  EXPECT_EQ(bytesOfStream(written.get()), (std::vector<BYTE>{3, 0, 0, 0, 'P', 0, 0x44, 0x04, 0, 0}));
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    std::u16string path;
  };
  const Case cases[] = {
      {"no count", {}, u""},
      {"short count", {3, 0}, u""},
      {"whole", {3, 0, 0, 0, 'a', 0, 'b', 0, 0, 0}, u"ab"},
      {"count beyond the stream", {200, 0, 0, 0, 'a', 0}, u"a"},
      {"odd byte at the end", {9, 0, 0, 0, 'a', 0, 'b'}, u"a"},
      {"terminator inside", {4, 0, 0, 0, 'a', 0, 0, 0, 'b', 0, 0, 0}, u"a"},
      {"zero count", {0, 0, 0, 0, 'a', 0}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = streamOf(c.bytes);
    EXPECT_EQ(qxclass::ReadRetentionPath(s.get()), c.path);
  }
}

// A memory stream that gives its position and size but reads only part of what is asked.
class ShortReads final : public qx::test::TestStream<ShortReads> {
 public:
  explicit ShortReads(std::vector<BYTE> bytes) : inner_(qx::test::streamOf(bytes)) {}
  HRESULT Read(void* pv, ULONG cb, ULONG* pcb) override { return inner_->Read(pv, cb / 2, pcb); }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override { return inner_->Seek(move, origin, at); }
  HRESULT Stat(STATSTG* st, DWORD flag) override { return inner_->Stat(st, flag); }

 private:
  qx::ComPtr<IStream> inner_;
};

uint64_t positionOf(IStream* s) {
  ULARGE_INTEGER at{};
  s->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at);
  return at.QuadPart;
}

// The settings are read from a copy of the rest of their stream; a stream that cannot be copied
// whole is read where it is, from the position it had.
TEST(RetentionStreamCopy, TheRestInMemoryElseTheStreamWhereItWas) {
  LARGE_INTEGER two{};
  two.QuadPart = 2;
  auto s = qx::test::streamOf({1, 2, 3, 4, 5, 6});
  s->Seek(two, STREAM_SEEK_SET, nullptr);
  auto copy = qxclass::ReadIntoMemory(s.get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(positionOf(s.get()), 6u);
  EXPECT_EQ(positionOf(copy.get()), 0u);
  EXPECT_EQ(bytesOfStream(copy.get()), (std::vector<BYTE>{3, 4, 5, 6}));

  auto empty = qxclass::ReadIntoMemory(s.get());  // at its end: an empty copy
  ASSERT_TRUE(empty);
  EXPECT_TRUE(bytesOfStream(empty.get()).empty());

  auto shortReads = qx::makeObject<ShortReads>(std::vector<BYTE>{1, 2, 3, 4, 5, 6});
  shortReads->Seek(two, STREAM_SEEK_SET, nullptr);
  EXPECT_FALSE(qxclass::ReadIntoMemory(shortReads.get()));
  EXPECT_EQ(positionOf(shortReads.get()), 2u);

  struct NoSize final : qx::test::TestStream<NoSize> {};
  EXPECT_FALSE(qxclass::ReadIntoMemory(qx::makeObject<NoSize>().get()));
  EXPECT_FALSE(qxclass::ReadIntoMemory(nullptr));
}

// ---- stored records ----

TEST_P(RetentionTest, PutDataByKindWord) {
  const OBJID param = add(point_, u"Velocity", CLSID_RetentionParam);
  const LONG setting = static_cast<LONG>(tagOf(param));
  auto ds = openObject<IDataStorage>(param, IID_IDataStorage);
  qx::ComPtr<IRealTimeTrends> trends;
  ASSERT_EQ(ds->QueryInterface(IID_IRealTimeTrends, trends.put_void()), S_OK);
  RecordingSink& sink = sink_;
  qx::ComPtr<ILocalEventSource> source;
  advise(param, sink, source);
  const LONG insp = inspection();
  const std::string values = "tparam_values WHERE param_setting_id = " + std::to_string(setting);

  // An existing point event for a record that already names one.
  const LONG known = pointEvent();

  struct Case {
    const char* what;
    DWORD kind;
    const char16_t* trend;
    LONG eventId;
    HRESULT hr;
    DWORD storedKind;       // the kind word of the trend's newest record
    const char* archived;   // value rows after the call
    const char* links;      // inspection links after the call
    bool notified;
  };
  const Case cases[] = {
      {"ordinary, default trend", 0, nullptr, -1, S_OK, 0, "0", "0", true},
      {"ordinary, named trend", 0, u"RT1", -1, S_OK, 0, "0", "0", true},
      {"replayed", kKindReplayed, u"RT1", -1, S_OK, kKindInspection, "0", "0", true},
      {"inspection, new event", kKindInspection, u"RT2", -1, S_OK, kKindInspection, "1", "1", true},
      {"inspection, known event", kKindInspection, u"RT2", known, S_OK, kKindInspection, "2", "1", true},
      {"reset", kKindReset, u"RT3", -1, S_OK, kKindReset, "2", "1", false},
      {"unknown kind", 0x40000000, u"RT4", -1, E_NOTIMPL, 0, "2", "1", false},
      {"archive by name", 0, u"ARCH", -1, E_INVALIDARG, 0, "2", "1", false},
  };
  float value = 1.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t sent = sink.codes.size();
    value += 1.0f;
    auto record = paramRecord(value, c.kind, c.trend, c.eventId, insp, 1000 + static_cast<DWORD>(value));
    EXPECT_EQ(ds->PutData(record.get(), 0), c.hr);
    EXPECT_EQ(count(values), c.archived);
    EXPECT_EQ(count("tmachine_point_event_links WHERE machine_event_id = " + std::to_string(insp)), c.links);
    EXPECT_EQ(sink.codes.size(), sent + (c.notified ? 1 : 0));
    // The caller's record is left as it was.
    EXPECT_EQ(recordAttr(record.get()).value0, c.kind);
    if (c.hr != S_OK) continue;
    qx::ComPtr<IUnknown> latest;
    ASSERT_EQ(trends->GetRealTimeTrend(c.trend, IID_IUnknown, latest.put_void()), S_OK);
    EXPECT_EQ(recordValue(latest.get()), value);
    EXPECT_EQ(recordAttr(latest.get()).value0, c.storedKind);
    if (c.kind == kKindReset) {
      qx::ComPtr<IInspData> part;
      ASSERT_EQ(latest->QueryInterface(IID_IInspData, part.put_void()), S_OK);
      INSPDATA_tag i{};
      part->GetInspData(&i);
      EXPECT_EQ(i.value0, -1);
      EXPECT_EQ(i.time.dwLowDateTime | i.time.dwHighDateTime, 0u);
    }
    if (c.notified) {
      // The sink gets the stored copy, never the caller's object.
      EXPECT_EQ(sink.codes.back(), qxclass::kRetentionNotifyData);
      EXPECT_NE(sink.data.back().get(), static_cast<IUnknown*>(record.get()));
      EXPECT_EQ(recordValue(sink.data.back().get()), value);
    }
  }
  // The unnamed trend's latest record through IDataStorage.
  qx::ComPtr<IUnknown> current;
  ASSERT_EQ(ds->GetTrend(IID_IUnknown, current.put_void()), S_OK);
  EXPECT_EQ(recordValue(current.get()), 2.0f);
  // It holds exactly the value and the comment code, in that order: its members write as those of
  // a record made so and given its contents.
  {
    qx::ComPtr<IObjectSet> stored;
    ASSERT_EQ(current->QueryInterface(IID_IObjectSet, stored.put_void()), S_OK);
    auto reference = paramRecord(0.0f, 0, nullptr);
    qx::ComPtr<IMarshaledObject> referencePersist;
    ASSERT_EQ(reference->QueryInterface(IID_IMarshaledObject, referencePersist.put_void()), S_OK);
    ASSERT_EQ(referencePersist->Assign(stored.get()), S_OK);
    qx::ComPtr<IStream> a, b;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, a.put()), S_OK);
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, b.put()), S_OK);
    ASSERT_EQ(stored->WriteMembers(a.get()), S_OK);
    ASSERT_EQ(reference->WriteMembers(b.get()), S_OK);
    EXPECT_EQ(bytesOfStream(a.get()), bytesOfStream(b.get()));
  }
  // A record without the attribute parts stores nothing.
  qx::ComPtr<IUnknown> scalar;
  ASSERT_EQ(CoCreateInstance(CLSID_FloatScalar, nullptr, CLSCTX_ALL, IID_IUnknown, scalar.put_void()), S_OK);
  EXPECT_EQ(ds->PutData(scalar.get(), 0), E_NOINTERFACE);
  // Another subscriber's cookie removes nothing; the right one does.
  const size_t before = sink.codes.size();
  auto again = openObject<ILocalEventSource>(param, IID_ILocalEventSource);
  EXPECT_TRUE(FAILED(again->Unadvise(12345)));
  EXPECT_EQ(ds->PutData(paramRecord(9.0f, 0, nullptr).get(), 0), S_OK);
  EXPECT_EQ(sink.codes.size(), before + 1);
}

TEST_P(RetentionTest, AFailedArchiveWriteOrLinkIsTheAnswer) {
  const OBJID param = add(point_, u"Velocity", CLSID_RetentionParam);
  auto ds = openObject<IDataStorage>(param, IID_IDataStorage);
  // No such inspection: the value stays in the archive, the answer says the store failed.
  EXPECT_TRUE(FAILED(ds->PutData(paramRecord(4.0f, kKindInspection, u"RT", -1, 999999).get(), 0)));
  EXPECT_EQ(count("tparam_values WHERE param_setting_id = " + std::to_string(tagOf(param))), "1");
  // The value table is gone: the archive write fails, the real-time trend keeps nothing new.
  execute(u"DROP TABLE tparam_values");
  EXPECT_TRUE(FAILED(ds->PutData(paramRecord(5.0f, kKindInspection, u"RT2", -1, inspection()).get(), 0)));
  qx::ComPtr<IRealTimeTrends> trends;
  ASSERT_EQ(ds->QueryInterface(IID_IRealTimeTrends, trends.put_void()), S_OK);
  qx::ComPtr<IUnknown> latest;
  EXPECT_TRUE(FAILED(trends->GetRealTimeTrend(u"RT2", IID_IUnknown, latest.put_void())));
}

// ---- settings ----

TEST_P(RetentionTest, SignificantAndInsignificantTemplateChanges) {
  const OBJID param = add(point_, u"Velocity", CLSID_RetentionParam);
  const OBJID other = add(machine_, u"Bearing", CLSID_PointNode);
  ASSERT_EQ(update(other), S_OK);
  const OBJID linked = link(other, u"Velocity", param);
  const LONG setting = static_cast<LONG>(tagOf(param));
  auto linkStorage = openObject<IDataStorage>(linked, IID_IDataStorage);
  const LONG insp = inspection();
  ASSERT_EQ(linkStorage->PutData(paramRecord(3.0f, kKindInspection, u"RT", -1, insp).get(), 0), S_OK);
  const std::string values = "tparam_values WHERE param_setting_id = " + std::to_string(setting);
  ASSERT_EQ(count(values), "1");

  auto ds = openObject<IDataStorage>(param, IID_IDataStorage);
  RecordingSink &sink = sink_, &linkSink = linkSink_;
  qx::ComPtr<ILocalEventSource> source, linkSource;
  advise(param, sink, source);
  advise(linked, linkSink, linkSource);

  // The band type is not significant: saved and written, the container's clients told, nothing
  // purged, no sink told.
  qx::ComPtr<IObjectContainerEventSource> events;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectContainerEventSource, events.put_void()), S_OK);
  auto codes = qx::ComPtr<ContainerCodes>::attach(new ContainerCodes);
  DWORD eventCookie = 0;
  ASSERT_EQ(events->Advise(codes.get(), 0x3FFFFF, nullptr, FALSE, 0, &eventCookie), S_OK);
  auto t = retTemplate<IParamTemplate>(param, IID_IParamTemplate);
  t->GetPtr()->band_type_id = 7;
  t->SetChanged(CH_PARAM_band_type_id);
  ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  EXPECT_TRUE(codes->waitFor(qx::kContainerEventDataChanged));
  events->Unadvise(eventCookie);
  EXPECT_EQ(settingRow(setting, u"band_type_id"), "7");
  EXPECT_EQ(retTemplate<IParamTemplate>(linked, IID_IParamTemplate)->GetPtr()->band_type_id, 7);
  EXPECT_EQ(count(values), "1");
  EXPECT_TRUE(sink.codes.empty());
  EXPECT_TRUE(linkSink.codes.empty());

  // The unit is: the link's stored values go, both sinks get a copy of the settings.
  t->GetPtr()->unit_type_id = 202;
  t->SetChanged(CH_PARAM_unit_type_id);
  ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  EXPECT_EQ(settingRow(setting, u"unit_type_id"), "202");
  EXPECT_EQ(count(values), "0");
  ASSERT_EQ(sink.codes.size(), 1u);
  EXPECT_EQ(sink.codes[0], qxclass::kRetentionNotifySettings);
  EXPECT_NE(sink.data[0].get(), static_cast<IUnknown*>(t.get()));
  qx::ComPtr<IParamTemplate> sent;
  ASSERT_EQ(sink.data[0]->QueryInterface(IID_IParamTemplate, sent.put_void()), S_OK);
  EXPECT_EQ(sent->GetPtr()->unit_type_id, 202);
  ASSERT_EQ(linkSink.codes.size(), 1u);
  DWORD state = 0;
  qx::ComPtr<IObjectState> states;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectState, states.put_void()), S_OK);
  ASSERT_EQ(states->GetState(&linked, &state), S_OK);
  EXPECT_EQ(state, 2u);

  // Identity, parent and name belong to the container.
  for (ULONG bit : {CH_STRUCT_id, CH_STRUCT_parent_id, CH_STRUCT_name}) {
    t->SetName(u"Other");
    t->SetChanged(bit);
    EXPECT_EQ(ds->SetDataTemplate(t.get()), E_ACCESSDENIED);
  }
  EXPECT_EQ(qx::toUtf8(retTemplate<IStructTemplate>(param, IID_IStructTemplate)->GetName()), "Velocity");
  // Deleting data is a link's business only.
  qx::ComPtr<IDeleteData> del;
  ASSERT_EQ(ds->QueryInterface(IID_IDeleteData, del.put_void()), S_OK);
  EXPECT_EQ(del->DeleteAllData(0), S_OK);
  EXPECT_EQ(del->DeleteRange(0, 1), E_NOTIMPL);
}

TEST_P(RetentionTest, TextInOrderAndImportOfTheComment) {
  const OBJID param = add(point_, u"Velocity", CLSID_RetentionParam);
  auto tp = openObject<ITextProperty>(param, IID_ITextProperty);
  qx::WStringHolder text;
  ASSERT_EQ(tp->GetTextProperty(text.get()), S_OK);
  const std::string s = qx::toUtf8(text.text());
  size_t at = 0;
  for (const char* key : {"\"unit_type_id\"=int: 201", "\"db_comment\"", "\"RefObjectPath\"", "#Read-Only Access",
                          "\"db_name\"=\"Velocity\"", "\"db_id\"=int: ", "\"db_parent_id\"=int: ",
                          "\"DbMachineId\"=int: ", "\"m_lDbSubMachineId\"=int: -1", "<null>", "\"TYPE\"",
                          "\"MAXREC\""}) {
    const size_t found = s.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << "\n" << s;
    at = found;
  }
  RecordingSink& sink = sink_;
  qx::ComPtr<ILocalEventSource> source;
  advise(param, sink, source);
  // Only the comment is read of the common keys.
  ASSERT_EQ(tp->SetTextProperty(u"\"db_comment\"=\"checked\"\r\n\"db_name\"=\"Other\"\r\n\"db_id\"=int: 5\r\n"), S_OK);
  const LONG id = static_cast<LONG>(tagOf(param));
  EXPECT_EQ(settingRow(id, u"comment"), "checked");
  EXPECT_EQ(settingRow(id, u"param_setting_name"), "Velocity");
  ASSERT_EQ(sink.codes.size(), 1u);
  EXPECT_EQ(sink.codes[0], qxclass::kRetentionNotifySettings);
  qx::ComPtr<IStructTemplate> sent;
  ASSERT_EQ(sink.data[0]->QueryInterface(IID_IStructTemplate, sent.put_void()), S_OK);
  EXPECT_EQ(qx::toUtf8(sent->GetComment()), "checked");
  // The unit through the text: written and told, nothing purged.
  ASSERT_EQ(tp->SetTextProperty(u"\"unit_type_id\"=int: 203\r\n"), S_OK);
  EXPECT_EQ(settingRow(id, u"unit_type_id"), "203");
  EXPECT_EQ(sink.codes.size(), 2u);
}

TEST_P(RetentionTest, DictionaryViewNamesThePointAndChangesOnlyTheUnitInMemory) {
  ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("ZeltDict_DomainObjects").string()}), 0);
  add(root(), u"Reference data", CLSID_RefData);
  const OBJID param = add(point_, u"Velocity", CLSID_RetentionParam);
  auto ds = openObject<IDataStorage>(param, IID_IDataStorage);
  qx::ComPtr<IZeltDict_ParamProp> view;
  ASSERT_EQ(ds->GetDataTemplate(IID_IZeltDict_ParamProp, view.put_void()), S_OK);
  std::u16string caption;
  qxclass::BuildPointCaption(c_.get(), point_, caption);
  qx::ComPtr<IZeltDict_Description> desc;
  ASSERT_EQ(view->get_Description(desc.put()), S_OK);
  BSTR visible = nullptr;
  ASSERT_EQ(desc->get_VisibleName(&visible), S_OK);
  EXPECT_EQ(qx::toUtf8(std::u16string(visible ? visible : u"")), qx::toUtf8(caption) + " : Casing");
  SysFreeString(visible);
  qx::ComPtr<IEN_UNIT_TYPES> unit;
  ASSERT_EQ(view->get_UnitType(unit.put()), S_OK);
  ASSERT_TRUE(unit);
  ULONG value = 0;
  EXPECT_EQ(unit->OLE_GetValue(&value), S_OK);
  EXPECT_EQ(value, 201u);
  ASSERT_EQ(unit->OLE_SetValue(205), S_OK);
  ASSERT_EQ(view->put_UnitType(unit.get()), S_OK);
  ASSERT_EQ(ds->SetDataTemplate(view.get()), S_OK);
  EXPECT_EQ(retTemplate<IParamTemplate>(param, IID_IParamTemplate)->GetPtr()->unit_type_id, 205);
  EXPECT_EQ(settingRow(static_cast<LONG>(tagOf(param)), u"unit_type_id"), "201");
}

// ---- inspection value ----

TEST_P(RetentionTest, InspectionValue) {
  const OBJID param = add(point_, u"Velocity", CLSID_RetentionParam);
  auto insp = openObject<IQXPL_ContainerObject_InspData>(param, IID_IQXPL_ContainerObject_InspData);
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(insp->getInspData(IID_IUnknown, none.put_void()), E_POINTER);
  qx::ComPtr<IFloatScalar> a, b;
  ASSERT_EQ(insp->createInspData(IID_IFloatScalar, a.put_void()), S_OK);
  ASSERT_EQ(insp->createInspData(IID_IFloatScalar, b.put_void()), S_OK);
  EXPECT_EQ(a.get(), b.get());
  qx::ComPtr<IUnknown> other;
  ASSERT_EQ(CoCreateInstance(CLSID_IntScalar, nullptr, CLSCTX_ALL, IID_IUnknown, other.put_void()), S_OK);
  EXPECT_EQ(insp->setInspData(other.get()), E_NOINTERFACE);
  EXPECT_EQ(insp->setInspData(nullptr), E_INVALIDARG);
  qx::ComPtr<IFloatScalar> held;
  ASSERT_EQ(insp->getInspData(IID_IFloatScalar, held.put_void()), S_OK);
  EXPECT_EQ(held.get(), a.get());
  EXPECT_EQ(insp->clearInspData(), S_OK);
  EXPECT_EQ(insp->getInspData(IID_IUnknown, none.put_void()), E_POINTER);
}

// ---- the retried row update ----

TEST_P(RetentionTest, AFailedUpdateIsWrittenAtTheNextUpdateProp) {
  static StandInSettingFactory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_DBParamSetting, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  StandInSetting::inserts = 0;
  StandInSetting::updates = 0;
  StandInSetting::failUpdates = 0;
  const OBJID param = add(point_, u"Velocity", CLSID_RetentionParam);
  // The row went in at the container's first UpdateProp after creation.
  EXPECT_EQ(StandInSetting::inserts.load(), 1);
  auto obj = openObject<IUnknownContainerObject>(param, IID_IUnknownContainerObject);
  EXPECT_EQ(obj->UpdateProp(), S_OK);
  EXPECT_EQ(StandInSetting::inserts.load(), 1);
  EXPECT_EQ(StandInSetting::updates.load(), 0);
  StandInSetting::failUpdates = 1;
  auto tp = openObject<ITextProperty>(param, IID_ITextProperty);
  EXPECT_EQ(tp->SetTextProperty(u"\"db_comment\"=\"x\"\r\n"), E_FAIL);
  EXPECT_EQ(StandInSetting::updates.load(), 1);
  // Retried without a further change, then settled.
  EXPECT_EQ(obj->UpdateProp(), S_OK);
  EXPECT_EQ(StandInSetting::updates.load(), 2);
  EXPECT_EQ(obj->UpdateProp(), S_OK);
  EXPECT_EQ(StandInSetting::updates.load(), 2);
  obj.reset();
  tp.reset();
  close();
  CoRevokeClassObject(cookie);
}

QXCLASS_BACKENDS(RetentionTest);

// ---- without an archive ----

class NoArchiveRetentionTest : public ContainerTest {};

TEST_F(NoArchiveRetentionTest, NoRowIsEverWrittenAndTheConnectionIsStillLent) {
  const OBJID machine = add(root(), u"Pump 1", CLSID_MachineNode);
  const OBJID point = add(machine, u"Casing", CLSID_PointNode);
  const OBJID param = add(point, u"Velocity", CLSID_RetentionParam);
  auto obj = openObject<IUnknownContainerObject>(param, IID_IUnknownContainerObject);
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->UpdateProp(), S_OK);
  qx::ComPtr<IDBConnectableObject> connect;
  EXPECT_EQ(obj->QueryInterface(IID_IDBConnectableObject, connect.put_void()), S_OK);
  auto tp = openObject<ITextProperty>(param, IID_ITextProperty);
  EXPECT_EQ(tp->SetTextProperty(u"\"db_comment\"=\"x\"\r\n"), S_OK);
  // The row was never stored.
  qx::ComPtr<IPrivateContainer> pc;
  ASSERT_EQ(c_->QueryInterface(IID_IPrivateContainer, pc.put_void()), S_OK);
  qx::ComPtr<IStorage> stg;
  ASSERT_EQ(pc->OpenObjectStorage(F_OBJ_PRIVATE_STORAGE, &param, stg.put()), S_OK);
  qx::ComPtr<IStream> s;
  ASSERT_EQ(stg->OpenStream(qxclass::kRetentionStream, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.put()), S_OK);
  const std::vector<BYTE> state = bytesOfStream(s.get());
  ASSERT_EQ(state.size(), 12u);
  EXPECT_EQ(retU32(state, 0), 0u);
  // One "Archive not found" at its creation and one at its opening.
  qx::WStringHolder path;
  ASSERT_EQ(c_->GetPathToSubParent(&param, nullptr, nullptr, path.get()), S_OK);
  qx::ComPtr<IContainerSystemObjects> sys;
  ASSERT_EQ(c_->QueryInterface(IID_IContainerSystemObjects, sys.put_void()), S_OK);
  qx::ComPtr<IReadEventLog> log;
  ASSERT_EQ(sys->GetSystemObject(CLSID_EventLog, IID_IReadEventLog, log.put_void()), S_OK);
  const std::u16string pattern = path.text();
  const LPCWSTR patterns[] = {pattern.c_str()};
  qx::ComPtr<IUnknown> out;
  ASSERT_EQ(log->Read(0x7FFFFFFFFFFFFFFFLL, 1000, 0, 0xFFFFFF00u, patterns, 1, out.put()), S_OK);
  qx::ComPtr<IEventLog_EnumEvents> list;
  ASSERT_EQ(out->QueryInterface(IID_IEventLog_EnumEvents, list.put_void()), S_OK);
  int notFound = 0;
  for (DWORD i = 0; i < list->GetCount(); ++i)
    if (list->GetValue3(i) == 301) ++notFound;
  EXPECT_EQ(notFound, 2);
}

// A move (Cut, Paste) copies every object of the subtree under a new tag, the database identity
// of its rows, and deletes the source; what was archived under the old identities stays the
// moved objects' own: after the move, after its undo and in the container opened again.
class MovedArchiveTest : public RetentionTest {
 protected:
  static constexpr GUID kGroup{0x5EC0DE01, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // A segment below the root, stored.
  OBJID segment(const char16_t* name) {
    const OBJID id = add(root(), name, CLSID_SegmentNode);
    EXPECT_EQ(update(id), S_OK);
    return id;
  }
  // The point's parameter storage "Velocity" with one value, 3, of the machine's inspection.
  OBJID velocityOfThree() {
    const OBJID param = add(point_, u"Velocity", CLSID_RetentionParam);
    EXPECT_EQ(openObject<IDataStorage>(param, IID_IDataStorage)
                  ->PutData(paramRecord(3.0f, kKindInspection, u"RT", -1, inspection()).get(), 0),
              S_OK);
    return param;
  }
  OBJID at(const std::u16string& path) {
    OBJID id = INVALID_OBJID;
    EXPECT_EQ(c_->FindByPath(path.c_str(), nullptr, &id, nullptr), S_OK) << qx::toUtf8(path);
    return id;
  }
  std::vector<std::vector<float>> archivedAt(const std::u16string& path) {
    return archived(openObject<IUnknown>(at(path), IID_IUnknown).get());
  }
  // The samples of the latest record of the storage's real-time trend "RT" (a parameter's value
  // alone); empty without one.
  std::vector<float> realTime(const std::u16string& path) {
    qx::ComPtr<IRealTimeTrends> trends;
    qx::ComPtr<IUnknown> latest;
    const OBJID id = at(path);
    if (FAILED(c_->OpenObject(&id, nullptr, IID_IRealTimeTrends, trends.put_void(), 0)) ||
        FAILED(trends->GetRealTimeTrend(u"RT", IID_IUnknown, latest.put_void())) || !latest)
      return {};
    qx::ComPtr<IObjectSet> set;
    qx::ComPtr<IFloatScalar> value;
    if (SUCCEEDED(latest->QueryInterface(IID_IObjectSet, set.put_void())) &&
        SUCCEEDED(set->GetMember(&IID_IDbParamData, IID_IFloatScalar, value.put_void())) && value)
      return {value->GetValue()};
    const std::vector<float> lines = floatsOf(latest.get(), IID_IDbSpectrumData);
    return lines.empty() ? floatsOf(latest.get(), IID_IDbWaveData) : lines;
  }
  HRESULT undo() {
    qx::ComPtr<IRollbackServer> rb;
    EXPECT_EQ(c_->QueryInterface(IID_IRollbackServer, rb.put_void()), S_OK);
    return rb ? rb->Rollback(1, &kGroup) : E_FAIL;
  }
  std::string machineEventsOf(const OBJID& machine) {
    return count("tmachine_events WHERE machine_id = " + std::to_string(tagOf(machine)));
  }
};

TEST_P(MovedArchiveTest, APointMovedToAnotherMachineKeepsTheValuesOfEachStorage) {
  struct Kind {
    const char16_t* name;
    GUID clsid;
    RecordData data;
    std::vector<float> put, stored;  // a waveform is stored without its mean
  };
  const Kind kinds[] = {
      {u"Velocity", CLSID_RetentionParam, RecordData::Param, {3.0f}, {3.0f}},
      {u"Spectrum", CLSID_RetentionSpectrum, RecordData::Spectrum, {0.5f, 1.5f}, {0.5f, 1.5f}},
      {u"Wave", CLSID_RetentionWave, RecordData::Wave, {1.0f, 2.0f, 3.0f}, {-1.0f, 0.0f, 1.0f}},
  };
  const LONG inspected = inspection();
  for (const Kind& k : kinds) {
    const OBJID id = add(point_, k.name, k.clsid);
    ASSERT_EQ(openObject<IDataStorage>(id, IID_IDataStorage)
                  ->PutData(storedRecord(k.data, k.put, {kKindInspection, u"RT", inspected, 1000}).get(), 0),
              S_OK)
        << qx::toUtf8(k.name);
  }
  const OBJID other = add(root(), u"Pump 2", CLSID_MachineNode);
  ASSERT_EQ(update(other), S_OK);
  OBJID moved = INVALID_OBJID;
  ASSERT_EQ(c_->MoveObject(&point_, nullptr, &other, 2, kGroup, &moved), S_OK);
  auto expectAll = [&](const std::u16string& point, const char* when) {
    for (const Kind& k : kinds) {
      SCOPED_TRACE(std::string(when) + " " + qx::toUtf8(k.name));
      EXPECT_EQ(archivedAt(point + u"\\" + k.name), std::vector<std::vector<float>>{k.stored});
      EXPECT_EQ(realTime(point + u"\\" + k.name), k.stored);
    }
  };
  expectAll(u"\\\\Pump 2\\Casing", "moved");
  // The events went with the point; the inspection stays the first machine's.
  EXPECT_EQ(count("tpoint_events WHERE machine_id = " + std::to_string(tagOf(other)) +
                  " AND point_setting_id = " + std::to_string(rowId(moved))),
            "3");
  EXPECT_EQ(machineEventsOf(machine_), "1");

  // A copy reads none of the values, and the copied point keeps them.
  OBJID copy = INVALID_OBJID;
  ASSERT_EQ(c_->CopyObject(&moved, u"Copy", &machine_, 2, INVALID_GUID, &copy), S_OK);
  EXPECT_TRUE(archivedAt(u"\\\\Pump 1\\Copy\\Velocity").empty());
  EXPECT_TRUE(realTime(u"\\\\Pump 1\\Copy\\Velocity").empty());
  expectAll(u"\\\\Pump 2\\Casing", "copied");

  ASSERT_EQ(undo(), S_OK);
  expectAll(u"\\\\Pump 1\\Casing", "undone");
  close();
  ASSERT_EQ(open(3), S_OK);
  expectAll(u"\\\\Pump 1\\Casing", "reopened");
  EXPECT_TRUE(archivedAt(u"\\\\Pump 1\\Copy\\Velocity").empty());
}

TEST_P(MovedArchiveTest, AMachineMovedBelowASegmentKeepsItsValuesAndInspections) {
  velocityOfThree();
  ASSERT_FALSE(HasFailure());
  const OBJID shop = segment(u"Shop");
  ASSERT_FALSE(HasFailure());
  OBJID moved = INVALID_OBJID;
  ASSERT_EQ(c_->MoveObject(&machine_, nullptr, &shop, 2, kGroup, &moved), S_OK);
  const std::vector<std::vector<float>> values{{3.0f}};
  EXPECT_EQ(archivedAt(u"\\\\Shop\\Pump 1\\Casing\\Velocity"), values);
  EXPECT_EQ(machineEventsOf(moved), "1");
  // One settings row, the moved storage's; the source's went with it.
  EXPECT_EQ(count("tparam_settings"), "1");
  EXPECT_EQ(settingRow(rowId(at(u"\\\\Shop\\Pump 1\\Casing\\Velocity")), u"point_setting_id"),
            std::to_string(rowId(at(u"\\\\Shop\\Pump 1\\Casing"))));

  ASSERT_EQ(undo(), S_OK);
  EXPECT_EQ(archivedAt(u"\\\\Pump 1\\Casing\\Velocity"), values);
  EXPECT_EQ(machineEventsOf(at(u"\\\\Pump 1")), "1");
  close();
  ASSERT_EQ(open(3), S_OK);
  EXPECT_EQ(archivedAt(u"\\\\Pump 1\\Casing\\Velocity"), values);
  EXPECT_EQ(count("tparam_values"), "1");
}

TEST_P(MovedArchiveTest, ASegmentMovedWithItsMachineKeepsTheirReportsAndValues) {
  velocityOfThree();
  ASSERT_FALSE(HasFailure());
  const OBJID shop = segment(u"Shop");
  ASSERT_FALSE(HasFailure());
  OBJID machine = INVALID_OBJID;
  ASSERT_EQ(c_->MoveObject(&machine_, nullptr, &shop, 2, INVALID_GUID, &machine), S_OK);
  execute(qx::toUtf16("INSERT INTO tsegment_report_data (segment_id, datetime_from, datetime_to) VALUES (" +
                      std::to_string(tagOf(shop)) + ", 1, 2)"));
  execute(qx::toUtf16("INSERT INTO tmachine_runhours (machine_id, run_hours) VALUES (" +
                      std::to_string(tagOf(machine)) + ", 7)"));
  const OBJID division = add(root(), u"Division", CLSID_DivisionNode);
  ASSERT_EQ(update(division), S_OK);
  OBJID moved = INVALID_OBJID;
  ASSERT_EQ(c_->MoveObject(&shop, nullptr, &division, 2, INVALID_GUID, &moved), S_OK);
  EXPECT_EQ(count("tsegment_report_data WHERE segment_id = " + std::to_string(tagOf(moved))), "1");
  EXPECT_EQ(count("tmachine_runhours WHERE machine_id = " + std::to_string(tagOf(at(u"\\\\Division\\Shop\\Pump 1")))),
            "1");
  EXPECT_EQ(archivedAt(u"\\\\Division\\Shop\\Pump 1\\Casing\\Velocity"), std::vector<std::vector<float>>{{3.0f}});
}

TEST_P(MovedArchiveTest, AMachineBuiltOnAModelKeepsTheValuesOfItsLinkedPoints) {
  // The machine's model is a link of the library's: a move links it anew below the moved machine.
  const OBJID library = add(root(), u"Models", CLSID_MachineRootNode);
  const OBJID model = add(library, u"Pump model", CLSID_MachineModelNode);
  const OBJID point = add(model, u"Inboard", CLSID_PointNode);
  ASSERT_EQ(update(point), S_OK);
  ASSERT_EQ(update(add(point, u"Velocity", CLSID_RetentionParam)), S_OK);
  const OBJID pump = add(root(), u"Pump 2", CLSID_MachineNode);
  ASSERT_EQ(update(pump), S_OK);
  OBJID linked = INVALID_OBJID;
  ASSERT_EQ(c_->CreateLink(&pump, u"Pump model", &model, INVALID_GUID, &linked), S_OK);
  const LONG inspected = machineEvent(pump);
  ASSERT_EQ(openObject<IDataStorage>(at(u"\\\\Pump 2\\Pump model\\Inboard\\Velocity"), IID_IDataStorage)
                ->PutData(paramRecord(3.0f, kKindInspection, u"RT", -1, inspected).get(), 0),
            S_OK);
  const std::vector<std::vector<float>> values{{3.0f}};
  ASSERT_EQ(archivedAt(u"\\\\Pump 2\\Pump model\\Inboard\\Velocity"), values);
  const OBJID shop = segment(u"Shop");
  ASSERT_FALSE(HasFailure());
  OBJID moved = INVALID_OBJID;
  // The linked point, or the model's link, does not leave the machine on its own: the values stay
  // where they are read (the point was copied out unlinked, without them, and stayed).
  for (const OBJID& alone : {at(u"\\\\Pump 2\\Pump model\\Inboard"), linked}) {
    EXPECT_EQ(c_->MoveObject(&alone, nullptr, &machine_, 2, kGroup, &moved), E_ACCESSDENIED);
    EXPECT_EQ(archivedAt(u"\\\\Pump 2\\Pump model\\Inboard\\Velocity"), values);
  }
  for (const char16_t* stray : {u"\\\\Pump 1\\Inboard", u"\\\\Pump 1\\Pump model"}) {
    OBJID found = INVALID_OBJID;
    EXPECT_TRUE(FAILED(c_->FindByPath(stray, nullptr, &found, nullptr))) << qx::toUtf8(stray);
  }
  ASSERT_EQ(c_->MoveObject(&pump, nullptr, &shop, 2, kGroup, &moved), S_OK);
  EXPECT_EQ(archivedAt(u"\\\\Shop\\Pump 2\\Pump model\\Inboard\\Velocity"), values);
  ASSERT_EQ(undo(), S_OK);
  EXPECT_EQ(archivedAt(u"\\\\Pump 2\\Pump model\\Inboard\\Velocity"), values);
}

TEST_P(MovedArchiveTest, ARefusedMoveLeavesEveryValueWithItsSource) {
  velocityOfThree();
  ASSERT_FALSE(HasFailure());
  // A point outside every machine and model does not open: its copy fails, after the copy of
  // its storage was made, and the move is refused.
  const OBJID shop = segment(u"Shop");
  ASSERT_FALSE(HasFailure());
  OBJID moved = INVALID_OBJID;
  EXPECT_EQ(c_->MoveObject(&point_, nullptr, &shop, 2, INVALID_GUID, &moved), E_FAIL);
  const std::vector<std::vector<float>> values{{3.0f}};
  EXPECT_EQ(archivedAt(u"\\\\Pump 1\\Casing\\Velocity"), values);
  EXPECT_EQ(realTime(u"\\\\Pump 1\\Casing\\Velocity"), std::vector<float>{3.0f});
  EXPECT_EQ(count("tpoint_events WHERE point_setting_id = " + std::to_string(rowId(point_))), "1");
}

// The deleted object (the storage, or the point holding it) is carried along out of sight by its
// machine's move, and the undo of its deletion brings it back at the new place.
TEST_P(MovedArchiveTest, AStorageDeletedBeforeTheMoveKeepsItsValuesWhenItsDeletionIsUndone) {
  static constexpr GUID kDeletion{0x5EC0DE02, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  const OBJID shop = segment(u"Shop");
  ASSERT_FALSE(HasFailure());
  const OBJID division = add(root(), u"Division", CLSID_DivisionNode);
  ASSERT_EQ(update(division), S_OK);
  qx::ComPtr<IRollbackServer> rb;
  ASSERT_EQ(c_->QueryInterface(IID_IRollbackServer, rb.put_void()), S_OK);
  const std::vector<std::vector<float>> values{{3.0f}};
  for (const bool wholePoint : {false, true}) {
    SCOPED_TRACE(wholePoint ? "point deleted" : "storage deleted");
    const std::u16string name = wholePoint ? u"Pump 3" : u"Pump 1";
    if (wholePoint) {
      machine_ = add(root(), name.c_str(), CLSID_MachineNode);
      ASSERT_EQ(update(machine_), S_OK);
      point_ = add(machine_, u"Casing", CLSID_PointNode);
      ASSERT_EQ(update(point_), S_OK);
    }
    const OBJID param = add(point_, u"Velocity", CLSID_RetentionParam);
    ASSERT_EQ(openObject<IDataStorage>(param, IID_IDataStorage)
                  ->PutData(paramRecord(3.0f, kKindInspection, u"RT", -1, inspection()).get(), 0),
              S_OK);
    const OBJID deleted = wholePoint ? point_ : param;
    ASSERT_EQ(c_->DeleteTree(&deleted, kDeletion), S_OK);
    OBJID moved = INVALID_OBJID;
    ASSERT_EQ(c_->MoveObject(&machine_, nullptr, &shop, 2, kGroup, &moved), S_OK);
    ASSERT_EQ(rb->Rollback(1, &kDeletion), S_OK);
    EXPECT_EQ(archivedAt(u"\\\\Shop\\" + name + u"\\Casing\\Velocity"), values);
    // A later move of the machine takes the storage's values along again.
    OBJID again = INVALID_OBJID;
    ASSERT_EQ(c_->MoveObject(&moved, nullptr, &division, 2, INVALID_GUID, &again), S_OK);
    EXPECT_EQ(archivedAt(u"\\\\Division\\" + name + u"\\Casing\\Velocity"), values);
  }
}

TEST_P(MovedArchiveTest, RowsThatCannotFollowStayTogetherAndTheOthersStillFollow) {
  velocityOfThree();
  ASSERT_FALSE(HasFailure());
  const DWORD before = tagOf(machine_);
  // One of the machine's tables is gone: its statements are undone together, the machine events'
  // first one too, and the storage's own transaction still takes the values along.
  execute(u"DROP TABLE tsegment_report_machine_state");
  const OBJID shop = segment(u"Shop");
  ASSERT_FALSE(HasFailure());
  OBJID moved = INVALID_OBJID;
  ASSERT_EQ(c_->MoveObject(&machine_, nullptr, &shop, 2, INVALID_GUID, &moved), S_OK);
  EXPECT_EQ(archivedAt(u"\\\\Shop\\Pump 1\\Casing\\Velocity"), std::vector<std::vector<float>>{{3.0f}});
  EXPECT_EQ(count("tmachine_events WHERE machine_id = " + std::to_string(before)), "1");
  EXPECT_EQ(machineEventsOf(moved), "0");
}

// A point linked into another machine is moved on its own (Cut, Paste): the link stays where it
// was, made anew of the moved point, and both read their own values, after the undo too.
TEST_P(MovedArchiveTest, APointLinkedElsewhereKeepsItsLinkAndTheValuesOfBoth) {
  velocityOfThree();
  ASSERT_FALSE(HasFailure());
  const OBJID pump2 = add(root(), u"Pump 2", CLSID_MachineNode);
  const OBJID pump3 = add(root(), u"Pump 3", CLSID_MachineNode);
  ASSERT_EQ(update(pump2), S_OK);
  ASSERT_EQ(update(pump3), S_OK);
  link(pump2, u"Linked casing", point_);
  ASSERT_EQ(openObject<IDataStorage>(at(u"\\\\Pump 2\\Linked casing\\Velocity"), IID_IDataStorage)
                ->PutData(paramRecord(5.0f, kKindInspection, u"RT", -1, machineEvent(pump2)).get(), 0),
            S_OK);
  const std::vector<std::vector<float>> own{{3.0f}}, linked{{5.0f}};
  auto expectBoth = [&](const std::u16string& point, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(archivedAt(point + u"\\Velocity"), own);
    EXPECT_EQ(archivedAt(u"\\\\Pump 2\\Linked casing\\Velocity"), linked);
    OBJID source = INVALID_OBJID;
    const OBJID link = at(u"\\\\Pump 2\\Linked casing");
    EXPECT_EQ(c_->GetLinkSource(&link, &source, 1), S_OK);
    EXPECT_EQ(source, at(point));
  };
  OBJID moved = INVALID_OBJID;
  ASSERT_EQ(c_->MoveObject(&point_, nullptr, &pump3, 2, kGroup, &moved), S_OK);
  expectBoth(u"\\\\Pump 3\\Casing", "moved");
  ASSERT_EQ(undo(), S_OK);
  expectBoth(u"\\\\Pump 1\\Casing", "undone");
  close();
  ASSERT_EQ(open(3), S_OK);
  expectBoth(u"\\\\Pump 1\\Casing", "reopened");
}

QXCLASS_BACKENDS(MovedArchiveTest);

}  // namespace
}  // namespace qxclass_test
