// The print table of the amplitude-phase view: the records of the active measure (dynamic work
// mode: "№", frequency, amplitude, phase, under the measure's header block on every page) or of
// all measures of the picture (static mode: "№", "Date/Time", frequency, amplitude, phase), drawn
// page by page on a printer's context in the text mapping (y downward), with a grid.
//
// The layout of a print job (column widths, row height, where each page starts) is measured once
// and kept in a TV_TablePages that the job hands to every page, so page a costs the rows of page a
// only.
#pragma once

#include <vector>

#include "draw.h"
#include "export.h"

namespace tvo {

// Where a page of the table starts: the exported graph, the record's place in print order, the
// rows printed and the records skipped before it.
struct TV_TableCursor {
  size_t graph = 0;
  int order = 0;
  int printed = 0;
  int skipped = 0;
};

// The layout of one print job (one context, font and rectangle).
struct TV_TablePages {
  bool measured = false;
  int margin = 0;     // p
  int rowHeight = 0;  // the height of "1" + p / 2
  std::vector<int> widths;
  // starts[k]: where the table's page k + 1 begins (pages found so far); ended once the last page
  // is known.
  std::vector<TV_TableCursor> starts;
  bool ended = false;
  // How many pages the table has; 0 while not all are known.
  int PageCount() const { return ended ? static_cast<int>(starts.size()) : 0; }
};

class CTV_PrintTable : public CTV_ExportBase {
 public:
  // A table is printed, never exported to a file.
  HRESULT Export(CTV_ExportProgress*, const std::string&) override { return E_NOTIMPL; }

  // Draws the job's page a (the table's page a - 1) into the rectangle: true when a further page
  // follows. Nothing for a < 2, without parameters, picture, measure or header texts. The layout
  // is kept in pages (measured on the first call of a job; a null pages measures for this call).
  bool PrintPage(ChartDC* dc, int page, const CGrFont& font, COLORREF background, const RECT& rect, POINT origin,
                 TV_TablePages* pages = nullptr);

  // The cell texts of a record: frequency ("%.2f" x 60 in rpm, whole Hz, "0" for none), amplitude
  // (3 decimals, "0" for none) and phase (1 decimal; "0" without amplitude).
  static QString FrequencyText(double hz, bool rpm);
  static QString AmplitudeText(double amplitude);
  static QString PhaseText(double amplitude, double phase);

 private:
  bool FiveColumns() const;
  // The graphs of the table in picture order (the active measure's, or all graphs in static mode).
  std::vector<CGraph*> TableGraphs() const;
  // Whether a record lies in the frequency view of the settings.
  bool InView(const TrackRecord_tag& r) const;
  void Measure(ChartDC* dc, TV_TablePages* pages, const std::vector<CGraph*>& graphs,
               const std::array<std::string, 5>& headers) const;
  // Lays out (draw: and draws) one page from the cursor; the cursor moves to the next page's
  // start. True when rows remain.
  bool Page(ChartDC* dc, const TV_TablePages& layout, const std::vector<CGraph*>& graphs,
            const std::array<std::string, 5>& headers, const RECT& rect, TV_TableCursor* cursor, bool draw);
};

}  // namespace tvo
