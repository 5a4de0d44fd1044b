// The settings envelope: the bytes a save writes, loading back, the answers for a missing,
// foreign, cut or too old stream, a record whose own read fails, rewriting a longer stream, and
// the stream with a sub-storage.
#include "settings.h"

#include <gtest/gtest.h>

#include "qxchart/stgparams.h"
#include "tvotest.h"

namespace {

using namespace tvo;
using namespace tvotest;

// A record of a count and that many bytes.
class Record final : public CStgParams {
 public:
  Record() : CStgParams(kBodeAttr, 1176) {}
  void SetDefaults() override { data = {7}; }
  HRESULT Write(IStream* s) override {
    qx::chart::StgWriter w;
    w.u32(static_cast<uint32_t>(data.size()));
    w.raw(data.data(), data.size());
    return w.writeTo(s);
  }
  // The bytes go into a local vector first and reach data only after the last read succeeds, so a
  // cut stream leaves data unchanged here. The low byte alone gives the length, enough for records
  // of up to 255 bytes.
  HRESULT Read(IStream* s) override {
    uint8_t count[4];
    HRESULT hr = qx::chart::ReadStreamBytes(s, count, 4);
    if (FAILED(hr)) return hr;
    Bytes read(count[0]);
    if (!read.empty() && FAILED(hr = qx::chart::ReadStreamBytes(s, read.data(), read.size()))) return hr;
    data = read;
    return S_OK;
  }
  Bytes data{7};
};

// Pairs a one-byte stream with a nested Record in a sub-storage. The two halves have separate
// default hooks, so one can be read while the other falls back.
class Combi final : public CStgCombiParams {
 public:
  Combi() : CStgCombiParams(kScrPictAttr, u"ScrPict", 2) {}
  void SetDefaults() override { head = 1; }
  HRESULT Write(IStream* s) override { return qx::chart::WriteStreamBytes(s, &head, 1); }
  HRESULT Read(IStream* s) override { return qx::chart::ReadStreamBytes(s, &head, 1); }
  void SetSubDefaults() override { inner.data = {7}; }
  HRESULT SaveSub(IStorage* sub) override { return inner.Save(sub); }
  HRESULT LoadSub(IStorage* sub) override { return inner.Load(sub); }
  uint8_t head = 1;
  Record inner;
};

TEST(TvoSettings, SaveWritesTheEnvelopeAndLoadReadsItBack) {
  auto stg = memoryStorage();
  Record r;
  r.data = {1, 2, 3};
  ASSERT_EQ(r.Save(stg.get()), S_OK);
  EXPECT_EQ(streamBytes(stg.get(), u"BodeAttr"), envelope(1, {3, 0, 0, 0, 1, 2, 3}));
  Record back;
  EXPECT_EQ(back.Load(stg.get()), S_OK);
  EXPECT_EQ(back.data, (Bytes{1, 2, 3}));
  EXPECT_EQ(back.GetVersion(), 1u);
  EXPECT_EQ(back.GetKind(), 1176);
}

// The second save overwrites from the start without shortening the stream: count 1 and the byte 9
// replace the old count and the old 1, while 2, 3, 4, 5 stay behind. Loading is unaffected because
// Read stops after the counted bytes.
TEST(TvoSettings, ShorterRecordOverALongerStreamLeavesTheTail) {
  auto stg = memoryStorage();
  Record r;
  r.data = {1, 2, 3, 4, 5};
  ASSERT_EQ(r.Save(stg.get()), S_OK);
  r.data = {9};
  ASSERT_EQ(r.Save(stg.get()), S_OK);
  EXPECT_EQ(streamBytes(stg.get(), u"BodeAttr"), envelope(1, {1, 0, 0, 0, 9, 2, 3, 4, 5}));
  Record back;
  EXPECT_EQ(back.Load(stg.get()), S_OK);
  EXPECT_EQ(back.data, Bytes{9});
}

TEST(TvoSettings, UnreadableStreamsGiveTheDefaults) {
  Bytes foreign = envelope(1, {1, 0, 0, 0, 5});
  foreign[16] = 'R';  // "TrackViewObject(RAZ)" is another header
  struct Case {
    const char* what;
    Bytes bytes;
    HRESULT answer;
  };
  // Count 2 followed by 5 and 6. Dropping the last byte leaves a count that promises more than the
  // stream holds, so the failure comes from the record's own Read, after header and version have
  // passed.
  const Bytes good = envelope(1, {2, 0, 0, 0, 5, 6});
  const Case cases[] = {
      {"version 0", envelope(0, {1, 0, 0, 0, 5}), TVO_E_STG_READ},
      {"version 2 reads", envelope(2, {1, 0, 0, 0, 5}), S_OK},
      {"other header", foreign, TVO_E_STG_READ},
      {"empty", {}, TVO_E_STG_READ},
      {"cut in the header", Bytes(good.begin(), good.begin() + 10), TVO_E_STG_READ},
      {"cut in the version", Bytes(good.begin(), good.begin() + 22), TVO_E_STG_READ},
      {"cut in the record", Bytes(good.begin(), good.end() - 1), TVO_E_STG_READ},
  };
  for (const Case& c : cases) {
    auto stg = memoryStorage();
    putStream(stg.get(), u"BodeAttr", c.bytes);
    Record r;
    r.data = {4, 4};
    EXPECT_EQ(r.Load(stg.get()), c.answer) << c.what;
    // The record starts as {4, 4}, so {7} proves that a failed load sets the defaults and does not
    // just leave the old data.
    EXPECT_EQ(r.data, c.answer == S_OK ? Bytes{5} : Bytes{7}) << c.what;
  }
}

TEST(TvoSettings, NothingToLoadOrSave) {
  auto stg = memoryStorage();
  Record r;
  r.data = {4};
  EXPECT_EQ(r.Load(stg.get()), S_FALSE);  // no such stream: the defaults
  EXPECT_EQ(r.data, Bytes{7});
  r.data = {4};
  // A null storage also answers S_FALSE, but the data stay {4}: unlike a missing stream, it does
  // not bring in the defaults.
  EXPECT_EQ(r.Load(nullptr), S_FALSE);
  EXPECT_EQ(r.Save(nullptr), S_FALSE);
  EXPECT_EQ(r.data, Bytes{4});
}

TEST(TvoSettings, StreamWithASubStorage) {
  auto stg = memoryStorage();
  Combi c;
  c.head = 3;
  c.inner.data = {8, 8};
  ASSERT_EQ(c.Save(stg.get()), S_OK);
  // The stream holds the head byte alone; the nested record is saved through SaveSub.
  EXPECT_EQ(streamBytes(stg.get(), u"ScrPictAttr"), envelope(1, {3}));
  Combi back;
  EXPECT_EQ(back.Load(stg.get()), S_OK);
  EXPECT_EQ(back.head, 3);
  EXPECT_EQ(back.inner.data, (Bytes{8, 8}));
  // Only the stream: the sub-storage part gets its defaults.
  auto only = memoryStorage();
  putStream(only.get(), u"ScrPictAttr", envelope(1, {5}));
  // A value other than the default, so that the {7} below shows SetSubDefaults ran. The answer is
  // S_FALSE even though the head was read as 5.
  back.inner.data = {1};
  EXPECT_EQ(back.Load(only.get()), S_FALSE);
  EXPECT_EQ(back.head, 5);
  EXPECT_EQ(back.inner.data, Bytes{7});
}

}  // namespace
