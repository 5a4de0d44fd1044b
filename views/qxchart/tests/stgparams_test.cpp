// The framing of settings records: where Save writes, what Load answers, and the write and read
// checks, on storages in memory and on a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "qx/com.h"
#include "qx/testing.h"
#include "qx/teststreams.h"
#include "qx/text.h"
#include "qxchart/stgparams.h"

namespace {

using namespace qx::chart;

// A record of one value: version 7, then the value (int32).
class ValueRecord : public CStgParams {
 public:
  explicit ValueRecord(std::u16string name = u"Value") : CStgParams(std::move(name), 1300) {}
  // 5 differs from the initial 0 and from the values the tests assign, so reading 5 shows that the
  // defaults were applied.
  void SetDefaults() override { value = 5; }
  HRESULT Write(IStream* stream) override {
    StgWriter w;
    w.i32(kStgVersion);
    // A count above 1 lengthens the record: 3 gives 4 + 3 * 4 = 16 bytes, while Read takes just
    // the first 8.
    for (int i = 0; i < count; ++i) w.i32(value);
    return w.writeTo(stream);
  }
  HRESULT Read(IStream* stream) override {
    if (!stream) return E_INVALIDARG;
    uint8_t b[8];
    // Fewer than 8 bytes fail here, before value is touched.
    const HRESULT hr = ReadStreamBytes(stream, b, sizeof b);
    if (FAILED(hr)) return hr;
    StgReader r(b, sizeof b);
    // The version is checked before value is assigned, so a refused record changes nothing in Read
    // itself; the defaults that tests see afterwards come from Load.
    if (r.i32() != kStgVersion) return kStgErrVersion;
    value = r.i32();
    return S_OK;
  }
  int32_t value = 0;
  int count = 1;
};

// A record with a sub-storage of two value records.
class PairRecord : public CStgCombiParams {
 public:
  // The stream name is empty and the sub-storage is named Pair, so the values live in the
  // children's streams inside it.
  PairRecord() : CStgCombiParams(u"", u"Pair", 1301) {}
  void SetDefaults() override { SetSubDefaults(); }
  HRESULT Write(IStream* s) override { return s ? S_OK : E_INVALIDARG; }
  HRESULT Read(IStream* s) override { return s ? S_OK : E_INVALIDARG; }
  void SetSubDefaults() override {
    a.SetDefaults();
    b.SetDefaults();
  }
  // Both children are saved even when the first fails, and the first error wins. FAILED is false
  // for S_FALSE, so a child's S_FALSE is answered as S_OK.
  HRESULT WriteSub(IStorage* sub) override {
    const HRESULT ha = a.Save(sub);
    const HRESULT hb = b.Save(sub);
    return FAILED(ha) ? ha : FAILED(hb) ? hb : S_OK;
  }
  // As in WriteSub, one child's error does not keep the other from loading, and a child that fell
  // back to its defaults does not make the answer S_FALSE.
  HRESULT ReadSub(IStorage* sub) override {
    const HRESULT ha = a.Load(sub);
    const HRESULT hb = b.Load(sub);
    return FAILED(ha) ? ha : FAILED(hb) ? hb : S_OK;
  }
  // The names must differ, because both streams lie in the same sub-storage.
  ValueRecord a{u"A"}, b{u"B"};
};

qx::ComPtr<IStorage> memoryStorage() {
  qx::ComPtr<ILockBytes> bytes;
  // A null handle lets the call allocate the memory, and TRUE frees it with the last reference.
  // The storage keeps its own reference, so the local pointer may go at return.
  EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()), S_OK);
  qx::ComPtr<IStorage> stg;
  EXPECT_EQ(
      StgCreateDocfileOnILockBytes(bytes.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, stg.put()),
      S_OK);
  return stg;
}

// A stream that does not open gives an empty vector, the same as an empty stream. Child elements
// must be opened with exclusive sharing.
std::vector<uint8_t> streamBytes(IStorage* stg, const char16_t* name) {
  qx::ComPtr<IStream> s;
  if (FAILED(stg->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()))) return {};
  return qx::test::bytesOf(s.get());
}

void putStream(IStorage* stg, const char16_t* name, const std::vector<uint8_t>& bytes) {
  qx::ComPtr<IStream> s;
  // STGM_CREATE replaces an element of that name, so each call leaves exactly the given bytes. A
  // failed ASSERT here leaves this helper but not the calling test.
  ASSERT_EQ(stg->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.put()), S_OK);
  ASSERT_EQ(WriteStreamBytes(s.get(), bytes.data(), bytes.size()), S_OK);
}

TEST(StgParams, SaveRewritesAnExistingStreamFromItsStartWithoutShortening) {
  qx::ComPtr<IStorage> stg = memoryStorage();
  ValueRecord r;
  r.value = 0x01020304;
  r.count = 3;
  ASSERT_EQ(r.Save(stg.get()), S_OK);
  r.value = 9;
  r.count = 1;
  ASSERT_EQ(r.Save(stg.get()), S_OK);
  // The second save wrote 8 bytes, 7 and 9 in little-endian order, over the first 8 of 16. The two
  // older copies of 0x01020304 remain behind them, and Load does not reach them.
  EXPECT_EQ(streamBytes(stg.get(), u"Value"), (std::vector<uint8_t>{7, 0, 0, 0, 9, 0, 0, 0, 4, 3, 2, 1, 4, 3, 2, 1}));
  ValueRecord back;
  EXPECT_EQ(back.Load(stg.get()), S_OK);
  EXPECT_EQ(back.value, 9);
}

TEST(StgParams, ElementsOfAnotherNameOrKindAreNotTheStream) {
  qx::ComPtr<IStorage> stg = memoryStorage();
  // The ninth byte, 0xEE, tells a new stream from a rewritten one: rewriting from the start would
  // leave it at the end.
  putStream(stg.get(), u"VALUE", {7, 0, 0, 0, 1, 0, 0, 0, 0xEE});
  EXPECT_FALSE(HasStgElement(stg.get(), u"Value", STGTY_STREAM));
  EXPECT_TRUE(HasStgElement(stg.get(), u"VALUE", STGTY_STREAM));
  EXPECT_FALSE(HasStgElement(stg.get(), u"VALUE", STGTY_STORAGE));
  // Not found by its exact name: created anew, replacing the element of the other spelling.
  ValueRecord r;
  r.value = 2;
  ASSERT_EQ(r.Save(stg.get()), S_OK);
  EXPECT_EQ(streamBytes(stg.get(), u"Value"), (std::vector<uint8_t>{7, 0, 0, 0, 2, 0, 0, 0}));
  // A missing stream is the defaults and 1, even when a storage carries the name.
  qx::ComPtr<IStorage> sub;
  // The storage named Other shows that Load looks for a stream and not just for the name.
  ASSERT_EQ(stg->CreateStorage(u"Other", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, sub.put()), S_OK);
  ValueRecord other(u"Other");
  other.value = 77;
  EXPECT_EQ(other.Load(stg.get()), S_FALSE);
  EXPECT_EQ(other.value, 5);
}

TEST(StgParams, LoadAnswers) {
  qx::ComPtr<IStorage> stg = memoryStorage();
  ValueRecord r;
  r.value = 42;
  EXPECT_EQ(r.Load(nullptr), S_FALSE);
  // Without a name there is nothing to look up: Load skips even the defaults, and Save writes
  // nothing.
  ValueRecord unnamed(u"");
  unnamed.value = 42;
  EXPECT_EQ(unnamed.Load(stg.get()), S_FALSE);
  EXPECT_EQ(unnamed.Save(stg.get()), S_FALSE);
  EXPECT_EQ(unnamed.value, 42);  // untouched
  EXPECT_EQ(r.Load(stg.get()), S_FALSE);
  EXPECT_EQ(r.value, 5);  // defaults
  struct Case {
    std::vector<uint8_t> bytes;
    HRESULT hr;
  };
  // In turn: one byte short of 8, a full record of version 6, and an empty stream.
  const Case cases[] = {
      {{7, 0, 0, 0, 1, 0, 0}, kStgErrShortData},
      {{6, 0, 0, 0, 1, 0, 0, 0}, kStgErrVersion},
      {{}, kStgErrShortData},
  };
  for (const Case& c : cases) {
    putStream(stg.get(), u"Value", c.bytes);
    // Set again for each case, so that 5 cannot be left over from the case before.
    r.value = 42;
    EXPECT_EQ(r.Load(stg.get()), c.hr);
    EXPECT_EQ(r.value, 5);
  }
}

TEST(StgParams, WriteAnswersAFullMedium) {
  qx::ComPtr<IStream> small;
  // The block holds 6 bytes and the record needs 8. TRUE hands the block to the stream, which
  // frees it on release.
  ASSERT_EQ(CreateStreamOnHGlobal(GlobalAlloc(GMEM_FIXED, 6), TRUE, small.put()), S_OK);
  ValueRecord r;
  EXPECT_EQ(r.Write(small.get()), STG_E_MEDIUMFULL);
  EXPECT_EQ(r.Write(nullptr), E_INVALIDARG);
}

// A stream that takes only part of each write without saying why.
class HalfStream : public qx::test::TestStream<HalfStream> {
 public:
  HRESULT Write(const void*, ULONG cb, ULONG* pcb) override {
    // Answers S_OK but counts half, 2 of 4 bytes, so only comparing the count with the request
    // reveals the short write.
    if (pcb) *pcb = cb / 2;
    return S_OK;
  }
};

TEST(StgParams, AShortWriteIsAFullMedium) {
  qx::ComPtr<HalfStream> s = qx::makeObject<HalfStream>();
  const uint8_t b[4] = {};
  EXPECT_EQ(WriteStreamBytes(s.get(), b, 4), STG_E_MEDIUMFULL);
  // Reading zero bytes succeeds even with a null buffer.
  EXPECT_EQ(ReadStreamBytes(s.get(), nullptr, 0), S_OK);
}

TEST(StgCombiParams, SubStorageSavedLoadedAndDefaulted) {
  qx::ComPtr<IStorage> stg = memoryStorage();
  PairRecord p;
  p.a.value = 1;
  p.b.value = 2;
  ASSERT_EQ(p.Save(stg.get()), S_OK);
  EXPECT_TRUE(HasStgElement(stg.get(), u"Pair", STGTY_STORAGE));
  PairRecord q;
  EXPECT_EQ(q.Load(stg.get()), S_OK);
  EXPECT_EQ(q.a.value, 1);
  EXPECT_EQ(q.b.value, 2);
  // A missing sub-storage: the children's defaults and 1.
  qx::ComPtr<IStorage> empty = memoryStorage();
  // q still holds 1 and 2 from the load above, so the two 5s show that the children were reset.
  EXPECT_EQ(q.Load(empty.get()), S_FALSE);
  EXPECT_EQ(q.a.value, 5);
  EXPECT_EQ(q.b.value, 5);
  EXPECT_EQ(q.Load(nullptr), S_FALSE);
  EXPECT_EQ(q.Save(nullptr), S_FALSE);
}

TEST(StgCombiParams, AssignCopiesNamesAndTitle) {
  PairRecord p, q;
  q.SetStreamName(u"S");
  q.SetTitleId(7);
  p.Assign(q);
  EXPECT_EQ(p.GetStreamName(), u"S");
  EXPECT_EQ(p.GetSubStorageName(), u"Pair");
  EXPECT_EQ(p.GetTitleId(), 7);
}

TEST(StgCombiParams, OnAFileStorage) {
  qx::ComPtr<IStorage> stg;
  // With a null name the system picks a unique temporary file, and STGM_DELETEONRELEASE removes it
  // when the storage is released.
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE, 0,
                             stg.put()),
            S_OK);
  PairRecord p;
  p.a.value = 11;
  ASSERT_EQ(p.Save(stg.get()), S_OK);
  ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
  PairRecord q;
  EXPECT_EQ(q.Load(stg.get()), S_OK);
  EXPECT_EQ(q.a.value, 11);
}

// On a storage opened for reading the stream exists but does not open for writing: the defaults
// and the error; saving answers the error of creating it.
TEST(StgParams, AStreamThatDoesNotOpen) {
  // In the test's own folder: a file of a fixed name in the shared temporary directory is another
  // run's at the same time.
  const std::filesystem::path file = qx::test::makeTempDir("stg") / "readonly.stg";
  const std::u16string name = qx::toUtf16(file.string());
  {
    // The inner block releases the storage at its end; while it is open with exclusive sharing,
    // the file could not be opened again below.
    qx::ComPtr<IStorage> stg;
    ASSERT_EQ(StgCreateDocfile(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, stg.put()), S_OK);
    ValueRecord r;
    r.value = 3;
    ASSERT_EQ(r.Save(stg.get()), S_OK);
    ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
  }
  qx::ComPtr<IStorage> stg;
  ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, stg.put()), S_OK);
  ValueRecord r;
  r.value = 42;
  const HRESULT hr = r.Load(stg.get());
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_EQ(r.value, 5);
  EXPECT_TRUE(FAILED(r.Save(stg.get())));
  // The storage must let go of the file before it can be removed.
  stg.reset();
  std::filesystem::remove(file);
}

}  // namespace
