// The settings records of the orbit view: "WaveAttr" and "UserAttr" byte for byte, their loads
// (versions, streams cut at every byte, bad counts and lengths), the selected filter, the unit
// labels, and the picture attributes in their two sub-storages.
#include "settings.h"

#include <gtest/gtest.h>

#include "ovotest.h"
#include "qx/guid.h"

namespace {

using namespace ovo;
using namespace ovotest;

// The sixteen bytes of this id all differ, so a swapped or shifted byte in the written GUID shows
// up in the byte comparison.
constexpr GUID kFilterA{0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};
constexpr GUID kFilterB{0xA1A2A3A4, 0xB1B2, 0xC1C2, {1, 2, 3, 4, 5, 6, 7, 8}};

// The default "WaveAttr" stream with the list bytes appended.
Bytes defaultWaveAttr(const Bytes& list) {
  // The fixed part is 330 packed bytes: the version at 0, the x range at 4, the window values from
  // 60, four y ranges of 56 bytes from 100, and six one-byte flags from 324. The last y range
  // starts at 100 + 56 * 3 = 268 and ends at 324, right where the flags begin. Bytes not set below
  // stay zero and are compared too.
  Bytes b(330, 0);
  putI32(b, 0, 3);
  putRange(b, 4, 0, 1, 0, 1, 0, 1);
  putI32(b, 60, 2);
  putF64(b, 68, 1.0);
  putF64(b, 76, 1.0);
  putF64(b, 84, 1.0);
  // The default manual limits of the four y ranges, one per unit kind, stored symmetrically: the
  // first becomes -20 to 20.
  const double manual[4] = {20, 10, 30, 50};
  for (int u = 0; u < 4; ++u) putRange(b, 100 + 56 * u, 0, 1, -manual[u], manual[u], 0, 1);
  for (int f = 0; f < 6; ++f) b[324 + f] = 1;
  b.insert(b.end(), list.begin(), list.end());
  return b;
}

// Builds the count followed by exactly one entry, whatever count says. Tests use this to make
// lists whose count disagrees with their content.
Bytes filterList(int32_t count, const GUID& g, uint8_t shown, double low, double high, const std::string& name) {
  Bytes b(4, 0);
  putI32(b, 0, count);
  // An entry has 37 fixed bytes: the GUID in 0 to 15, the shown byte at 16, two doubles at 17 and
  // 25, and the name length at 33. The name follows without a terminator, so the length is the
  // only thing that says where it ends.
  Bytes e(37, 0);
  qx::putGuid(e.data(), g);
  e[16] = shown;
  putF64(e, 17, low);
  putF64(e, 25, high);
  putI32(e, 33, static_cast<int64_t>(name.size()));
  b.insert(b.end(), e.begin(), e.end());
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

Bytes defaultUserAttr() {
  // The record is packed, so integers sit at odd offsets such as 15, 17 and 35; an aligned struct
  // copied over it would not match. The controller tests read offset 39 as the Hz choice, 40 as
  // the orbit pane's width and 44 as the selected tachometer.
  Bytes b(48, 0);
  putI32(b, 0, 3);
  b[4] = 1;
  b[11] = 1;  // show value
  b[12] = 1;  // show argument
  putI16(b, 15, 2);
  putI16(b, 17, 9);
  putI32(b, 35, 1);
  b[39] = 1;
  putI32(b, 40, 350);
  putI32(b, 44, -1);
  return b;
}

TEST(OrbitSettings, WaveAttrBytesAndRoundTrip) {
  COV_WaveAttr w;
  EXPECT_EQ(w.GetStreamName(), u"WaveAttr");
  EXPECT_EQ(w.GetTitleId(), 1386);
  // The last member is the filter's changed mark. It has no byte in the 37-byte entry, so it
  // exists in memory only.
  w.Filters().push_back({kFilterA, true, 10.0, 200.0, "ab", false});
  EXPECT_EQ(written(w), defaultWaveAttr(filterList(1, kFilterA, 1, 10.0, 200.0, "ab")));

  // Values at every part of the block survive a round trip; the two change flags come back 1.
  w.Block().x = {0.5, 2.5, 0.25, 2.0, 1.0, 1.5, 2, 3};
  // The values go in member order: the second, 2.5, is read back below as dataMax and the last, 3,
  // as viewMode.
  w.Block().xWindowKind = 1;
  w.Block().widthRotations = 3.5;
  w.Block().widthSeconds = 0.125;
  w.Block().rotationFrequency = 49.5;
  w.Block().rotationKnown = 1;
  // The last y range is the one next to the flags, so a wrong range size or count would damage
  // this value or the flags.
  w.Block().y[3].manualMax = 77;
  w.Flags() = {0, 0, 0, 0, 1, 0};
  auto stg = memoryStorage();
  ASSERT_EQ(w.Save(stg.get()), S_OK);
  // Loading into a fresh record proves that the values come from the storage and are not left over
  // from the one that saved them.
  COV_WaveAttr r;
  ASSERT_EQ(r.Load(stg.get()), S_OK);
  EXPECT_EQ(r.Block().x.dataMax, 2.5);
  EXPECT_EQ(r.Block().x.viewMode, 3);
  EXPECT_EQ(r.Block().xWindowKind, 1);
  EXPECT_EQ(r.Block().widthRotations, 3.5);
  EXPECT_EQ(r.Block().widthSeconds, 0.125);
  EXPECT_EQ(r.Block().rotationFrequency, 49.5);
  EXPECT_EQ(r.Block().rotationKnown, 1);
  EXPECT_EQ(r.Block().y[3].manualMax, 77);
  EXPECT_EQ(r.Flags().showOriginal, 0);
  EXPECT_EQ(r.Flags().filtersChanged, 1);
  EXPECT_EQ(r.Flags().modified, 1);
  EXPECT_EQ(r.Flags().showMarks, 0);
  EXPECT_EQ(r.Flags().connectMarks, 1);
  EXPECT_EQ(r.Flags().showOrbitPath, 0);
  ASSERT_EQ(r.Filters().size(), 1u);
  EXPECT_EQ(r.Filters()[0].guid, kFilterA);
  EXPECT_EQ(r.Filters()[0].name, "ab");
  EXPECT_EQ(r.Filters()[0].high, 200.0);
}

TEST(OrbitSettings, UserAttrBytesFieldByField) {
  COV_UserAttr u;
  EXPECT_EQ(u.GetStreamName(), u"UserAttr");
  EXPECT_EQ(u.GetTitleId(), 1387);
  EXPECT_EQ(written(u), defaultUserAttr());
  // The values differ from the defaults and mostly from one another, so fields written in the
  // wrong order are noticed. -5 checks the sign, and 123456 does not fit in 16 bits, so a narrowed
  // field would fail.
  u.flags = {7, 8, 9};
  u.labelView = {1, 0, 1};
  u.page = {1, 11, 10, 20, 30, 40};
  u.valueA = -5;
  u.flagB = 0;
  u.valueC = 123456;
  u.valueD = 42;
  // Bytes 13 and 14 belong to no field set here and must still be written as zero, or all later
  // offsets would shift.
  Bytes e(48, 0);
  putI32(e, 0, 3);
  e[4] = 7, e[5] = 8, e[6] = 9;
  putI32(e, 7, 1);
  e[11] = 0, e[12] = 1;
  putI16(e, 15, 1);
  putI16(e, 17, 11);
  putI32(e, 19, 10);
  putI32(e, 23, 20);
  putI32(e, 27, 30);
  putI32(e, 31, 40);
  putI32(e, 35, -5);
  e[39] = 0;
  putI32(e, 40, 123456);
  putI32(e, 44, 42);
  // Offsets 7, 11 and 12 are the label view's orientation, show value and show argument.
  Bytes got = written(u);
  EXPECT_EQ(got, e);
  COV_UserAttr r;
  ASSERT_EQ(r.Read(qx::test::streamOf(got).get()), S_OK);
  // Writing the loaded record again checks all its stored fields at once: a value read from the
  // wrong place would change the bytes.
  EXPECT_EQ(written(r), e);
}

TEST(OrbitSettings, WritesReportTheFirstFailure) {
  auto failing = qx::makeObject<FailingStream>();
  COV_WaveAttr w;
  COV_UserAttr u;
  COV_PaneAttr p;
  EXPECT_EQ(w.Write(failing.get()), STG_E_WRITEFAULT);
  EXPECT_EQ(u.Write(failing.get()), STG_E_WRITEFAULT);
  EXPECT_EQ(p.Write(failing.get()), STG_E_WRITEFAULT);
  // A null stream is an argument error, distinct from the stream's own failure code, which the
  // three writes above pass on unchanged.
  EXPECT_EQ(w.Write(nullptr), E_INVALIDARG);
  EXPECT_EQ(u.Read(nullptr), E_INVALIDARG);
}

// Every cut of a valid stream is refused with a short read, and the load leaves the defaults.
TEST(OrbitSettings, StreamsCutAtEveryByteGiveTheDefaults) {
  struct Case {
    const char* name;
    Bytes full;
    // Points to a record owned by the test body. The common base lets one loop load three
    // different record types.
    qx::chart::CStgParams* record;
  };
  COV_WaveAttr w;
  COV_UserAttr u;
  COV_LabelAttr l;
  Bytes label(20, 0);
  putI32(label, 0, 3);
  // 21 differs from the default height of 15, so the checks after the loop can tell a loaded label
  // from a reset one.
  putI32(label, 8, 21);
  // With the three-letter name this stream has 330 + 4 + 37 + 3 = 374 bytes, so the cuts fall in
  // the fixed block, the count, the entry and the name.
  Case cases[] = {{"WaveAttr", defaultWaveAttr(filterList(1, kFilterA, 1, 1.0, 2.0, "xyz")), &w},
                  {"UserAttr", defaultUserAttr(), &u},
                  {"ScrHandLabelAttr", label, &l}};
  for (Case& c : cases) {
    // Zero is included: a stream that exists but is empty is a short read, whereas a missing
    // stream answers S_FALSE. The full length is left out because it must succeed.
    for (size_t n = 0; n < c.full.size(); ++n) {
      Bytes cut(c.full.begin(), c.full.begin() + static_cast<std::ptrdiff_t>(n));
      auto stg = memoryStorage();
      putStream(stg.get(), c.record->GetStreamName().c_str(), cut);
      EXPECT_EQ(c.record->Load(stg.get()), static_cast<HRESULT>(0x80015002)) << c.name << " cut at " << n;
    }
    // The uncut stream has to load into the same record, which shows that the cuts alone caused
    // the failures and that earlier failures leave nothing behind that blocks a good load.
    auto stg = memoryStorage();
    putStream(stg.get(), c.record->GetStreamName().c_str(), c.full);
    EXPECT_EQ(c.record->Load(stg.get()), S_OK) << c.name;
  }
  EXPECT_EQ(l.v.textHeight, 21);
  // A failed load puts the defaults back.
  auto stg = memoryStorage();
  // Nineteen of the twenty bytes still contain the whole height field with 21 in it. The expected
  // 15 shows that a partly read record is not kept.
  putStream(stg.get(), u"ScrHandLabelAttr", Bytes(label.begin(), label.begin() + 19));
  EXPECT_EQ(l.Load(stg.get()), static_cast<HRESULT>(0x80015002));
  EXPECT_EQ(l.v.textHeight, 15);
}

TEST(OrbitSettings, BadVersionsCountsAndLengths) {
  struct Case {
    const char* what;
    Bytes bytes;
    HRESULT expected;
  };
  Bytes v2 = defaultWaveAttr(filterList(0, kFilterA, 0, 0, 0, ""));
  // Cuts off the entry that filterList appends even for a count of zero. The remaining 330 + 4
  // bytes are a well-formed empty list, so the version is the only thing wrong.
  v2.resize(334);
  putI32(v2, 0, 2);
  Bytes v7 = v2;
  putI32(v7, 0, 7);
  Bytes names = filterList(1, kFilterA, 1, 1, 2, "abc");
  // The name length sits behind the 4-byte count at offset 33 of the entry, so at 37 in the list.
  putI32(names, 4 + 33, 4);  // one byte more than the stream holds
  Bytes negativeName = filterList(1, kFilterA, 1, 1, 2, "abc");
  putI32(negativeName, 4 + 33, -1);
  // The code tells the kind of damage: 0x80006001 a version other than 3, 0x80015003 an impossible
  // count or length, 0x80015002 a stream that ends early. Only one entry follows the count of
  // 1001, so reading entries first would end in the short-read code; the count must therefore be
  // checked before them.
  const Case cases[] = {
      {"version 2", v2, static_cast<HRESULT>(0x80006001)},
      {"version 7", v7, static_cast<HRESULT>(0x80006001)},
      {"1001 filters", defaultWaveAttr(filterList(1001, kFilterA, 0, 0, 0, "")), static_cast<HRESULT>(0x80015003)},
      {"-1 filters", defaultWaveAttr(filterList(-1, kFilterA, 0, 0, 0, "")), static_cast<HRESULT>(0x80015003)},
      {"two filters, one given", defaultWaveAttr(filterList(2, kFilterA, 0, 0, 0, "")),
       static_cast<HRESULT>(0x80015002)},
      {"name beyond the stream", defaultWaveAttr(names), static_cast<HRESULT>(0x80015002)},
      {"negative name length", defaultWaveAttr(negativeName), static_cast<HRESULT>(0x80015003)},
  };
  for (const Case& c : cases) {
    COV_WaveAttr w;
    // A filter and a cleared flag are set beforehand, so an empty list and a set flag afterwards
    // can only come from the reset.
    w.Filters().push_back({kFilterB, true, 5, 6, "kept", false});
    w.Flags().showMarks = 0;
    auto stg = memoryStorage();
    putStream(stg.get(), u"WaveAttr", c.bytes);
    EXPECT_EQ(w.Load(stg.get()), c.expected) << c.what;
    EXPECT_TRUE(w.Filters().empty()) << c.what;  // the defaults
    EXPECT_EQ(w.Flags().showMarks, 1) << c.what;
  }
  Bytes user = defaultUserAttr();
  putI32(user, 0, 2);
  COV_UserAttr u;
  EXPECT_EQ(u.Read(qx::test::streamOf(user).get()), static_cast<HRESULT>(0x80006001));
  // No stream: the defaults and 1.
  auto empty = memoryStorage();
  // Moves the value off its default, so the 350 below proves that a missing stream also resets the
  // record. S_FALSE passes a SUCCEEDED test, so a caller who needs to know whether anything was
  // stored must compare the code itself.
  u.valueC = 1;
  EXPECT_EQ(u.Load(empty.get()), S_FALSE);
  EXPECT_EQ(u.valueC, 350);
}

TEST(OrbitSettings, SelectedFilterAndDefaults) {
  COV_WaveAttr w;
  // A null GUID stands for no filter, which is also the answer while the original signal is shown.
  EXPECT_EQ(w.SelectedFilter(), GUID{});
  w.Filters().push_back({kFilterA, false, 1, 2, "a", false});
  w.Filters().push_back({kFilterB, true, 1, 2, "b", false});
  EXPECT_EQ(w.SelectedFilter(), GUID{});  // show-original is set
  // The show-original flag outranks the list: filter B was marked as shown all along but is
  // answered only once the flag is cleared.
  w.Flags().showOriginal = 0;
  EXPECT_EQ(w.SelectedFilter(), kFilterB);
  w.Filters()[1].shown = false;
  EXPECT_EQ(w.SelectedFilter(), GUID{});
  // Set defaults keeps the ranges' values, resets the modes and the known flag.
  w.Block().x.rangeMode = 2;
  w.Block().x.manualMax = 9;
  w.Block().rotationKnown = 1;
  w.Block().y[0].manualMax = 99;
  w.SetDefaults();
  EXPECT_EQ(w.Block().x.rangeMode, 1);
  // The two axes are treated differently: the x range keeps its manual maximum of 9 and only its
  // mode goes back to 1, while the y range below returns from 99 to its default of 20.
  EXPECT_EQ(w.Block().x.manualMax, 9);
  EXPECT_EQ(w.Block().rotationKnown, 0);
  EXPECT_EQ(w.Block().y[0].manualMax, 20);
  EXPECT_TRUE(w.Filters().empty());
  // Assign copies the block, the flags and the list.
  COV_WaveAttr other;
  other.Flags().connectMarks = 0;
  other.Filters().push_back({kFilterA, true, 3, 4, "c", true});
  w.Assign(other);
  EXPECT_EQ(w.Flags().connectMarks, 0);
  ASSERT_EQ(w.Filters().size(), 1u);
  // The changed mark is copied by Assign although the stream does not carry it, so a copy made in
  // memory keeps more than one made through a storage.
  EXPECT_TRUE(w.Filters()[0].changed);
}

TEST(OrbitSettings, UnitLabels) {
  struct Case {
    int orbitUnit;
    long code;
    long system;
    bool has;
    const char* english;
  };
  // For kinds 0 to 2 the code picks the label. Kind 3 gives mV whatever the code, and code 104
  // gives mV for the kinds tried with it. An unknown code such as 201, or kind 4, has no label.
  const Case cases[] = {
      {0, 103, 1, true, "mkm"},  {1, 102, 1, true, "mm/s"}, {2, 101, 1, true, "m/s2"}, {0, 113, 2, true, "mils"},
      {1, 112, 2, true, "in/s"}, {2, 111, 2, true, "g"},    {3, 0, 1, true, "mV"},     {3, 103, 2, true, "mV"},
      {0, 104, 1, true, "mV"},   {2, 104, 2, true, "mV"},   {0, 201, 1, false, ""},    {4, 101, 1, false, ""},
  };
  for (const Case& c : cases) {
    // The text starts non-empty, so the rows without a label also check that the function clears
    // it and does not merely answer false.
    QString text = QStringLiteral("x");
    EXPECT_EQ(UnitLabel(c.orbitUnit, c.code, c.system, 1033, &text), c.has) << c.orbitUnit << " " << c.code;
    EXPECT_EQ(text.toStdString(), c.english) << c.orbitUnit << " " << c.code;
  }
  QString ru;
  // 1049 is the Russian locale and 1033 above the English one; the same unit changes only its
  // spelling.
  EXPECT_TRUE(UnitLabel(0, 103, 1, 1049, &ru));
  EXPECT_EQ(ru.toStdString(), "мкм");
}

// ---- Picture attributes ----

TEST(OrbitPictAttr, StreamsOfBothDevicesByteForByte) {
  COV_PictAttr screen(0);
  COV_PictAttr printer(1);
  EXPECT_EQ(screen.GetSubStorageName(), u"ScrPictAttr");
  EXPECT_EQ(printer.GetSubStorageName(), u"PrnPictAttr");
  EXPECT_EQ(screen.GetTitleId(), 1381);
  EXPECT_EQ(printer.GetTitleId(), 1382);
  EXPECT_EQ(printer.Label().GetStreamName(), u"PrnHandLabelAttr");
  // Both devices save into one root storage. Their names differ in the Scr and Prn prefix, which
  // keeps the second save from overwriting the first.
  auto stg = fileStorage();
  ASSERT_EQ(screen.Save(stg.get()), S_OK);
  ASSERT_EQ(printer.Save(stg.get()), S_OK);
  ASSERT_EQ(printer.Save(stg.get()), S_OK);  // twice: overwritten in place
  // After the version come colours of four bytes in the order red, green, blue, zero, which is a
  // COLORREF in little-endian form. The text height, 17, closes the axes record.
  const Bytes axe = {3, 0, 0, 0, 0xC0, 0xC0, 0xC0, 0, 0xFF, 0xFF, 0, 0, 0xC0, 0xC0, 0xC0, 0, 17, 0, 0, 0};
  // The one-byte grid flag makes this record 13 bytes long. Its last colour is the background,
  // grey on the screen and white on the printer, and the only default in which the two devices
  // differ here.
  const Bytes screenPane = {3, 0, 0, 0, 1, 0xC0, 0xC0, 0xC0, 0, 0x77, 0x77, 0x77, 0};
  const Bytes printerPane = {3, 0, 0, 0, 1, 0xC0, 0xC0, 0xC0, 0, 0xFF, 0xFF, 0xFF, 0};
  const Bytes line = {3, 0, 0, 0, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
  const Bytes label = {3, 0, 0, 0, 0, 0xFF, 0xFF, 0, 15, 0, 0, 0, 0x77, 0x77, 0x77, 0, 0xFF, 0xFF, 0, 0};
  for (const char16_t* prefix : {u"Scr", u"Prn"}) {
    const std::u16string p(prefix);
    auto sub = subStorage(stg.get(), (p + u"PictAttr").c_str(), false);
    ASSERT_TRUE(sub);
    EXPECT_EQ(streamBytes(sub.get(), (p + u"AxeAttr").c_str()), axe);
    EXPECT_EQ(streamBytes(sub.get(), (p + u"PaneAttr").c_str()), p == u"Scr" ? screenPane : printerPane);
    EXPECT_EQ(streamBytes(sub.get(), (p + u"LineAttr").c_str()), line);
    EXPECT_EQ(streamBytes(sub.get(), (p + u"HandLabelAttr").c_str()), label);
  }
  EXPECT_TRUE(streamBytes(stg.get(), u"ScrPictAttr").empty());  // no stream of the record itself
}

TEST(OrbitPictAttr, MissingAndDamagedPartsTakeTheirDefaults) {
  auto stg = memoryStorage();
  // A pane stream one byte short and an axes stream of version 2; the lines are fine.
  {
    auto sub = subStorage(stg.get(), u"ScrPictAttr", true);
    // Twelve of the thirteen bytes, with the grid off and other colours, so any value kept from
    // this stream would differ from the defaults checked below.
    putStream(sub.get(), u"ScrPaneAttr", {3, 0, 0, 0, 0, 1, 2, 3, 0, 4, 5, 6});
    // Complete in length, with a height of 20 that must not be taken over because the version is
    // refused first.
    putStream(sub.get(), u"ScrAxeAttr", {2, 0, 0, 0, 1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0, 20, 0, 0, 0});
    putStream(sub.get(), u"ScrLineAttr", {3, 0, 0, 0, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0});
  }
  // "PrnPictAttr" is a stream, no storage.
  putStream(stg.get(), u"PrnPictAttr", {1, 2, 3});
  COV_PictAttr screen(0);
  screen.Pane().v.grid = 0;
  screen.Axe().v.textHeight = 30;
  // The version code belongs to the axes and not to the pane, whose short stream would give
  // 0x80015002. So the axes are loaded before the pane, and the first failure is kept while the
  // remaining parts still load.
  EXPECT_EQ(screen.Load(stg.get()), static_cast<HRESULT>(0x80006001));  // the first part's failure
  EXPECT_EQ(screen.Pane().v.grid, 1);
  EXPECT_EQ(screen.Pane().v.backColor, kScreenBackColor);
  EXPECT_EQ(screen.Axe().v.textHeight, 17);
  // The bytes 1, 2, 3, 0 read as 0x00030201. The lines are intact and must be taken over despite
  // the damage to the other parts.
  EXPECT_EQ(screen.Line().v.graphColor, 0x00030201u);
  EXPECT_EQ(screen.Line().v.cursorColor, 0x000C0B0Au);
  COV_PictAttr printer(1);
  printer.Pane().v.backColor = 0x123456;
  printer.Label().v.textHeight = 30;
  const HRESULT hr = printer.Load(stg.get());
  // Either answer is accepted for a stream found where a storage is expected; what matters is that
  // the printer's parts end up with their defaults.
  EXPECT_TRUE(hr == S_FALSE || FAILED(hr));
  EXPECT_EQ(printer.Pane().v.backColor, kPrinterBackColor);
  EXPECT_EQ(printer.Label().v.textHeight, 15);
  // Without the sub-storage: all defaults, white printer pane, 1.
  auto empty = memoryStorage();
  printer.Pane().v.backColor = 1;
  EXPECT_EQ(printer.Load(empty.get()), S_FALSE);
  EXPECT_EQ(printer.Pane().v.backColor, kPrinterBackColor);
  EXPECT_EQ(printer.Axe().v.lineColor, screen.Axe().v.lineColor);
}

TEST(OrbitPictAttr, AssignKeepsTheDeviceAndRebuilds) {
  COV_PictAttr screen(0);
  COV_PictAttr printer(1);
  // The colour is set directly in the record's values, so the pen checked further down must have
  // been rebuilt from them by Assign.
  screen.Line().v.graphColor = 0x00112233;
  screen.Label().v.textHeight = 22;
  printer.Assign(screen);
  EXPECT_EQ(printer.GetDeviceKind(), 1);
  EXPECT_EQ(printer.Line().v.graphColor, 0x00112233u);
  // The background is copied like the other values: the printer keeps its device kind but gives up
  // its white pane for the screen's colour.
  EXPECT_EQ(printer.GetPaneAttr()->GetBackColor(), kScreenBackColor);
  EXPECT_EQ(printer.GetLineAttr()->GetSignalPen()->GetLogPen().lopnColor, 0x00112233u);
  EXPECT_EQ(printer.GetHandLabelAttr()->GetFont()->GetSize(), 22);
  // There are no automatic labels in this view, so callers have to expect a null pointer here.
  EXPECT_EQ(printer.GetAutoLabelAttr(), nullptr);
  // The framework's line slots all answer the one graph pen.
  qx::chart::IGrLineAttr* l = printer.GetLineAttr();
  EXPECT_EQ(l->GetActiveSignalPen(), l->GetSignalPen());
  EXPECT_EQ(l->GetBandLinePen(), l->GetSignalPen());
  EXPECT_EQ(l->GetLineKind(), 1);
}

}  // namespace
