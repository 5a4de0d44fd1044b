// Attribute sets: defaults, copies, the settings streams byte for byte, save and load.
#include <gtest/gtest.h>

#include <vector>

#include "graphattr.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/storage.h"

using namespace curveview;
using qx::ComPtr;

namespace {

// Gives each test its own compound file held in memory, so save and load run against real storage
// calls without touching the disk. The helpers open a stream, use it and release it before they
// return. That matters because streams are opened with exclusive sharing, and one still held would
// make the next open of the same name fail.
class StorageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // TRUE hands the memory block to the lock bytes, which free it on their last release, so the
    // fixture needs no TearDown. A failed ASSERT here also keeps the test body from running on a
    // null storage.
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, lb_.put()), S_OK);
    ASSERT_EQ(StgCreateDocfileOnILockBytes(lb_.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                           stg_.put()),
              S_OK);
  }
  // EXPECT is used because gtest's ASSERT macros need a function returning void. If the open
  // fails, the failure is recorded and an empty vector comes back, so callers that index into the
  // bytes assert the size first or rely on an earlier successful save.
  std::vector<uint8_t> streamBytes(const char16_t* name) {
    ComPtr<IStream> s;
    EXPECT_EQ(stg_->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()), S_OK);
    if (!s) return {};
    // STATFLAG_NONAME leaves pwcsName unallocated, so there is nothing to free here, unlike in
    // elementCount.
    STATSTG st{};
    s->Stat(&st, STATFLAG_NONAME);
    std::vector<uint8_t> b(static_cast<size_t>(st.cbSize.QuadPart));
    ULONG got = 0;
    if (!b.empty()) s->Read(b.data(), static_cast<ULONG>(b.size()), &got);
    return b;
  }
  void putStream(const char16_t* name, const std::vector<uint8_t>& bytes) {
    ComPtr<IStream> s;
    // STGM_CREATE replaces an existing stream of that name, so bytes of an earlier, longer content
    // cannot survive. A failed ASSERT leaves this helper but not the calling test.
    ASSERT_EQ(stg_->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.put()), S_OK);
    ULONG w = 0;
    if (!bytes.empty()) s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &w);
  }
  int elementCount() {
    ComPtr<IEnumSTATSTG> e;
    stg_->EnumElements(0, nullptr, 0, e.put());
    int n = 0;
    STATSTG st{};
    ULONG got = 0;
    while (e->Next(1, &st, &got) == S_OK) {
      // EnumElements allocates the name of each element for the caller, who must free it.
      CoTaskMemFree(st.pwcsName);
      ++n;
    }
    return n;
  }
  ComPtr<ILockBytes> lb_;
  // Declared after lb_ and therefore destroyed first: the storage lets go of the lock bytes before
  // the fixture drops its own reference.
  ComPtr<IStorage> stg_;
};

// Builds the expected bytes low byte first, independently of the host's byte order. Negative
// values come out in two's complement: -40 gives D8 FF FF FF.
std::vector<uint8_t> le32(int32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

}  // namespace

TEST(CurveViewAttrs, DefaultsNamesAndCodes) {
  TpictAttr a(kPrinterAttr);
  EXPECT_EQ(a.backColor, 0xC0C0C0);
  EXPECT_EQ(a.approxPen, (TPen{0x808000, 1, 1}));
  EXPECT_EQ(a.prognosisPen, (TPen{0x00FF00, 3, 1}));
  EXPECT_EQ(a.levelPen, (TPen{0x808080, 0, 2}));
  EXPECT_EQ(a.graphs[31].pen.Color, 0xFF0000);
  EXPECT_EQ(a.axis.font.Name, "Arial");
  EXPECT_EQ(a.axis.font.Height, 9);
  // 9 x 72 / 96 is 6.75, which MulDiv rounds to 7. A positive Height thus gives a negative Size.
  EXPECT_EQ(a.axis.font.Size(), -7);  // -MulDiv(9, 72, 96)
  EXPECT_EQ(a.handLabels.dateFormat, "dd/mm/yyyy");
  EXPECT_EQ(a.autoLabels.timeFormat, "hh:nn:ss");
  EXPECT_TRUE(a.showGrid);
  TpictParams p;
  EXPECT_EQ(p.extremumCount, 10);
  EXPECT_EQ(p.reserved, 1);
  TprintParams m;
  EXPECT_EQ(m.marginBottom, 10);
  struct K {
    uint8_t kind;
    int code;
    std::u16string name;
  } ks[] = {{1, 48, u"scrAttrStream"}, {2, 49, u"prnAttrStream"}, {3, 52, u"pictParamsStream"},
            {4, 53, u"printParamsStream"}, {0, 0, u""}, {5, 0, u""}};
  // Kinds 0 and 5 lie just outside the valid range 1 to 4 and must give code 0.
  for (const K& k : ks) {
    TpictAttr t(k.kind);
    EXPECT_EQ(t.KindCode(), k.code);
    EXPECT_EQ(t.StreamName(), k.name);
  }
  // A colour missing from the palette gives -1, so callers must check before using the result as
  // an index.
  EXPECT_EQ(PaletteIndex(0x123456), -1);
  EXPECT_EQ(PaletteIndex(0xFFFFFF), 15);
  EXPECT_EQ(PaletteIndex(0x808000), 6);
  TargZoneAttr z;
  EXPECT_TRUE(z.visible);
  EXPECT_TRUE(z.transparent);
  EXPECT_STREQ(z.font.LogFont().lfFaceName, "MS Sans Serif");
  EXPECT_EQ(z.font.LogFont().lfCharSet, 204);
  tLogFont f;
  f.Set("Arial", -12, 0xFF, true, false, true, false, -90);
  EXPECT_EQ(f.LogFont().lfWeight, 700);
  // LOGFONT angles are in tenths of a degree, so -90 becomes -900. Escapement and orientation are
  // kept equal.
  EXPECT_EQ(f.LogFont().lfEscapement, -900);
  EXPECT_EQ(f.LogFont().lfOrientation, -900);
  EXPECT_EQ(f.LogFont().lfHeight, -12);
}

TEST(CurveViewAttrs, AssignmentCopiesEverythingByValue) {
  TpictAttr prn(kPrinterAttr);
  prn.levelPen.Width = 7;
  prn.graphs[5].marker = 3;
  prn.handLabels.font.Name = "Tahoma";
  TpictAttr scr(kScreenAttr);
  scr = prn;
  EXPECT_EQ(scr, prn);
  EXPECT_EQ(scr.StreamName(), u"prnAttrStream");  // the kind goes along
  prn.handLabels.font.Height = 20;                 // fonts are not shared
  EXPECT_EQ(scr.handLabels.font.Height, 9);
}

// Pins the layout by absolute offsets. A field added, moved or resized shifts everything after it
// and makes settings already stored unreadable.
TEST_F(StorageFixture, DefaultScreenSetBytes) {
  TpictAttr a(kScreenAttr);
  ASSERT_EQ(SaveGraphAttr(&a, stg_.get()), S_OK);
  const auto b = streamBytes(u"scrAttrStream");
  // 336 bytes come before the labels, then two label blocks of 64 bytes each: 336 + 2 x 64 = 464.
  ASSERT_EQ(b.size(), 464u);
  const std::vector<uint8_t> head = {0xC0, 0xC0, 0xC0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 21), head);
  // levelPen colour, width, style; graph 0; the axis; the grid flag.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 26, b.begin() + 35),
            (std::vector<uint8_t>{0x80, 0x80, 0x80, 0, 2, 0, 0, 0, 0}));
  // A pen here takes nine bytes: colour, width, style. The blue 0xFF0000 is stored low byte first,
  // so FF comes third.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 35, b.begin() + 44), (std::vector<uint8_t>{0, 0, 0xFF, 0, 0, 0, 0, 0, 0}));
  // The axis font is stored by its Size, -7, whereas the label blocks store the font's Height, 9.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 331, b.begin() + 335), le32(-7));
  EXPECT_EQ(b[335], 1);
  // The hand label block: back, tick, transparent, font colour, Height, digits, indexes, formats.
  std::vector<uint8_t> label;
  for (int32_t v : {0x808080, 0xFF0000}) {
    const auto x = le32(v);
    label.insert(label.end(), x.begin(), x.end());
  }
  label.push_back(0);
  // The last value, 10, is the length of the date text that follows. Texts carry a 32-bit count
  // and no terminator.
  for (int32_t v : {0, 9, 4, 0, 0, 10}) {
    const auto x = le32(v);
    label.insert(label.end(), x.begin(), x.end());
  }
  for (char c : std::string("dd/mm/yyyy")) label.push_back(static_cast<uint8_t>(c));
  for (int32_t v : {0, 0, 8}) {
    const auto x = le32(v);
    label.insert(label.end(), x.begin(), x.end());
  }
  for (char c : std::string("hh:nn:ss")) label.push_back(static_cast<uint8_t>(c));
  label.push_back(0);
  ASSERT_EQ(label.size(), 64u);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 336, b.begin() + 400), label);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 400, b.end()), label);
}

TEST_F(StorageFixture, ParamsBytesAndRoundTrips) {
  TpictParams p;
  ASSERT_EQ(SaveGraphAttr(&p, stg_.get()), S_OK);
  // Eleven one-byte flags and a 32-bit extremum count make 15 bytes.
  EXPECT_EQ(streamBytes(u"pictParamsStream"),
            (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 10, 0, 0, 0}));
  TprintParams m;
  m.marginLeft = -40;
  m.marginBottom = 200;
  ASSERT_EQ(SaveGraphAttr(&m, stg_.get()), S_OK);
  auto mb = streamBytes(u"printParamsStream");
  EXPECT_EQ(mb.size(), 16u);
  EXPECT_EQ(std::vector<uint8_t>(mb.begin(), mb.begin() + 4), le32(-40));

  TpictAttr a(kPrinterAttr);
  a.backColor = 0x102030;
  a.framePen.Color = 0x0000FF;
  a.levelPen = TPen{0x00FFFF, 2, 3};
  a.graphs[7] = TgrAttr{TPen{0x123456, 4, 1}, 9};
  a.axis.font.SetSize(10);
  a.axis.pen.Color = 0xAA;
  a.handLabels.dateFormat = "";
  a.handLabels.font.Height = -13;
  a.autoLabels.timeFormat = "h:n";
  a.autoLabels.showMs = true;
  a.showGrid = false;
  ASSERT_EQ(SaveGraphAttr(&a, stg_.get()), S_OK);
  const auto ab = streamBytes(u"prnAttrStream");
  // 428 is the set without its four label texts: 464 - (10 + 8 + 10 + 8). The added lengths are
  // the hand date, hand time, automatic date and automatic time formats.
  EXPECT_EQ(ab.size(), 428u + 0 + 8 + 10 + 3);
  EXPECT_EQ(std::vector<uint8_t>(ab.begin() + 336 + 29, ab.begin() + 336 + 33), le32(0));  // empty date format
  TpictAttr back(kPrinterAttr);
  back.framePen.Style = 2;  // not in the layout: kept
  ASSERT_EQ(LoadGraphAttr(&back, stg_.get()), S_OK);
  EXPECT_EQ(back.framePen.Style, 2);
  // Put back to the value in a, so that the comparison covers the stored fields alone.
  back.framePen.Style = 0;
  EXPECT_EQ(back, a);
  TpictParams p2;
  p2.fixedCursor = true;
  p2.extremumCount = 50;
  ASSERT_EQ(SaveGraphAttr(&p2, stg_.get()), S_OK);
  TpictParams p3;
  ASSERT_EQ(LoadGraphAttr(&p3, stg_.get()), S_OK);
  EXPECT_EQ(p3, p2);
  TprintParams m2;
  ASSERT_EQ(LoadGraphAttr(&m2, stg_.get()), S_OK);
  EXPECT_EQ(m2, m);
  // Three streams after four saves: the second save of the picture parameters reused its stream.
  EXPECT_EQ(elementCount(), 3);
}

TEST_F(StorageFixture, SecondShorterSaveReopensAndCuts) {
  TpictAttr a(kScreenAttr);
  a.handLabels.dateFormat = "dd.mm.yyyy hh";
  ASSERT_EQ(SaveGraphAttr(&a, stg_.get()), S_OK);
  // The 13-character date text replaces one of 10, so 464 + 3 = 467. With "d" it becomes 464 - 9 =
  // 455.
  EXPECT_EQ(streamBytes(u"scrAttrStream").size(), 467u);
  a.handLabels.dateFormat = "d";
  ASSERT_EQ(SaveGraphAttr(&a, stg_.get()), S_OK);
  EXPECT_EQ(elementCount(), 1);
  const auto b = streamBytes(u"scrAttrStream");
  EXPECT_EQ(b.size(), 455u);  // no stale tail after the new end
  TpictAttr back;
  ASSERT_EQ(LoadGraphAttr(&back, stg_.get()), S_OK);
  EXPECT_EQ(back.handLabels.dateFormat, "d");
}

TEST_F(StorageFixture, MissingNullAndEmptyNames) {
  TpictParams p;
  p.showPrognosis = true;
  // A missing stream gives S_FALSE and leaves the object as it was, so a new storage simply keeps
  // the defaults.
  EXPECT_EQ(LoadGraphAttr(&p, stg_.get()), S_FALSE);
  EXPECT_TRUE(p.showPrognosis);
  EXPECT_EQ(SaveGraphAttr(&p, nullptr), S_FALSE);
  EXPECT_EQ(LoadGraphAttr(&p, nullptr), S_FALSE);
  TpictAttr none(0);
  EXPECT_EQ(SaveGraphAttr(&none, stg_.get()), S_FALSE);
  EXPECT_EQ(LoadGraphAttr(&none, stg_.get()), S_FALSE);
  // Neither the loads nor the refused saves may leave an empty stream behind.
  EXPECT_EQ(elementCount(), 0);
}

TEST_F(StorageFixture, BadStreamsKeepTheFieldsNotRead) {
  // A short params stream: the eleven flags arrive, the count does not.
  putStream(u"pictParamsStream", {1, 1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 5, 0});
  TpictParams p;
  EXPECT_EQ(LoadGraphAttr(&p, stg_.get()), kAttrReadFailed);
  EXPECT_TRUE(p.showLevelLines);
  EXPECT_EQ(p.reserved, 0);
  EXPECT_FALSE(p.extremumActiveOnly);
  // Two of the count's four bytes are present, so the default 10 stays instead of a half-read 5.
  EXPECT_EQ(p.extremumCount, 10);
  putStream(u"pictParamsStream", {});
  TpictParams q;
  q.showPrognosis = true;
  // A stream that exists but is empty is a read failure, unlike a missing one, which gives
  // S_FALSE.
  EXPECT_EQ(LoadGraphAttr(&q, stg_.get()), kAttrReadFailed);
  EXPECT_TRUE(q.showPrognosis);

  // Label string counts: negative reads as empty; above 255 or beyond the stream fails.
  TpictAttr src(kScreenAttr);
  ASSERT_EQ(SaveGraphAttr(&src, stg_.get()), S_OK);
  const auto good = streamBytes(u"scrAttrStream");
  // The date text's count follows two colours, the transparent byte and five integers: 8 + 1 + 20
  // = 29 bytes into the hand label block.
  const size_t countAt = 336 + 29;
  struct Case {
    int32_t count;
    HRESULT expected;
  } cases[] = {{-5, kAttrReadFailed}, {0, kAttrReadFailed}, {256, kAttrReadFailed}, {0x7FFFFFFF, kAttrReadFailed},
               {100, kAttrReadFailed}};
  // With -5 or 0 the ten letters stay in the stream and are read as the next fields: "dd/m" and
  // "m/yy" as the time indexes, then "yy" and two zero bytes as a count of 0x7979 = 31097, above
  // 255. A count of 100 fails because just 464 - 369 = 95 bytes remain.
  for (const Case& c : cases) {
    auto bytes = good;
    const auto v = le32(c.count);
    std::copy(v.begin(), v.end(), bytes.begin() + countAt);
    putStream(u"scrAttrStream", bytes);
    TpictAttr t(kScreenAttr);
    t.handLabels.timeFormatIndex = 77;
    t.autoLabels.digits = 66;
    t.backColor = 1;
    EXPECT_EQ(LoadGraphAttr(&t, stg_.get()), c.expected) << c.count;
    EXPECT_EQ(t.backColor, 0xC0C0C0);    // read before the failure
    EXPECT_EQ(t.autoLabels.digits, 66);  // after it: unchanged
    if (c.count <= 0) {
      EXPECT_EQ(t.handLabels.dateFormat, "");
    }
  }
  // A count of 0 with nothing after it reads as an empty text and the rest follows.
  auto bytes = good;
  const auto zero = le32(0);
  std::copy(zero.begin(), zero.end(), bytes.begin() + countAt);
  // Removes the ten characters of "dd/mm/yyyy" after the count, so the time fields follow directly
  // and stay aligned.
  bytes.erase(bytes.begin() + countAt + 4, bytes.begin() + countAt + 14);
  putStream(u"scrAttrStream", bytes);
  TpictAttr t(kScreenAttr);
  EXPECT_EQ(LoadGraphAttr(&t, stg_.get()), S_OK);
  EXPECT_EQ(t.handLabels.dateFormat, "");
  EXPECT_EQ(t.autoLabels.dateFormat, "dd/mm/yyyy");
}
