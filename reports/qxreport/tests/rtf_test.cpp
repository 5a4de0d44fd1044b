// The RTF export: texts in print order, rows as table rows, fonts, escaping, and files that are
// either complete or not there.
#include <gtest/gtest.h>

#include "qx/filelimit.h"
#include "qx/qt_app.h"
#include "qx/testing.h"
#include "qxreport/rtf.h"

#include <QDir>
#include <QFile>

#include <cctype>
#include <filesystem>

namespace qx::report {
namespace {

// Reads the texts of an RTF body back: groups that are destinations (the font table) are
// skipped, control words dropped, escapes and \uN? undone; every \par, \cell and \row ends a text.
QStringList rtfTexts(const QByteArray& rtf) {
  QStringList out;
  QString cur;
  int depth = 0, skipDepth = -1;
  auto flush = [&] {
    if (!cur.isEmpty()) out.append(cur);
    cur.clear();
  };
  for (qsizetype i = 0; i < rtf.size(); ++i) {
    const char c = rtf[i];
    if (c == '{') {
      ++depth;
      if (rtf.mid(i, 10) == "{\\fonttbl" || rtf.mid(i, 9) == "{\\fonttbl") skipDepth = depth;
      continue;
    }
    if (c == '}') {
      if (depth == skipDepth) skipDepth = -1;
      --depth;
      continue;
    }
    if (skipDepth >= 0) continue;
    if (c == '\\') {
      const char n = rtf[i + 1];
      if (n == '\\' || n == '{' || n == '}') {
        cur.append(QLatin1Char(n));
        ++i;
        continue;
      }
      qsizetype j = i + 1;
      while (j < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[j]))) ++j;
      const QByteArray word = rtf.mid(i + 1, j - i - 1);
      qsizetype k = j;
      if (k < rtf.size() && (rtf[k] == '-' || std::isdigit(static_cast<unsigned char>(rtf[k])))) {
        ++k;
        while (k < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[k]))) ++k;
      }
      const int num = rtf.mid(j, k - j).toInt();
      if (k < rtf.size() && rtf[k] == ' ') ++k;
      if (word == "u") {
        cur.append(QChar(static_cast<char16_t>(static_cast<int16_t>(num))));
        if (k < rtf.size() && rtf[k] == '?') ++k;
      } else if (word == "line") {
        cur.append(QLatin1Char('\n'));
      } else if (word == "tab") {
        cur.append(QLatin1Char('\t'));
      } else if (word == "par" || word == "cell" || word == "row") {
        flush();
      }
      i = k - 1;
      continue;
    }
    if (c == '\n' || c == '\r') continue;
    cur.append(QLatin1Char(c));
  }
  flush();
  return out;
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(RtfExport, EscapingTable) {
  struct Case {
    QString text;
    QByteArray rtf;
  };
  const Case cases[] = {
      {QStringLiteral("plain"), "plain"},
      {QStringLiteral("{A}\\B"), "\\{A\\}\\\\B"},
      {QStringLiteral("Мир"), "\\u1052?\\u1080?\\u1088?"},
      {QStringLiteral("a\nb\tc"), "a\\line b\\tab c"},
      {QStringLiteral("°C"), "\\u176?C"},
      {QString(QChar(0xFFFF)), "\\u-1?"},           // above 0x7FFF: signed
      {QString::fromUtf8("\xF0\x9F\x99\x82"), "\\u-10179?\\u-8638?"},  // a surrogate pair
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rtfEscape(c.text), c.rtf) << c.text.toStdString();
    EXPECT_EQ(rtfTexts(rtfEscape(c.text) + "\\par"), QStringList{c.text}) << c.text.toStdString();
  }
}

// Title, a master with a row of three cells per item, a page footer the layout leaves out of
// exports, and a summary.
struct ExportReport {
  Report report;
  StringsBand* rows = nullptr;
  bool footerSeen = false;
  ExportReport() {
    Band& title = report.addBand(BandKind::Title, QStringLiteral("Title"));
    title.height = 30;
    Label& t = title.addLabel(QStringLiteral("Report {A}\\B"), QRect(0, 0, 400, 20));
    QFont bold(QStringLiteral("Arial"), 12);
    bold.setBold(true);
    t.labelFont = bold;
    t.alignment = Qt::AlignHCenter;

    rows = &report.addStringsBand(QStringLiteral("Rows"));
    rows->height = 20;
    rows->items = {{QStringLiteral("Насос 1"), {}}, {QStringLiteral("Pump 2"), {}}};
    // Cells are written left to right whatever the order they were added in.
    Label& value = rows->addLabel({}, QRect(300, 0, 80, 18));
    auto& name = rows->add<Expression>();
    name.kind = Expression::Kind::CurrentItem;
    name.source = rows;
    name.geometry = QRect(0, 0, 200, 18);
    rows->addLabel(QStringLiteral("mm/s"), QRect(400, 0, 60, 18));
    rows->beforePrint = [this, &value](Band&, bool&) { value.caption = QString::number(rows->currentIndex() + 1.5); };

    Band& summary = report.addBand(BandKind::Summary, QStringLiteral("Summary"));
    summary.height = 20;
    summary.addLabel(QStringLiteral("End"), QRect(0, 0, 100, 18));

    Band& footer = report.addBand(BandKind::PageFooter, QStringLiteral("Footer"));
    footer.height = 20;
    footer.addLabel(QStringLiteral("Page"), QRect(0, 0, 50, 18));
    footer.add<Expression>().geometry = QRect(60, 0, 50, 18);
    footer.afterPrint = [this](Band&, bool printed) { footerSeen = footerSeen || printed; };
    report.beforePrint = [&footer](Report& r) {
      footer.enabled = r.exportFilter() == nullptr;
      return true;
    };
  }
};

TEST(RtfExport, TextsInPrintOrderRowsAndFonts) {
  ExportReport r;
  const QString path = QString::fromStdString((qx::test::makeTempDir("rtf") / "report.rtf").string());
  RtfExportFilter filter(path);
  ASSERT_TRUE(r.report.exportTo(filter)) << filter.errorString().toStdString();
  EXPECT_FALSE(r.footerSeen);
  EXPECT_EQ(r.report.exportFilter(), nullptr);
  EXPECT_EQ(r.report.target(), Target::Preview);

  const QByteArray rtf = readAll(path);
  ASSERT_TRUE(rtf.startsWith("{\\rtf1"));
  EXPECT_TRUE(rtf.trimmed().endsWith('}'));
  EXPECT_EQ(rtfTexts(rtf), (QStringList{QStringLiteral("Report {A}\\B"), QStringLiteral("Насос 1"),
                                        QStringLiteral("1.5"), QStringLiteral("mm/s"), QStringLiteral("Pump 2"),
                                        QStringLiteral("2.5"), QStringLiteral("mm/s"), QStringLiteral("End")}));
  // Two rows of three cells; the bold 12-point title centred in its font (Arial, f1).
  EXPECT_EQ(rtf.count("\\trowd"), 2);
  EXPECT_EQ(rtf.count("\\cell\n"), 6);
  EXPECT_EQ(rtf.count("\\row"), 2);
  EXPECT_TRUE(rtf.contains("\\qc {\\f1\\fs24\\b Report \\{A\\}\\\\B}\\par")) << rtf.toStdString();
  EXPECT_TRUE(rtf.contains("{\\f1\\fnil Arial;}"));
  EXPECT_TRUE(rtf.contains("\\cellx4500\\cellx6000\\cellx6900")) << rtf.toStdString();
  EXPECT_FALSE(rtf.contains("Page"));

  // The preview still has its footer.
  ASSERT_TRUE(r.report.prepare());
  EXPECT_TRUE(r.footerSeen);
}

// Rows keep the columns of the band: a group's code stands on its first line only and the later
// lines' texts stay in their columns (the row begins at its first text); texts laid out one
// under the other share one cell, a line each, those at one height on one line.
TEST(RtfExport, RowsKeepTheBandsColumns) {
  Report report;
  Band& head = report.addBand(BandKind::Title, QStringLiteral("Head"));
  head.height = 91;
  head.addLabel(QStringLiteral("Report name"), QRect(8, 6, 560, 22));
  head.addLabel(QStringLiteral("Basis"), QRect(8, 34, 620, 18));
  head.addLabel(QStringLiteral("Created"), QRect(660, 4, 120, 14));
  head.addLabel(QStringLiteral("21.12.2026"), QRect(785, 4, 250, 14));
  head.addLabel(QStringLiteral("Took notice"), QRect(660, 24, 380, 16));
  StringsBand& lines = report.addStringsBand(QStringLiteral("Lines"));
  lines.height = 16;
  lines.items = {{QStringLiteral("P1"), {}}, {QStringLiteral("P1"), {}}};
  auto& code = lines.add<Expression>();
  code.kind = Expression::Kind::CurrentItem;
  code.source = &lines;
  code.geometry = QRect(4, 0, 85, 16);
  Label& name = lines.addLabel({}, QRect(96, 0, 294, 16));
  lines.addLabel(QStringLiteral("mm/s"), QRect(483, 0, 59, 16));
  lines.beforePrint = [&](Band&, bool&) {
    code.enabled = lines.currentIndex() == 0;
    name.caption = lines.currentIndex() == 0 ? QStringLiteral("RMS") : QStringLiteral("Peak");
  };
  const QString path = QString::fromStdString((qx::test::makeTempDir("rtf") / "lines.rtf").string());
  RtfExportFilter filter(path);
  ASSERT_TRUE(report.exportTo(filter)) << filter.errorString().toStdString();
  const QByteArray rtf = readAll(path);
  EXPECT_EQ(rtfTexts(rtf), (QStringList{QStringLiteral("Report name\nBasis"),
                                        QStringLiteral("Created 21.12.2026\nTook notice"), QStringLiteral("P1"),
                                        QStringLiteral("RMS"), QStringLiteral("mm/s"), QStringLiteral("Peak"),
                                        QStringLiteral("mm/s")}));
  // The head in two cells, from 8 to 660 and to 1040 pixels.
  EXPECT_TRUE(rtf.contains("\\trowd\\trgaph30\\trleft120\\cellx9900\\cellx15600\n")) << rtf.toStdString();
  // Both names in the cell from 96 to 483 pixels (1440 to 7245 twips).
  EXPECT_TRUE(rtf.contains("\\trowd\\trgaph30\\trleft60\\cellx1440\\cellx7245\\cellx8130\n")) << rtf.toStdString();
  EXPECT_TRUE(rtf.contains("\\trowd\\trgaph30\\trleft1440\\cellx7245\\cellx8130\n")) << rtf.toStdString();
}

TEST(RtfExport, FailedExportsLeaveNoFile) {
  const std::filesystem::path dir = qx::test::makeTempDir("rtf");
  // A path that cannot be written: the caller gets the reason, nothing is created.
  {
    ExportReport r;
    RtfExportFilter filter(QString::fromStdString((dir / "missing" / "r.rtf").string()));
    EXPECT_FALSE(r.report.exportTo(filter));
    EXPECT_FALSE(filter.errorString().isEmpty());
    EXPECT_FALSE(r.report.printer().busy());
    RtfExportFilter onDir(QString::fromStdString(dir.string()));
    EXPECT_FALSE(r.report.exportTo(onDir));
    EXPECT_FALSE(onDir.errorString().isEmpty());
  }
  // A cancelled export keeps the file that was there and leaves no temporary file.
  const QString path = QString::fromStdString((dir / "r.rtf").string());
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
  }
  {
    ExportReport r;
    r.rows->afterPrint = [&r](Band&, bool) { r.report.cancel(); };
    RtfExportFilter filter(path);
    EXPECT_FALSE(r.report.exportTo(filter));
    EXPECT_FALSE(filter.errorString().isEmpty());
  }
  EXPECT_EQ(readAll(path), QByteArray("old"));
  EXPECT_EQ(QDir(QString::fromStdString(dir.string())).entryList(QDir::Files), QStringList{QStringLiteral("r.rtf")});
  // A file that cannot be written whole (a full disk) fails the export and keeps the old one.
  {
    ExportReport r;
    RtfExportFilter filter(path);
    bool exported = true;
    {
      qx::test::FileSizeLimit limit(64);
      exported = r.report.exportTo(filter);
    }
    EXPECT_FALSE(exported);
    EXPECT_FALSE(filter.errorString().isEmpty());
  }
  EXPECT_EQ(readAll(path), QByteArray("old"));
  EXPECT_EQ(QDir(QString::fromStdString(dir.string())).entryList(QDir::Files), QStringList{QStringLiteral("r.rtf")});
  // A good export replaces it.
  ExportReport r;
  RtfExportFilter filter(path);
  ASSERT_TRUE(r.report.exportTo(filter));
  EXPECT_TRUE(readAll(path).startsWith("{\\rtf1"));
}

}  // namespace
}  // namespace qx::report
