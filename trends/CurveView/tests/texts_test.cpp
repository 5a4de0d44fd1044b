// Texts of the control's resource library, save messages, patterns and number formats.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

#include "init_var.h"
#include "qtapp.h"
#include "qx/commalocale.h"
#include "qx/datefmt.h"
#include "qx/module.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qx/text.h"

using namespace curveview;

namespace {

// Checks the texts a resource library gives for an id and a language, the places that use them
// (save messages, menu items, buttons, message boxes) and the date, time and number formats. The
// library, the control language and the default locale are shared by the whole process, so a test
// that changes them puts them back. The fixture does this for the first two: it attaches
// CurveViewRes.dll with language 1049 before each test and detaches it afterwards. One test also
// scans the control's sources for the ids that error reports use and looks each of them up in both
// languages.
class ResFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = LoadLibraryW(u"CurveViewRes.dll");
    ASSERT_NE(lib_, nullptr);
    SetResLibrary(lib_);
    SetControlLangId(1049);
  }
  // The library is detached before it is freed, so the shared setting does not keep a dead handle.
  // The language goes back to 1049 because several tests end in 1033 or 1031.
  void TearDown() override {
    SetResLibrary(nullptr);
    SetControlLangId(1049);
    FreeLibrary(lib_);
  }
  HMODULE lib_ = nullptr;
};

// A library made for the test: ids 16..31 (block 2) and a long text.
HMODULE makeLibrary() {
  qx::ResourceData d;
  // The texts run from "ta" for id 16 to "tp" for id 31, so a wrong entry within the block shows
  // up as a wrong letter.
  for (uint16_t id = 16; id < 32; ++id) d.strings[{1049, id}] = u"t" + std::u16string(1, char16_t(u'a' + id - 16));
  // Id 40 falls in block 40 / 16 + 1 = 3. Its 300 units are longer than both limits tested, 10 and
  // 254.
  d.strings[{1049, 40}] = std::u16string(300, u'x');
  const auto bytes = qx::encodeResourceFile(d);
  // The process id in the name keeps test processes running at the same time from writing to the
  // same file.
  const auto path = std::filesystem::temp_directory_path() / ("cvres_" + std::to_string(::getpid()) + ".qxres");
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  HMODULE h = LoadLibraryExW(qx::toUtf16(path.string()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // The file goes away whether or not the load succeeded; the returned handle is used without it
  // and has to be freed by the caller.
  std::filesystem::remove(path);
  return h;
}

}  // namespace

TEST(CurveViewTexts, LoadResStringWBlocksAndLimits) {
  HMODULE h = makeLibrary();
  ASSERT_NE(h, nullptr);
  char16_t buf[400];
  // Identifiers 16..31 are block 2, entries 0..15.
  for (UINT id = 16; id < 32; ++id) {
    // Zero means success here. The assertion ends the test on failure, before a buffer that may
    // not have been filled is compared.
    ASSERT_EQ(LoadResStringW(h, id, 1049, buf, 254), 0u) << id;
    EXPECT_EQ(std::u16string(buf), u"t" + std::u16string(1, char16_t(u'a' + id - 16)));
    // The block number is id / 16 + 1, which is 2 for both 16 and 31.
    const HRSRC r = FindResourceExW(h, RT_STRING, MAKEINTRESOURCEW(2), 1049);
    EXPECT_NE(r, nullptr);
  }
  // At most maxChars units and a terminator.
  ASSERT_EQ(LoadResStringW(h, 40, 1049, buf, 10), 0u);
  // The limit does not count the terminator, so a buffer needs room for maxChars + 1 units.
  EXPECT_EQ(std::u16string(buf), std::u16string(10, u'x'));
  // No module; an absent block; no other language.
  EXPECT_EQ(LoadResStringW(nullptr, 16, 1049, buf, 10), 0xFFFFu);
  // Id 1000 would be in block 63, which the made library does not have. Here the test asks just
  // for a nonzero result, while a null module must give exactly 0xFFFF.
  EXPECT_NE(LoadResStringW(h, 1000, 1049, buf, 10), 0u);
  EXPECT_NE(LoadResStringW(h, 16, 1033, buf, 10), 0u);

  // From here on the lookup takes no module or language argument and works through the shared
  // library and control language instead.
  SetResLibrary(h);
  std::string s;
  ASSERT_TRUE(LoadResText(40, s));
  EXPECT_EQ(s, std::string(254, 'x'));  // cut at 254
  EXPECT_FALSE(LoadResText(33, s));     // present block, no text
  EXPECT_FALSE(LoadResText(0xFFFF, s));  // outside every block
  // The made library holds 1049 texts only, so the same id that was found above must now fail.
  SetControlLangId(1033);
  EXPECT_FALSE(LoadResText(16, s));
  SetControlLangId(1049);
  SetResLibrary(nullptr);
  FreeLibrary(h);
}

// This test sets nothing itself, so it also depends on earlier tests in the same process having
// put 1049 back.
TEST(CurveViewTexts, ControlLanguageStartsRussian) { EXPECT_EQ(ControlLangId(), 1049); }

TEST_F(ResFixture, TextsByLanguage) {
  QString s;
  ASSERT_TRUE(LoadResText(1216, s));
  // The leading space belongs to the text, since these words follow a file name in the save
  // message.
  EXPECT_EQ(s, QStringLiteral(" был успешно сохранен"));
  SetControlLangId(1033);
  ASSERT_TRUE(LoadResText(1216, s));
  EXPECT_EQ(s, QStringLiteral(" was saved successfully"));
  SetControlLangId(1031);  // no German texts, and no fallback to another language
  EXPECT_FALSE(LoadResText(1216, s));
  // The string still held the English text of the previous call, so a failed lookup has to clear
  // it.
  EXPECT_TRUE(s.isEmpty());
}

namespace {

// The operation and message ids of the error reports, read from the control's sources: the plain
// number arguments of the reporting calls and the kOp.../kMsg... constants.
std::map<UINT, std::string> reportedIds() {
  // The names are compared whole with the identifier right before an opening parenthesis.
  static const std::set<std::string> kReporters = {"ReportError", "OnShortError", "OnDetailedError", "errorSink",
                                                   "report",      "Command",      "Guarded",         "guarded"};
  // emplace keeps the first entry, so an id used in several files is listed with the file that was
  // read first.
  std::map<UINT, std::string> ids;
  const std::filesystem::path root = qx::test::sourceDir() / "trends" / "CurveView";
  for (const char* folder : {"src", "engine"}) {
    for (const auto& entry : std::filesystem::directory_iterator(root / folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream raw;
      raw << in.rdbuf();
      // Comments and string literals left out.
      std::string s;
      const std::string text = raw.str();
      for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "//") == 0) {
          // The index stops on the line break, which is then copied below, so code on both sides
          // of the comment stays apart. A comment without a line break after it ends the file.
          i = text.find('\n', i);
          if (i == std::string::npos) break;
        } else if (text.compare(i, 2, "/*") == 0) {
          i = text.find("*/", i + 2);
          if (i == std::string::npos) break;
          // find stops at the star; this step moves to the slash and the loop's own step passes
          // it.
          ++i;
          continue;
        } else if (text[i] == '"' || text[i] == '\'') {
          const char quote = text[i];
          for (++i; i < text.size() && text[i] != quote; ++i)
            if (text[i] == '\\') ++i;
          // A literal becomes one space, so commas and brackets inside it cannot upset the
          // argument splitting. An argument made of just a literal is then blank and gives no id.
          s += ' ';
          continue;
        }
        s += text[i];
      }
      const std::string where = entry.path().filename().string();
      // Gives -1 for anything but one to five decimal digits after trimming, such as a name, an
      // expression or "1035u". The length limit also keeps stol within range.
      auto number = [](std::string a) -> long {
        a.erase(0, a.find_first_not_of(" \t\r\n"));
        a.erase(a.find_last_not_of(" \t\r\n") + 1);
        if (a.empty() || a.size() > 5 || a.find_first_not_of("0123456789") != std::string::npos) return -1;
        return std::stol(a);
      };
      // Walks back over letters, digits and underscores, so for a qualified or member call only
      // the last part of the name is returned.
      auto word = [&](size_t at) {
        size_t b = at;
        while (b > 0 && (std::isalnum(static_cast<unsigned char>(s[b - 1])) || s[b - 1] == '_')) --b;
        return s.substr(b, at - b);
      };
      // Every parenthesis is tried, including those inside arguments, so a reporting call nested
      // in another call is found through its own parenthesis.
      for (size_t i = s.find('('); i != std::string::npos; i = s.find('(', i + 1)) {
        size_t end = i;
        while (end > 0 && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
        const std::string name = word(end);
        if (kReporters.count(name)) {
          int depth = 0;
          std::string arg;
          auto take = [&] {
            // Numbers below 50 are passed over, so small arguments such as 0 or 1 are not taken
            // for text ids.
            if (const long id = number(arg); id >= 50) ids.emplace(static_cast<UINT>(id), where);
            arg.clear();
          };
          // Depth counts the brackets opened inside the call. In Command(1100, f(2, 3)) the comma
          // between 2 and 3 is at depth 1 and does not split, so the arguments are "1100" and "
          // f(2, 3)" and only 1100 is kept.
          for (size_t k = i + 1; k < s.size(); ++k) {
            const char c = s[k];
            if (c == '(' || c == '[' || c == '{') {
              ++depth;
            } else if (c == ')' || c == ']' || c == '}') {
              // The depth is compared before it is lowered: a closing bracket at depth 0 is the
              // call's own, and the last argument is taken there.
              if (depth-- == 0) {
                take();
                break;
              }
            } else if (c == ',' && depth == 0) {
              take();
              continue;
            }
            arg += c;
          }
        }
      }
      // constexpr UINT kOpKeys = 1105;
      for (size_t i = s.find("constexpr UINT k"); i != std::string::npos; i = s.find("constexpr UINT k", i + 1)) {
        const size_t eq = s.find('=', i), semi = s.find(';', i);
        // The 15 is the length of "constexpr UINT ", so the name starts at its k. It may keep a
        // trailing space, which does not matter to the prefix test.
        const std::string name = s.substr(i + 15, eq - i - 15);
        // The equals sign must come before the semicolon, or it belongs to a later statement.
        // These constants have no lower limit of 50.
        if (eq < semi && (name.rfind("kOp", 0) == 0 || name.rfind("kMsg", 0) == 0))
          if (const long id = number(s.substr(eq + 1, semi - eq - 1)); id >= 0)
            ids.emplace(static_cast<UINT>(id), where);
      }
    }
  }
  return ids;
}

}  // namespace

// The known ids are checked first because a scan that found nothing would leave the loop below
// with nothing to test, and it would pass.
TEST_F(ResFixture, EveryOperationAndMessageOfTheErrorReportsHasBothTexts) {
  const std::map<UINT, std::string> ids = reportedIds();
  // A load of a family with no data header, the exception of a drawing, the mouse of the graph box
  // and a toolbar command.
  for (UINT known : {1035u, 1053u, 1037u, 1026u, 1100u, 1205u}) EXPECT_EQ(ids.count(known), 1u) << known;
  // Misses are collected into one string, so a single failure lists each id with its language and
  // source file.
  std::string missing;
  for (LANGID language : {LANGID{1049}, LANGID{1033}}) {
    SetControlLangId(language);
    for (const auto& [id, where] : ids) {
      QString s;
      if (!LoadResText(id, s) || s.trimmed().isEmpty())
        missing += std::to_string(id) + " in " + std::to_string(language) + " (" + where + ")\n";
    }
  }
  EXPECT_EQ(missing, "");
}

TEST_F(ResFixture, SaveMessages) {
  EXPECT_EQ(SavedMessage("a.bmp"), QStringLiteral("Файл a.bmp был успешно сохранен"));
  EXPECT_EQ(SaveErrorMessage("a.bmp"), QStringLiteral("Ошибка при сохранении в файл :\na.bmp"));
  SetControlLangId(1033);
  EXPECT_EQ(SavedMessage("a.bmp"), QStringLiteral("File a.bmp was saved successfully"));
  SetResLibrary(nullptr);  // built-in texts
  // The built-in texts are Russian even though the control language is still 1033 at this point.
  EXPECT_EQ(SavedMessage("a.bmp"), QStringLiteral("Файл a.bmp был успешно сохранен"));
  EXPECT_EQ(SaveErrorMessage("b"), QStringLiteral("Ошибка при сохранении в файл :\nb"));
}

TEST_F(ResFixture, FillResStringsNotesMissingTexts) {
  std::vector<QString> list{"old"};
  // The result is true when a text is missing. The call covers ids 1263 to 1265, and the old
  // single entry gives way to three, with an empty one for 1263.
  EXPECT_TRUE(FillResStrings(&list, 1263, 3));  // 1263 has no text
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].isEmpty());
  EXPECT_EQ(list[1], QStringLiteral("Все права защищены."));
  EXPECT_FALSE(FillResStrings(&list, 1264, 2));
  EXPECT_TRUE(FillResStrings(nullptr, 1264, 2));
  SetResLibrary(nullptr);
  list = {"kept"};
  EXPECT_TRUE(FillResStrings(&list, 1264, 2));
  // With no library the list is left as it was, not emptied or resized, though the result still
  // reports missing texts.
  EXPECT_EQ(list, std::vector<QString>{"kept"});
}

TEST_F(ResFixture, ApplyResTextsByKind) {
  QAction item, other;
  QPushButton button;
  item.setText("i");
  other.setText("o");
  button.setText("b");
  const ResTextEntry table[] = {{&item, 1266}, {&button, 1267}, {&other, 1263}};
  // Kind 0 (menu items): the button is left alone, the missing text only noted.
  EXPECT_TRUE(ApplyResTexts(table, 3, kMenuItem, 0));
  EXPECT_EQ(item.text(), QStringLiteral("О компоненте"));
  EXPECT_EQ(button.text(), QStringLiteral("b"));
  EXPECT_EQ(other.text(), QStringLiteral("o"));
  // The count of 2 leaves out the entry without a text, so nothing is missing. The last argument,
  // 1, sends the text to the tool tip and leaves the caption as it was.
  EXPECT_FALSE(ApplyResTexts(table, 2, kButton, 1));
  EXPECT_EQ(button.toolTip(), QStringLiteral("CurveViewX"));
  EXPECT_EQ(button.text(), QStringLiteral("b"));
  SetResLibrary(nullptr);
  // Without a library this returns false, unlike FillResStrings, which returns true in the same
  // situation.
  EXPECT_FALSE(ApplyResTexts(table, 3, kMenuItem, 0));
}

namespace {
QString g_lastText;
// Stands in for the real box, so nothing waits for a click. The bar between caption and text shows
// which of the two received a string.
int recordBox(QWidget*, const QString& caption, const QString& text, UINT) {
  g_lastText = caption + "|" + text;
  return 1;
}
}  // namespace

TEST_F(ResFixture, MessageBoxesOfTexts) {
  SetMessageBoxFn(recordBox);
  ResMessageBox2(1266, 1267, 1263, nullptr, 0);
  // Id 1263 has no text, so the second part is empty and just the line break before it remains.
  EXPECT_EQ(g_lastText, QStringLiteral("О компоненте|CurveViewX\n"));
  SetResLibrary(nullptr);
  ResMessageBox(1266, 1267, nullptr, 0);
  EXPECT_EQ(g_lastText, QStringLiteral("|"));
  // The question box test needs a real QMessageBox, so the recording function must not stay
  // installed.
  SetMessageBoxFn(nullptr);
}

// The control's own question boxes name their Cancel button in the control's language.
TEST_F(ResFixture, QuestionBoxCancelInTheControlLanguage) {
  for (const auto& [lang, cancel] : {std::pair{LANGID{1049}, "Отмена"}, std::pair{LANGID{1033}, "Cancel"}}) {
    SetControlLangId(lang);
    QString shown;
    // The timer is queued before the box opens because ResMessageBox blocks. It fires in the box's
    // own event loop, reads the button text and clicks Cancel, which lets the call return
    // IDCANCEL.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      QAbstractButton* b = box->button(QMessageBox::Cancel);
      ASSERT_NE(b, nullptr);
      shown = b->text();
      b->click();
    });
    EXPECT_EQ(ResMessageBox(1129, 1128, nullptr, MB_OKCANCEL | MB_ICONQUESTION), IDCANCEL);
    EXPECT_EQ(shown, QString::fromUtf8(cancel)) << lang;
  }
}

TEST(CurveViewFormats, PatternsAndSeparators) {
  ASSERT_TRUE(qx::setUserDefaultLocale(1049));
  EXPECT_EQ(DateFormatList().size(), 23u);
  EXPECT_EQ(TimeFormatList().size(), 23u);
  EXPECT_EQ(SeparatorList().size(), 7u);
  EXPECT_EQ(DateFormatList()[22].second, QStringLiteral("не отображать дату"));
  EXPECT_EQ(TimeFormatList()[11].second, QStringLiteral("h.n.s"));
  // Separator 0 uses the locale's own and 2 puts a quoted slash, which stays a slash in any
  // locale. Separator 7 is past the last index, 6, and pattern -1 is before the first, so both
  // give an empty pattern. Time patterns 11 and 14 keep their dots with the separators tried here.
  struct Case {
    bool date;
    int pattern, separator;
    const char* expected;
  } cases[] = {
      {true, 7, 2, "dd'/'mm'/'yy"}, {true, 7, 1, "dd mm yy"},   {true, 22, 0, ""},         {true, 0, 0, "dd.mm.yyyy"},
      {true, 0, 7, ""},             {true, -1, 0, ""},          {true, 21, 6, "d"},         {false, 11, 4, "h.n.s"},
      {false, 0, 4, "hh':'nn':'ss"}, {false, 0, 0, "hh:nn:ss"}, {false, 14, 1, "nn.ss"},    {false, 2, 6, "hh'-'nn"},
      {false, 22, 0, ""},
  };
  for (const Case& c : cases) {
    const QString got = c.date ? DateFormatPattern(c.pattern, c.separator) : TimeFormatPattern(c.pattern, c.separator);
    EXPECT_EQ(got, QString::fromUtf8(c.expected)) << c.pattern << "," << c.separator;
  }
  ASSERT_TRUE(qx::setUserDefaultLocale(1033));
  EXPECT_EQ(DateFormatPattern(0, 0), QStringLiteral("dd/mm/yyyy"));
  ASSERT_TRUE(qx::setUserDefaultLocale(1049));
}

TEST(CurveViewFormats, DateTimeFormatter) {
  ASSERT_TRUE(qx::setUserDefaultLocale(1049));
  // 2004-03-07 15:04:09.250 and 12:30:05.042 of the OLE date origin.
  const double t = 38053.0 + (15 * 3600 + 4 * 60 + 9.25) / 86400.0;
  // The whole part of such a date counts days from 1899-12-30 and the fraction is the time of day,
  // so this value lies on day 0.
  const double noon = (12 * 3600 + 30 * 60 + 5.042) / 86400.0;
  // An unquoted slash stands for the locale's date separator, which is why dd/mm/yyyy gives dots
  // here. An AM/PM mark switches to the 12-hour clock, so 15 becomes 3 while 12 stays 12, and the
  // mark keeps the case it has in the format.
  struct Case {
    const char* format;
    double value;
    const char* expected;
  } cases[] = {
      {"dd.mm.yyyy hh:nn:ss", t, "07.03.2004 15:04:09"},
      {"d.m.yy h:n:s", t, "7.3.04 15:4:9"},
      {"dd/mm/yyyy", t, "07.03.2004"},
      {"hh:mm", t, "15:04"},  // minutes right after an hour
      {"h:nn AM/PM", t, "3:04 PM"},
      {"h:nn am/pm", noon, "12:30 pm"},
      {"hh'h' nn\"m\"", t, "15h 04m"},
      {"zzz", t, "250"},
      {"yyyy-mm-dd", 0.0, "1899-12-30"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, c.value), QString::fromUtf8(c.expected)) << c.format;
  EXPECT_EQ(FormatArgumentDateTime(noon, "", "hh:nn:ss", true), QStringLiteral("12:30:05,042"));
  // With no time text the milliseconds follow a space instead of a comma. After a date this space
  // adds to the two that separate the parts, which makes three below.
  EXPECT_EQ(FormatArgumentDateTime(noon, "", "", true), QStringLiteral(" 042"));
  EXPECT_EQ(FormatArgumentDateTime(noon, "", "", false), QString());
  EXPECT_EQ(FormatArgumentDateTime(t, "dd.mm.yy", "hh:nn", false), QStringLiteral("07.03.04  15:04"));
  EXPECT_EQ(FormatArgumentDateTime(t, "dd.mm.yy", "", true), QStringLiteral("07.03.04   250"));
  ASSERT_TRUE(qx::setUserDefaultLocale(1033));
  EXPECT_EQ(FormatDateTime("dd/mm/yy", t), QStringLiteral("07/03/04"));
  ASSERT_TRUE(qx::setUserDefaultLocale(1049));
  // A value that is not a number is formatted as day 0, hence the year 1899.
  EXPECT_EQ(FormatDateTime("yyyy", NAN), QStringLiteral("1899"));
}

TEST(CurveViewFormats, DecimalsAndFixedNotation) {
  // The decimals are what the integer part leaves of the digits: 4 digits and -250 give 4 - 3 = 1.
  // The sign does not count, 10.0 gets 3 like 1.0, and zero and infinity also give 3.
  struct D {
    int digits;
    double value;
    int expected;
  } ds[] = {{4, 1234.5, 0}, {4, 0.5, 3}, {4, -250, 1}, {4, 1.0, 3}, {4, 10.0, 3}, {4, 0.0, 3}, {4, INFINITY, 3}};
  for (const D& d : ds) EXPECT_EQ(DecimalsFor(d.digits, d.value), d.expected) << d.value;
  // The value is first rounded to the given number of significant digits and then padded to the
  // decimals, so 1234.5678 with 4 and 2 gives 1235.00. An integer part longer than the precision
  // switches to an exponent of three digits; 99999.5 with 5 gets there by rounding up to 100000. A
  // negative value that rounds to zero loses its sign.
  struct F {
    double value;
    int precision, digits;
    const char* expected;
  } fs[] = {
      {0.5, 4, 3, "0.500"},         {123456.789, 6, 0, "123457"}, {12345678.0, 6, 0, "1.23457E+007"},
      {1234.5678, 4, 2, "1235.00"}, {-250.0, 4, 1, "-250.0"},     {0.05, 4, 6, "0.050000"},
      {0.0, 4, 2, "0.00"},          {-0.0001, 4, 2, "0.00"},      {99999.5, 5, 0, "1.0000E+005"},
      {NAN, 4, 2, "NAN"},
  };
  // Under a decimal-comma desktop locale too: the limits' edits read these texts back with a
  // point, and "0,500" came out.
  const qx::test::CommaLocale comma;
  for (const F& f : fs)
    EXPECT_EQ(FormatFixed(f.value, f.precision, f.digits), QString::fromUtf8(f.expected)) << f.value;
}

TEST(CurveViewFormats, PointInRectIncludesEdges) {
  const RECT r{0, 0, 10, 5};
  EXPECT_TRUE(PointInRect({0, 0}, r));
  // The right and bottom edges count as inside, unlike in the Windows PtInRect function.
  EXPECT_TRUE(PointInRect({10, 5}, r));
  EXPECT_FALSE(PointInRect({11, 5}, r));
  EXPECT_FALSE(PointInRect({5, -1}, r));
}
