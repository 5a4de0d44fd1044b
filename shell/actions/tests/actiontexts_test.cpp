// The action configuration text, the names text, the structure text, their blocks in the binary
// buffer and the cache file, byte for byte through the real text coder.
#include <cstring>

#include "actions_fixture.h"
#include "qx/filelimit.h"

namespace qx::shell::actions_test {
namespace {

// Copies from the start of the buffer whatever its read position is, so a block can be compared
// before or after it was read.
std::vector<uint16_t> UnitsOf(const TBinaryBuffer& b) { return {b.Data(), b.Data() + b.GetSize()}; }

// Appends the units of a number and of a text the way the buffer stores them.
void Num(std::vector<uint16_t>& u, uint32_t v) {
  // The low half comes first: 0x00020001 becomes the units 1 and 2.
  u.push_back(static_cast<uint16_t>(v & 0xFFFF));
  u.push_back(static_cast<uint16_t>(v >> 16));
}
void Str(std::vector<uint16_t>& u, std::u16string_view s) {
  // The length counts UTF-16 units and no terminator is stored: "OPEN" is 4, 0 and its four
  // letters, an empty text just 0, 0.
  Num(u, static_cast<uint32_t>(s.size()));
  u.insert(u.end(), s.begin(), s.end());
}
// A structure block: the count of top entries, then each entry's name and count of children,
// depth first.
std::vector<uint16_t> StructUnits(uint32_t count,
                                  std::initializer_list<std::pair<std::u16string_view, uint32_t>> entries) {
  std::vector<uint16_t> u;
  // This count covers the top level only. One button B with two entries is the count 1, then B
  // with 2, E1 with 0 and E2 with 0; the child counts alone tell a reader where each level ends.
  Num(u, count);
  for (const auto& [name, children] : entries) {
    Str(u, name);
    Num(u, children);
  }
  return u;
}

// The first action of actions.cfg as a record. It has mfVisible but not mfEnabled, so its Enabled
// state rests on the button flags alone.
ActionStruct OpenAction() {
  ActionStruct a;
  a.Caption = 7;
  a.Active = true;
  a.BtnGlyph = "Lib.dll,OPEN,OPEN_D,";
  a.bfVisible = a.bfEnabled = true;
  a.ButtonIndex = 2;
  a.ItGlyph = "Lib.dll,OPEN_M";
  a.mfVisible = true;
  a.ItemCaption = 12;
  a.ShortCut = "Ctrl+O";
  a.GroupIndex = 1;
  // Visible and Enabled are derived from the button and menu flags, so this has to come after the
  // flags are set; the decoded records these are compared with carry the derived values too.
  a.RecomputeState();
  return a;
}

// The second action of actions.cfg: it has menu flags only, which are enough to make it visible
// and enabled. The fields not set here must be read back as defaults.
ActionStruct ExitAction() {
  ActionStruct a;
  a.Caption = 20;
  a.mfVisible = a.mfEnabled = true;
  a.ShortCut = "Ctrl+Q";
  a.RecomputeState();
  return a;
}

TEST_F(ActionsTest, ConfigTextReadsAndWritesBackByteForByte) {
  const std::string text = Fixture("actions.cfg");
  TBinaryBuffer buffer;
  // The last argument says whether the action block is also written to the buffer. It is false
  // here, which is why the buffer is still empty further down.
  list.DecoderConfig(text, buffer, false);
  EXPECT_TRUE(traces.empty());
  ASSERT_EQ(list.Count, 2u);
  ListItemConfig open, exit;
  ASSERT_TRUE(list.GetListItem("OPEN", open));
  ASSERT_TRUE(list.GetListItem("EXIT", exit));
  EXPECT_EQ(open.ListItem, OpenAction());
  EXPECT_EQ(exit.ListItem, ExitAction());
  EXPECT_TRUE(exit.ListItem.Visible);
  EXPECT_TRUE(exit.ListItem.Enabled);
  EXPECT_EQ(buffer.GetSize(), 0u);

  // The names text is an output that replaces what the string held, also when the list is empty.
  // Its lines end in a bare \n, unlike the \r\n of the configuration text.
  std::string names = "stale";
  EXPECT_EQ(list.EncoderConfig(names), text);
  EXPECT_EQ(names, "\"OPEN\"=\"\"\n\"EXIT\"=\"\"\n");
  TListsConfig empty;
  EXPECT_EQ(empty.EncoderConfig(names), "");
  EXPECT_EQ(names, "");
}

TEST_F(ActionsTest, FlagsTextsAreFixedBlanksAndNamesAndReadBySubstring) {
  ActionStruct a;
  a.bfVisible = a.bfEnabled = true;
  // Each flag contributes one blank and, if set, its name. Two of the six button flags are set, so
  // four lone blanks remain at the end; with none of the four menu flags set the text is four
  // blanks.
  EXPECT_EQ(ButtonFlagsText(a), " bfVisible bfEnabled    ");
  EXPECT_EQ(MenuFlagsText(a), "    ");
  a.bfDropDown = a.bfGrouped = a.bfDown = a.bfAllowAllUp = a.mfChecked = a.mfRadioItem = true;
  EXPECT_EQ(ButtonFlagsText(a), " bfVisible bfEnabled bfDropDown bfGrouped bfDown bfAllowAllUp");
  EXPECT_EQ(MenuFlagsText(a), "   mfChecked mfRadioItem");

  // The bits are 1 visible, 2 enabled, 4 drop-down, 8 grouped, 16 down and 32 all-up. A name
  // counts wherever it stands in the text, even inside another word, but only in its exact case.
  // "bfDropDown" does not contain "bfDown", so it gives 4 and not 20.
  struct Case {
    const char* text;
    LONG buttonBits;
  } cases[] = {{"bfDown", 16}, {" bfDropDown", 4}, {"", 0}, {"bfvisible BFENABLED", 0},
               {"xbfGroupedx,bfAllowAllUp", 8 | 32}, {" bfVisible bfEnabled    ", 3}, {"bfWhatever", 0}};
  for (const auto& c : cases) {
    ActionStruct r;
    // Set beforehand to show that reading also clears the flags the text does not name.
    r.bfVisible = true;
    ReadButtonFlags(c.text, r);
    EXPECT_EQ(r.ButtonBits(), c.buttonBits) << c.text;
  }
  ActionStruct m;
  ReadMenuFlags("mfRadioItem mfChecked", m);
  EXPECT_EQ(m.MenuBits(), 4 | 8);
}

TEST_F(ActionsTest, ActionsAreTheLeadingSubSectionsOnly) {
  TBinaryBuffer buffer;
  // Reading stops at the first plain value, so an action that follows one is not seen: none here,
  // and D is lost in the next text.
  list.DecoderConfig("\"PLAIN\"=\"x\"\r\n\"A\"={\r\n}\r\n", buffer, false);
  EXPECT_EQ(list.Count, 0u);
  const std::string three = "\"A\"={\r\n}\r\n\"B\"={\r\n}\r\n\"C\"={\r\n}\r\n\"PLAIN\"=int: 1\r\n\"D\"={\r\n}\r\n";
  list.DecoderConfig(three, buffer, true);
  EXPECT_EQ(list.Count, 3u);
  ListItemConfig d;
  EXPECT_FALSE(list.GetListItem("D", d));
  uint32_t n = 0;
  // A read returns 0 on success. The block's count must be that of the actions really read, 3 and
  // not 4, or a reader would expect a record that was never written.
  EXPECT_EQ(buffer.ReadUInt32(&n), 0);
  EXPECT_EQ(n, 3u);
}

TEST_F(ActionsTest, MissingPartsReportAndTakeDefaults) {
  TBinaryBuffer buffer;
  // No BUTTON: one report for the sub-section, none for its keys; "true" is not "TRUE".
  list.DecoderConfig(
      "\"A\"={\r\n   \"CAPTION\"=int: 5\r\n   \"ACTIVE\"=\"true\"\r\n   \"ITEM\"={\r\n      \"GLYPH\"=\"g\"\r\n"
      "      \"FLAGS\"=\"mfChecked\"\r\n      \"ITEMCAPTION\"=int: 0\r\n      \"SHORTCUT\"=\"\"\r\n"
      "      \"GROUPINDEX\"=int: 0\r\n   }\r\n}\r\n",
      buffer, false);
  EXPECT_EQ(traces, std::vector<std::string>{"shown [Config [ItemList_Config [TListsConfig::DecoderConfig] ] ] -  "
                                             "VSubDecoder->GetSubHeader( L\"BUTTON\",&VSubDecoderE )"});
  ListItemConfig a;
  ASSERT_TRUE(list.GetListItem("A", a));
  EXPECT_EQ(a.ListItem.Caption, 5);
  EXPECT_FALSE(a.ListItem.Active);
  // The lost BUTTON leaves its fields at their defaults and does not keep ITEM from being read.
  EXPECT_EQ(a.ListItem.ButtonBits(), 0);
  EXPECT_EQ(a.ListItem.BtnGlyph, "");
  EXPECT_EQ(a.ListItem.ButtonIndex, 0);
  EXPECT_TRUE(a.ListItem.mfChecked);

  // An empty sub-section: every value and both sub-sections are reported, in reading order.
  traces.clear();
  list.DecoderConfig("\"B\"={\r\n}\r\n", buffer, false);
  const std::string p = "shown [Config [ItemList_Config [TListsConfig::DecoderConfig] ] ] -  ";
  // ITEM is asked for before BUTTON, although the texts written have BUTTON first. The keys inside
  // a missing sub-section are not reported one by one.
  EXPECT_EQ(traces, (std::vector<std::string>{p + "VSubDecoder->GetValueLong( L\"CAPTION\",&ids_cap )",
                                              p + "VSubDecoder->GetValueString( L\"ACTIVE\",&WS1 )",
                                              p + "VSubDecoder->GetSubHeader( L\"ITEM\",&VSubDecoderE )",
                                              p + "VSubDecoder->GetSubHeader( L\"BUTTON\",&VSubDecoderE )"}));
}

TEST_F(ActionsTest, AppendedDefaultRecordReadsBackWholeAfterALastLineWithoutBreak) {
  const auto file = TempFile("actions.cfg");
  std::string text = Fixture("actions.cfg");
  // Without a break put in first, the new record would start on the same line as this closing
  // brace.
  text.resize(text.size() - 2);  // the last "}" without its line break
  WriteAll(file, text);
  ASSERT_TRUE(list.AppendActionStructToFile("NEW", file.string()));
  // The default record has no INDEX under BUTTON. Reading it back therefore gives one report for
  // each appended action, while ButtonIndex keeps its default 0.
  const std::string record =
      "\"NEW\"={\r\n   \"CAPTION\"=int: 0\r\n   \"ACTIVE\"=\"FALSE\"\r\n   \"BUTTON\"={\r\n      \"GLYPH\"=\"\"\r\n"
      "      \"FLAGS\"=\"\"\r\n   }\r\n   \"ITEM\"={\r\n      \"GLYPH\"=\"\"\r\n      \"FLAGS\"=\"\"\r\n"
      "      \"ITEMCAPTION\"=int: 0\r\n      \"SHORTCUT\"=\"\"\r\n      \"GROUPINDEX\"=int: 0\r\n   }\r\n}\r\n";
  EXPECT_EQ(ReadAll(file), text + "\r\n" + record);

  // A file ending in a line break gets no extra one.
  ASSERT_TRUE(list.AppendActionStructToFile("NEW2", file.string()));
  // The 2 is the break added by the first append. The two records differ only in the name, and
  // "NEW2" is one character longer than "NEW", hence the 1.
  EXPECT_EQ(ReadAll(file).size(), text.size() + 2 + 2 * record.size() + 1);

  TBinaryBuffer buffer;
  list.DecoderConfig(TListsConfig::LoadActionStructToFile(file.string()), buffer, false);
  EXPECT_EQ(list.Count, 4u);
  ListItemConfig added;
  ASSERT_TRUE(list.GetListItem("NEW", added));
  EXPECT_EQ(added.ListItem, ActionStruct{});
  const std::string missingIndex = "shown [Config [ItemList_Config [TListsConfig::DecoderConfig] ] ] -  "
                                   "VSubDecoderE->GetValueLong( L\"INDEX\",(long*)&(ActionStruct.ButtonIndex) )";
  EXPECT_EQ(traces, (std::vector<std::string>{missingIndex, missingIndex}));
}

TEST_F(ActionsTest, FilesThatCannotBeUsedGiveEmptyTextOrFalse) {
  const auto file = TempFile("kept.cfg");
  WriteAll(file, "\"A\"={\r\n}\r\n");
  // While this is set an append is refused before the file is touched.
  owner.fromCache = true;
  EXPECT_FALSE(list.AppendActionStructToFile("NEW", file.string()));
  EXPECT_EQ(ReadAll(file), "\"A\"={\r\n}\r\n");
  owner.fromCache = false;
  EXPECT_FALSE(list.AppendActionStructToFile("NEW", (dir / "no" / "such.cfg").string()));

  // A missing file, an empty one and a folder all give the same empty text, so a caller cannot
  // tell them apart by the result.
  EXPECT_EQ(TListsConfig::LoadActionStructToFile((dir / "missing.cfg").string()), "");
  WriteAll(TempFile("empty.cfg"), "");
  EXPECT_EQ(TListsConfig::LoadActionStructToFile(TempFile("empty.cfg").string()), "");
  EXPECT_EQ(TListsConfig::LoadActionStructToFile(dir.string()), "");  // a folder

  // A save replaces the whole content, here the record written at the start.
  EXPECT_TRUE(list.SaveActionStructToFile("x\r\ny", file.string()));
  EXPECT_EQ(ReadAll(file), "x\r\ny");
  owner.canRewrite = false;
  EXPECT_FALSE(list.SaveActionStructToFile("z", file.string()));
  EXPECT_EQ(ReadAll(file), "x\r\ny");
  owner.canRewrite = true;
  EXPECT_FALSE(list.SaveActionStructToFile("z", (dir / "no" / "such.cfg").string()));
  // A file that cannot be written whole (a full disk) fails and stays as it was, for a save and
  // for a record appended.
  {
    // The limit holds for this block only. Both writes would need more than 64 bytes: the save has
    // 200, and the appended record alone is longer than that.
    qx::test::FileSizeLimit limit(64);
    EXPECT_FALSE(list.SaveActionStructToFile(std::string(200, 'z'), file.string()));
    EXPECT_FALSE(list.AppendActionStructToFile("NEW", file.string()));
  }
  EXPECT_EQ(ReadAll(file), "x\r\ny");
  // These failures are told by the return value only; none of them leaves a report.
  EXPECT_TRUE(traces.empty());
}

TEST_F(ActionsTest, TextsAreUtf8BothWays) {
  ActionStruct a;
  a.ShortCut = "Strg+\xC3\x96";  // Ö
  // The literal is split because a hex escape takes in every hex digit after it: the F of the next
  // part would become part of \x96. The B of "BER" below needs the same.
  a.BtnGlyph = "Bibliothek,\xC3\x96" "FFNEN,";
  list.ListInsert("\xC3\x9C" "BER", a);
  std::string names;
  const std::string text = list.EncoderConfig(names);
  EXPECT_NE(text.find("\"\xC3\x9C" "BER\"={"), std::string::npos);
  EXPECT_NE(text.find("\"SHORTCUT\"=\"Strg+\xC3\x96\""), std::string::npos);
  EXPECT_EQ(names, "\"\xC3\x9C" "BER\"=\"\"\n");
  TListsConfig back;
  TBinaryBuffer buffer;
  back.DecoderConfig(text, buffer, true);
  ListItemConfig e;
  ASSERT_TRUE(back.GetListItem("\xC3\x9C" "BER", e));
  EXPECT_EQ(e.ListItem, a);
  EXPECT_EQ(PictureNameOf(e.ListItem.BtnGlyph), "\xC3\x96" "FFNEN");
  // In the buffer the name is UTF-16: Ü is one unit.
  std::vector<uint16_t> expected;
  // Only the start of the block is compared: the count 1, then the name with length 4. In UTF-8
  // the same name takes five bytes, so a length taken from the bytes would show here.
  Num(expected, 1);
  Str(expected, u"\u00DCBER");
  const auto units = UnitsOf(buffer);
  // The range below is built from iterators, so a block that is too short has to stop the test
  // first.
  ASSERT_GE(units.size(), expected.size());
  EXPECT_EQ(std::vector<uint16_t>(units.begin(), units.begin() + static_cast<long>(expected.size())), expected);
}

TEST_F(ActionsTest, ActionBlockLayout) {
  TBinaryBuffer buffer;
  list.DecoderConfig(Fixture("actions.cfg"), buffer, true);
  std::vector<uint16_t> u;
  Num(u, 2);
  // OPEN: name; Visible, Enabled, Active; Caption; BtnGlyph; six button flags; ButtonIndex;
  // GroupIndex; ItemCaption; ShortCut; four menu flags; ItGlyph.
  Str(u, u"OPEN");
  for (uint32_t v : {1, 1, 1, 7}) Num(u, v);
  Str(u, u"Lib.dll,OPEN,OPEN_D,");
  // Six button flags, of which visible and enabled are set, then ButtonIndex 2, GroupIndex 1 and
  // ItemCaption 12.
  for (uint32_t v : {1, 1, 0, 0, 0, 0, 2, 1, 12}) Num(u, v);
  Str(u, u"Ctrl+O");
  for (uint32_t v : {1, 0, 0, 0}) Num(u, v);
  Str(u, u"Lib.dll,OPEN_M");
  Str(u, u"EXIT");
  // The 1, 1 are the derived Visible and Enabled, which come from the menu flags since this
  // action's button flags are all 0.
  for (uint32_t v : {1, 1, 0, 20}) Num(u, v);
  Str(u, u"");
  for (uint32_t v : {0, 0, 0, 0, 0, 0, 0, 0, 0}) Num(u, v);
  Str(u, u"Ctrl+Q");
  for (uint32_t v : {1, 1, 0, 0}) Num(u, v);
  Str(u, u"");
  EXPECT_EQ(UnitsOf(buffer), u);

  TListsConfig back;
  back.ReadConfigFromBuffer(buffer);
  ListItemConfig open, exit;
  ASSERT_TRUE(back.GetListItem("OPEN", open));
  ASSERT_TRUE(back.GetListItem("EXIT", exit));
  EXPECT_EQ(open.ListItem, OpenAction());
  EXPECT_EQ(exit.ListItem, ExitAction());
  // The read has to end exactly behind the block, because another block, such as the structure,
  // can follow in the same buffer.
  EXPECT_EQ(buffer.GetPosition(), buffer.GetSize());
}

TEST_F(ActionsTest, DamagedActionBlocksGiveDefaultsWithinTheBuffer) {
  // Stored Visible/Enabled are not trusted; flags other than 0 read as set.
  std::vector<uint16_t> u;
  // The count promises far more records than there are units, so reading has to stop where the
  // buffer ends; one record comes out.
  Num(u, 0xFFFFFFFF);  // a huge count
  Str(u, u"A");
  for (uint32_t v : {0, 0, 0, 3}) Num(u, v);
  Str(u, u"");
  // The buffer ends after this flag, so the later fields take their defaults. Visible was stored
  // as 0 and still reads as true, since it is derived again from bfVisible.
  Num(u, 7);  // bfVisible as 7
  TBinaryBuffer buffer;
  buffer.AppendUnits(reinterpret_cast<const char16_t*>(u.data()), static_cast<uint32_t>(u.size()));
  list.ReadConfigFromBuffer(buffer);
  ASSERT_EQ(list.Count, 1u);
  ListItemConfig a;
  ASSERT_TRUE(list.GetListItem("A", a));
  EXPECT_EQ(a.ListItem.Caption, 3);
  EXPECT_TRUE(a.ListItem.bfVisible);
  EXPECT_TRUE(a.ListItem.Visible);
  EXPECT_FALSE(a.ListItem.bfEnabled);
  EXPECT_EQ(a.ListItem.ShortCut, "");

  // A text length beyond the end reads nothing out of it.
  std::vector<uint16_t> v;
  // One record whose name claims 0x7FFFFFFF units with none following. The record is still added,
  // under an empty name.
  Num(v, 1);
  Num(v, 0x7FFFFFFF);
  TBinaryBuffer shortBuffer;
  shortBuffer.AppendUnits(reinterpret_cast<const char16_t*>(v.data()), static_cast<uint32_t>(v.size()));
  TListsConfig other;
  other.ReadConfigFromBuffer(shortBuffer);
  EXPECT_EQ(other.Count, 1u);
  ListItemConfig empty;
  EXPECT_TRUE(other.GetListItem("", empty));
}

TEST_F(ActionsTest, StructureTextRoundTripAndBlock) {
  const std::string text = Fixture("structure.cfg");
  TBinaryBuffer buffer;
  StructList& menu = *list.MenuList;
  // The two flags say where to read from and whether to write: false, true reads the text and
  // writes the block to the buffer; true, false reads the block and ignores the text.
  EXPECT_TRUE(list.DecoderStructure(text, buffer, false, true, nullptr, nullptr, &menu));
  EXPECT_EQ(list.EncoderStructure(menu.First), text);
  EXPECT_EQ(UnitsOf(buffer), StructUnits(2, {{u"OPEN", 2}, {u"E1", 0}, {u"E2", 0}, {u"EXIT", 0}}));

  // The example: one button with two drop-down entries.
  TBinaryBuffer example;
  StructList panel(&list);
  EXPECT_TRUE(list.DecoderStructure("\"B\"={\r\n   \"E1\"={\r\n   }\r\n   \"E2\"={\r\n   }\r\n}\r\n", example, false, true,
                                    nullptr, nullptr, &panel));
  EXPECT_EQ(UnitsOf(example), StructUnits(1, {{u"B", 2}, {u"E1", 0}, {u"E2", 0}}));

  StructList back(&list);
  EXPECT_TRUE(list.DecoderStructure({}, example, true, false, nullptr, nullptr, &back));
  ASSERT_NE(back.First, nullptr);
  EXPECT_EQ(back.First->Name, "B");
  ASSERT_NE(back.First->Child, nullptr);
  EXPECT_EQ(back.First->Child->Name, "E1");
  // The block stores no indexes. They are counted anew from 0 under each parent while reading.
  EXPECT_EQ(back.First->Child->Index, 0u);
  ASSERT_NE(back.First->Child->Next, nullptr);
  EXPECT_EQ(back.First->Child->Next->Name, "E2");
  EXPECT_EQ(back.First->Child->Next->Index, 1u);
  EXPECT_EQ(back.First->Child->Next->Parent, back.First);
  EXPECT_EQ(list.EncoderStructure(back.First), list.EncoderStructure(panel.First));

  // An empty text adds nothing and appends the count 0.
  TBinaryBuffer none;
  StructList nothing(&list);
  // An empty text returns false, yet the count is still written, so that a reader finds a complete
  // block. The two units are one 32-bit 0.
  EXPECT_FALSE(list.DecoderStructure("", none, false, true, nullptr, nullptr, &nothing));
  EXPECT_EQ(UnitsOf(none), (std::vector<uint16_t>{0, 0}));
  EXPECT_EQ(nothing.First, nullptr);
  EXPECT_EQ(list.EncoderStructure(nullptr), "");
}

TEST_F(ActionsTest, StructureSkipsPlainValuesAndTellsTheSetupPage) {
  RecordingSetupPage page;
  owner.page = &page;
  ActionStruct open = OpenAction();
  list.ListInsert("OPEN", open);
  list.ListInsert("E1", ActionStruct{});
  // The two inserts above were logged as well; clearing leaves only what the structure tells the
  // page.
  page.log.clear();
  TBinaryBuffer buffer;
  StructList panel(&list);
  EXPECT_TRUE(list.DecoderStructure("\"X\"=int: 1\r\n\"OPEN\"={\r\n   \"note\"=\"n\"\r\n   \"E1\"={\r\n   }\r\n}\r\n", buffer,
                                    false, false, nullptr, nullptr, &panel));
  // X and "note" are plain values and take up no position, so OPEN is still number 0 at the top
  // and E1 number 0 under OPEN. A dash stands for no parent.
  EXPECT_EQ(page.log, (std::vector<std::string>{"enable OPEN 'Open' - 0 'OPEN'", "enable E1 'E1' OPEN 0 ''"}));
  ASSERT_NE(panel.First, nullptr);
  EXPECT_EQ(panel.First->ImageIndex, 4);  // the recording page's image index: the picture name's length
  ASSERT_EQ(page.tree.topLevelItemCount(), 1);
  EXPECT_EQ(page.tree.topLevelItem(0)->childCount(), 1);
}

TEST_F(ActionsTest, TextAndBufferBuildTheSameTrees) {
  RecordingSetupPage fromText, fromBuffer;
  StructList a(&list), b(&list);
  BuildFromTextAndBlock(fromText, fromBuffer, a, b);
  EXPECT_EQ(fromText.log, fromBuffer.log);
  // The position restarts under each parent, so EXIT is 1 at the top level although it is read
  // fourth.
  EXPECT_EQ(fromText.log, (std::vector<std::string>{"enable OPEN 'Open' - 0 'OPEN'", "enable E1 'E1' OPEN 0 ''",
                                                    "enable E2 'E2' OPEN 1 ''", "enable EXIT 'Exit' - 1 ''"}));
  EXPECT_EQ(list.EncoderStructure(a.First), list.EncoderStructure(b.First));
  // The block holds only names and child counts, so the image index of a tree built from it has to
  // come from the page again.
  EXPECT_EQ(b.First->ImageIndex, 4);
}

TEST_F(ActionsTest, NodelessPlacingMakesTheSameTreesWithoutNodes) {
  // Placed without nodes, from the text and from the block: the page is told each action's
  // parent by name, the trees and image indexes come out as with nodes, and no node is made.
  RecordingSetupPage fromText, fromBuffer;
  list.PlaceWithoutNodes = true;
  StructList a(&list), b(&list);
  BuildFromTextAndBlock(fromText, fromBuffer, a, b);
  EXPECT_EQ(fromText.log, fromBuffer.log);
  EXPECT_EQ(fromText.log, (std::vector<std::string>{"place OPEN - 0 'OPEN'", "place E1 OPEN 0 ''", "place E2 OPEN 1 ''",
                                                    "place EXIT - 1 ''"}));
  EXPECT_EQ(fromText.tree.topLevelItemCount(), 0);
  EXPECT_EQ(list.EncoderStructure(a.First), Fixture("structure.cfg"));
  EXPECT_EQ(list.EncoderStructure(b.First), Fixture("structure.cfg"));
  EXPECT_EQ(b.First->ImageIndex, 4);
  EXPECT_EQ(b.First->Child->ImageIndex, 0);
  // The action records must not hold a node either, in addition to the page's tree staying empty.
  for (ListItemConfig* e = list.First; e; e = e->Next) EXPECT_EQ(e->TreeNode, nullptr);
}

TEST_F(ActionsTest, DeepStructureTextsStopAtTheNestingLimit) {
  std::string text;
  for (int i = 0; i < 80; ++i) text += "\"N" + std::to_string(i) + "\"={\r\n";
  for (int i = 0; i < 80; ++i) text += "}\r\n";
  TBinaryBuffer buffer;
  StructList tree(&list);
  EXPECT_TRUE(list.DecoderStructure(text, buffer, false, true, nullptr, nullptr, &tree));
  size_t depth = 0;
  // There is one node on each level, so following Child alone measures the depth.
  for (StructElem* n = tree.First; n; n = n->Child) ++depth;
  EXPECT_LE(depth, static_cast<size_t>(TListsConfig::kMaxDepth));
  EXPECT_GT(depth, 0u);
  // The block written alongside reads back to the same tree.
  StructList back(&list);
  EXPECT_TRUE(list.DecoderStructure({}, buffer, true, false, nullptr, nullptr, &back));
  // The child counts in the block have to match the tree as it was cut off. A count for children
  // that were dropped would make the reader look for entries that are not there, and the position
  // would not end at the size.
  EXPECT_EQ(list.EncoderStructure(back.First), list.EncoderStructure(tree.First));
  EXPECT_EQ(buffer.GetPosition(), buffer.GetSize());
}

TEST_F(ActionsTest, DamagedStructureBlocksStayBounded) {
  struct Case {
    const char* what;
    std::vector<uint16_t> units;
    size_t nodes;
  };
  std::vector<uint16_t> deep;
  // Each round's 1 is the child count of the node before it, and the first is the count of top
  // entries. This makes one chain of 200 nodes, of which kMaxDepth are kept.
  for (int i = 0; i < 200; ++i) {
    Num(deep, 1);
    Str(deep, u"N");
  }
  const std::vector<uint16_t> huge = StructUnits(0xFFFFFFFF, {{u"A", 0}});
  std::vector<uint16_t> cut = StructUnits(3, {{u"A", 0}});
  // The count says 3 but one entry follows, and then a single unit, which is only half of a 32-bit
  // number.
  cut.push_back(9);
  const Case cases[] = {{"deep nesting", deep, TListsConfig::kMaxDepth},
                        {"huge count", huge, 1},
                        {"ends early", cut, 1},
                        {"empty", {}, 0}};
  for (const auto& c : cases) {
    TBinaryBuffer buffer;
    if (!c.units.empty())
      buffer.AppendUnits(reinterpret_cast<const char16_t*>(c.units.data()), static_cast<uint32_t>(c.units.size()));
    StructList tree(&list);
    // Damage is not told by the return value: reading from the buffer gives true even when it is
    // empty.
    EXPECT_TRUE(list.DecoderStructure({}, buffer, true, false, nullptr, nullptr, &tree)) << c.what;
    size_t nodes = 0;
    // This walk does not climb back from a child to the parent's next sibling. It counts every
    // node only because each expected tree is a single chain.
    for (StructElem* n = tree.First; n; n = n->Child ? n->Child : n->Next) ++nodes;
    EXPECT_EQ(nodes, c.nodes) << c.what;
  }
}

TEST(ActionCache, FoldVectors) {
  // Whole groups of four bytes are XORed as little-endian words, and each byte left over goes into
  // the lowest byte: 0x44434241 ^ 0x45 is 0x44434204, and the bytes 1 and 2 alone give 3.
  EXPECT_EQ(ConfigFold(std::string_view("\x41\x42\x43\x44\x45", 5)), 0x44434204u);
  EXPECT_EQ(ConfigFold(""), 0u);
  EXPECT_EQ(ConfigFold(std::string_view("\x01\x02", 2)), 0x03u);
  // The 0x80 must be taken as unsigned. Extended with its sign it would also flip the upper 24
  // bits and give 0x0000007F.
  EXPECT_EQ(ConfigFold(std::string_view("\xFF\xFF\xFF\xFF\x80", 5)), 0xFFFFFF7Fu);
  // Two equal words cancel out, so this text has the same fold as an empty one: equal folds do not
  // prove equal texts.
  EXPECT_EQ(ConfigFold("ABCDABCD"), 0u);
}

TEST(ActionCache, FileFramingIsLittleEndian) {
  const auto dir = qx::test::makeTempDir("actioncache");
  TBinaryBuffer buffer;
  buffer.WriteUInt32(0x00020001);
  buffer.WriteString(u"A\u00DC");
  ASSERT_TRUE(SaveConfigCache((dir / "config.bin").string(), 0x44434204u, buffer));
  // The check value, the count of units, then the units. The number takes two units, the length
  // two and the text two, so the count is 6 and the file 4 + 4 + 12 = 20 bytes. The explicit
  // length is needed because the literal contains zero bytes.
  const std::string expected("\x04\x42\x43\x44"
                             "\x06\x00\x00\x00"
                             "\x01\x00\x02\x00\x02\x00\x00\x00\x41\x00\xDC\x00",
                             20);
  EXPECT_EQ(ReadAll(dir / "config.bin"), expected);

  TBinaryBuffer back;
  // Loading has to replace what the buffer held, so this number must be gone afterwards.
  back.WriteUInt32(99);
  uint32_t check = 0;
  ASSERT_TRUE(LoadConfigCache((dir / "config.bin").string(), check, back));
  EXPECT_EQ(check, 0x44434204u);
  EXPECT_EQ(std::u16string(back.Data(), back.GetSize()), std::u16string(buffer.Data(), buffer.GetSize()));

  // Short files and counts beyond the file are refused.
  for (const std::string& bad : {std::string("\x01\x02\x03", 3), expected.substr(0, 19),
                                 std::string("\0\0\0\0\xFF\xFF\xFF\xFF", 8)}) {
    // Three bytes are less than the check value, 19 are one short of the six units announced, and
    // the last has a whole header whose count has no units behind it.
    WriteAll(dir / "bad.bin", bad);
    EXPECT_FALSE(LoadConfigCache((dir / "bad.bin").string(), check, back));
  }
  EXPECT_FALSE(LoadConfigCache((dir / "missing.bin").string(), check, back));
}

}  // namespace
}  // namespace qx::shell::actions_test
