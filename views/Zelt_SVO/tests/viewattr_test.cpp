// The view attribute records: defaults, their streams byte for byte, the pens, brushes and fonts
// built from the values, the picture's sub-storage and its defaults, damaged streams.
#include <gtest/gtest.h>

#include "qx/qt_app.h"
#include "svotest.h"
#include "viewattr.h"

namespace {

using namespace svo;
using namespace svotest;
using qx::chart::kStgErrBadCount;
using qx::chart::kStgErrShortData;
using qx::chart::kStgErrVersion;

// Each value takes four bytes at offset 4 * index, so the five values of kAxeDefaults give 20
// bytes with the last one at offset 16. The int64_t elements let signed and unsigned literals
// stand in one list without narrowing.
Bytes words(std::initializer_list<int64_t> values) {
  Bytes b(values.size() * 4);
  size_t at = 0;
  for (int64_t v : values) putI32(b, (at++) * 4, v);
  return b;
}

// b is taken by value, so a constant passed in keeps its bytes and the longer copy is returned. at
// must not exceed b.size(); whatever stood at or behind it moves up by one.
Bytes insertByte(Bytes b, size_t at, uint8_t v) {
  b.insert(b.begin() + static_cast<ptrdiff_t>(at), v);
  return b;
}

// The leading 7 is the version, at offset 0. Three colours follow, and the text height 17 is at
// offset 16.
const Bytes kAxeDefaults = words({7, 0xC0C0C0, 0x00FFFF, 0xC0C0C0, 17});
// The switch is a single byte at offset 4, which puts the colours at 5, 9, 13 and 17 and makes the
// stream 21 bytes long.
const Bytes kPaneDefaults = insertByte(words({7, 0xC0C0C0, 0x777777, 0xC0C0C0, 0x777777}), 4, 1);
// The mask width 3 is at offset 20. The one-byte switch goes in at 32, behind eight 32-bit values,
// so the last colour starts at 33 and the stream has 37 bytes.
const Bytes kLineDefaults =
    insertByte(words({7, 0x00FF00, 0x0000FF, 0x00FFFF, 0x0000FF, 3, 0x7F7F7F, 0xC0C0C0, 0x00FFFF}), 32, 1);
// Byte 4 is the label kind, 1 for hand and 0 for automatic, and the text height 15 lies at offset
// 9. Apart from the kind byte the two label defaults differ only in the active back colour,
// 0x979797 against 0xFF0000.
const Bytes kHandLabelDefaults = insertByte(words({7, 0xFFFF00, 15, 0x777777, 0x979797, 0x00FFFF}), 4, 1);
const Bytes kAutoLabelDefaults = insertByte(words({7, 0xFFFF00, 15, 0x777777, 0xFF0000, 0x00FFFF}), 4, 0);

TEST(ViewAttr, StreamsOfTheDefaults) {
  CSV_PictAttr screen(0);
  EXPECT_EQ(written(screen.Axe()), kAxeDefaults);
  EXPECT_EQ(written(screen.Pane()), kPaneDefaults);
  EXPECT_EQ(written(screen.Line()), kLineDefaults);
  EXPECT_EQ(written(screen.HandLabel()), kHandLabelDefaults);
  EXPECT_EQ(written(screen.AutoLabel()), kAutoLabelDefaults);
  CSV_PictAttr printer(1);
  Bytes pane = kPaneDefaults;
  // Offset 9 is the back colour: 4 bytes of version, 1 of the switch and 4 of the first colour
  // come before it. The printer's default pane differs from the screen's in this value alone.
  putI32(pane, 9, 0xFFFFFF);
  EXPECT_EQ(written(printer.Pane()), pane);
  EXPECT_EQ(screen.GetSubStorageName(), u"ScrPictAttr");
  EXPECT_EQ(printer.GetSubStorageName(), u"PrnPictAttr");
  EXPECT_EQ(screen.GetStreamName(), u"");
  EXPECT_EQ(screen.GetTitleId(), 1172);
  EXPECT_EQ(printer.GetTitleId(), 1173);
  EXPECT_EQ(printer.Axe().GetStreamName(), u"PrnAxeAttr");
  EXPECT_EQ(printer.AutoLabel().GetStreamName(), u"PrnAutoLabelAttr");
  EXPECT_EQ(screen.HandLabel().GetStreamName(), u"ScrHandLabelAttr");
  EXPECT_EQ(screen.Line().GetTitleId(), 1170);
  EXPECT_EQ(printer.GetDeviceKind(), 1);
}

TEST(ViewAttr, StreamsOfChangedRecords) {
  CSV_PictAttr p(0);
  p.Axe().v = {0x010203, 0x040506, 0x070809, 30};
  EXPECT_EQ(written(p.Axe()), words({7, 0x010203, 0x040506, 0x070809, 30}));
  p.Pane().v = {false, 1, 2, 3, 4};
  EXPECT_EQ(written(p.Pane()), insertByte(words({7, 1, 2, 3, 4}), 4, 0));
  // The fifth value, 8, is the mask width at its upper limit. The bool is the eighth member and so
  // lands at byte 32.
  p.Line().v = {1, 2, 3, 4, 8, 6, 7, false, 9};
  EXPECT_EQ(written(p.Line()), insertByte(words({7, 1, 2, 3, 4, 8, 6, 7, 9}), 32, 0));
  // The byte at offset 4 has no member in v; it comes from the kind of the record and stays 0
  // here. The height 36 is the largest one accepted.
  p.AutoLabel().v = {0x11, 36, 0x22, 0x33, 0x44};
  EXPECT_EQ(written(p.AutoLabel()), insertByte(words({7, 0x11, 36, 0x22, 0x33, 0x44}), 4, 0));
}

TEST(ViewAttr, DrawingObjectsFollowTheValues) {
  CSV_PictAttr p(0);
  qx::chart::IPictAttr& attrs = p;
  EXPECT_EQ(attrs.GetAxeAttr()->GetFont()->GetSize(), 17);
  EXPECT_STREQ(attrs.GetAxeAttr()->GetFont()->GetLogFont().lfFaceName, "Arial");
  EXPECT_EQ(attrs.GetAxeAttr()->GetFillPen()->GetLogPen().lopnWidth.x, 3);
  EXPECT_EQ(attrs.GetLineAttr()->GetSpectrumMaskPen()->GetLogPen().lopnWidth.x, 3);
  EXPECT_EQ(attrs.GetLineAttr()->GetLineKind(), 1);  // the ninth operation
  EXPECT_EQ(attrs.GetHandLabelAttr()->GetMarkPen()->GetLogPen().lopnWidth.x, 2);
  EXPECT_EQ(attrs.GetAutoLabelAttr()->GetActiveBackColor(), 0xFF0000u);
  // A stream read rebuilds them.
  CSV_LineAttr line;
  // written() takes its bytes from v, so the stream carries width 5 although the members are set
  // directly; the record in p still has width 3 until the Read.
  line.v.SpectrumMaskWidth = 5;
  line.v.SpectrumMaskColor = 0x123456;
  qx::ComPtr<IStream> s = qx::test::streamOf(written(line));
  ASSERT_EQ(p.Line().Read(s.get()), S_OK);
  EXPECT_EQ(p.Line().GetSpectrumMaskPen()->GetLogPen().lopnWidth.x, 5);
  EXPECT_EQ(p.Line().GetSpectrumMaskPen()->GetLogPen().lopnColor, 0x123456u);
  // So does an assignment; the label brushes come each from its own colour.
  CSV_PictAttr q(0);
  q.HandLabel().v.LabelBackColor = 0x000011;
  q.HandLabel().v.ActiveLabelBackColor = 0x000022;
  q.Axe().v.AxeTextHeight = 20;
  q.Axe().v.AxeTextColor = 0x0000AA;
  q.Pane().v.BackColor = 0x000033;
  // The members of q were set directly, so its own pens and brushes no longer match them. The
  // assignment has to build the objects of p from the values.
  p = q;
  EXPECT_EQ(p.HandLabel().GetBackBrush()->GetLogBrush().lbColor, 0x000011u);
  EXPECT_EQ(p.HandLabel().GetActiveBackBrush()->GetLogBrush().lbColor, 0x000022u);
  EXPECT_EQ(p.Axe().GetFont()->GetSize(), 20);
  EXPECT_EQ(p.Axe().GetFont()->GetColor(), 0x0000AAu);
  EXPECT_EQ(p.Pane().GetBackBrush()->GetLogBrush().lbColor, 0x000033u);
  // The Read above left width 5 in p, so 3 shows that the line record was replaced as well.
  EXPECT_EQ(p.Line().GetSpectrumMaskPen()->GetLogPen().lopnWidth.x, 3);
  // And the defaults.
  p.SetDefaults();
  EXPECT_EQ(p.Pane().GetBackBrush()->GetLogBrush().lbColor, 0x777777u);
}

TEST(ViewAttr, AssignmentCopiesEveryFieldRecordByRecord) {
  CSV_PictAttr a(1);
  // One field in each record leaves its default, so a record missed by the assignment would show
  // up as a differing stream.
  a.Axe().v.FillAxeColor = 1;
  a.Pane().v.WallBackColor = 2;
  a.Line().v.CursorColor = 3;
  a.HandLabel().v.LabelMarkColor = 4;
  a.AutoLabel().v.LabelTextHeight = 10;
  CSV_PictAttr b(1);
  b = a;
  EXPECT_EQ(written(b.Axe()), written(a.Axe()));
  EXPECT_EQ(written(b.Pane()), written(a.Pane()));
  EXPECT_EQ(written(b.Line()), written(a.Line()));
  EXPECT_EQ(written(b.HandLabel()), written(a.HandLabel()));
  EXPECT_EQ(written(b.AutoLabel()), written(a.AutoLabel()));
  CSV_PictAttr& same = b;
  b = same;  // left alone
  EXPECT_EQ(written(b.AutoLabel()), written(a.AutoLabel()));
}

TEST(PictAttr, SavedAndLoadedThroughItsSubStorage) {
  for (bool onFile : {false, true}) {
    SCOPED_TRACE(onFile ? "file" : "memory");
    qx::ComPtr<IStorage> stg = onFile ? fileStorage() : memoryStorage();
    CSV_PictAttr screen(0), printer(1);
    screen.Line().v.SignalColor = 0x00ABCDEF;
    printer.Axe().v.AxeTextHeight = 12;
    // Both sets go into one storage, each under the sub-storage named for its device, so the
    // second Save leaves the first set intact.
    ASSERT_EQ(printer.Save(stg.get()), S_OK);
    ASSERT_EQ(screen.Save(stg.get()), S_OK);
    qx::ComPtr<IStorage> sub = subStorage(stg.get(), u"ScrPictAttr", false);
    ASSERT_TRUE(sub);
    // Records that were never changed are written too, with their default bytes.
    EXPECT_EQ(streamBytes(sub.get(), u"ScrAxeAttr"), kAxeDefaults);
    EXPECT_EQ(streamBytes(sub.get(), u"ScrHandLabelAttr"), kHandLabelDefaults);
    EXPECT_EQ(streamBytes(sub.get(), u"ScrAutoLabelAttr"), kAutoLabelDefaults);
    // Structured storage opens a child element exclusively, so the sub-storage is released before
    // Load has to open it.
    sub.reset();
    CSV_PictAttr s2(0), p2(1);
    EXPECT_EQ(p2.Load(stg.get()), S_OK);
    EXPECT_EQ(s2.Load(stg.get()), S_OK);
    EXPECT_EQ(s2.Line().v.SignalColor, 0x00ABCDEFu);
    EXPECT_EQ(p2.Axe().v.AxeTextHeight, 12);
    EXPECT_EQ(p2.Pane().v.BackColor, kPrinterBackColor);
  }
}

TEST(PictAttr, PrinterBackgroundIsWhiteWhereverItsDefaultsApply) {
  qx::ComPtr<IStorage> stg = memoryStorage();
  // No "PrnPictAttr" at all.
  CSV_PictAttr printer(1);
  // A colour other than white is set before each Load, so white afterwards can only come from the
  // defaults that Load applies.
  printer.Pane().v.BackColor = 0x123456;
  EXPECT_EQ(printer.Load(stg.get()), S_FALSE);
  EXPECT_EQ(printer.Pane().v.BackColor, kPrinterBackColor);
  // The sub-storage without its pane stream.
  ASSERT_EQ(printer.Save(stg.get()), S_OK);
  {
    qx::ComPtr<IStorage> sub = subStorage(stg.get(), u"PrnPictAttr", false);
    // One missing stream is no failure: Load answers S_OK and gives that record its defaults. The
    // block ends first, which closes the sub-storage.
    ASSERT_EQ(sub->DestroyElement(u"PrnPaneAttr"), S_OK);
  }
  printer.Pane().v.BackColor = 0x123456;
  EXPECT_EQ(printer.Load(stg.get()), S_OK);
  EXPECT_EQ(printer.Pane().v.BackColor, kPrinterBackColor);
  EXPECT_EQ(printer.Pane().GetBackBrush()->GetLogBrush().lbColor, kPrinterBackColor);
  // A damaged pane stream.
  {
    qx::ComPtr<IStorage> sub = subStorage(stg.get(), u"PrnPictAttr", false);
    // These 20 bytes still hold a complete back colour, the grey 0x777777 at offset 9, but a
    // stream cut short contributes no values: the record takes the white of its own defaults.
    putStream(sub.get(), u"PrnPaneAttr", Bytes(kPaneDefaults.begin(), kPaneDefaults.end() - 1));
  }
  printer.Pane().v.BackColor = 0x123456;
  EXPECT_EQ(printer.Load(stg.get()), kStgErrShortData);  // the children's first failure
  EXPECT_EQ(printer.Pane().v.BackColor, kPrinterBackColor);
  // The screen pane keeps its grey.
  CSV_PictAttr screen(0);
  screen.Pane().v.BackColor = 1;
  // The storage holds only "PrnPictAttr", so the screen set finds no sub-storage of its own.
  EXPECT_EQ(screen.Load(stg.get()), S_FALSE);
  EXPECT_EQ(screen.Pane().v.BackColor, kScreenBackColor);
}

TEST(PictAttr, ALabelStreamDoesNotChangeTheKindOfItsRecord) {
  CSV_LabelAttr hand(true, u"ScrHandLabelAttr");
  hand.v.ActiveLabelBackColor = 0x0A0B0C;
  qx::ComPtr<IStream> s = qx::test::streamOf(kAutoLabelDefaults);
  ASSERT_EQ(hand.Read(s.get()), S_OK);
  EXPECT_TRUE(hand.IsHand());
  EXPECT_EQ(hand.v.ActiveLabelBackColor, 0xFF0000u);  // the stream's value
  // The defaults are chosen by the kind the record was constructed with, and written() puts that
  // kind back as byte 1, whatever the stream read before contained.
  hand.SetDefaults();
  EXPECT_EQ(hand.v.ActiveLabelBackColor, 0x979797u);  // the hand default
  EXPECT_EQ(written(hand), kHandLabelDefaults);
}

TEST(PictAttr, DamagedStreamsGiveTheRecordsDefaults) {
  struct Case {
    const char* what;
    const char16_t* stream;
    Bytes bytes;
    HRESULT hr;
  };
  Bytes v6 = kLineDefaults;
  putI32(v6, 0, 6);
  Bytes bigFont = kAxeDefaults;
  // Offset 16 is the text height, here far above the limit of 36.
  putI32(bigFont, 16, 0x7FFFFFFF);
  Bytes wideMask = kLineDefaults;
  // Offset 20 is the mask width, and 9 is one above the largest value accepted.
  putI32(wideMask, 20, 9);
  Bytes tinyLabel = kHandLabelDefaults;
  // Offset 9 is the text height behind version, kind byte and text colour; 8 is one below the
  // smallest value accepted.
  putI32(tinyLabel, 9, 8);
  const Case cases[] = {
      {"pane of 20 bytes", u"ScrPaneAttr", Bytes(kPaneDefaults.begin(), kPaneDefaults.end() - 1), kStgErrShortData},
      {"line of version 6", u"ScrLineAttr", v6, kStgErrVersion},
      {"axis text height 2^31 - 1", u"ScrAxeAttr", bigFont, kStgErrBadCount},
      {"mask width 9", u"ScrLineAttr", wideMask, kStgErrBadCount},
      {"label text height 8", u"ScrHandLabelAttr", tinyLabel, kStgErrBadCount},
      {"empty", u"ScrAutoLabelAttr", {}, kStgErrShortData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qx::ComPtr<IStorage> stg = memoryStorage();
    CSV_PictAttr pict(0);
    // Every record is moved off its defaults before the Save, so the comparison below can tell a
    // record loaded as saved from one that was reset.
    pict.Axe().v.AxeColor = pict.Pane().v.FrameColor = pict.Line().v.SignalColor = 1;
    pict.HandLabel().v.LabelTextColor = pict.AutoLabel().v.LabelTextColor = 1;
    ASSERT_EQ(pict.Save(stg.get()), S_OK);
    // The temporary sub-storage lives until the end of this statement and is therefore closed
    // before the Load.
    putStream(subStorage(stg.get(), u"ScrPictAttr", false).get(), c.stream, c.bytes);
    // Load reports the failure of the damaged record but still reads the other four.
    EXPECT_EQ(pict.Load(stg.get()), c.hr);
    CSV_PictAttr defaults(0);
    qx::chart::CStgParams* loaded[] = {&pict.Axe(), &pict.Pane(), &pict.Line(), &pict.HandLabel(), &pict.AutoLabel()};
    qx::chart::CStgParams* fresh[] = {&defaults.Axe(), &defaults.Pane(), &defaults.Line(), &defaults.HandLabel(),
                                      &defaults.AutoLabel()};
    for (int i = 0; i < 5; ++i) {
      if (loaded[i]->GetStreamName() == c.stream)
        EXPECT_EQ(written(*loaded[i]), written(*fresh[i]));  // the damaged one: its defaults
      else
        EXPECT_NE(written(*loaded[i]), written(*fresh[i]));  // the others as saved
    }
  }
}

TEST(PictAttr, CutAtEveryByte) {
  CSV_PictAttr p(0);
  qx::chart::CStgParams* records[] = {&p.Axe(), &p.Pane(), &p.Line(), &p.HandLabel()};
  for (qx::chart::CStgParams* r : records) {
    const Bytes full = written(*r);
    // n = 0 is the empty stream and the last n lacks a single byte. full is taken before the loop,
    // so the failing reads cannot change what is cut.
    for (size_t n = 0; n < full.size(); ++n) {
      qx::ComPtr<IStream> s = qx::test::streamOf(Bytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(n)));
      EXPECT_EQ(r->Read(s.get()), kStgErrShortData);
    }
    EXPECT_EQ(r->Read(nullptr), E_INVALIDARG);
    EXPECT_EQ(r->Write(nullptr), E_INVALIDARG);
  }
}

TEST(PictAttr, AFullMediumIsAnswered) {
  CSV_PictAttr p(0);
  qx::ComPtr<IStream> small;
  // TRUE hands the block to the stream, which frees it when released. The line record needs 37
  // bytes and the fixed block has 10, so the Write cannot be completed.
  ASSERT_EQ(CreateStreamOnHGlobal(GlobalAlloc(GMEM_FIXED, 10), TRUE, small.put()), S_OK);
  EXPECT_EQ(p.Line().Write(small.get()), STG_E_MEDIUMFULL);
}

}  // namespace
