// The layout interpreter on small buffers: each step kind, nesting, located steps, imported
// definitions, and the bounds that make hostile definitions and bytes fail.
#include <gtest/gtest.h>

#include <cstdio>

#include "acmfdecoder.h"
#include "acmfwriter.h"
#include "qx/text.h"

namespace ac24::test {
namespace {

// Wraps bare step elements in the scheme's XML envelope, so that a case lists only its definitions
// and steps. The text is built as bytes and converted to UTF-16, the form importDefinitions takes.
std::u16string document(const std::string& steps) {
  return qx::toUtf16("<?xml version=\"1.0\"?><A_SCHEME><Defs>" + steps + "</Defs></A_SCHEME>");
}

// Turns one event into a line such as "T.E{a=5}" that a test compares as text. The fields come out
// in the order of their names, not of the steps: steps f, t, s, c are expected as c, f, s, t, and
// a name starting with "*" comes before the letters.
std::string render(const LayoutEvent& e) {
  std::string s = e.path + "{";
  bool first = true;
  for (const auto& [name, f] : e.fields) {
    s += (first ? "" : " ") + name + "=";
    first = false;
    char buf[64];
    switch (f.kind) {
      case StepKind::P_Ft:
        std::snprintf(buf, sizeof buf, "%g", double(f.real));
        s += buf;
        break;
      case StepKind::P_S:
      case StepKind::P_CHA:
        s += "'" + qx::toUtf8(f.text) + "'";
        break;
      // SYSTEMTIME and byte array fields are shown by place, not content: "@4+16" is 16 bytes at
      // offset 4 of the stream.
      case StepKind::P_STM:
      case StepKind::P_BtA:
        s += "@" + std::to_string(f.offset) + "+" + std::to_string(f.size);
        break;
      // The integer kinds print in decimal, and so does a MARKER, whose number is a stream
      // position.
      default:
        s += std::to_string(f.number);
    }
  }
  return s + "}";
}

// What one run gave: error is 0 on success, and events holds the rendered events joined by " | ".
struct Outcome {
  DWORD error = 0;
  std::string events;
};

// Runs a parser that already holds its definitions, starting at root. Events are gathered as they
// are delivered, so those sent before a failure stay in the outcome beside the error number.
Outcome parseWith(CDefsBasedParserTT& p, const Bytes& stream, const std::string& root = "T") {
  Outcome o;
  const CDefsBasedParserTT::EventSink sink = [&](const LayoutEvent& e) {
    o.events += (o.events.empty() ? "" : " | ") + render(e);
    return DWORD{0};
  };
  o.error = p.parse(stream, root, sink);
  return o;
}

// Imports the definitions into a fresh parser and parses from T. A refused import ends the run
// with its own number and "(import)" as the events, so error alone does not tell which of the two
// stages failed.
Outcome parseDefs(const std::string& defs, const Bytes& stream) {
  CDefsBasedParserTT p(1251);
  const DWORD imported = p.importDefinitions(document(defs));
  if (imported) return {imported, "(import)"};
  return parseWith(p, stream);
}

TEST(LayoutInterpreter, StepKinds) {
  const struct {
    const char* what;
    std::string defs;
    // In the located case the bytes 6, 0 give o=6; the two calls of U read 0x11 and 0x12 at
    // offsets 2 and 3; the located call reads 0x33 at offset 6. Reading then resumes at 4, which
    // is what the marker records, and "after" takes 0x22, that is 34.
    Bytes stream;
    std::string events;
  } cases[] = {
      {"integers little-endian; signatures recorded, not compared",
       R"(<Define>T</Define><SG2 name="a" sg="0x1234"/><SG4 name="b" sg="BEEF1010"/><P_Bt name="c"/>
          <P_W name="d"/><P_Dw name="e"/><P_FTM name="f"/><EVENT>E</EVENT>)",
       {0xFF, 0xFF, 1, 2, 3, 4, 7, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 1, 0, 0, 0, 0, 0, 0, 0x80},
       "T.E{a=65535 b=67305985 c=7 d=4660 e=305419896 f=9223372036854775809}"},
      {"float, SYSTEMTIME, text of the device code page, fixed characters",
       R"(<Define>T</Define><P_Ft name="f"/><P_STM name="t"/><P_S name="s"/><P_CHA name="c" size="4"/>
          <EVENT>E</EVENT>)",
       [] {
         // 0x3FC00000 stored low byte first is the float 1.5.
         Bytes b{0, 0, 0xC0, 0x3F};
         // Filler for the 16 bytes of the SYSTEMTIME at offsets 4 to 19; only their place is
         // checked, so the value 9 means nothing.
         b.resize(20, 9);
         // 3 is the length of the text, whose bytes C0 to C2 are the first three capital Cyrillic
         // letters in code page 1251. The fixed field takes all four remaining bytes, but its text
         // ends at the zero, so 'z' is not in it.
         append(b, {3, 0xC0, 0xC1, 0xC2, 'a', 'b', 0, 'z'});
         return b;
       }(),
       "T.E{c='ab' f=1.5 s='\xD0\x90\xD0\x91\xD0\x92' t=@4+16}"},
      {"byte arrays: a fixed size, the size of a P_W field, other sources 0",
       R"(<Define>T</Define><P_W name="n"/><P_BtA name="a" option_sizeSource="./n"/><P_Bt name="k"/>
          <P_BtA name="b" option_sizeSource="./k"/><P_BtA name="c" option_sizeSource="$n"/>
          <P_BtA name="d" option_sizeSource="n"/><P_BtA name="e" option_sizeSource="./"/>
          <P_BtA name="g" size="2"/><EVENT>E</EVENT>)",
       {3, 0, 'x', 'x', 'x', 5, 'y', 'y'},
       "T.E{a=@2+3 b=@6+0 c=@6+0 d=@6+0 e=@6+0 g=@6+2 k=5 n=3}"},
      {"blocks: counters of 1, 2 and 4 bytes read first, fresh fields per pass, unnamed blocks numbered",
       R"(<Define>T</Define><BLOCK counterFromStream="1">A</BLOCK><P_Bt name="x"/><EVENT>E</EVENT><BLOCK_E/>
          <BLOCK counterFromStream="2"></BLOCK><EVENT>F</EVENT><BLOCK_E/>
          <BLOCK counterFromStream="4">C</BLOCK><EVENT>never</EVENT><BLOCK_E/>
          <BLOCK>D</BLOCK><BLOCK>In</BLOCK><EVENT>G</EVENT><BLOCK_E/><BLOCK_E/><P_Bt name="z"/><EVENT>H</EVENT>)",
       {2, 10, 11, 1, 0, 0, 0, 0, 0, 42},
       "T.A.E{x=10} | T.A.E{x=11} | T.ANONYM_1.F{} | T.D.In.G{} | T.H{z=42}"},
      {"S nests; S_LOCATED_AT goes on where it was; MARKER records the position",
       R"(<Define>T</Define><P_W name="o"/><S name="inner">U</S><S>U</S>
          <S_LOCATED_AT name="far" option_startOffsetSource="./o">U</S_LOCATED_AT>
          <MARKER>m</MARKER><P_Bt name="after"/><EVENT>E</EVENT>
          <Define>U</Define><P_Bt name="v"/><EVENT>E</EVENT>)",
       {6, 0, 0x11, 0x12, 0x22, 0, 0x33},
       "T.inner.E{v=17} | T.U.E{v=18} | T.far.E{v=51} | T.E{*MARKER:m=4 after=34 o=6}"},
      {"steps before the first Define belong to no definition",
       R"(<P_Dw name="lost"/><Define>T</Define><P_Bt name="a"/><EVENT>E</EVENT>)",
       {5},
       "T.E{a=5}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = parseDefs(c.defs, c.stream);
    EXPECT_EQ(o.error, 0u);
    EXPECT_EQ(o.events, c.events);
  }
}

TEST(LayoutInterpreter, ImportedDefinitionsInBothTextForms) {
  for (bool singleByte : {false, true}) {
    SCOPED_TRACE(singleByte);
    // The text is decoded before it is parsed: the declared encoding does not change it (nor a
    // byte order mark).
    const std::u16string added = std::u16string(singleByte ? u"" : u"\uFEFF") + u"<?xml version=\"1.0\" encoding=\"" +
                                 (singleByte ? u"windows-1251" : u"UTF-16") +
                                 u"\"?><A_SCHEME><Defs><Define>V</Define><P_Bt name=\"w\"/>"
                                 u"<EVENT>E</EVENT></Defs></A_SCHEME>";
    // The first two bytes give o=3, the offset where the import block will start, and 0x44 is the
    // 68 expected for b.
    Bytes stream{3, 0, 0x44};
    append(stream, importBlock(added, singleByte));
    CDefsBasedParserTT p(1251);
    // T calls V, which no definition here supplies, and the import still succeeds: the name is
    // looked up only when the step runs, after the block has brought V in.
    ASSERT_EQ(p.importDefinitions(document(R"(<Define>T</Define><P_W name="o"/>
        <IMPORT_DEFS_LOCATED_AT option_startOffsetSource="./o"/><P_Bt name="b"/><S>V</S><EVENT>E</EVENT>)")),
              0u);
    const Outcome o = parseWith(p, stream);
    EXPECT_EQ(o.error, 0u);
    // After the import the reading goes on at offset 2; V then reads the first byte of the block.
    EXPECT_EQ(o.events, "T.V.E{w=0} | T.E{b=68 o=3}");
    // The definition stays in the parser after the parse. Each pass therefore makes its own
    // parser, or V could be left over from the pass before.
    EXPECT_NE(p.definition("V"), nullptr);
  }
}

TEST(LayoutInterpreter, HostileDefinitionsAndBytesFailWithTheirNumbers) {
  // Puts the offset 2 in front of a block, so that "o" in the importer's definition points right
  // behind itself.
  auto withImport = [](const Bytes& block) {
    Bytes b{2, 0};
    append(b, block);
    return b;
  };
  const std::string importer =
      R"(<Define>T</Define><P_W name="o"/><IMPORT_DEFS_LOCATED_AT option_startOffsetSource="./o"/>)";
  Bytes oddUtf16 = importBlock(u"<A_SCHEME/>");
  // Byte 4 is the low byte of the block's length. Lowering it and dropping the last byte keeps
  // length and content in step, so the odd length is the only thing wrong.
  oddUtf16[4] = static_cast<uint8_t>(oddUtf16[4] - 1);
  oddUtf16.pop_back();
  Bytes longImport = importBlock(u"<A_SCHEME/>");
  // The length now claims at least 255 bytes while the block stays as short as it was.
  longImport[4] = 0xFF;
  const struct {
    const char* what;
    std::string defs;
    Bytes stream;
    // The number also shows which bound stops a case. Where T and U call each other, the located
    // call has no offset source and starts at 0 again, so the single byte can be read at every
    // level and the depth limit ends the run, not the end of the stream.
    DWORD error;
  } cases[] = {
      {"a u32 past the end", R"(<Define>T</Define><P_Dw name="a"/>)", {1, 2, 3}, AC24_E_READ_PAST_END},
      {"a text longer than the bytes", R"(<Define>T</Define><P_S name="s"/>)", {5, 'a'}, AC24_E_READ_PAST_END},
      {"a byte array past the end",
       R"(<Define>T</Define><P_W name="n"/><P_BtA name="a" option_sizeSource="./n"/>)",
       {0xFF, 0xFF, 1},
       AC24_E_SIZE_PAST_END},
      {"fixed characters past the end",
       R"(<Define>T</Define><P_CHA name="c" size="9"/>)",
       {1, 2},
       AC24_E_SIZE_PAST_END},
      {"a block count of 2^32 - 1",
       R"(<Define>T</Define><BLOCK counterFromStream="4">B</BLOCK><BLOCK_E/>)",
       {0xFF, 0xFF, 0xFF, 0xFF, 0},
       AC24_E_COUNT_PAST_END},
      {"a block counter past the end",
       R"(<Define>T</Define><BLOCK counterFromStream="4">B</BLOCK><BLOCK_E/>)",
       {1, 0},
       AC24_E_READ_PAST_END},
      {"a counter of 3 bytes",
       R"(<Define>T</Define><BLOCK counterFromStream="3">B</BLOCK><BLOCK_E/>)",
       {},
       AC24_E_COUNTER_SIZE},
      {"a self-calling definition", R"(<Define>T</Define><S>T</S>)", {}, AC24_E_DEPTH},
      {"two definitions calling each other",
       R"(<Define>T</Define><P_Bt name="x"/><S>U</S><Define>U</Define><S_LOCATED_AT>T</S_LOCATED_AT>)",
       {1},
       AC24_E_DEPTH},
      {"a structure of no definition", R"(<Define>T</Define><S>Nowhere</S>)", {}, AC24_E_NO_DEFINITION},
      {"a located offset past the end",
       R"(<Define>T</Define><P_W name="o"/><S_LOCATED_AT option_startOffsetSource="./o">T</S_LOCATED_AT>)",
       {3, 0},
       AC24_E_OFFSET_PAST_END},
      {"an import offset past the end", importer, {9, 0}, AC24_E_OFFSET_PAST_END},
      {"an import length past the end", importer, withImport(longImport), AC24_E_SIZE_PAST_END},
      {"an odd UTF-16 length", importer, withImport(oddUtf16), AC24_E_ODD_UTF16},
      {"an import that is no XML", importer, withImport(importBlock(u"<A_SCHEME><Defs>")), AC24_E_SCHEME},
      {"an import redefining $ACMF", importer,
       withImport(importBlock(document("<Define>$ACMF</Define><P_Bt name=\"x\"/>"))), AC24_E_BUILT_IN},
      {"$Metadata defined twice", "<Define>$Metadata</Define><Define>$Metadata</Define>", {}, AC24_E_BUILT_IN},
      {"an unknown step kind", R"(<Define>T</Define><P_Qw name="a"/>)", {}, AC24_E_SCHEME},
      {"a block without its end", R"(<Define>T</Define><BLOCK>B</BLOCK>)", {}, AC24_E_SCHEME},
      {"a block end without its block", R"(<Define>T</Define><BLOCK_E/>)", {}, AC24_E_SCHEME},
      {"a size that is no number", R"(<Define>T</Define><P_CHA name="c" size="x"/>)", {}, AC24_E_SCHEME},
  };
  // Only the error is compared, so a case passes whether its number comes from the import or from
  // the parse.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parseDefs(c.defs, c.stream).error, c.error);
  }
}

TEST(LayoutInterpreter, BuiltInDefinitionsStayWhenAnImportRedefinesThem) {
  CDefsBasedParserTT p(1251);
  // $Data is accepted once, as nothing has defined it in this parser yet; from then on it is
  // fixed.
  ASSERT_EQ(p.importDefinitions(document("<Define>$Data</Define><P_Bt name=\"a\"/>")), 0u);
  // Other comes before the offending $Data, which shows that definitions read ahead of the failure
  // are dropped too.
  EXPECT_EQ(p.importDefinitions(document("<Define>Other</Define><Define>$Data</Define><P_W name=\"b\"/>")),
            AC24_E_BUILT_IN);
  ASSERT_NE(p.definition("$Data"), nullptr);
  EXPECT_EQ(p.definition("$Data")->steps.at(0).name, "a");
  EXPECT_EQ(p.definition("Other"), nullptr);  // an import is taken whole or not at all
  // This test never imports $ACMF: its eight steps come with the parser itself.
  EXPECT_EQ(p.definition("$ACMF")->steps.size(), 8u);
}

TEST(LayoutInterpreter, StepsAreCapped) {
  // Three nested passes of up to 255 over the same counter byte, reached again and again by
  // located steps at offset 0: 255^3 passes from 256 bytes, more than the cap of 10^7 (here 10^5,
  // which ends the test sooner).
  Bytes stream(256, 0);
  // The 255 bytes behind the counter match its largest value, so the check of a count against the
  // bytes left does not end the run before the step cap does.
  stream[0] = 0xFF;
  EXPECT_GT(255.0 * 255 * 255, double(kAcmfMaxSteps));
  // X, Y and Z each read their counter at offset 0, because a located step without an offset
  // source starts there. One byte thus drives all three loops, and the stream is never used up.
  const std::string defs = R"(<Define>T</Define><S_LOCATED_AT>X</S_LOCATED_AT>
      <Define>X</Define><BLOCK counterFromStream="1">a</BLOCK><S_LOCATED_AT>Y</S_LOCATED_AT><BLOCK_E/>
      <Define>Y</Define><BLOCK counterFromStream="1">b</BLOCK><S_LOCATED_AT>Z</S_LOCATED_AT><BLOCK_E/>
      <Define>Z</Define><BLOCK counterFromStream="1">c</BLOCK><BLOCK_E/>)";
  CDefsBasedParserTT p(1251, 100'000);
  ASSERT_EQ(p.importDefinitions(document(defs)), 0u);
  EXPECT_EQ(parseWith(p, stream).error, AC24_E_STEPS);
  // This cap lies above 255^3 = 16,581,375, and the run below needs far less: with the counter at
  // 20 the innermost block makes 8,000 passes.
  CDefsBasedParserTT enough(1251, 17'000'000);
  ASSERT_EQ(enough.importDefinitions(document(defs)), 0u);
  stream[0] = 20;  // 20^3 passes stay below the cap
  EXPECT_EQ(parseWith(enough, stream).error, 0u);
}

}  // namespace
}  // namespace ac24::test
