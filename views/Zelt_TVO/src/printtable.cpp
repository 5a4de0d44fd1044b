/*
 * Prints graph records as a grid of text cells spread over printer pages. PrintPage prepares the
 * context, measures the columns on a job's first call, runs Page without drawing until the wanted
 * page's start is known, and then runs it again to draw. A TV_TableCursor carries the position and
 * row counts from page to page, and the job's TV_TablePages keeps the starts found so far. Measure
 * and Page must list the columns in the same order, because widths are matched by index.
 */
#include "printtable.h"

#include <algorithm>
#include <charconv>

#include "graphs.h"
#include "pict.h"
#include "uioptions.h"
#include "views.h"

namespace tvo {

namespace {

constexpr UINT kCellFormat = qx::chart::DT_CENTER | qx::chart::DT_VCENTER | qx::chart::DT_WORDBREAK;

// to_chars writes no terminating zero, so the length comes from its end pointer. 16 bytes are
// enough: the longest 32-bit int, -2147483648, takes 11.
QString printedNumber(int n) {
  char b[16];
  return QString::fromLatin1(b, static_cast<int>(std::to_chars(b, b + sizeof b, n).ptr - b));
}

// "%f" of the value as the measuring pass sizes it.
QString measuredValue(double v) {
  std::string s;
  AppendFixed(&s, v, ".");
  return QString::fromLatin1(s);
}

}  // namespace

// Negative and NaN input also gives "0", as the test is v > 0. 12.5 Hz in rpm becomes 750, with
// two decimals requested.
QString CTV_PrintTable::FrequencyText(double hz, bool rpm) {
  const double v = rpm ? hz * 60.0 : hz;
  return v > 0 ? TvNumberText(v, rpm ? 2 : 0) : QStringLiteral("0");
}

QString CTV_PrintTable::AmplitudeText(double amplitude) {
  return amplitude > 0 ? TvNumberText(amplitude, 3) : QStringLiteral("0");
}

QString CTV_PrintTable::PhaseText(double amplitude, double phase) {
  return amplitude > 0 ? TvNumberText(phase, 1) : QStringLiteral("0");
}

bool CTV_PrintTable::FiveColumns() const {
  return params_ && params_->options && params_->options->GetWorkMode() == kWorkModeStatic;
}

// Static mode takes the first graph of each measure: with 3 graphs per track, measures 0, 1 and 2
// give graphs 0, 3 and 6. Null graphs are left out.
std::vector<CGraph*> CTV_PrintTable::TableGraphs() const {
  if (!FiveColumns()) return ExportedGraphs();
  std::vector<CGraph*> graphs;
  if (!pict_) return graphs;
  const int per = std::max(1, pict_->GetGraphsPerTrack());
  for (int k = 0; k < MeasureCount(); ++k)
    if (CGraph* g = pict_->GetGraph(k * per)) graphs.push_back(g);
  return graphs;
}

// Needs params_ and its options, which PrintPage checks first. Both limits are inclusive and are
// compared with the stored frequency, before any conversion to rpm.
bool CTV_PrintTable::InView(const TrackRecord_tag& r) const {
  CTV_UIOptions* o = params_->options;
  const bool bode = !FiveColumns() && o->GetDiagramType() == 1;
  const qx::chart::RangeRecord& f =
      bode ? o->Bode().Group(kGroupFreq) : o->Nyquist().Group(kGroupFreq);
  const double v = r.Freq;
  return v >= f.viewMin && v <= f.viewMax;
}

// The extents depend on the font selected in dc, so that must happen before this call. Records
// outside the frequency view are measured too, which keeps the widths independent of the view.
void CTV_PrintTable::Measure(ChartDC* dc, TV_TablePages* pages, const std::vector<CGraph*>& graphs,
                             const std::array<std::string, 5>& headers) const {
  const bool five = FiveColumns();
  const int p = pages->margin;
  // Headers: "№", (date), frequency, amplitude, phase.
  std::vector<QString> titles = {QString::fromStdString(headers[0])};
  if (five) titles.push_back(QString::fromStdString(headers[4]));
  for (int i = 1; i < 4; ++i) titles.push_back(QString::fromStdString(headers[static_cast<size_t>(i)]));
  pages->widths.assign(titles.size(), 0);
  for (size_t c = 0; c < titles.size(); ++c)
    pages->widths[c] = dc->GetTextExtent(titles[c]).cx + (c == 0 ? 0 : p);
  auto widen = [&](size_t column, const QString& text) {
    pages->widths[column] = std::max(pages->widths[column], p + dc->GetTextExtent(text).cx);
  };
  // The longest texts: the row numbers, the dates and each value as "%f".
  int rows = 0;
  for (const CGraph* g : graphs) {
    int n = 0;
    const TrackRecord_tag* r = Records(g, &n);
    if (five && n > 0) widen(1, QString::fromStdString(DateText(g)));
    const size_t first = five ? 2 : 1;
    for (int i = 0; i < n; ++i) {
      widen(first, measuredValue(r[i].Freq));
      widen(first + 1, measuredValue(r[i].Ampl));
      widen(first + 2, measuredValue(r[i].Phase));
    }
    // Static mode numbers rows across all graphs, so the counts add up; otherwise numbering
    // restarts per graph and the largest count is enough. Graphs of 40 and 25 records give 65 or
    // 40.
    rows = five ? rows + n : std::max(rows, n);
  }
  widen(0, printedNumber(rows));
  RECT one{0, 0, pages->widths[0], 0};
  dc->DrawText(QStringLiteral("1"), &one, qx::chart::DT_CALCRECT | qx::chart::DT_WORDBREAK);
  pages->rowHeight = (one.bottom - one.top) + p / 2;
  pages->measured = true;
}

// The draw flag may suppress output but must not change how y or the cursor moves, or the stored
// page starts would no longer match the drawn pages. False means that the table ends here or
// cannot be laid out.
bool CTV_PrintTable::Page(ChartDC* dc, const TV_TablePages& layout, const std::vector<CGraph*>& graphs,
                          const std::array<std::string, 5>& headers, const RECT& rect, TV_TableCursor* cursor,
                          bool draw) {
  const bool five = FiveColumns();
  const int h = layout.rowHeight;
  if (h <= 0 || graphs.empty()) return false;
  const size_t columns = layout.widths.size();
  std::vector<int> lefts(columns), rights(columns);
  // The next column starts one unit right of the line closing the previous one: left 10 with
  // widths 30 and 50 gives 10 to 40 and 41 to 91.
  for (size_t c = 0, x = static_cast<size_t>(rect.left); c < columns; ++c) {
    lefts[c] = static_cast<int>(x);
    rights[c] = lefts[c] + layout.widths[c];
    x = static_cast<size_t>(rights[c] + 1);
  }
  const int left = rect.left, right = rights.back();
  // The grid sits 4 units above the cell rectangles. A row's bottom line is also the top line of
  // the next row, so just the header row adds a top line.
  auto gridRow = [&](int top, bool header) {
    if (!draw) return;
    dc->MoveTo(left, top + h - 4);
    dc->LineTo(right, top + h - 4);
    if (header) {
      dc->MoveTo(left, top - 4);
      dc->LineTo(right, top - 4);
    }
    dc->MoveTo(left, top - 4);
    dc->LineTo(left, top + h - 4);
    for (size_t c = 0; c < columns; ++c) {
      dc->MoveTo(rights[c], top - 4);
      dc->LineTo(rights[c], top + h - 4);
    }
  };
  auto cell = [&](size_t c, int top, const QString& text) {
    if (!draw) return;
    RECT r{lefts[c], top, rights[c], top + h};
    dc->DrawText(text, &r, kCellFormat);
  };

  int y = rect.top;
  if (!five) {
    // The header block but its first pair, a line each, from one line below the top.
    std::vector<TV_HeaderPair> pairs;
    if (!HeaderBlock(graphs.front(), &pairs)) return false;
    y += h;
    // y advances in the loop step so that a run without drawing reserves the same lines. With 5
    // pairs, the column titles start 5 row heights below rect.top.
    for (size_t i = 1; i < pairs.size(); ++i, y += h) {
      if (!draw) continue;
      RECT r{rect.left, y, rect.right, y + h};
      dc->DrawText(QString::fromStdString(pairs[i].first + "  " + pairs[i].second), &r, qx::chart::DT_WORDBREAK);
    }
  }
  // The column header row.
  {
    std::vector<QString> titles = {QString::fromStdString(headers[0])};
    if (five) titles.push_back(QString::fromStdString(headers[4]));
    for (int i = 1; i < 4; ++i) titles.push_back(QString::fromStdString(headers[static_cast<size_t>(i)]));
    for (size_t c = 0; c < columns; ++c) cell(c, y, titles[c]);
    gridRow(y, true);
    y += h;
  }
  int placed = 0;
  const bool rpm = IsRpm();
  const bool ascending = params_->ascending;
  // order is reset in the loop step, not on entry, so a page that starts in the middle of a graph
  // resumes at the cursor's record.
  for (; cursor->graph < graphs.size(); ++cursor->graph, cursor->order = 0) {
    const CGraph* g = graphs[cursor->graph];
    int n = 0;
    const TrackRecord_tag* records = Records(g, &n);
    const QString date = five ? QString::fromStdString(DateText(g)) : QString();
    for (; cursor->order < n; ++cursor->order) {
      const TrackRecord_tag& r = records[ascending ? cursor->order : n - 1 - cursor->order];
      // Hidden records are passed over before the space check, so trailing ones do not cause a
      // further, empty page.
      if (!InView(r)) {
        ++cursor->skipped;
        continue;
      }
      // The row goes on the next page (a page that holds no row ends the table).
      if (y + h > rect.bottom) return placed > 0;
      ++placed;
      ++cursor->printed;
      if (draw) {
        size_t c = 0;
        // In the four-column layout this is the place among the visible records: position 7 with 3
        // skipped before it prints as 5.
        cell(c++, y, printedNumber(five ? cursor->printed : cursor->order + 1 - cursor->skipped));
        if (five) cell(c++, y, date);
        cell(c++, y, FrequencyText(r.Freq, rpm));
        cell(c++, y, AmplitudeText(r.Ampl));
        cell(c++, y, PhaseText(r.Ampl, r.Phase));
        gridRow(y, false);
      }
      y += h;
    }
    if (IsCancelled()) break;
    // In the four-column layout the numbers restart with each measure (one measure is printed).
    if (!five) cursor->skipped = 0;
  }
  return false;
}

// View limits, sort order and rectangle are read again for each page, so they must not change
// during a job, or the stored starts no longer hold.
bool CTV_PrintTable::PrintPage(ChartDC* dc, int page, const CGrFont& font, COLORREF background, const RECT& rect,
                               POINT origin, TV_TablePages* pages) {
  if (!dc || page < 2 || !params_ || !pict_ || !params_->options || MeasureCount() == 0) return false;
  std::array<std::string, 5> headers;
  if (!ColumnHeaders(&headers)) return false;
  const std::vector<CGraph*> graphs = TableGraphs();
  if (graphs.empty()) return false;

  CKeepDC keep(dc);
  dc->SetMapMode(qx::chart::MM_TEXT);
  dc->SetViewportOrg(origin.x, origin.y);
  CGrFont printFont = font;
  qx::chart::GetFontForDC(dc, printFont);
  dc->SelectObject(printFont);
  dc->SetTextColor(printFont.GetColor());
  dc->SetBkColor(background);
  dc->SetBkMode(qx::chart::TRANSPARENT);
  progress_ = nullptr;

  TV_TablePages own;
  TV_TablePages* layout = pages ? pages : &own;
  if (!layout->measured) {
    layout->margin = static_cast<int>(16 * printFont.GetScale());
    Measure(dc, layout, graphs, headers);
    layout->starts.assign(1, TV_TableCursor{});
    layout->ended = false;
  }
  // The pages before this one are laid out (not drawn) once per job.
  const size_t wanted = static_cast<size_t>(page - 2);
  while (layout->starts.size() <= wanted) {
    if (layout->ended) return false;
    TV_TableCursor next = layout->starts.back();
    if (!Page(dc, *layout, graphs, headers, rect, &next, false)) {
      layout->ended = true;
      return false;
    }
    layout->starts.push_back(next);
  }
  TV_TableCursor cursor = layout->starts[wanted];
  const bool more = Page(dc, *layout, graphs, headers, rect, &cursor, true);
  // The result is recorded just when this was the last known page; drawing an earlier page again
  // must not append its successor twice.
  if (!more && layout->starts.size() == wanted + 1) layout->ended = true;
  if (more && layout->starts.size() == wanted + 1) layout->starts.push_back(cursor);
  return more;
}

}  // namespace tvo
