/*
 * Exports the measured records of a picture's tracks as CSV files or as an xlsx workbook. Init
 * must succeed first; it stores the parameters and the picture that the other methods read. The
 * base class picks the graphs, finds their records and builds the column titles and information
 * pairs. The two Export methods turn these into rows and leave the writing, progress and
 * cancelling to shared helpers. The row limit splits a long measure into several files in CSV and
 * into side-by-side blocks on one sheet in the workbook.
 */
#include "export.h"

#include <algorithm>
#include <charconv>

#include "graphs.h"
#include "module.h"
#include "pict.h"
#include "qx/datefmt.h"
#include "qxchart/xlsx.h"
#include "uioptions.h"

namespace tvo {

// ---- CTV_ExportBase ----

CTV_ExportBase::CTV_ExportBase() : locale_(TV_ExportLocale::User()) {}

CTV_ExportBase::~CTV_ExportBase() = default;

// Both pointers are cleared first, so after a failed Init the Export methods answer E_INVALIDARG
// instead of using an earlier picture. The objects are not copied and must outlive the export.
HRESULT CTV_ExportBase::Init(const CTV_ExportParams* params, CPict* pict) {
  params_ = nullptr;
  pict_ = nullptr;
  ResetError();
  if (!params || !pict) return E_INVALIDARG;
  params_ = params;
  pict_ = pict;
  return S_OK;
}

bool CTV_ExportBase::IsBode() const { return params_ && params_->options && params_->options->GetDiagramType() == 1; }

bool CTV_ExportBase::IsRpm() const { return params_ && params_->options && params_->options->GetFreqUnit() == 1; }

std::string CTV_ExportBase::Text(UINT id) const {
  const LANGID lang = params_ && params_->options ? params_->options->GetLanguage() : 0;
  return tvoText(lang, id).toStdString();
}

int CTV_ExportBase::MeasureCount() const { return pict_ ? pict_->GetTrackCount() : 0; }

// One graph stands for each measure, the first of its track. With two graphs per track, active
// graph 5 leads to 5 - 5 % 2 = 4, and the loop visits 0, 2 and 4 and keeps only 4. If just the
// active measure is wanted and there is none, the list is empty.
std::vector<CGraph*> CTV_ExportBase::ExportedGraphs() const {
  std::vector<CGraph*> graphs;
  if (!pict_ || !params_) return graphs;
  // At least 1, because the value is used as a divisor below.
  const int per = std::max(1, pict_->GetGraphsPerTrack());
  CGraph* active = nullptr;
  if (params_->activeOnly) {
    active = pict_->GetActiveGraph();
    const int at = pict_->IndexOfGraph(active);
    if (at < 0) return graphs;
    active = pict_->GetGraph(at - at % per);  // the amplitude graph of the active measure
  }
  for (int k = 0; k < MeasureCount(); ++k) {
    CGraph* g = pict_->GetGraph(k * per);
    if (g && (!params_->activeOnly || g == active)) graphs.push_back(g);
  }
  return graphs;
}

// Graphs of another type, and those without records, give a count of 0 and a null pointer, so the
// count must be checked before reading. Callers index from the first record, which relies on the
// records lying next to each other.
const TrackRecord_tag* CTV_ExportBase::Records(const CGraph* graph, int* count) {
  const auto* t = dynamic_cast<const CGraphTrackRecord*>(graph);
  *count = t ? std::max(t->GetMeasureCount(), 0) : 0;
  return *count > 0 ? t->GetMeasure(0) : nullptr;
}

int64_t CTV_ExportBase::TotalRecords() const {
  int64_t total = 0;
  for (const CGraph* g : ExportedGraphs()) {
    int n = 0;
    Records(g, &n);
    total += n;
  }
  return total;
}

// The limit applies to each measure by itself, not to their sum, and 0 means no limit.
bool CTV_ExportBase::ExceedsRowLimit() const {
  if (!params_ || params_->rowLimit == 0) return false;
  for (const CGraph* g : ExportedGraphs()) {
    int n = 0;
    Records(g, &n);
    if (static_cast<uint32_t>(n) > params_->rowLimit) return true;
  }
  return false;
}

// Five titles are filled in, but both exports take only the first four.
bool CTV_ExportBase::ColumnHeaders(std::array<std::string, 5>* texts) const {
  if (!texts || !params_ || !params_->options) return false;
  (*texts)[0] = "\u2116";  // "№"
  (*texts)[1] = "N, " + Text(IsRpm() ? 1162 : 2066);
  (*texts)[2] = "A, " + Text(2095);
  (*texts)[3] = Text(2093) + Text(2094);
  (*texts)[4] = Text(1152);
  return true;
}

std::string CTV_ExportBase::DateText(const CGraph* graph) {
  const ITV_TrackRecord* track = graph ? graph->GetTrackRecord() : nullptr;
  return track ? StartDateText(track->GetStartTime()).toStdString() : std::string();
}

// Each comment line gets its own pair, with the label on the first one only; the parameter text
// and the start date follow. A comment of three lines thus gives five pairs.
bool CTV_ExportBase::HeaderBlock(const CGraph* graph, std::vector<TV_HeaderPair>* pairs) const {
  if (!pairs) return false;
  pairs->clear();
  if (!graph || !graph->GetTrackRecord() || !params_ || !params_->options) return false;
  bool first = true;
  for (std::string& line : qx::chart::CommentLines(params_->comment)) {
    pairs->emplace_back(first ? Text(4096) : std::string(), std::move(line));
    first = false;
  }
  pairs->emplace_back(Text(4097), params_->options->parameterText);
  pairs->emplace_back(Text(5010), DateText(graph));
  return true;
}

namespace {

std::vector<qx::chart::ExportInfoRow> infoRows(const std::vector<TV_HeaderPair>& pairs) {
  std::vector<qx::chart::ExportInfoRow> rows;
  for (const TV_HeaderPair& p : pairs) rows.push_back({p.first, p.second});
  return rows;
}

}  // namespace

// ---- CTV_ExportCSV ----

uint32_t CTV_ExportCSV::PartsOf(int count) const {
  // Rounds up: 2500 records with a limit of 1000 give (2500 + 999) / 1000 = 3 parts. The sum
  // cannot wrap, because the limit is below n here and n came from an int. A measure without
  // records still counts as one part.
  const uint32_t limit = params_->rowLimit;
  const auto n = static_cast<uint32_t>(std::max(count, 0));
  if (!params_->splitFiles || limit == 0 || n <= limit) return 1;
  return (n + limit - 1) / limit;
}

// The numbers run on across measures: one of three parts and one of a single part take the numbers
// 1 to 4. A single file keeps the given name. The order is that of the loop in Export and must
// stay the same.
std::vector<std::string> CTV_ExportCSV::FileNames(const std::string& fileName) const {
  std::vector<std::string> names;
  if (!params_ || !pict_) return names;
  for (const CGraph* g : ExportedGraphs()) {
    int n = 0;
    Records(g, &n);
    for (uint32_t part = 0, parts = PartsOf(n); part < parts; ++part) names.push_back(fileName);
  }
  // Numbered names for more than one file.
  if (names.size() > 1)
    for (size_t i = 0; i < names.size(); ++i) names[i] = qx::chart::NumberedFileName(fileName, int64_t(i) + 1);
  return names;
}

HRESULT CTV_ExportCSV::Export(CTV_ExportProgress* progress, const std::string& fileName) {
  if (fileName.empty() || !params_ || !pict_) return E_INVALIDARG;
  BeginProgress(progress);
  const std::string& s = locale_.separator;
  const int64_t total = TotalRecords();
  // Records hold the frequency per second, so revolutions per minute need the factor 60: 25
  // becomes 1500.
  const double factor = IsRpm() ? 60.0 : 1.0;
  const std::vector<std::string> names = FileNames(fileName);

  std::string columns;
  std::array<std::string, 5> headers;
  if (ColumnHeaders(&headers)) {
    // The titles start after two empty cells. Without options there are no titles and the text
    // stays empty.
    columns = s + s;
    for (int i = 0; i < 4; ++i) columns += qx::chart::CsvField(headers[static_cast<size_t>(i)]) + s;
    columns += "\r\n";
  }

  // Each file is written and closed before the next; all take their names at the end.
  qx::chart::CExportFiles files;
  int64_t written = 0;
  for (const CGraph* graph : ExportedGraphs()) {
    int count = 0;
    const TrackRecord_tag* records = Records(graph, &count);
    std::vector<TV_HeaderPair> pairs;
    std::string head;
    if (HeaderBlock(graph, &pairs)) head = qx::chart::CsvInfoBlock(infoRows(pairs), s);
    head += columns;
    // An unsplit measure goes into one part whole, and the minimum of 1 keeps the part size
    // positive when there are no records.
    const int perPart = PartsOf(count) > 1 ? static_cast<int>(params_->rowLimit) : std::max(count, 1);
    int index = 0;  // numbers continue across the parts of a measure
    auto line = [&](std::string* text) {
      const TrackRecord_tag& r = records[index++];
      qx::chart::CsvDataLine(
          text, index,
          {static_cast<double>(r.Freq) * factor, static_cast<double>(r.Ampl), static_cast<double>(r.Phase)}, locale_);
    };
    auto name = [&names](size_t i) { return names[i]; };
    const HRESULT hr = WriteCsvFiles(files, name, head, count, perPart, line, &written, total);
    if (hr == S_FALSE) return S_OK;  // cancelled: the files written have their names
    if (FAILED(hr)) return hr;
  }
  return CommitFiles(files);
}

// ---- CTV_ExportXLS ----

HRESULT CTV_ExportXLS::Export(CTV_ExportProgress* progress, const std::string& fileName) {
  if (fileName.empty() || !params_ || !pict_) return E_INVALIDARG;
  BeginProgress(progress);
  const uint32_t limit = params_->rowLimit;
  // Unlike in the CSV export, 0 is refused here, since the limit sets the height of a block and is
  // divided by below.
  if (limit == 0) return E_INVALIDARG;
  const std::vector<CGraph*> graphs = ExportedGraphs();
  const int64_t total = TotalRecords();
  const double factor = IsRpm() ? 60.0 : 1.0;

  // The workbook is written beside the name and renamed over it when complete.
  qx::chart::CExportFiles files;
  qx::chart::CXlsxBook book;
  int style = -1;
  if (const HRESULT hr = CreateWorkbook(files, book, fileName, &style); FAILED(hr)) return hr;
  std::array<std::string, 5> headers;
  std::vector<std::string> titles;  // the four of the blocks
  if (ColumnHeaders(&headers)) titles.assign(headers.begin(), headers.begin() + 4);
  auto failed = [this](const char* what) {
    SetErrorText(what);
    return E_FAIL;
  };

  // The number of sheets follows the measures, not the graphs found, and is at least 1; the loop
  // at the end adds empty sheets up to it.
  const size_t sheets = params_->activeOnly ? 1 : static_cast<size_t>(std::max(MeasureCount(), 1));
  size_t sheet = 0;
  int64_t written = 0;
  bool cancelled = false;
  for (const CGraph* graph : graphs) {
    if (cancelled) break;
    if (!book.AddSheet("Sheet " + std::to_string(++sheet))) return failed("The sheet cannot be added.");
    std::vector<TV_HeaderPair> pairs;
    uint32_t headerRow = 1;
    if (HeaderBlock(graph, &pairs)) {
      qx::chart::WriteInfoBlock(book, infoRows(pairs), style);
      // The titles go below the information block with a gap: four pairs put them at row 7.
      headerRow = static_cast<uint32_t>(pairs.size() + 3);
    }
    int count = 0;
    const TrackRecord_tag* records = Records(graph, &count);
    // The sheet of a measure without records keeps its information block, and the division below
    // never sees a size taken for nothing.
    if (count == 0) continue;
    const uint32_t room = qx::chart::CXlsxBook::kMaxRows - headerRow;
    // A block is no taller than the limit or the rows left under the titles. With a size of 1000,
    // 2500 records need three blocks.
    const auto size = static_cast<int>(std::min(limit, room));
    const int blocks = (count + size - 1) / size;
    // Blocks repeat every 5 columns and a sheet has 16384: 3276 blocks come to 16381 and pass,
    // 3277 come to 16386 and fail.
    if (3 + 5 * (blocks - 1) + 3 > 16384) return failed("The records do not fit on a sheet.");
    auto values = [&](int64_t at, double* cells) {
      const TrackRecord_tag& r = records[at];
      cells[0] = static_cast<double>(r.Freq) * factor;
      cells[1] = static_cast<double>(r.Ampl);
      cells[2] = static_cast<double>(r.Phase);
    };
    const HRESULT hr = WriteSheetBlocks(book, headerRow, titles, style, 4, 5, count, size, values, &written, total);
    if (FAILED(hr)) return failed("The cells cannot be written.");
    // Cancelling stops the loop before the next measure, but the workbook is still given its
    // remaining sheets and finished with the cells written so far.
    cancelled = hr == S_FALSE;
  }
  while (sheet < sheets)
    if (!book.AddSheet("Sheet " + std::to_string(++sheet))) return failed("The sheet cannot be added.");
  return FinishWorkbook(files, book);
}

}  // namespace tvo
