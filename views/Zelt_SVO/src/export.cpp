#include "export.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "ZeltDict_DomainObjects/states.h"
#include "qx/cnumber.h"
#include "qx/datefmt.h"
#include "qx/oleauto.h"
#include "qx/resource.h"
#include "qx/syserror.h"
#include "module.h"
#include "panes.h"
#include "qxdao/mathlib.h"
#include "signaldata.h"
#include "uioptions.h"
#include "qxchart/utils.h"
#include "qxchart/graph.h"
#include "qxchart/pict.h"
#include "qxchart/xlsx.h"

namespace {

std::string LocaleText(DWORD item, const char* fallback) {
  char buffer[8] = {};
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, item, buffer, sizeof(buffer)) <= 0) return fallback;
  return buffer;
}

// "%f" under the C locale with the user's decimal sign.
void AppendFixed(std::string* out, double v, const std::string& decimal) {
  char buffer[512];
  int n = qx::snprintfC(buffer, sizeof(buffer), "%f", v);
  if (n <= 0) return;
  for (int i = 0; i < n && i < static_cast<int>(sizeof(buffer)) - 1; ++i) {
    if (buffer[i] == '.')
      out->append(decimal);
    else
      out->push_back(buffer[i]);
  }
}

}  // namespace

namespace svo {

using qx::chart::CGraphT;

HRESULT CSV_ExportBase::Init(const CSV_ExportParams* params, CPict* pict) {
  std::vector<CGraph*> graphs;
  CGraph* active = nullptr;
  if (pict) {
    for (int i = 0; i < pict->GetGraphCount(); ++i) graphs.push_back(pict->GetGraph(i));
    active = pict->GetActiveGraph();
  }
  HRESULT hr = Init(pict ? params : nullptr, std::move(graphs), active);
  return hr;
}

HRESULT CSV_ExportBase::Init(const CSV_ExportParams* params, std::vector<CGraph*> graphs, CGraph* active) {
  params_ = nullptr;
  graphs_.clear();
  active_ = nullptr;
  hasPict_ = false;
  error_.clear();
  if (!params) return E_INVALIDARG;
  params_ = params;
  graphs_ = std::move(graphs);
  active_ = active;
  hasPict_ = true;
  return S_OK;
}

void CSV_ExportBase::Cancel() {
  std::lock_guard<std::mutex> guard(lock_);
  cancel_ = true;
}

bool CSV_ExportBase::IsCancelled() {
  std::lock_guard<std::mutex> guard(lock_);
  return cancel_;
}

int32_t CSV_ExportBase::GetTotalRows() const {
  if (!hasPict_) return 0;
  if (params_ && params_->activeOnly) return active_ ? active_->GetCount() : 0;
  int64_t total = 0;
  for (const CGraph* g : graphs_)
    if (g) total += g->GetCount();
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

void CSV_ExportBase::ReportProgress(int percent) {
  if (progress_) progress_->OnProgress(percent);
}

HRESULT CSV_ExportBase::SetErrorFromErrno(int e) {
  DWORD code = qx::win32FromErrno(e);
  if (error_.empty()) {
    char buffer[512] = {};
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, language_, buffer,
                       sizeof(buffer), nullptr) > 0)
      error_ = buffer;
  }
  return qx::hresultFromErrno(e);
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
  char buffer[512];
  const int n = qx::snprintfC(buffer, sizeof(buffer), format, value);
  std::string out;
  for (int i = 0; i < n && i < static_cast<int>(sizeof(buffer)) - 1; ++i) {
    if (buffer[i] == '.')
      out.append(decimal_);
    else
      out.push_back(buffer[i]);
  }
  return out;
}

std::string CSV_ExportBase::Readout(double value, int mode) const {
  std::string text;
  int width = mode == 0 ? 3 : 0;
  int precision = mode == 1 ? 3 : 0;
  qx::chart::FormatReadoutValue(text, width, precision, value, mode);
  if (text.empty()) return "-";
  std::string out;
  for (char ch : text) {
    if (ch == '.')
      out.append(decimal_);
    else
      out.push_back(ch);
  }
  return out;
}

namespace {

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
  if (SUCCEEDED(a->get_AverageType(t.put())) && t && SUCCEEDED(t->OLE_GetValue(&v))) *type = static_cast<LONG>(v);
  *count = 0;
  return SUCCEEDED(a->get_AverageCount(count));
}

std::string DateText(DATE date) {
  SYSTEMTIME st{};
  if (!std::isfinite(date) || VariantTimeToSystemTime(date, &st) == 0) return "-";
  char buffer[32];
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
  rows->push_back({text(5001), GetUnitAxisCaption(lang, unit, signal->unitCode(), system, &unitFound).toStdString()});
  rows->push_back({text(5002), kind + Number("%.0f", low) + "-" + Number("%.0f", high) + " " + text(2066)});
  rows->push_back({text(5003), Number("%.0f", high), false});
  rows->push_back({text(5004), Number("%.0f", low), false});
  IZeltDict_SpectrumProp* spectrum = signal->spectrumSettings();
  if (type == 0) {
    rows->push_back({text(5006), std::to_string(signal->GetCount()), false});
  } else if (type == 1 || type == 2) {
    LONG lines = 0;
    if (spectrum) spectrum->get_Lines(&lines);
    rows->push_back({text(5005), std::to_string(lines), false});
  } else {
    rows->push_back({text(5006), std::to_string(record->count), false});
  }
  if (type == 0) rows->push_back({text(5007), Number("%.2f", signal->GetDuration()), false});

  qx::ComPtr<IZeltDict_Averaging> averaging;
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
  HRESULT hr = E_FAIL;
  int mode = 0;
  qx::dao::ZeltMath& math = svoMath();
  if (type == 0) {
    mode = 1;
    if (record->data)
      hr = math.CalculateWaveRMS(record->data.get(), signal->waveSettings(), 0.0f,
                                 static_cast<float>(signal->GetDuration()), rms.put());
  } else if (type == 1 || type == 2) {
    IFloatArray* lines = type == 1 && fromWave && plain && record->full ? record->full.get() : record->data.get();
    if (lines)
      hr = math.CalculateSpectrumBand(lines, spectrum, static_cast<float>(high), static_cast<float>(low), rms.put());
  } else if (record->data) {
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
      rows->push_back({label.toStdString(), Number("%.2f", static_cast<double>(r.rpm) / 60.0), false});
    }
  }
  return true;
}

void CSV_ExportBase::AppendCommentRows(const std::string& label, std::vector<CSV_ExportColumnText>* rows) const {
  const std::string& c = params_ ? params_->comment : std::string();
  size_t start = 0;
  bool first = true;
  for (;;) {
    size_t end = c.find("\r\n", start);
    rows->push_back({first ? label : std::string(), c.substr(start, end == std::string::npos ? end : end - start)});
    first = false;
    if (end == std::string::npos) break;
    start = end + 2;
  }
}

bool CSV_ExportCSV::ExceedsRowLimit(const CSV_ExportParams* params, const std::vector<CGraph*>& graphs,
                                    CGraph* active) {
  if (!params || params->maximumRows <= 0) return false;
  if (params->activeOnly) return active && active->GetCount() > params->maximumRows;
  for (const CGraph* g : graphs)
    if (g && g->GetCount() > params->maximumRows) return true;
  return false;
}

std::string CSV_ExportCSV::MakeNumberedName(const std::string& fileName, int index) {
  size_t slash = fileName.find_last_of('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = fileName.find_last_of('.');
  std::string number = "(" + std::to_string(index + 1) + ")";
  if (dot == std::string::npos || dot < nameStart) return fileName + number;
  return fileName.substr(0, dot) + number + fileName.substr(dot);
}

std::string CSV_ExportCSV::QuoteText(const std::string& text) { return qx::chart::CsvText(text); }

std::string CSV_ExportCSV::InfoBlock(const CGraph* graph) const {
  std::vector<CSV_ExportColumnText> rows;
  if (!CollectInfo(graph, &rows)) return {};
  std::string out;
  for (const CSV_ExportColumnText& r : rows) {
    out += QuoteText(r.label) + separator_ + (r.valueIsText ? QuoteText(r.value) : r.value) + separator_ + "\r\n";
  }
  out += "\r\n\r\n";
  return out;
}

std::string CSV_ExportCSV::TitleLine() const {
  std::string index, x, y;
  if (!GetColumnTitles(&index, &x, &y)) return {};
  const std::string& s = separator_;
  return s + s + QuoteText(index) + s + QuoteText(x) + s + QuoteText(y) + s + "\r\n";
}

HRESULT CSV_ExportCSV::Export(CSV_ExportProgress* progress, const std::string& fileName) {
  if (fileName.empty() || !params_ || !hasPict_) return E_INVALIDARG;
  progress_ = progress;
  separator_ = LocaleText(LOCALE_SLIST, ",");
  decimal_ = LocaleText(LOCALE_SDECIMAL, ".");
  const int32_t maximum = params_->maximumRows;
  const int32_t total = GetTotalRows();
  const int graphCount = static_cast<int>(graphs_.size());
  bool numbered = false;
  if (graphCount > 1 && !params_->activeOnly)
    numbered = true;
  else if ((graphCount == 1 || params_->activeOnly) && active_ && maximum > 0 && active_->GetCount() > maximum &&
           params_->severalFiles)
    numbered = true;

  // Written under temporary names; renamed once everything is written.
  std::vector<std::pair<std::string, std::string>> done;
  auto discard = [&done] {
    for (const auto& f : done) std::remove(f.first.c_str());
  };
  auto commit = [&done, this]() -> HRESULT {
    for (const auto& f : done)
      if (std::rename(f.first.c_str(), f.second.c_str()) != 0) {
        HRESULT hr = SetErrorFromErrno(errno);
        for (const auto& g : done) std::remove(g.first.c_str());
        return hr;
      }
    return S_OK;
  };

  int fileCount = 0;
  std::string current = numbered ? MakeNumberedName(fileName, 0) : fileName;
  int64_t written = 0;
  unsigned char lastPercent = 0;
  for (CGraph* graph : graphs_) {
    if (!graph || (params_->activeOnly && graph != active_)) continue;
    const int32_t count = std::max(graph->GetCount(), 0);
    const auto* sampled = dynamic_cast<const CGraphT<float>*>(graph);
    const float* data = sampled ? sampled->Data() : nullptr;
    int32_t files = 1;
    if (maximum > 0 && params_->severalFiles && count > maximum) files = (count + maximum - 1) / maximum;
    const int32_t perFile = params_->severalFiles && maximum > 0 ? std::min(maximum, count) : count;
    double x = graph->GetFirstX();
    const double step = graph->GetStep();
    int32_t index = 1;
    for (int32_t f = 0; f < files; ++f) {
      std::string temp = current + ".part";
      std::FILE* file = std::fopen(temp.c_str(), "wb");
      if (!file) {
        HRESULT hr = SetErrorFromErrno(errno);
        discard();
        return hr;
      }
      done.emplace_back(temp, current);
      std::string head = InfoBlock(graph) + TitleLine();
      bool ok = std::fwrite(head.data(), 1, head.size(), file) == head.size();
      std::string line;
      for (int32_t r = 0; ok && r < perFile && index <= count; ++r) {
        line.assign(separator_ + separator_);
        line += std::to_string(index);
        line += separator_;
        AppendFixed(&line, x, decimal_);
        line += separator_;
        AppendFixed(&line, data ? static_cast<double>(data[index - 1]) : 0.0, decimal_);
        line += separator_;
        line += "\r\n";
        ok = std::fwrite(line.data(), 1, line.size(), file) == line.size();
        x += step;
        ++index;
        ++written;
        auto percent = static_cast<unsigned char>(total > 0 ? written * 100 / total : 0);
        if (percent != lastPercent) {
          lastPercent = percent;
          ReportProgress(percent);
        }
      }
      int e = ok ? 0 : errno;
      if (std::fclose(file) != 0 && ok) {
        ok = false;
        e = errno;
      }
      if (!ok) {
        HRESULT hr = SetErrorFromErrno(e ? e : EIO);
        discard();
        return hr;
      }
      if (IsCancelled()) return commit();
      ++fileCount;
      current = MakeNumberedName(fileName, fileCount);
    }
  }
  return commit();
}

HRESULT CSV_ExportXLS::Export(CSV_ExportProgress* progress, const std::string& fileName) {
  if (fileName.empty() || !params_ || !hasPict_) return E_INVALIDARG;
  progress_ = progress;
  decimal_ = LocaleText(LOCALE_SDECIMAL, ".");
  const int32_t total = GetTotalRows();
  const size_t sheets = params_->activeOnly ? 1 : std::max<size_t>(graphs_.size(), 1);

  const std::string temp = fileName + ".part";
  qx::chart::CXlsxBook book;
  HRESULT hr = book.Create(temp);
  if (FAILED(hr)) return hr;
  qx::chart::XlsxStyle labelStyle;
  labelStyle.interior = 0xC0C0C0;
  labelStyle.font = 0x0000FF;
  labelStyle.bold = true;
  labelStyle.box = true;
  const int label = book.AddStyle(labelStyle);

  size_t sheet = 0;
  int64_t written = 0;
  bool cancelled = false;
  auto failed = [&temp]() {
    std::remove(temp.c_str());  // the workbook is dropped unwritten with the book
    return E_FAIL;
  };
  for (CGraph* graph : graphs_) {
    if (cancelled) break;
    if (!graph || (params_->activeOnly && graph != active_)) continue;
    if (!book.AddSheet("Sheet " + std::to_string(++sheet))) return failed();
    // The information block and its column widths.
    std::vector<CSV_ExportColumnText> rows;
    uint32_t r = 0;
    if (CollectInfo(graph, &rows)) {
      size_t labels = 0, values = 0;
      for (const CSV_ExportColumnText& row : rows)
        labels = std::max(labels, row.label.size()), values = std::max(values, row.value.size());
      book.SetColumnWidth(1, static_cast<double>(std::max<size_t>(kMinColumnWidth, labels + 1)));
      book.SetColumnWidth(2, static_cast<double>(std::max<size_t>(kMinColumnWidth, values + 1)));
      for (size_t i = 0; i < rows.size(); ++i) {
        const auto row = static_cast<uint32_t>(i + 1);
        book.WriteText(row, 1, rows[i].label, label);
        book.WriteText(row, 2, rows[i].value);
      }
      r = static_cast<uint32_t>(rows.size() + 2);
    }
    const int32_t count = std::max(graph->GetCount(), 0);
    if (count == 0) continue;  // the information alone
    const auto* sampled = dynamic_cast<const CGraphT<float>*>(graph);
    const float* data = sampled ? sampled->Data() : nullptr;
    // Blocks of at most the maximum rows, each below its titles; a maximum of 0 or less (or one
    // past the sheet's end) gives blocks as long as the sheet holds.
    const auto room = static_cast<int64_t>(qx::chart::CXlsxBook::kMaxRows) - r - 1;
    const auto size = static_cast<int32_t>(params_->maximumRows > 0 ? std::min<int64_t>(params_->maximumRows, room)
                                                                    : std::min<int64_t>(count, room));
    const int32_t blocks = (count + size - 1) / size;
    if (blocks > (16384 - 3) / 4 + 1) return failed();  // past the sheet's last column
    std::string titles[3];
    if (GetColumnTitles(&titles[0], &titles[1], &titles[2]))
      for (int32_t j = 0; j < blocks; ++j)
        for (int t = 0; t < 3; ++t)
          book.WriteText(r + 1, static_cast<uint16_t>(3 + 4 * j + t), titles[t], label);
    // x runs on as one sum over the samples: each block starts where the one before ended.
    std::vector<double> xs;
    double x = graph->GetFirstX();
    const double step = graph->GetStep();
    for (int32_t s = 0; s < count; ++s) {
      if (s % size == 0) xs.push_back(x);
      x += step;
    }
    // The rows in order across the blocks (the workbook is streamed row by row).
    for (int32_t i = 0; i < size && !cancelled; ++i) {
      const uint32_t row = r + 2 + static_cast<uint32_t>(i);
      bool ended = false;
      for (int32_t j = 0; j < blocks; ++j) {
        const int64_t s = static_cast<int64_t>(j) * size + i;
        if (s >= count) break;
        const auto c = static_cast<uint16_t>(3 + 4 * j);
        if (!book.WriteNumber(row, c, static_cast<double>(s + 1)) ||
            !book.WriteNumber(row, static_cast<uint16_t>(c + 1), xs[static_cast<size_t>(j)]) ||
            !book.WriteNumber(row, static_cast<uint16_t>(c + 2), data ? static_cast<double>(data[s]) : 0.0))
          return failed();
        xs[static_cast<size_t>(j)] += step;
        ++written;
        if (s + 1 == count || i + 1 == size) ended = true;
      }
      // A block ends on this row: the progress, and a cancel stops here with what was written.
      if (ended) {
        ReportProgress(static_cast<int>(total > 0 ? written * 100 / total : 0));
        cancelled = IsCancelled();
      }
    }
  }
  while (sheet < sheets)
    if (!book.AddSheet("Sheet " + std::to_string(++sheet))) return failed();
  hr = book.Close();
  if (FAILED(hr)) {
    if (hr != E_OUTOFMEMORY && error_.empty()) {
      char buffer[512] = {};
      if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         static_cast<DWORD>(hr & 0xFFFF), language_, buffer, sizeof(buffer), nullptr) > 0)
        error_ = buffer;
    }
    std::remove(temp.c_str());
    return hr;
  }
  if (std::rename(temp.c_str(), fileName.c_str()) != 0) {
    hr = SetErrorFromErrno(errno);
    std::remove(temp.c_str());
    return hr;
  }
  return S_OK;
}

}  // namespace svo
