// The default resource library against the code that reads it. The user interface names the
// strings it shows by number: in constants (IDS_..., kIds..., k...TextId, k...NameId and the like),
// as the first argument of a text helper (treeText(10047), resText(cond ? 15001 : 15055) ...), in
// the message boxes (ResMessageBox, CmdBox, ConfirmLongOperation), in `.w(id)` of a resource
// loader and as the class name of a class table row. The event records name their message,
// category and source texts here too (kMsg..., kCat..., kSource..., the ids of EvData and of the
// data access objects' Raise and Check). Each such string must have its text in Russian and in
// English, and the Russian text must not be a copy of the English one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qx/testing.h"
#include "qx/text.h"
#include "qxfw/registry.h"

namespace {

namespace fs = std::filesystem;

// ---- a light reading of C++ sources: identifiers, numbers and punctuation, with comments,
// string and character literals left out ----

struct Token {
  std::string text;
  int line;
};

bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::vector<Token> tokens(std::string_view s) {
  std::vector<Token> out;
  int line = 1;
  size_t i = 0;
  const size_t n = s.size();
  auto skipTo = [&](size_t end) {
    line += static_cast<int>(std::count(s.begin() + static_cast<std::ptrdiff_t>(i),
                                        s.begin() + static_cast<std::ptrdiff_t>(std::min(end, n)), '\n'));
    i = std::min(end, n);
  };
  while (i < n) {
    const char c = s[i];
    if (s.substr(i, 2) == "//") {
      skipTo(s.find('\n', i));
    } else if (s.substr(i, 2) == "/*") {
      const size_t end = s.find("*/", i + 2);
      skipTo(end == std::string_view::npos ? n : end + 2);
    } else if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < n && s[j] != c) j += s[j] == '\\' ? 2 : 1;
      skipTo(j + 1);
    } else if (identChar(c)) {
      size_t j = i;
      // Numbers keep their suffixes and digit separators.
      const bool number = std::isdigit(static_cast<unsigned char>(c)) != 0;
      while (j < n && (identChar(s[j]) || (number && (s[j] == '\'' || s[j] == '.')))) ++j;
      const std::string_view word = s.substr(i, j - i);
      if (!number && word.back() == 'R' && j < n && s[j] == '"') {
        // A raw string: R"delim( ... )delim".
        const size_t open = s.find('(', j);
        const std::string close = ")" + std::string(s.substr(j + 1, open - j - 1)) + "\"";
        const size_t end = open == std::string_view::npos ? n : s.find(close, open);
        skipTo(end == std::string_view::npos ? n : end + close.size());
        continue;
      }
      out.push_back({std::string(word), line});
      i = j;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      if (c == '\n') ++line;
      ++i;
    } else {
      static const std::string_view kPairs[] = {"::", "->", "==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "|="};
      const std::string_view two = s.substr(i, 2);
      const bool pair = std::find(std::begin(kPairs), std::end(kPairs), two) != std::end(kPairs);
      out.push_back({std::string(pair ? two : s.substr(i, 1)), line});
      i += pair ? 2 : 1;
    }
  }
  return out;
}

// A decimal literal, or -1.
long literal(const std::string& t) {
  size_t digits = 0;
  while (digits < t.size() && std::isdigit(static_cast<unsigned char>(t[digits]))) ++digits;
  if (digits == 0 || digits > 6 || t.find_first_not_of("uUlL", digits) != std::string::npos) return -1;
  return std::stol(t.substr(0, digits));
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A name that holds a string id.
bool idConstant(const std::string& name) {
  if (name.rfind("IDS_", 0) == 0 || name.rfind("kIds", 0) == 0) return true;
  if (name.size() < 2 || name[0] != 'k' || !std::isupper(static_cast<unsigned char>(name[1]))) return false;
  // The message, category and source ids of event records.
  for (std::string_view head : {"kMsg", "kCat", "kSource"})
    if (name.size() > head.size() && name.compare(0, head.size(), head) == 0 &&
        std::isupper(static_cast<unsigned char>(name[head.size()])))
      return true;
  for (std::string_view tail : {"TextId", "NameId", "CaptionId", "StringId", "MessageText"})
    if (endsWith(name, tail)) return true;
  return false;
}

struct Use {
  long id;
  int line;
};

// The string ids one source names.
std::vector<Use> scanIds(std::string_view source) {
  const std::vector<Token> t = tokens(source);
  const size_t n = t.size();
  auto at = [&](size_t k) -> const std::string& {
    static const std::string none;
    return k < n ? t[k].text : none;
  };
  std::vector<Use> uses;
  auto add = [&](long id, size_t k) {
    if (id >= 0) uses.push_back({id, t[k].line});
  };
  // The source's own number constants (kName = 123), for the event records below.
  std::map<std::string, long> constants;
  for (size_t i = 0; i + 2 < n; ++i)
    if (t[i].text.size() > 1 && t[i].text[0] == 'k' && at(i + 1) == "=" && literal(at(i + 2)) >= 0)
      constants.emplace(t[i].text, literal(at(i + 2)));
  for (size_t i = 0; i < n; ++i) {
    const std::string& name = t[i].text;
    // An event record's message and source ids (EvData, the data access objects' Raise, Check and
    // Report, CreateObject<I>(clsid, id)): number arguments, and constants of the source.
    if (name == "EvData" || name == "Raise" || name == "Check" || name == "CheckFinder" || name == "Report" ||
        name == "CreateObject") {
      size_t open = i + 1;
      if (name == "CreateObject" && at(open) == "<")
        while (open < n && at(open) != ">") ++open;
      if (name == "CreateObject") ++open;
      if (at(open) == "(") {
        int depth = 0;
        std::vector<std::string> arg;
        for (size_t k = open + 1; k < n; ++k) {
          const std::string& x = t[k].text;
          const bool close = x == ")" || x == "]" || x == "}";
          if ((close && depth == 0) || (x == "," && depth == 0)) {
            if (arg.size() == 1 && literal(arg[0]) >= 100) add(literal(arg[0]), i);
            if (arg.size() == 1 && constants.count(arg[0]) && constants.at(arg[0]) >= 100) add(constants.at(arg[0]), i);
            arg.clear();
            if (close) break;
            continue;
          }
          if (x == "(" || x == "[" || x == "{") ++depth;
          if (close) --depth;
          arg.push_back(x);
        }
      }
    }
    if (idConstant(name) && at(i + 1) == "=") add(literal(at(i + 2)), i);
    // A class table row: {&CLSID_..., ..., TClass::Create, <name id>, nullptr, nullptr}.
    if (name == "::" && at(i + 1) == "Create" && at(i + 2) == "," && at(i + 4) == "," && at(i + 5) == "nullptr")
      add(literal(at(i + 3)), i);
    if (at(i + 1) != "(") continue;
    // The top-level arguments of the call.
    std::vector<std::vector<std::string>> args(1);
    int depth = 0;
    for (size_t k = i + 2; k < n; ++k) {
      const std::string& x = t[k].text;
      if (x == "(" || x == "[" || x == "{") ++depth;
      if (x == ")" || x == "]" || x == "}") {
        if (depth-- == 0) break;
      }
      if (x == "," && depth == 0) {
        args.emplace_back();
        continue;
      }
      args.back().push_back(x);
    }
    auto argument = [&](size_t a) {
      if (a < args.size() && args[a].size() == 1) add(literal(args[a][0]), i);
    };
    const std::string low = lower(name);
    if (endsWith(low, "text") || endsWith(low, "caption")) {
      // The first argument: a literal (from 100 on; below are columns and rows), or the literal
      // branches of a conditional.
      const std::vector<std::string>& a = args[0];
      const auto q = std::find(a.begin(), a.end(), "?");
      const auto colon = std::find(q, a.end(), ":");
      if (a.size() == 1 && literal(a[0]) >= 100) add(literal(a[0]), i);
      if (colon != a.end() && q + 2 == colon && colon + 2 == a.end()) {
        add(literal(*(q + 1)), i);
        add(literal(*(colon + 1)), i);
      }
    } else if (name == "w" && i > 0 && (t[i - 1].text == "." || t[i - 1].text == "->")) {
      argument(0);
    } else if (name == "ResMessageBox") {
      argument(1);
      argument(2);
    } else if (name == "CmdBox" || name == "ConfirmLongOperation") {
      argument(0);
      argument(1);
    }
  }
  return uses;
}

// ---- the sources and the library ----

// Where the user interface's code lives, and the report data access library, whose event records
// name their type texts here. The shell's program and its About box read their own resource
// libraries.
std::map<long, std::string> idsOfTheUserInterface() {
  const fs::path root = qx::test::sourceDir();
  std::map<long, std::string> ids;
  for (const char* folder : {"treeeditor", "pages", "shell", "framework", "container", "math", "reports/FindingsRepDAO",
                             "views/StoreAccessDAO", "views/CurveViewDAO", "views/QX_PolarDAO"}) {
    for (auto it = fs::recursive_directory_iterator(root / folder); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path rel = fs::relative(it->path(), root);
      if (it->is_directory() &&
          (it->path().filename() == "tests" || rel == fs::path("shell/host") || rel == fs::path("shell/about"))) {
        it.disable_recursion_pending();
        continue;
      }
      const fs::path ext = it->path().extension();
      if (!it->is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      for (const Use& u : scanIds(text.str())) ids.emplace(u.id, rel.generic_string() + ":" + std::to_string(u.line));
    }
  }
  return ids;
}

std::u16string text(long id, LANGID language) {
  return std::u16string(TResLoader("ZeltRsrc.dll", language).w(static_cast<UINT>(id)).view());
}

// Read once for the tests below.
const std::map<long, std::string>& uiIds() {
  static const std::map<long, std::string> ids = idsOfTheUserInterface();
  return ids;
}

TEST(DefaultResourceLibraryScan, FindsTheIdsInEachFormTheCodeNamesThem) {
  const struct {
    const char* source;
    std::vector<long> ids;
  } cases[] = {
      {"inline constexpr UINT IDS_NO_MACHINE_MODEL = 15055;  // IDS_X = 1", {15055}},
      {"constexpr UINT kIdsErrorCaption = 929, kMachineEventRouterNameId = 2144u;", {929, 2144}},
      {"inline constexpr DWORD kErrorMessageText = 3301, kMaxText = 259;", {3301}},
      {"enum : DWORD { kCatSql = 200, kMsgInsert = 202, kMessageFields = 3, kSourceAdding = 4100 };", {200, 202, 4100}},
      {"constexpr DWORD kFinder = 4210, kNoChildren = 4220, kMax = 9;\n"
       "throw EvData(hr, kNoChildren, kFinder); Check(hr, 4469); Raise(E_FAIL, 4470); Check(hr, kMax);\n"
       "CreateObject<IObjidArray>(CLSID_ObjidArray, 4462); Report(hr, 17, 99);",
       {4220, 4210, 4469, 4470, 4462}},
      {"if (IDS_X == 5) kFormatLine = 3629;", {}},
      {"treeText(10047); ctQText(10047).replace(...); resText(10004, \"Refresh\");", {10047, 10047, 10004}},
      {"gridResourceText(deviceType == kNone ? 15055 : 15001);", {15055, 15001}},
      {"item->setText(0, a); CellText(2, r); cutText(memo, 1023); text(kind + 1);", {}},
      {"TResLoader().w(10199); loader->w(17808); name.w(); w(4560);", {10199, 17808}},
      {"ResMessageBox(nullptr, 17672, 929, 0, d.c_str(), MB_OK); CmdBox(15045, 14129, MB_OK);",
       {17672, 929, 15045, 14129}},
      {"ConfirmLongOperation(12242, 12170)", {12242, 12170}},
      {"{&CLSID_Group, kCat, kViewers, u\"Group\", u\",ICON\", TSimpleNode::Create, 2006, nullptr, nullptr},", {2006}},
      {"// treeText(1111)\n/* ResMessageBox(0, 1112, 1113, 0) */ s = \"treeText(1114)\"; c = 'x';", {}},
      {"auto s = R\"(treeText(1115) \" )\"; u8R\"x(windowText(1116))x\"; unitsText(17508);", {17508}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    std::vector<long> got;
    for (const Use& u : scanIds(c.source)) got.push_back(u.id);
    EXPECT_EQ(got, c.ids);
  }
  // The line of each use is kept for the reports.
  const std::vector<Use> lines = scanIds("/* one\ntwo */\n\"x\\\ny\";\ntreeText(1040);");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].line, 5);
}

TEST(DefaultResourceLibrary, EveryStringTheUserInterfaceNamesHasItsRussianAndEnglishText) {
  // The scan reads the real sources: the tree editor's long-operation question, the points grid's
  // missing-model reason, the structure export's file dialog, a class name of a class table and the
  // report writer's warning records.
  for (long known : {10047L, 15055L, 12242L, 2144L, 3302L}) EXPECT_EQ(uiIds().count(known), 1u) << known;
  std::string missing;
  for (const auto& [id, where] : uiIds())
    for (LANGID language : {LANGID{1049}, LANGID{1033}})
      if (text(id, language).empty())
        missing += std::to_string(id) + " in " + std::to_string(language) + " (" + where + ")\n";
  EXPECT_EQ(missing, "");
}

TEST(DefaultResourceLibrary, NoRussianTextIsACopyOfTheEnglishOne) {
  // Texts that read the same in every language: the file extension, the product name, the
  // copyright line and the event categories named after a technology (SQL Server, COM, WIN32).
  const std::set<long> sameInBoth = {12244, 12245, 12700, 17120, 200, 500, 800};
  std::string copies;
  for (const auto& [id, where] : uiIds()) {
    const std::u16string russian = text(id, 1049);
    if (sameInBoth.count(id) || russian.empty() || russian != text(id, 1033)) continue;
    // Words of three letters or more; "OK", "%s" and marks like "(W)" are no English wording.
    int run = 0, longest = 0;
    for (char16_t ch : russian) {
      run = (ch < 128 && std::isalpha(static_cast<int>(ch))) ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    if (longest >= 3) copies += std::to_string(id) + " \"" + qx::toUtf8(russian) + "\" (" + where + ")\n";
  }
  EXPECT_EQ(copies, "");
}

TEST(DefaultResourceLibrary, NoEnglishTextHasACyrillicLetter) {
  // Cyrillic is U+0400..U+04FF: in UTF-8 a lead byte 0xD0..0xD3, or written as an escape \u04XX.
  std::ifstream in(qx::test::sourceDir() / "resources" / "ZeltRsrc" / "strings.txt", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::string line, found;
  int number = 0, english = 0;
  while (std::getline(in, line)) {
    ++number;
    std::istringstream fields(line);
    std::string kind, language;
    fields >> kind >> language;
    if ((kind != "string" && kind != "message") || language != "1033") continue;
    ++english;
    bool cyrillic = line.find("\\u04") != std::string::npos;
    for (unsigned char c : line) cyrillic = cyrillic || (c >= 0xD0 && c <= 0xD3);
    if (cyrillic) found += std::to_string(number) + ": " + line + "\n";
  }
  EXPECT_GT(english, 500);
  EXPECT_EQ(found, "");
}

}  // namespace
