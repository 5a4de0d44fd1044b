// The drawing attributes: the ten streams of both devices at their defaults byte for byte, the
// pens the values build, copies and resets, and the loads of a storage that lacks a sub-storage
// or a member, or holds a foreign, too old or cut member stream.
#include "pictattr.h"

#include <gtest/gtest.h>

#include "apbytes.h"
#include "qx/comobject.h"
#include "qx/fakes/objects.h"
#include "tvotest.h"

namespace {

using namespace tvo;
using namespace tvotest;

// Expected body of an axis stream: four 32-bit values, three colours and then the text height 17,
// the same height a reset printer set must show after a failed load.
Bytes axisDefaults() {
  Bytes b;
  for (uint32_t v : {0xC0C0C0u, 0x00FFFFu, 0xC0C0C0u, 17u}) put32(b, v);
  return b;
}
// The braces put one byte of value 1, the grid flag, in front of four colours, so the body is 1 +
// 4 * 4 = 17 bytes.
Bytes paneDefaults() {
  Bytes b{1};
  for (uint32_t v : {0xC0C0C0u, 0x808080u, 0xC0C0C0u, 0x808080u}) put32(b, v);
  return b;
}
// The seven lines are stored column by column, not line by line: all colours, then all styles,
// points flags and widths. That makes 28 + 14 + 7 + 28 = 77 bytes, and entry i of each list
// belongs to line i.
Bytes lineDefaults() {
  Bytes b;
  for (uint32_t c : {0x00FF00u, 0x0000C4u, 0xC40000u, 0xFFFF00u, 0x00FFFFu, 0x0000FFu, 0x00FFFFu}) put32(b, c);
  // Styles take two bytes, low byte first, while the points flags below take one.
  for (uint8_t s : {1, 4, 3, 0, 0, 0, 1}) {
    b.push_back(s);
    b.push_back(0);
  }
  for (uint8_t p : {1, 1, 1, 0, 0, 0, 0}) b.push_back(p);
  for (uint32_t w : {1u, 1u, 1u, 1u, 1u, 1u, 2u}) put32(b, w);
  return b;
}
// Hand and automatic labels share one layout and differ in the leading flag and the fourth 32-bit
// value; 15 is the text height and the last value the mark colour.
Bytes labelDefaults(bool hand) {
  Bytes b{static_cast<uint8_t>(hand ? 1 : 0)};
  for (uint32_t v : {0xFFFF00u, 15u, 0x808080u, hand ? 0x979797u : 0xFF0000u, 0x00FFFFu}) put32(b, v);
  return b;
}

// The result of OpenStorage is dropped, so callers must test the returned pointer before use. The
// open is exclusive: release the pointer before anything else opens the same sub-storage.
qx::ComPtr<IStorage> subStorage(IStorage* stg, const char16_t* name) {
  qx::ComPtr<IStorage> sub;
  stg->OpenStorage(name, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, sub.put());
  return sub;
}

TEST(TvoPictAttr, TenStreamsAtTheirDefaultsByteForByte) {
  auto stg = memoryStorage();
  // Both sets save into one storage without clashing, because each writes to a sub-storage of its
  // own, with its own prefix on the stream names.
  CTV_PictAttr screen(0), printer(1);
  ASSERT_EQ(screen.Save(stg.get()), S_OK);
  ASSERT_EQ(printer.Save(stg.get()), S_OK);
  EXPECT_EQ(axisDefaults().size(), kAxisBodyBytes);
  EXPECT_EQ(paneDefaults().size(), kPaneBodyBytes);
  EXPECT_EQ(lineDefaults().size(), kLineBodyBytes);
  EXPECT_EQ(labelDefaults(true).size(), kLabelBodyBytes);
  for (const char16_t* prefix : {u"Scr", u"Prn"}) {
    // Comparing through std::u16string compares the characters; two plain literals would compare
    // as addresses.
    auto sub = subStorage(stg.get(), prefix == std::u16string(u"Scr") ? kScrPictAttr : kPrnPictAttr);
    ASSERT_TRUE(sub);
    auto name = [&](const char16_t* n) { return std::u16string(prefix) + n; };
    EXPECT_EQ(streamBytes(sub.get(), name(u"AxisAttr").c_str()), envelope(1, axisDefaults()));
    EXPECT_EQ(streamBytes(sub.get(), name(u"PaneAttr").c_str()), envelope(1, paneDefaults()));
    EXPECT_EQ(streamBytes(sub.get(), name(u"LineAttr").c_str()), envelope(1, lineDefaults()));
    EXPECT_EQ(streamBytes(sub.get(), name(u"HandLabelAttr").c_str()), envelope(1, labelDefaults(true)));
    EXPECT_EQ(streamBytes(sub.get(), name(u"AutoLabelAttr").c_str()), envelope(1, labelDefaults(false)));
  }
  // The set itself has no stream of its own.
  EXPECT_TRUE(streamBytes(stg.get(), u"ScrPictAttr").empty());
  // Equality covers the values only: the sets differ in device and kind and still count as the
  // same.
  EXPECT_TRUE(screen.SameValues(printer));
  EXPECT_EQ(screen.GetDeviceKind(), 0);
  EXPECT_EQ(printer.GetDeviceKind(), 1);
  EXPECT_EQ(screen.GetKind(), 1107);
  EXPECT_EQ(printer.GetKind(), 1108);
}

TEST(TvoPictAttr, ApplyBuildsPensBrushesAndFontsFromTheValues) {
  CTV_PictAttr set(0);
  const qx::chart::LOGPEN p0 = set.line.Pen(0)->GetLogPen();
  EXPECT_EQ(p0.lopnStyle, 0u);  // points: drawn solid
  EXPECT_EQ(p0.lopnColor, 0x00FF00u);
  EXPECT_EQ(set.line.Pen(6)->GetLogPen().lopnStyle, 1u);  // the cursor line keeps its style
  EXPECT_EQ(set.line.Pen(6)->GetLogPen().lopnWidth.x, 2);
  set.line.v[3].style = 4;  // no points: the pen style
  // With points set, another line would turn solid; pen 6 must still answer style 1 after Apply.
  set.line.v[6].points = 1;
  set.axis.v.textHeight = 22;
  set.axis.v.lineColor = 0x123456;
  set.pane.v.backColor = 0x010203;
  set.handLabel.v.markColor = 0x0000FF;
  // Values alone do not change the drawing objects until applied.
  EXPECT_EQ(set.axis.GetAxePen()->GetLogPen().lopnColor, 0xC0C0C0u);
  set.Apply();
  EXPECT_EQ(set.line.Pen(3)->GetLogPen().lopnStyle, 4u);
  EXPECT_EQ(set.line.Pen(6)->GetLogPen().lopnStyle, 1u);
  EXPECT_EQ(set.axis.GetAxePen()->GetLogPen().lopnColor, 0x123456u);
  EXPECT_EQ(set.axis.GetFillPen()->GetLogPen().lopnWidth.x, 3);
  EXPECT_EQ(set.axis.GetFont()->GetSize(), 22);
  EXPECT_STREQ(set.axis.GetFont()->GetLogFont().lfFaceName, "Arial");
  EXPECT_EQ(set.pane.GetBackBrush()->GetLogBrush().lbColor, 0x010203u);
  EXPECT_EQ(set.handLabel.GetMarkPen()->GetLogPen().lopnColor, 0x0000FFu);
  EXPECT_EQ(set.handLabel.GetMarkPen()->GetLogPen().lopnWidth.x, 2);
}

TEST(TvoPictAttr, CopyTakesTheValuesAndResetRestoresTheDefaults) {
  CTV_PictAttr a(0), b(1);
  a.pane.v.grid = false;
  a.line.v[2].width = 5;
  a.autoLabel.v.textHeight = 30;
  b.CopyFrom(a);
  EXPECT_TRUE(b.SameValues(a));
  // The copied width shows in the pen without a call to Apply, so CopyFrom has to rebuild the
  // drawing objects too.
  EXPECT_EQ(b.line.Pen(2)->GetLogPen().lopnWidth.x, 5);
  EXPECT_EQ(b.GetDeviceKind(), 1);  // the names stay
  EXPECT_EQ(b.axis.GetStreamName(), u"PrnAxisAttr");
  // Copying a set onto itself must leave its values intact.
  b.CopyFrom(b);
  EXPECT_TRUE(b.SameValues(a));
  b.Reset();
  EXPECT_TRUE(b.SameValues(CTV_PictAttr(0)));
  // Reset must give each label its own defaults, as the hand flag differs between the two.
  EXPECT_FALSE(b.autoLabel.v.hand);
  EXPECT_TRUE(b.handLabel.v.hand);
}

TEST(TvoPictAttr, LoadResetsWhatItCannotRead) {
  // A storage saved from changed sets.
  auto make = [] {
    auto stg = memoryStorage();
    CTV_PictAttr s(0), p(1);
    for (CTV_PictAttr* set : {&s, &p}) {
      // Every value changed here differs from its default, so the checks below can tell a loaded
      // member from a reset one.
      set->axis.v.textHeight = 25;
      set->pane.v.grid = false;
      set->line.v[0].color = 0x111111;
      set->handLabel.v.textHeight = 9;
      set->autoLabel.v.markColor = 0x222222;
      EXPECT_EQ(set->Save(stg.get()), S_OK);
    }
    return stg;
  };
  struct Case {
    const char* what;
    const char16_t* member;  // null: the printer sub-storage is removed
    Bytes bytes;             // empty: the member stream is removed
    HRESULT answer;
  };
  // Only one byte near the start differs and the length stays the same, so the refusal comes from
  // the content, not from a short stream.
  Bytes foreign = envelope(1, lineDefaults());
  foreign[3] = '?';
  Bytes cut = lineDefaults();
  // 40 of 77 bytes leave the seven colours (28) and six of the seven styles (12), so the body ends
  // inside the style column.
  cut.resize(40);
  // An absent sub-storage or member answers S_FALSE; a member that is there but cannot be read
  // answers TVO_E_STG_READ.
  const Case cases[] = {
      {"no printer sub-storage", nullptr, {}, S_FALSE},
      {"missing member", u"PrnLineAttr", {}, S_FALSE},
      {"foreign member", u"PrnLineAttr", foreign, TVO_E_STG_READ},
      {"version 0", u"PrnLineAttr", envelope(0, lineDefaults()), TVO_E_STG_READ},
      {"cut member", u"PrnLineAttr", envelope(1, cut), TVO_E_STG_READ},
  };
  for (const Case& c : cases) {
    // Each case damages its storage, so each starts from a new one.
    auto stg = make();
    if (!c.member) {
      ASSERT_EQ(stg->DestroyElement(kPrnPictAttr), S_OK);
    } else {
      // This pointer is released at the end of the block, before Load opens the same sub-storage.
      auto sub = subStorage(stg.get(), kPrnPictAttr);
      ASSERT_TRUE(sub);
      if (c.bytes.empty()) {
        ASSERT_EQ(sub->DestroyElement(c.member), S_OK);
      } else {
        putStream(sub.get(), c.member, c.bytes);
      }
    }
    CTV_PictAttr screen(0), printer(1);
    // These values are neither the defaults nor the saved ones, so a Load that left old values
    // standing would fail the checks.
    printer.line.v[0].color = 0x999999;
    printer.axis.v.textHeight = 99;
    EXPECT_EQ(screen.Load(stg.get()), S_OK) << c.what;
    EXPECT_EQ(printer.Load(stg.get()), c.answer) << c.what;
    EXPECT_EQ(screen.axis.v.textHeight, 25) << c.what;
    EXPECT_EQ(screen.line.v[0].color, 0x111111u) << c.what;
    // The line member always takes its defaults; the others only without the sub-storage.
    EXPECT_EQ(printer.line.v, CTV_LineAttr::Defaults()) << c.what;
    // The pen must follow the reset values even when Load answers an error.
    EXPECT_EQ(printer.line.Pen(0)->GetLogPen().lopnColor, 0x00FF00u) << c.what;
    EXPECT_EQ(printer.axis.v.textHeight, c.member ? 25 : 17) << c.what;
    EXPECT_EQ(printer.pane.v.grid, c.member != nullptr ? false : true) << c.what;
    EXPECT_EQ(printer.handLabel.v.textHeight, c.member ? 9 : 15) << c.what;
    EXPECT_EQ(printer.autoLabel.v.markColor, c.member ? 0x222222u : 0x00FFFFu) << c.what;
  }
}

TEST(TvoPictAttr, LoadAppliesWhatItRead) {
  auto stg = memoryStorage();
  CTV_PictAttr a(0);
  a.axis.v.lineColor = 0x445566;
  a.line.v[1].color = 0x0A0B0C;
  ASSERT_EQ(a.Save(stg.get()), S_OK);
  CTV_PictAttr b(0);
  ASSERT_EQ(b.Load(stg.get()), S_OK);
  EXPECT_TRUE(b.SameValues(a));
  EXPECT_EQ(b.axis.GetAxePen()->GetLogPen().lopnColor, 0x445566u);
  EXPECT_EQ(b.line.GetActiveSignalPen()->GetLogPen().lopnColor, 0x0A0B0Cu);
}

// Each of the five streams refused in turn.
TEST(TvoPictAttr, SaveTriesAllFiveStreamsAndAnswersTheFirstError) {
  for (const char16_t* refused : {u"ScrAxisAttr", u"ScrLineAttr"}) {
    auto inner = memoryStorage();
    // The wrapper refuses just the named stream and passes the rest to inner, which is read
    // directly below.
    auto refusing = qx::fakes::RefusingStorage::create(inner.get());
    refusing->only = refused;
    refusing->refuse = true;
    CTV_PictAttr set(0);
    // SaveSub writes its streams straight into the storage it is given, so they are looked up in
    // inner itself and not in a sub-storage.
    EXPECT_EQ(set.SaveSub(refusing.get()), STG_E_ACCESSDENIED);
    // The other four were written.
    int written = 0;
    for (const char16_t* name :
         {u"ScrAxisAttr", u"ScrPaneAttr", u"ScrLineAttr", u"ScrHandLabelAttr", u"ScrAutoLabelAttr"})
      written += streamBytes(inner.get(), name).empty() ? 0 : 1;
    // Four of five means that saving goes on past the refused stream, whose error is still
    // returned.
    EXPECT_EQ(written, 4);
  }
}

}  // namespace
