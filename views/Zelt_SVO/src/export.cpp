/*
 * Exports the graphs of a picture, sample by sample, as CSV files or as an .xlsx workbook. Init
 * must come first: it stores plain pointers to the parameters and graphs, so the caller keeps both
 * alive until the export is over. Export then takes the user's locale, counts the rows for the
 * progress display and goes through the graphs, putting the rows of CollectInfo and the column
 * titles in front of the samples. Both exporters share that preparation and differ in how they
 * split long graphs: into numbered files, or into blocks side by side on a sheet.
 */
#include "export.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "ZeltDict_DomainObjects/states.h"
#include "qx/datefmt.h"
#include "qx/oleauto.h"
#include "qx/resource.h"
#include "module.h"
#include "panes.h"
#include "qxdao/mathlib.h"
#include "signaldata.h"
#include "uioptions.h"
#include "qxchart/utils.h"
#include "qxchart/graph.h"
#include "qxchart/pict.h"
#include "qxchart/xlsx.h"

namespace svo {

using qx::chart::CGraphT;

HRESULT CSV_ExportBase::Init(const CSV_ExportParams* params, CPict* pict) {
  std::vector<CGraph*> graphs;
  CGraph* active = nullptr;
  if (pict) {
    for (int i = 0; i < pict->GetGraphCount(); ++i) graphs.push_back(pict->GetGraph(i));
    active = pict->GetActiveGraph();
  }
  // A missing picture is passed on as missing parameters, so the other overload clears the old
  // state and returns E_INVALIDARG for both cases.
  HRESULT hr = Init(pict ? params : nullptr, std::move(graphs), active);
  return hr;
}

HRESULT CSV_ExportBase::Init(const CSV_ExportParams* params, std::vector<CGraph*> graphs, CGraph* active) {
  // Everything is cleared before the check, so after a failed Init an Export returns E_INVALIDARG
  // instead of working on the previous picture.
  params_ = nullptr;
  graphs_.clear();
  active_ = nullptr;
  hasPict_ = false;
  ResetError();
  if (!params) return E_INVALIDARG;
  params_ = params;
  graphs_ = std::move(graphs);
  active_ = active;
  hasPict_ = true;
  return S_OK;
}

int32_t CSV_ExportBase::GetTotalRows() const {
  if (!hasPict_) return 0;
  if (params_ && params_->activeOnly) return active_ ? active_->GetCount() : 0;
  int64_t total = 0;
  for (const CGraph* g : graphs_)
    if (g) total += g->GetCount();
  // Summed in 64 bits and capped: two graphs of 1,500,000,000 samples give 2,147,483,647, not a
  // negative total.
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

std::vector<CGraph*> CSV_ExportBase::ExportedGraphs() const {
  std::vector<CGraph*> graphs;
  // Reads params_ unchecked, so callers test it first. With active only and no active graph the
  // result is empty, as null entries never get in.
  for (CGraph* g : graphs_)
    if (g && (!params_->activeOnly || g == active_)) graphs.push_back(g);
  return graphs;
}

bool CSV_ExportBase::GetColumnTitles(std::string* index, std::string* x, std::string* y) const {
  if (!params_ || !params_->options || !index || !x || !y) return false;
  const CSV_UIOptions& o = *params_->options;
  const LANGID lang = o.GetLanguage();
  auto utf8 = [](const QString& t) { return t.toStdString(); };
  bool found = false;
  QString unit = GetUnitAxisCaption(lang, o.unitIndex(), o.GetNonVibrationUnit(), o.GetSystemOfUnits(), &found);
  if (!found) unit.clear();
  *index = utf8(svoText(lang, 2157));
  *y = "A: " + utf8(unit);
  // Types 0 to 2 keep the Y title set above and type 3 replaces it. An unknown type empties the X
  // title alone and still counts as success.
  switch (o.signalType()) {
    case 0:
      *x = "t: " + utf8(qx::chart::chartText(lang, 2064));
      break;
    case 1:
    case 2:
      *x = "F: " + utf8(svoText(lang, 2066));
      break;
    case 3:
      *x = utf8(svoText(lang, 2092)) + "(" + utf8(qx::chart::chartText(lang, 2064)) + ")";
      *y = "A: " + utf8(svoText(lang, 2091)) + "(" + utf8(qx::chart::chartText(lang, 2085)) + ")";
      break;
    default:
      x->clear();
  }
  return true;
}

std::string CSV_ExportBase::Number(const char* format, double value) const {
  return qx::chart::ExportNumber(format, value, locale_.decimal);
}

std::string CSV_ExportBase::Readout(double value, int mode) const {
  std::string text;
  // Mode 0 asks for width 3 and no decimals, mode 1 for three decimals. A value that yields no
  // text becomes "-", the same mark as a missing one.
  int width = mode == 0 ? 3 : 0;
  int precision = mode == 1 ? 3 : 0;
  qx::chart::FormatReadoutValue(text, width, precision, value, mode);
  if (text.empty()) return "-";
  std::string out;
  qx::chart::AppendWithDecimal(&out, text, locale_.decimal);
  return out;
}

namespace {

// The pointer leads into the list itself, so it holds only while the list is left unchanged.
const qx::chart::ItemDef* FindItem(const qx::chart::ItemList& list, const GUID& id) {
  for (const qx::chart::ItemDef& d : list)
    if (d.guid == id) return &d;
  return nullptr;
}

// The type and count of an averaging object; false without one.
bool AveragingOf(IZeltDict_Averaging* a, LONG* type, LONG* count) {
  if (!a) return false;
  qx::ComPtr<IEN_AVERAGE_TYPE> t;
  ULONG v = 0;
  *type = 0;
  // A type that cannot be read stays 0 and does not fail the call; the result depends on the count
  // alone. The caller can thus show "-" for the type beside a valid count.
  if (SUCCEEDED(a->get_AverageType(t.put())) && t && SUCCEEDED(t->OLE_GetValue(&v))) *type = static_cast<LONG>(v);
  *count = 0;
  return SUCCEEDED(a->get_AverageCount(count));
}

std::string DateText(DATE date) {
  SYSTEMTIME st{};
  if (!std::isfinite(date) || VariantTimeToSystemTime(date, &st) == 0) return "-";
  char buffer[32];
  // 5 March 2024, 14:07 comes out as "05.03.24 14:07", whatever the user's locale.
  std::snprintf(buffer, sizeof(buffer), "%02u.%02u.%02u %02u:%02u", unsigned{st.wDay}, unsigned{st.wMonth},
                static_cast<unsigned>(st.wYear % 100), unsigned{st.wHour}, unsigned{st.wMinute});
  return buffer;
}

}  // namespace

bool CSV_ExportBase::CollectInfo(const CGraph* graph, std::vector<CSV_ExportColumnText>* rows) const {
  if (!rows) return false;
  rows->clear();
  if (!graph || !params_ || !params_->options) return false;
  CSV_UIOptions& o = *params_->options;
  // The cast is unchecked: a graph given to this exporter must carry a CSV_DOSignal as its data
  // object, or none, in which case there are no information rows.
  auto* signal = static_cast<CSV_DOSignal*>(graph->GetDataObject());
  if (!signal) return false;
  const int type = o.signalType();
  const int unit = o.unitIndex();
  const GUID& id = graph->GetWaveId();
  const DataRecord* record = nullptr;
  bool found = false;
  switch (type) {
    case 0: found = signal->GetData(1, unit, &record, id); break;
    case 1:
    case 2: found = signal->GetData(0, unit, &record, id); break;
    case 3: found = signal->GetCepstrum(unit, &record); break;
    default: break;
  }
  if (!found || !record) return false;

  const LANGID lang = o.GetLanguage();
  auto text = [lang](UINT n) { return svoText(lang, n).toStdString(); };
  auto utf8 = [](const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); };
  const int system = o.GetSystemOfUnits();
  const bool fromWave = signal->signalKind() == 1;

  // The kind of signal and its band.
  double low = signal->GetLowFrequency(), high = signal->GetHighFrequency();
  std::string kind;
  const CSV_WaveAttr& waves = o.WaveAttr();
  const bool plain = id == GUID{};
  // low and high start as the signal's own limits and are replaced when the graph's wave id names
  // a filter or envelope in the options. They serve the band rows and, for spectra, the RMS band
  // further down. An id found in neither list keeps the signal's limits.
  switch (type) {
    case 0:
      if (plain) {
        kind = text(5013);
      } else if (const qx::chart::ItemDef* f = FindItem(waves.Filters(), id)) {
        kind = text(5012);
        low = f->low, high = f->high;
      } else {
        kind = text(5019);
        if (const qx::chart::ItemDef* e = FindItem(waves.Envelopes(), id)) low = e->low, high = e->high;
      }
      break;
    // The band row joins kind directly to the lower frequency, so the space has to come from here.
    case 1: kind = text(1026) + " "; break;
    case 2:
      kind = text(5020);
      if (const qx::chart::ItemDef* e = plain ? nullptr : FindItem(waves.Envelopes(), id)) low = e->low, high = e->high;
      break;
    default: kind = text(5021); break;
  }

  AppendCommentRows(text(4096), rows);
  rows->push_back({text(4097), utf8(signal->shopName())});
  rows->push_back({text(4098), utf8(signal->machineName())});
  rows->push_back({text(4099), utf8(signal->pointName())});
  rows->push_back({text(5000), signal->GetLabel(lang).toStdString()});
  bool unitFound = false;
  // Uses the unit code of the signal itself, whereas the column title takes the non-vibration unit
  // from the options.
  rows->push_back({text(5001), GetUnitAxisCaption(lang, unit, signal->unitCode(), system, &unitFound).toStdString()});
  // Limits of 10 and 1000 read "10-1000" after the kind. The row mixes words and numbers and so
  // stays a text value; the two limits follow as bare numbers, marked by the false.
  rows->push_back({text(5002), kind + Number("%.0f", low) + "-" + Number("%.0f", high) + " " + text(2066)});
  rows->push_back({text(5003), Number("%.0f", high), false});
  rows->push_back({text(5004), Number("%.0f", low), false});
  IZeltDict_SpectrumProp* spectrum = signal->spectrumSettings();
  if (type == 0) {
    rows->push_back({text(5006), std::to_string(signal->GetCount()), false});
  } else if (type == 1 || type == 2) {
    // Stays 0 when the signal has no spectrum settings.
    LONG lines = 0;
    if (spectrum) spectrum->get_Lines(&lines);
    rows->push_back({text(5005), std::to_string(lines), false});
  } else {
    rows->push_back({text(5006), std::to_string(record->count), false});
  }
  if (type == 0) rows->push_back({text(5007), Number("%.2f", signal->GetDuration()), false});

  qx::ComPtr<IZeltDict_Averaging> averaging;
  // Averaging belongs to the measurement the data came from: the wave settings for time signals
  // and for cepstra of signals of kind 1, otherwise the spectrum settings. Without settings the
  // pointer stays null and both averaging rows show "-".
  if (type == 0 || (type == 3 && fromWave)) {
    if (IZeltDict_WaveProp* w = signal->waveSettings()) w->get_Averaging(averaging.put());
  } else if (spectrum) {
    spectrum->get_Averaging(averaging.put());
  }
  LONG averageType = 0, averageCount = 0;
  const bool averaged = AveragingOf(averaging.get(), &averageType, &averageCount);
  if (averaged && averageType >= 1 && averageType <= 4)
    rows->push_back({text(5008), text(static_cast<UINT>(5014 + averageType))});  // 5015-5018
  else
    rows->push_back({text(5008), "-", false});
  rows->push_back({text(5009), averaged ? std::to_string(averageCount) : std::string("-"), false});
  rows->push_back({text(5010), DateText(signal->dateTime()), false});

  // The RMS value through the mathematics library.
  qx::ComPtr<IFloatScalar> rms;
  // Starts as a failure, so a record without data skips the calculation and ends as "-" in the RMS
  // row.
  HRESULT hr = E_FAIL;
  int mode = 0;
  qx::dao::ZeltMath& math = svoMath();
  if (type == 0) {
    mode = 1;
    if (record->data)
      hr = math.CalculateWaveRMS(record->data.get(), signal->waveSettings(), 0.0f,
                                 static_cast<float>(signal->GetDuration()), rms.put());
  } else if (type == 1 || type == 2) {
    // The full array is preferred only for a type 1 spectrum of a kind 1 signal without a filter
    // or envelope id; in other cases, or when it is absent, the record's ordinary data are used.
    IFloatArray* lines = type == 1 && fromWave && plain && record->full ? record->full.get() : record->data.get();
    if (lines)
      hr = math.CalculateSpectrumBand(lines, spectrum, static_cast<float>(high), static_cast<float>(low), rms.put());
  } else if (record->data) {
    // The range runs from 0 to the end of the record: 1000 values at a step of 0.001 cover 0 to 1.
    hr = math.calculateCepstrumRMS(record->data.get(), static_cast<float>(record->dx), 0.0f,
                                   static_cast<float>(record->count * record->dx), rms.put());
  }
  const bool rmsOk = SUCCEEDED(hr) && rms;
  rows->push_back({text(5011), rmsOk ? Readout(rms->GetValue(), mode) : std::string("-"), false});

  if (type == 1 || type == 2) {
    const QString format = svoText(lang, 5014);
    for (const SignalRunSpeed& r : signal->runSpeeds()) {
      QString label = format;
      label.replace(QStringLiteral("%s"), QString::fromStdU16String(r.name));
      // Revolutions per minute become revolutions per second: 1500 gives 25.00.
      rows->push_back({label.toStdString(), Number("%.2f", static_cast<double>(r.rpm) / 60.0), false});
    }
  }
  return true;
}

void CSV_ExportBase::AppendCommentRows(const std::string& label, std::vector<CSV_ExportColumnText>* rows) const {
  qx::chart::AppendCommentRows(label, params_ ? params_->comment : std::string(), rows);
}

bool CSV_ExportCSV::ExceedsRowLimit(const CSV_ExportParams* params, const std::vector<CGraph*>& graphs,
                                    CGraph* active) {
  // A maximum of 0 or less means no limit. A graph with exactly the maximum does not exceed it.
  if (!params || params->maximumRows <= 0) return false;
  if (params->activeOnly) return active && active->GetCount() > params->maximumRows;
  for (const CGraph* g : graphs)
    if (g && g->GetCount() > params->maximumRows) return true;
  return false;
}

std::string CSV_ExportCSV::QuoteText(const std::string& text) { return qx::chart::CsvText(text); }

std::string CSV_ExportCSV::TitleLine() const {
  std::string index, x, y;
  if (!GetColumnTitles(&index, &x, &y)) return {};
  const std::string& s = locale_.separator;
  // The two leading separators leave the first two columns empty, so the titles start in the
  // third. With ";" the line is ";;index;x;y;".
  return s + s + qx::chart::CsvField(index) + s + qx::chart::CsvField(x) + s + qx::chart::CsvField(y) + s + "\r\n";
}

int32_t CSV_ExportCSV::FilesOf(int32_t count) const {
  const int32_t maximum = params_->maximumRows;
  if (maximum <= 0 || !params_->severalFiles || count <= maximum) return 1;
  // Rounds up: 150,000 samples at 65,487 per file need 3 files. The sum is taken in 64 bits
  // because a count near the 32-bit limit would overflow it.
  return static_cast<int32_t>((int64_t{count} + maximum - 1) / maximum);
}

HRESULT CSV_ExportCSV::Export(CSV_ExportProgress* progress, const std::string& fileName) {
  if (fileName.empty() || !params_ || !hasPict_) return E_INVALIDARG;
  BeginProgress(progress);
  // Must precede TitleLine and CollectInfo, which already format with this separator and decimal
  // sign.
  locale_ = qx::chart::ExportLocale::User();
  const std::string& s = locale_.separator;
  const int32_t total = GetTotalRows();
  const std::vector<CGraph*> graphs = ExportedGraphs();
  // Numbered names for more than one file, whichever graph is active.
  int64_t fileCount = 0;
  // An empty graph still counts as one file, so two graphs are numbered even if neither is split.
  for (const CGraph* g : graphs) fileCount += FilesOf(std::max(g->GetCount(), 0));
  const bool numbered = fileCount > 1;

  qx::chart::CExportFiles files;
  const std::string title = TitleLine();
  int64_t written = 0;
  for (CGraph* graph : graphs) {
    const int32_t count = std::max(graph->GetCount(), 0);
    const auto* sampled = dynamic_cast<const CGraphT<float>*>(graph);
    // A graph that does not hold float samples has no data pointer here; its rows are written with
    // 0.0 as the value.
    const float* data = sampled ? sampled->Data() : nullptr;
    // At least 1, so that an empty graph does not pass on a file size of 0.
    const int32_t perFile = FilesOf(count) > 1 ? params_->maximumRows : std::max(count, 1);
    std::vector<CSV_ExportColumnText> rows;
    const std::string head = (CollectInfo(graph, &rows) ? qx::chart::CsvInfoBlock(rows, s) : std::string()) + title;
    double x = graph->GetFirstX();
    const double step = graph->GetStep();
    int32_t index = 1;  // runs on across the files of the graph
    // Each call writes the next sample and moves x and index on, so it has to run exactly once per
    // sample and in order. index counts from 1 for the reader, hence the - 1 into the data.
    auto line = [&](std::string* text) {
      qx::chart::CsvDataLine(text, index, {x, data ? static_cast<double>(data[index - 1]) : 0.0}, locale_);
      x += step;
      ++index;
    };
    auto name = [&](size_t i) { return numbered ? qx::chart::NumberedFileName(fileName, int64_t(i) + 1) : fileName; };
    const HRESULT hr = WriteCsvFiles(files, name, head, count, perFile, line, &written, total);
    // Any result but S_OK ends the whole export, leaving the remaining graphs out; the commit
    // below is reached only after the last graph.
    if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;  // cancelled: the files written have their names
  }
  return CommitFiles(files);
}

HRESULT CSV_ExportXLS::Export(CSV_ExportProgress* progress, const std::string& fileName) {
  if (fileName.empty() || !params_ || !hasPict_) return E_INVALIDARG;
  BeginProgress(progress);
  locale_ = qx::chart::ExportLocale::User();
  const int32_t total = GetTotalRows();
  // At least one sheet, even without graphs. Null entries count here but are not exported, so they
  // end up as empty sheets at the back.
  const size_t sheets = params_->activeOnly ? 1 : std::max<size_t>(graphs_.size(), 1);

  qx::chart::CExportFiles files;
  qx::chart::CXlsxBook book;
  int label = -1;
  if (const HRESULT hr = CreateWorkbook(files, book, fileName, &label); FAILED(hr)) return hr;

  size_t sheet = 0;
  int64_t written = 0;
  bool cancelled = false;
  for (CGraph* graph : ExportedGraphs()) {
    if (cancelled) break;
    if (!book.AddSheet("Sheet " + std::to_string(++sheet))) return E_FAIL;  // the workbook is dropped unwritten
    // The information block and its column widths.
    std::vector<CSV_ExportColumnText> rows;
    uint32_t r = 0;
    if (CollectInfo(graph, &rows)) {
      qx::chart::WriteInfoBlock(book, rows, label);
      // 20 information rows make r 22. The titles take one row more, which is why the room for
      // samples below is the sheet's limit less r and 1.
      r = static_cast<uint32_t>(rows.size() + 2);
    }
    const int32_t count = std::max(graph->GetCount(), 0);
    // This also keeps the block size above 0 when no maximum is set; the loop and the lambda below
    // divide by it.
    if (count == 0) continue;  // the information alone
    const auto* sampled = dynamic_cast<const CGraphT<float>*>(graph);
    const float* data = sampled ? sampled->Data() : nullptr;
    // Blocks of at most the maximum rows, each below its titles; a maximum of 0 or less (or one
    // past the sheet's end) gives blocks as long as the sheet holds.
    const auto room = static_cast<int64_t>(qx::chart::CXlsxBook::kMaxRows) - r - 1;
    const auto size = static_cast<int32_t>(params_->maximumRows > 0 ? std::min<int64_t>(params_->maximumRows, room)
                                                                    : std::min<int64_t>(count, room));
    std::vector<std::string> titles(3);
    // Without titles the empty list is passed on and the samples are still written.
    if (!GetColumnTitles(&titles[0], &titles[1], &titles[2])) titles.clear();
    // x runs on as one sum over the samples: each block starts where the one before ended.
    std::vector<double> xs;
    double x = graph->GetFirstX();
    const double step = graph->GetStep();
    for (int32_t k = 0; k < count; ++k) {
      // With 7 samples and blocks of 3, the sums at samples 0, 3 and 6 are kept.
      if (k % size == 0) xs.push_back(x);
      x += step;
    }
    auto values = [&](int64_t k, double* cells) {
      // Every block has its own running x, so rows may be fetched across blocks lying side by
      // side. Within one block the samples must be asked for once each and in rising order, since
      // the call moves that block's x on.
      double& at = xs[static_cast<size_t>(k / size)];
      cells[0] = at;
      cells[1] = data ? static_cast<double>(data[k]) : 0.0;
      at += step;
    };
    const HRESULT hr = WriteSheetBlocks(book, r + 1, titles, label, 3, 4, count, size, values, &written, total);
    if (FAILED(hr)) return hr;  // the workbook is dropped unwritten
    cancelled = hr == S_FALSE;
  }
  // Fills up to the planned number of sheets, for null entries as well as for graphs not reached
  // after a cancel; a cancelled workbook is still finished and saved through the same path.
  while (sheet < sheets)
    if (!book.AddSheet("Sheet " + std::to_string(++sheet))) return E_FAIL;
  return FinishWorkbook(files, book);
}

}  // namespace svo
