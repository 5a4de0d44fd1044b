// The trend storages over a real trend heap file and the fake container: stored forms byte for
// byte, rings of capacity 1, names that share a checksum, reading back, updates in place, loading
// damaged lists, deletion, aggregation and archive failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heap/heapdb.h"
#include "qx/bytes.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qx/fileapi.h"
#include "qx/oleauto.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxbasecf/trendclasses.h"
#include "textset/textcoder.h"
#include "trendstorage.h"

namespace {

using qx::getU32;
using qx::putU32;

// A data object as the trend storages see it: inspection data, archive identity, a body that
// serialises as a u32 count and that many bytes, and a clone operation.
class FakeData final : public qx::ComObject<FakeData, IDataAttr, IInspData, IObjectSet, IMarshaledObject> {
 public:
  DATAATTR_tag attr = qx::defaultDataAttr();
  INSPDATA_tag arch = qx::defaultInspData();
  std::vector<uint8_t> body;

  HRESULT GetAttr(DATAATTR_tag* p) override {
    *p = attr;
    return S_OK;
  }
  HRESULT SetAttr(const DATAATTR_tag* p) override {
    attr = p ? *p : qx::defaultDataAttr();
    return S_OK;
  }
  HRESULT SetInspData(const INSPDATA_tag* p) override {
    arch = *p;
    return S_OK;
  }
  HRESULT GetInspData(INSPDATA_tag* p) override {
    *p = arch;
    return S_OK;
  }
  HRESULT AddSchema(const CLSID*, const IID*, const GUID*) override { return E_NOTIMPL; }
  HRESULT AssignTo(const GUID*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetCopy(const GUID*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetMember(const GUID*, REFIID, void**) override { return E_NOTIMPL; }
  DWORD GetMembersStreamSize() override { return static_cast<DWORD>(4 + body.size()); }
  HRESULT ReadMembers(IStream* s) override {
    uint8_t head[4];
    HRESULT hr = s->Read(head, 4, nullptr);
    if (FAILED(hr)) return hr;
    uint32_t n = getU32(head);
    if (n > 4096) return E_FAIL;
    std::vector<uint8_t> b(n);
    if (n && FAILED(hr = s->Read(b.data(), n, nullptr))) return hr;
    body = std::move(b);
    return S_OK;
  }
  HRESULT WriteMembers(IStream* s) override {
    uint8_t head[4];
    putU32(head, static_cast<uint32_t>(body.size()));
    HRESULT hr = s->Write(head, 4, nullptr);
    if (SUCCEEDED(hr) && !body.empty()) hr = s->Write(body.data(), static_cast<ULONG>(body.size()), nullptr);
    return hr;
  }
  const CLSID* GetClassId() override { return &GUID_NULL; }
  ULONG GetStreamMaxSize() override { return GetMembersStreamSize(); }
  HRESULT ReadStream(IStream* s) override { return ReadMembers(s); }
  HRESULT WriteStream(IStream* s) override { return WriteMembers(s); }
  HRESULT Clone(REFIID iid, void** pp) override {
    auto copy = qx::makeObject<FakeData>();
    copy->attr = attr;
    copy->arch = arch;
    copy->body = body;
    return copy->QueryInterface(iid, pp);
  }
  HRESULT Assign(IUnknown*) override { return E_NOTIMPL; }
};

// A held data object; get() is its IUnknown.
struct Data {
  qx::ComPtr<FakeData> p;
  IUnknown* get() const { return static_cast<IDataAttr*>(p.get()); }
  FakeData* operator->() const { return p.get(); }
};

Data makeData(std::vector<uint8_t> body, DWORD timeLow = 0, DWORD timeHigh = 0) {
  Data d{qx::makeObject<FakeData>()};
  d->body = std::move(body);
  d->attr.time = {timeLow, timeHigh};
  return d;
}

// Records the events written to the object's event log.
class FakeLog final : public qx::ComObject<FakeLog, IWriteEventLog> {
 public:
  struct Event {
    DWORD type, id, category;
    std::u16string source;
    HRESULT hr;
  };
  HRESULT Write(DWORD type, DWORD id, DWORD category, LPCWSTR, LPCWSTR source, LPCWSTR, HRESULT hr, DWORD,
                LPCWSTR) override {
    events.push_back({type, id, category, source ? source : u"", hr});
    return S_OK;
  }
  HRESULT SetSize(DWORD) override { return S_OK; }
  HRESULT Clear() override { return S_OK; }
  std::vector<Event> events;
};

// The container object: answers its identity through the container and its event log, and may
// aggregate a trend storage whose interfaces it then answers as its own.
class FakeOwner final : public qx::ComObject<FakeOwner, IUnknownContainerObject> {
 public:
  FakeOwner(IObjectContainer* container, OBJID id) : container_(container), id_(id) {}
  ~FakeOwner() override {
    if (inner) inner->Release();
  }
  HRESULT GetObjectInfo(DWORD mask, OBJINFO_tag* info) override {
    return container_->GetObjectsInfo(&id_, 1, mask, info);
  }
  HRESULT QueryObject(REFCLSID clsid, REFIID riid, void** ppv) override {
    if (clsid == CLSID_EventLog) return log->QueryInterface(riid, ppv);
    return E_INVALIDARG;
  }
  HRESULT GetObjectStatusCode(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetObjectStatusCode(DWORD) override { return E_NOTIMPL; }
  HRESULT ChildSetStatusCode(const OBJID*, DWORD) override { return E_NOTIMPL; }
  HRESULT UpdateProp() override { return S_OK; }
  HRESULT QueryEventLog(LPCSTR, REFIID, void**) override { return E_NOTIMPL; }

  IUnknown* inner = nullptr;  // non-delegating unknown of the aggregated storage
  qx::ComPtr<FakeLog> log = qx::makeObject<FakeLog>();

 protected:
  void* queryOther(REFIID riid) override {
    void* p = nullptr;
    if (!inner || FAILED(inner->QueryInterface(riid, &p))) return nullptr;
    static_cast<IUnknown*>(p)->Release();  // the caller adds the reference it hands out
    return p;
  }

 private:
  IObjectContainer* container_;
  OBJID id_;
};

class TrendStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto path = qx::test::makeTempDir("ts") / "c.tnd";
    TUnknown* obj = nullptr;
    ASSERT_EQ(CreateFrameworkObject<THeapDbOnFile>(nullptr, &obj), S_OK);
    ASSERT_EQ(obj->NondelegatingQueryInterface(IID_IHeapInit, reinterpret_cast<void**>(heapInit.put())), S_OK);
    obj->NondelegatingRelease();
    ASSERT_EQ(heapInit->Open(qx::toUtf16(path.string()).c_str(), OPEN_ALWAYS, nullptr), S_OK);
    ASSERT_EQ(heapInit->QueryInterface(IID_IHeapAccess, reinterpret_cast<void**>(heap.put())), S_OK);
    ASSERT_EQ(heapInit->QueryInterface(IID_ITrendDatabase, reinterpret_cast<void**>(db.put())), S_OK);
    container = qx::fakes::FakeContainer::create();
    container->setSystemObject(qx::kSystemObjectTrendFile, heapInit.get());
    id = container->add(container->root(), u"Point", CLSID_RetentionWave);
    owner = qx::makeObject<FakeOwner>(static_cast<IObjectContainer*>(container.get()), id);
    ASSERT_EQ(container->OpenObjectStorage(F_OBJ_PRIVATE_STORAGE, &id, storage.put()), S_OK);
  }
  void TearDown() override {
    for (TTrendStorageBase* s : bases) s->NondelegatingRelease();
  }

  // A core storage initialised in the mode (not aggregated).
  TTrendStorageBase* newBase(DWORD mode, HRESULT expected = S_OK) {
    auto* s = new TTrendStorageBase(nullptr);
    bases.push_back(s);
    EXPECT_EQ(s->Init(owner.get(), static_cast<IObjectContainer*>(container.get()), storage.get(), &id, mode,
                      u"TND_"),
              expected);
    return s;
  }
  std::vector<uint8_t> streamBytes() {
    qx::ComPtr<IStream> s;
    EXPECT_EQ(storage->OpenStream(u"TND_", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.put()), S_OK);
    std::vector<uint8_t> out(4096);
    ULONG n = 0;
    s->Read(out.data(), static_cast<ULONG>(out.size()), &n);
    out.resize(n);
    return out;
  }
  void setStream(const std::vector<uint8_t>& bytes) {
    storage->DestroyElement(u"TND_");
    qx::ComPtr<IStream> s;
    ASSERT_EQ(storage->CreateStream(u"TND_", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.put()), S_OK);
    ASSERT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
  }
  // The newest record of a trend, read through the trend database.
  std::vector<uint8_t> newestRecord(const HEAPENTRY& address, LONGLONG* time = nullptr) {
    qx::ComPtr<ITrendAccess> acc;
    EXPECT_EQ(db->OpenTrend(&address, 0, acc.put()), S_OK);
    std::vector<uint8_t> rec(qx::trendstg::kRecordSize);
    LONGLONG t = 0;
    if (!acc || acc->GetRecord(0, &t, static_cast<DWORD>(rec.size()), rec.data()) != S_OK) return {};
    if (time) *time = t;
    return rec;
  }
  std::vector<uint8_t> readBody(ITrendWriteData* w, LPCWSTR name, HRESULT expected = S_OK) {
    qx::ComPtr<IObjectSet> got;
    EXPECT_EQ(w->ReadData(name, IID_IObjectSet, reinterpret_cast<void**>(got.put())), expected);
    if (!got) return {};
    return static_cast<FakeData*>(got.get())->body;
  }

  qx::ComPtr<IHeapInit> heapInit;
  qx::ComPtr<IHeapAccess> heap;
  qx::ComPtr<ITrendDatabase> db;
  qx::ComPtr<qx::fakes::FakeContainer> container;
  OBJID id{};
  qx::ComPtr<FakeOwner> owner;
  qx::ComPtr<IStorage> storage;
  std::vector<TTrendStorageBase*> bases;
};

void appendItem(std::vector<uint8_t>& out, std::u16string_view name, DWORD hash, DWORD type, const HEAPENTRY& a,
                DWORD maxRecords) {
  qx::ByteWriter w(out);
  w.u32(static_cast<uint32_t>(name.size() + 1));
  w.utf16(name);
  w.u16(0);
  w.u32(hash);
  w.u32(type);
  w.guid(a.guid);
  w.u32(a.handle);
  w.u32(maxRecords);
}

// Two names whose UTF-16LE bytes have the same CRC-32 (0xA7D7F7B6).
constexpr const char16_t* kTwinA = u"Td42afe";
constexpr const char16_t* kTwinB = u"T1800098";

TEST_F(TrendStorageTest, NewObjectStoresItsListAndRingsInTheirLayouts) {
  TTrendStorageBase* s = newBase(F_OPEN_CREATE);
  ASSERT_EQ(s->TrendCount(), 1u);
  HEAPENTRY def = s->TrendAt(0)->address;
  std::vector<uint8_t> expected = {1, 0, 0, 0};
  appendItem(expected, u"", 0, 1, def, 1);
  EXPECT_EQ(streamBytes(), expected);

  // The ring: 32-byte header with the open trend's id in the first word, capacity 1, 40-byte
  // records of 52 bytes each.
  auto* header = static_cast<const uint8_t*>(heap->EntryData(&def));
  ASSERT_NE(header, nullptr);
  EXPECT_NE(getU32(header + 0), 0u);
  EXPECT_EQ(getU32(header + 4), 0u);
  EXPECT_EQ(getU32(header + 12), 0u);
  EXPECT_EQ(getU32(header + 16), 1u);
  EXPECT_EQ(getU32(header + 20), 40u);
  EXPECT_EQ(getU32(header + 24), 52u);
  EXPECT_EQ(getU32(header + 28), 0u);

  // A named trend is created on its first write and the list saved with it.
  ASSERT_EQ(s->WriteData(kTwinA, makeData({1}).get()), S_OK);
  ASSERT_EQ(s->TrendCount(), 2u);
  expected[0] = 2;
  appendItem(expected, kTwinA, 0xA7D7F7B6u, 1, s->TrendAt(1)->address, 1);
  EXPECT_EQ(streamBytes(), expected);
}

TEST_F(TrendStorageTest, RecordHoldsTheDataObjectsWordsAndBlock) {
  TTrendStorageBase* s = newBase(F_OPEN_CREATE);
  auto d = makeData({0xAA, 0xBB, 0xCC}, 0x01234567u, 0x01D00000u);
  d->attr.value0 = 0x11111111u;
  d->attr.value1 = 0x22222222u;
  d->attr.value2 = 0x33333333;
  d->attr.value3 = -1;
  d->arch = {{0xA1A1A1A1u, 0xA2A2A2A2u}, static_cast<LONG>(0xA3A3A3A3u), 0xA4A4A4A4u};
  ASSERT_EQ(s->WriteData(nullptr, d.get()), S_OK);
  DWORD handle = static_cast<DWORD>(d->attr.value4);
  ASSERT_NE(handle, HEAP_INVALID_HANDLE);

  LONGLONG time = 0;
  std::vector<uint8_t> rec = newestRecord(s->TrendAt(0)->address, &time);
  EXPECT_EQ(time, 0x01D0000001234567LL);
  std::vector<uint8_t> expected(40);
  putU32(&expected[0], 0x11111111u);
  putU32(&expected[4], 0x22222222u);
  putU32(&expected[8], 0x33333333u);
  putU32(&expected[12], 0xFFFFFFFFu);
  putU32(&expected[16], 0xA3A3A3A3u);
  putU32(&expected[24], 0xA1A1A1A1u);
  putU32(&expected[28], 0xA2A2A2A2u);
  putU32(&expected[32], handle);
  EXPECT_EQ(rec, expected);

  // The block holds exactly what the data object wrote.
  uint8_t block[7] = {};
  ASSERT_EQ(heap->Read(handle, 0, 7, block), S_OK);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 7), (std::vector<uint8_t>{3, 0, 0, 0, 0xAA, 0xBB, 0xCC}));
  EXPECT_TRUE(container->dataDefined(id));

  // Read back: a clone of the prototype with the record's words.
  auto proto = makeData({});
  ASSERT_EQ(s->SetDataPrototype(proto.get()), S_OK);
  qx::ComPtr<IObjectSet> got;
  ASSERT_EQ(s->ReadData(nullptr, IID_IObjectSet, reinterpret_cast<void**>(got.put())), S_OK);
  auto* back = static_cast<FakeData*>(got.get());
  EXPECT_EQ(back->body, d->body);
  EXPECT_EQ(back->attr.time.dwLowDateTime, 0x01234567u);
  EXPECT_EQ(back->attr.value0, 0x11111111u);
  EXPECT_EQ(back->attr.value2, 0x33333333);
  EXPECT_EQ(back->attr.value3, -1);
  EXPECT_EQ(static_cast<DWORD>(back->attr.value4), handle);
  EXPECT_EQ(back->arch.time.dwLowDateTime, 0xA1A1A1A1u);
  EXPECT_EQ(back->arch.time.dwHighDateTime, 0xA2A2A2A2u);
  EXPECT_EQ(static_cast<DWORD>(back->arch.value0), 0xA3A3A3A3u);
  EXPECT_EQ(back->arch.value1, 0u);
}

TEST_F(TrendStorageTest, DefaultTrendKeepsTheNewestAndFreesTheBlockItPushesOut) {
  TTrendStorageBase* s = newBase(F_OPEN_CREATE);
  auto first = makeData({1, 2}, 100);
  auto second = makeData({3}, 50);  // older, yet a ring of capacity 1 keeps the last one added
  ASSERT_EQ(s->WriteData(nullptr, first.get()), S_OK);
  DWORD h1 = static_cast<DWORD>(first->attr.value4);
  ASSERT_EQ(s->WriteData(nullptr, second.get()), S_OK);
  EXPECT_EQ(heap->HandleSize(h1), 0u);
  LONGLONG time = 0;
  EXPECT_EQ(getU32(newestRecord(s->TrendAt(0)->address, &time).data() + 32),
            static_cast<DWORD>(second->attr.value4));
  EXPECT_EQ(time, 50);

  // A zero inspection time becomes the current time, written back into the data object.
  FILETIME before{}, after{};
  GetSystemTimeAsFileTime(&before);
  auto now = makeData({9});
  ASSERT_EQ(s->WriteData(nullptr, now.get()), S_OK);
  GetSystemTimeAsFileTime(&after);
  auto ft = [](FILETIME f) { return (uint64_t{f.dwHighDateTime} << 32) | f.dwLowDateTime; };
  EXPECT_GE(ft(now->attr.time), ft(before));
  EXPECT_LE(ft(now->attr.time), ft(after));
}

TEST_F(TrendStorageTest, NamesWithTheSameChecksumAreSeparateTrends) {
  TTrendStorageBase* s = newBase(F_OPEN_CREATE);
  ASSERT_EQ(qx::trendstg::TrendNameHash(kTwinA), qx::trendstg::TrendNameHash(kTwinB));
  auto proto = makeData({});
  s->SetDataPrototype(proto.get());
  ASSERT_EQ(s->WriteData(kTwinA, makeData({0xA}).get()), S_OK);
  ASSERT_EQ(s->WriteData(kTwinB, makeData({0xB}).get()), S_OK);
  EXPECT_EQ(s->TrendCount(), 3u);
  EXPECT_EQ(readBody(s, kTwinA), std::vector<uint8_t>{0xA});
  EXPECT_EQ(readBody(s, kTwinB), std::vector<uint8_t>{0xB});
  EXPECT_EQ(s->GetTrendType(kTwinB), 1u);
  EXPECT_EQ(s->GetTrendType(u"none"), 0u);
  readBody(s, u"none", E_FAIL);
}

TEST_F(TrendStorageTest, RefusalsAndMissingPartsLeaveNoTrace) {
  TTrendStorageBase* s = newBase(F_OPEN_CREATE);
  // The archive name never becomes a trend; without an archive it is not served.
  EXPECT_EQ(s->WriteData(u"ARCH", makeData({1}).get()), E_NOTIMPL);
  EXPECT_EQ(s->TrendCount(), 1u);
  EXPECT_EQ(s->OpenTrend(u"ARCH", nullptr, 6, IID_IUnknown, nullptr), E_NOTIMPL);
  EXPECT_EQ(s->UpdateData(u"none", makeData({}).get(), FALSE), TREND_E_NOTFOUND);
  EXPECT_EQ(s->UpdateData(u"", makeData({}).get(), FALSE), E_NOTIMPL);  // the default trend is no archive
  EXPECT_EQ(s->PrepareArchive(u"none", makeData({}).get()), TREND_E_NOTFOUND);

  // A data object without the record's parts: nothing is allocated.
  auto plain = qx::makeObject<FakeLog>();
  EXPECT_EQ(s->WriteData(nullptr, plain.get()), E_NOINTERFACE);
  // No prototype: nothing can be rebuilt.
  ASSERT_EQ(s->WriteData(nullptr, makeData({1}).get()), S_OK);
  readBody(s, nullptr, E_FAIL);
  // Not initialised: no default trend.
  auto* bare = new TTrendStorageBase(nullptr);
  bases.push_back(bare);
  EXPECT_EQ(bare->WriteData(nullptr, makeData({1}).get()), E_FAIL);
  readBody(bare, nullptr, E_FAIL);
}

TEST_F(TrendStorageTest, UpdateRewritesTheRecordInPlaceAndFollowsAMovedBlock) {
  TTrendStorageBase* s = newBase(F_OPEN_CREATE);
  s->SetDataPrototype(makeData({}).get());
  auto d = makeData({1, 2, 3}, 77);
  ASSERT_EQ(s->WriteData(nullptr, d.get()), S_OK);
  DWORD h1 = static_cast<DWORD>(d->attr.value4);
  heap->Alloc(16);  // keeps the block from growing where it lies

  // Same handle: words rewritten in place, the record keeps its time.
  d->attr.value0 = 5;
  d->attr.time = {999, 0};
  d->body = {4, 5, 6};
  ASSERT_EQ(s->UpdateData(nullptr, d.get(), FALSE), S_OK);
  LONGLONG time = 0;
  auto rec = newestRecord(s->TrendAt(0)->address, &time);
  EXPECT_EQ(time, 77);
  EXPECT_EQ(getU32(rec.data()), 5u);
  EXPECT_EQ(readBody(s, nullptr), (std::vector<uint8_t>{4, 5, 6}));

  // A body that no longer fits moves to a new block, and the data object learns its handle, so
  // the next update finds the same record instead of appending a duplicate.
  d->body.assign(200, 0x5A);
  ASSERT_EQ(s->UpdateData(nullptr, d.get(), FALSE), S_OK);
  DWORD h2 = static_cast<DWORD>(d->attr.value4);
  EXPECT_NE(h2, h1);
  EXPECT_EQ(heap->HandleSize(h1) == 0 || h1 == h2, true);
  EXPECT_EQ(getU32(newestRecord(s->TrendAt(0)->address).data() + 32), h2);
  d->body = {7};
  ASSERT_EQ(s->UpdateData(nullptr, d.get(), FALSE), S_OK);
  EXPECT_EQ(static_cast<DWORD>(d->attr.value4), h2);
  EXPECT_EQ(readBody(s, nullptr), std::vector<uint8_t>{7});

  // The keep-block flag leaves the body alone.
  d->body = {8, 8};
  ASSERT_EQ(s->UpdateData(nullptr, d.get(), TRUE), S_OK);
  EXPECT_EQ(readBody(s, nullptr), std::vector<uint8_t>{7});

  // A data object that names no record of the trend is appended.
  auto other = makeData({9}, 80);
  ASSERT_EQ(s->UpdateData(nullptr, other.get(), FALSE), S_OK);
  EXPECT_EQ(getU32(newestRecord(s->TrendAt(0)->address).data() + 32), static_cast<DWORD>(other->attr.value4));
}

TEST_F(TrendStorageTest, ReopenedObjectLoadsItsListAndCutsADamagedOneShort) {
  TTrendStorageBase* s = newBase(F_OPEN_CREATE);
  s->WriteData(u"second", makeData({2}).get());
  s->WriteData(u"third", makeData({3}).get());
  std::vector<uint8_t> stored = streamBytes();

  TTrendStorageBase* again = newBase(F_OPEN_NORMAL);
  ASSERT_EQ(again->TrendCount(), 3u);
  again->SetDataPrototype(makeData({}).get());
  EXPECT_EQ(readBody(again, u"third"), std::vector<uint8_t>{3});

  // Cut inside the third item: the first two items are kept, nothing is shifted.
  std::vector<uint8_t> cut(stored.begin(), stored.end() - 10);
  setStream(cut);
  TTrendStorageBase* damaged = newBase(F_OPEN_NORMAL);
  ASSERT_EQ(damaged->TrendCount(), 2u);
  EXPECT_EQ(damaged->TrendAt(1)->name.view(), u"second");
  EXPECT_EQ(damaged->TrendAt(1)->maxRecords, 1u);
  // A name length beyond the stream ends the list at once.
  std::vector<uint8_t> huge = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  setStream(huge);
  TTrendStorageBase* hugeList = newBase(F_OPEN_NORMAL);
  EXPECT_EQ(hugeList->TrendCount(), 1u);  // a new default trend

  // An empty stored list gets a new default trend, not saved until the next save.
  setStream({0, 0, 0, 0});
  TTrendStorageBase* empty = newBase(F_OPEN_NORMAL);
  EXPECT_EQ(empty->TrendCount(), 1u);
  EXPECT_EQ(streamBytes(), (std::vector<uint8_t>{0, 0, 0, 0}));
  ASSERT_EQ(empty->SetTextProperty(nullptr), S_OK);
  EXPECT_EQ(streamBytes()[0], 1u);
}

// A list naming a ring whose records are shorter than a trend record (a damaged file or a list
// and heap file that do not belong together): reading or updating a record there would run past
// it into the blocks that follow, so the ring is refused like a ring that is not there.
TEST_F(TrendStorageTest, RingOfShortRecordsIsRefused) {
  newBase(F_OPEN_CREATE);
  const HEAPENTRY shortRing = db->CreateTrend(0, 1, 4);
  ASSERT_NE(shortRing.handle, HEAP_INVALID_HANDLE);
  {
    qx::ComPtr<ITrendAccess> acc;
    ASSERT_EQ(db->OpenTrend(&shortRing, 0, acc.put()), S_OK);
    const uint8_t word[4] = {1, 2, 3, 4};
    ASSERT_EQ(acc->AddRecord(100, 0, 4, word, nullptr), S_OK);
  }
  for (bool asDefault : {true, false}) {
    SCOPED_TRACE(asDefault ? "default trend" : "named trend");
    std::vector<uint8_t> list = {asDefault ? uint8_t{1} : uint8_t{2}, 0, 0, 0};
    if (!asDefault) {
      TTrendStorageBase* fresh = newBase(F_OPEN_CREATE);
      appendItem(list, u"", 0, 1, fresh->TrendAt(0)->address, 1);
    }
    appendItem(list, asDefault ? u"" : u"short", asDefault ? 0 : qx::trendstg::TrendNameHash(u"short"), 1,
               shortRing, 1);
    setStream(list);
    auto* s = new TTrendStorageBase(nullptr);
    bases.push_back(s);
    const HRESULT init =
        s->Init(owner.get(), static_cast<IObjectContainer*>(container.get()), storage.get(), &id, F_OPEN_NORMAL,
                u"TND_");
    if (asDefault) {
      EXPECT_EQ(init, qx::trendstg::kRingTooShort);
    } else {
      ASSERT_EQ(init, S_OK);
      s->SetDataPrototype(makeData({}).get());
      readBody(s, u"short", qx::trendstg::kRingTooShort);
      EXPECT_EQ(s->WriteData(u"short", makeData({5}).get()), qx::trendstg::kRingTooShort);
    }
  }
}

TEST_F(TrendStorageTest, DeleteDataFreesRingsAndBlocksAndSavesWhatRemains) {
  TTrendStorageBase* s = newBase(F_OPEN_CREATE);
  auto d = makeData({1});
  ASSERT_EQ(s->WriteData(nullptr, d.get()), S_OK);
  ASSERT_EQ(s->WriteData(u"named", makeData({2}).get()), S_OK);
  HEAPENTRY def = s->TrendAt(0)->address, named = s->TrendAt(1)->address;
  ASSERT_EQ(s->DeleteData(), S_OK);
  EXPECT_EQ(s->TrendCount(), 0u);
  EXPECT_TRUE(FAILED(db->GetTrendInfo(def, nullptr, nullptr)));
  EXPECT_TRUE(FAILED(db->GetTrendInfo(named, nullptr, nullptr)));
  EXPECT_EQ(heap->HandleSize(static_cast<DWORD>(d->attr.value4)), 0u);
  EXPECT_EQ(streamBytes(), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(TrendStorageTest, TextFormNamesEveryTrendWithTypeAndCapacity) {
  TTrendStorageBase* s = newBase(F_OPEN_CREATE);
  s->WriteData(u"Peak", makeData({1}).get());
  auto* enc = new TTextEncoder(nullptr);
  ASSERT_EQ(s->GetTextProperty(enc), S_OK);
  WSTRING_tag text{};
  ASSERT_EQ(enc->GetText(&text), S_OK);
  std::u16string got(text.pszText);
  CoTaskMemFree(text.pszText);
  enc->NondelegatingRelease();
  EXPECT_EQ(qx::toUtf8(got),
            "\"TND_\"={\r\n"
            "   \"<null>\"={\r\n"
            "      \"TYPE\"=dword: 0x1\r\n"
            "      \"MAXREC\"=dword: 0x1\r\n"
            "   }\r\n"
            "   \"Peak\"={\r\n"
            "      \"TYPE\"=dword: 0x1\r\n"
            "      \"MAXREC\"=dword: 0x1\r\n"
            "   }\r\n"
            "}\r\n");
}

// ---- TTrendStorage aggregated by its container object ----

class AggregatedTrendStorageTest : public TrendStorageTest {
 protected:
  void aggregate(size_t entry) {
    ASSERT_LT(entry, g_trendStorageClassEntryCount);
    ULONG before = owner->AddRef() - 1;
    owner->Release();
    TUnknown* obj = nullptr;
    ASSERT_EQ(g_trendStorageClassEntries[entry].pfnCreate(static_cast<IUnknownContainerObject*>(owner.get()), &obj),
              S_OK);
    ASSERT_EQ(obj->Init(), S_OK);
    owner->inner = obj->GetNondelegatingUnknown();
    // Taking the core's interfaces at start-up leaves the container object's count as it was.
    EXPECT_EQ(owner->AddRef() - 1, before);
    owner->Release();
    ASSERT_EQ(owner->QueryInterface(IID_IAgregateInit, reinterpret_cast<void**>(init.put())), S_OK);
    ASSERT_EQ(owner->QueryInterface(IID_ITrendWriteData, reinterpret_cast<void**>(write.put())), S_OK);
  }
  void TearDown() override {
    init = nullptr;
    write = nullptr;
    TrendStorageTest::TearDown();
  }
  qx::ComPtr<IAgregateInit> init;
  qx::ComPtr<ITrendWriteData> write;
};

TEST_F(AggregatedTrendStorageTest, EveryKindAnswersForItsContainerObject) {
  for (size_t i = 1; i < g_trendStorageClassEntryCount; ++i) {
    SCOPED_TRACE(i);
    aggregate(i);
    ASSERT_EQ(init->Init(owner.get(), static_cast<IObjectContainer*>(container.get()), storage.get(), &id,
                         F_OPEN_CREATE, u"TND_"),
              S_OK);
    // The core's interfaces are the container object's: same identity, its reference count.
    qx::ComPtr<IUnknown> viaWriter, viaOwner;
    write->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(viaWriter.put()));
    owner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(viaOwner.put()));
    EXPECT_EQ(viaWriter.get(), viaOwner.get());
    for (const IID* iid : {&IID_ITrendConfig, &IID_ITrendStorage, &IID_ILocalTextProperty, &IID_ITrendStorageConfig,
                           &IID_ITrendArchive, &IID_IUnknownContainerObject}) {
      qx::ComPtr<IUnknown> p;
      EXPECT_EQ(write->QueryInterface(*iid, reinterpret_cast<void**>(p.put())), S_OK);
    }
    // The core's own configuration and sink stay inside.
    for (const IID* iid : {&IID_ITrendArchiveConfig, &IID_ITrendRecord}) {
      qx::ComPtr<IUnknown> p;
      EXPECT_EQ(owner->QueryInterface(*iid, reinterpret_cast<void**>(p.put())), E_NOINTERFACE);
    }
    qx::ComPtr<ITrendStorageConfig> config;
    ASSERT_EQ(owner->QueryInterface(IID_ITrendStorageConfig, reinterpret_cast<void**>(config.put())), S_OK);
    ASSERT_EQ(config->SetDataPrototype(makeData({}).get()), S_OK);
    ASSERT_EQ(write->WriteData(nullptr, makeData({4, 2}).get()), S_OK);
    EXPECT_EQ(readBody(write.get(), nullptr), (std::vector<uint8_t>{4, 2}));
    ASSERT_EQ(init->Detach(), S_OK);
    init = nullptr;
    write = nullptr;
    config = nullptr;
    owner->inner->Release();
    owner->inner = nullptr;
  }
}

TEST_F(AggregatedTrendStorageTest, ArchiveFailuresAreLoggedAndReturned) {
  aggregate(1);
  ASSERT_EQ(init->Init(owner.get(), static_cast<IObjectContainer*>(container.get()), storage.get(), &id,
                       F_OPEN_CREATE, u"TND_"),
            S_OK);
  // Without a configured archive every archive operation fails.
  EXPECT_EQ(write->WriteData(u"ARCH", makeData({1}).get()), E_FAIL);
  qx::ComPtr<ITrendStorage> trends;
  ASSERT_EQ(owner->QueryInterface(IID_ITrendStorage, reinterpret_cast<void**>(trends.put())), S_OK);
  void* it = nullptr;
  EXPECT_EQ(trends->OpenTrend(u"ARCH", nullptr, 6, IID_IUnknown, &it), E_FAIL);
  EXPECT_EQ(trends->OpenTrend(u"other", nullptr, 6, IID_IUnknown, &it), E_NOTIMPL);
  WSTRING_tag path{};
  ASSERT_EQ(container->GetPathToSubParent(&id, nullptr, nullptr, &path), S_OK);
  std::u16string source(path.pszText);
  CoTaskMemFree(path.pszText);
  ASSERT_FALSE(owner->log->events.empty());
  for (const auto& e : owner->log->events) {
    EXPECT_EQ(e.type, 1024u);
    EXPECT_EQ(e.category, 200u);
    EXPECT_EQ(e.source, source);
  }
  // The point event and the value both failed to be written; an archive that was never
  // configured is no read failure of its own.
  ASSERT_EQ(owner->log->events.size(), 2u);
  EXPECT_EQ(owner->log->events[0].id, 202u);
  EXPECT_EQ(owner->log->events[1].id, 202u);
  EXPECT_EQ(write->UpdateData(u"", makeData({}).get(), FALSE), E_NOTIMPL);
  ASSERT_EQ(init->Detach(), S_OK);
  init = nullptr;
  write = nullptr;
  trends = nullptr;
  owner->inner->Release();
  owner->inner = nullptr;
}

}  // namespace
