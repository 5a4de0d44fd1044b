#include "export.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include "graphs.h"
#include "module.h"
#include "pict.h"
#include "qx/datefmt.h"
#include "qx/syserror.h"
#include "qxchart/analysis.h"
#include "qxchart/xlsx.h"
#include "uioptions.h"

namespace tvo {

namespace {

std::string exportLocaleText(DWORD item, const char* fallback) {
  char buffer[9] = {};  // at most 8 characters and the terminating zero
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, item, buffer, sizeof buffer) <= 0 || !buffer[0]) return fallback;
  return buffer;
}

// A text field by the system's CSV rule; an empty one stays empty.
std::string csvField(const std::string& text) { return text.empty() ? text : qx::chart::CsvText(text); }

// The lines of a comment (CR LF separated); one empty line for none.
std::vector<std::string> exportCommentLines(const std::string& comment) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = comment.find("\r\n", start);
    lines.push_back(comment.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

constexpr size_t kExportWriteChunk = 1 << 16;

// The system's text of an error code in the language, without its line ending; empty when there
// is none.
std::string systemErrorText(DWORD code, LANGID language) {
  char buffer[512] = {};
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, language, buffer,
                     sizeof buffer, nullptr) == 0)
    return {};
  std::string text = buffer;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

TV_ExportLocale TV_ExportLocale::User() {
  TV_ExportLocale l;
  l.separator = exportLocaleText(LOCALE_SLIST, ",");
  l.decimal = exportLocaleText(LOCALE_SDECIMAL, ".");
  return l;
}

void AppendFixed(std::string* out, double value, const std::string& decimal) {
  char buffer[400];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) return;
  if (decimal == ".") {
    out->append(buffer, r.ptr);
    return;
  }
  for (const char* p = buffer; p != r.ptr; ++p) {
    if (*p == '.')
      out->append(decimal);
    else
      out->push_back(*p);
  }
}

// ---- CTV_ExportBase ----

CTV_ExportBase::CTV_ExportBase() : locale_(TV_ExportLocale::User()) {}

CTV_ExportBase::~CTV_ExportBase() = default;

HRESULT CTV_ExportBase::Init(const CTV_ExportParams* params, CPict* pict) {
  params_ = nullptr;
  pict_ = nullptr;
  error_.clear();
  if (!params || !pict) return E_INVALIDARG;
  params_ = params;
  pict_ = pict;
  return S_OK;
}

void CTV_ExportBase::Cancel() {
  std::lock_guard<std::mutex> guard(lock_);
  cancel_ = true;
}

bool CTV_ExportBase::IsCancelled() const {
  std::lock_guard<std::mutex> guard(lock_);
  return cancel_;
}

void CTV_ExportBase::ReportProgress(int percent) {
  if (progress_) progress_->OnProgress(percent);
}

void CTV_ExportBase::SetErrorText(const std::string& text) {
  if (error_.empty()) error_ = text;
}

HRESULT CTV_ExportBase::SetErrorFromErrno(int e) {
  if (e == 0) e = EIO;
  if (error_.empty()) error_ = systemErrorText(qx::win32FromErrno(e), language_);
  return qx::hresultFromErrno(e);
}

bool CTV_ExportBase::IsBode() const { return params_ && params_->options && params_->options->GetDiagramType() == 1; }

bool CTV_ExportBase::IsRpm() const { return params_ && params_->options && params_->options->GetFreqUnit() == 1; }

std::string CTV_ExportBase::Text(UINT id) const {
  const LANGID lang = params_ && params_->options ? params_->options->GetLanguage() : 0;
  return tvoText(lang, id).toStdString();
}

int CTV_ExportBase::MeasureCount() const { return pict_ ? pict_->GetTrackCount() : 0; }

std::vector<CGraph*> CTV_ExportBase::ExportedGraphs() const {
  std::vector<CGraph*> graphs;
  if (!pict_ || !params_) return graphs;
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

bool CTV_ExportBase::ExceedsRowLimit() const {
  if (!params_ || params_->rowLimit == 0) return false;
  for (const CGraph* g : ExportedGraphs()) {
    int n = 0;
    Records(g, &n);
    if (static_cast<uint32_t>(n) > params_->rowLimit) return true;
  }
  return false;
}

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

bool CTV_ExportBase::HeaderBlock(const CGraph* graph, std::vector<TV_HeaderPair>* pairs) const {
  if (!pairs) return false;
  pairs->clear();
  if (!graph || !graph->GetTrackRecord() || !params_ || !params_->options) return false;
  bool first = true;
  for (std::string& line : exportCommentLines(params_->comment)) {
    pairs->emplace_back(first ? Text(4096) : std::string(), std::move(line));
    first = false;
  }
  pairs->emplace_back(Text(4097), params_->options->parameterText);
  pairs->emplace_back(Text(5010), DateText(graph));
  return true;
}

// ---- CTV_ExportCSV ----

std::string CTV_ExportCSV::MakeNumberedName(const std::string& fileName, int index) {
  const size_t slash = fileName.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = fileName.find_last_of('.');
  const std::string number = "(" + std::to_string(index + 1) + ")";
  if (dot == std::string::npos || dot < nameStart) return fileName + number;
  return fileName.substr(0, dot) + number + fileName.substr(dot);
}

bool CTV_ExportCSV::Numbered() const {
  if (!params_) return false;
  if (MeasureCount() > 1 && !params_->activeOnly) return true;
  return params_->splitFiles && ExceedsRowLimit();
}

uint32_t CTV_ExportCSV::PartsOf(int count) const {
  const uint32_t limit = params_->rowLimit;
  const auto n = static_cast<uint32_t>(std::max(count, 0));
  if (!params_->splitFiles || limit == 0 || n <= limit) return 1;
  return (n + limit - 1) / limit;
}

std::vector<std::string> CTV_ExportCSV::FileNames(const std::string& fileName) const {
  std::vector<std::string> names;
  if (!params_ || !pict_) return names;
  const bool numbered = Numbered();
  for (const CGraph* g : ExportedGraphs()) {
    int n = 0;
    Records(g, &n);
    for (uint32_t part = 0, parts = PartsOf(n); part < parts; ++part) {
      const int index = static_cast<int>(names.size());
      names.push_back(numbered ? MakeNumberedName(fileName, index) : fileName);
    }
  }
  return names;
}

HRESULT CTV_ExportCSV::Export(CTV_ExportProgress* progress, const std::string& fileName) {
  if (fileName.empty() || !params_ || !pict_) return E_INVALIDARG;
  progress_ = progress;
  const std::string& s = locale_.separator;
  const std::string& decimal = locale_.decimal;
  const int64_t total = TotalRecords();
  const double factor = IsRpm() ? 60.0 : 1.0;
  const bool numbered = Numbered();

  std::string columns;
  std::array<std::string, 5> headers;
  if (ColumnHeaders(&headers)) {
    columns = s + s;
    for (int i = 0; i < 4; ++i) columns += csvField(headers[static_cast<size_t>(i)]) + s;
    columns += "\r\n";
  }

  // Each file goes to a temporary file beside its name; all take their names at the end.
  std::vector<std::unique_ptr<qx::chart::CAutoWFile>> files;
  auto commit = [&files, this]() -> HRESULT {
    for (auto& f : files)
      if (!f->Commit()) return SetErrorFromErrno(errno);
    return S_OK;
  };
  int64_t written = 0;
  int lastPercent = 0;
  std::string buffer;
  buffer.reserve(kExportWriteChunk + 256);
  for (const CGraph* graph : ExportedGraphs()) {
    int count = 0;
    const TrackRecord_tag* records = Records(graph, &count);
    std::vector<TV_HeaderPair> pairs;
    std::string head;
    if (HeaderBlock(graph, &pairs)) {
      for (const TV_HeaderPair& p : pairs) head += csvField(p.first) + s + csvField(p.second) + s + "\r\n";
      head += "\r\n\r\n";
    }
    head += columns;
    const uint32_t parts = PartsOf(count);
    const int perPart = parts > 1 ? static_cast<int>(params_->rowLimit) : count;
    int index = 0;  // numbers continue across the parts of a measure
    for (uint32_t part = 0; part < parts; ++part) {
      const std::string name =
          numbered ? MakeNumberedName(fileName, static_cast<int>(files.size())) : fileName;
      auto file = std::make_unique<qx::chart::CAutoWFile>(name);
      if (!file->IsOpen()) return SetErrorFromErrno(errno);
      const int fd = file->Handle();
      files.push_back(std::move(file));
      buffer = head;
      auto flush = [&buffer, fd]() -> int {
        size_t done = 0;
        while (done < buffer.size()) {
          const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
          if (n < 0) {
            if (errno == EINTR) continue;
            return errno ? errno : EIO;
          }
          done += static_cast<size_t>(n);
        }
        buffer.clear();
        return 0;
      };
      const int end = std::min(count, index + perPart);
      char number[16];
      for (; index < end; ++index) {
        const TrackRecord_tag& r = records[index];
        buffer += s;
        buffer += s;
        buffer.append(number, std::to_chars(number, number + sizeof number, index + 1).ptr);
        buffer += s;
        AppendFixed(&buffer, static_cast<double>(r.Freq) * factor, decimal);
        buffer += s;
        AppendFixed(&buffer, static_cast<double>(r.Ampl), decimal);
        buffer += s;
        AppendFixed(&buffer, static_cast<double>(r.Phase), decimal);
        buffer += s;
        buffer += "\r\n";
        if (buffer.size() >= kExportWriteChunk)
          if (const int e = flush()) return SetErrorFromErrno(e);
        ++written;
        const int percent = total > 0 ? static_cast<int>(written * 100 / total) : 0;
        if (percent != lastPercent) {
          lastPercent = percent;
          ReportProgress(percent);
        }
      }
      if (const int e = flush()) return SetErrorFromErrno(e);
      if (IsCancelled()) return commit();
    }
  }
  return commit();
}

// ---- CTV_ExportXLS ----

HRESULT CTV_ExportXLS::Export(CTV_ExportProgress* progress, const std::string& fileName) {
  if (fileName.empty() || !params_ || !pict_) return E_INVALIDARG;
  progress_ = progress;
  const uint32_t limit = params_->rowLimit;
  if (limit == 0) return E_INVALIDARG;
  const std::vector<CGraph*> graphs = ExportedGraphs();
  const int64_t total = TotalRecords();
  const double factor = IsRpm() ? 60.0 : 1.0;

  // The workbook is written beside the name and renamed over it when complete.
  const std::string temp = fileName + ".~xlsx";
  qx::chart::CXlsxBook book;
  HRESULT hr = book.Create(temp);
  if (FAILED(hr)) return hr;
  qx::chart::XlsxStyle headerStyle;
  headerStyle.font = 0x0000FF;  // blue
  headerStyle.bold = true;
  headerStyle.interior = 0xC0C0C0;
  headerStyle.box = true;
  const int style = book.AddStyle(headerStyle);
  std::array<std::string, 5> headers;
  const bool haveHeaders = ColumnHeaders(&headers);
  auto failed = [this, &temp](const char* what) {
    SetErrorText(what);
    std::remove(temp.c_str());
    return E_FAIL;
  };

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
      size_t names = 0, values = 0;
      for (const TV_HeaderPair& p : pairs) {
        names = std::max(names, p.first.size());
        values = std::max(values, p.second.size());
      }
      book.SetColumnWidth(1, static_cast<double>(std::max(kMinColumnWidth, names + 1)));
      book.SetColumnWidth(2, static_cast<double>(std::max(kMinColumnWidth, values + 1)));
      for (size_t i = 0; i < pairs.size(); ++i) {
        const auto row = static_cast<uint32_t>(i + 1);
        book.WriteText(row, 1, pairs[i].first, style);
        book.WriteText(row, 2, pairs[i].second);
      }
      headerRow = static_cast<uint32_t>(pairs.size() + 3);
    }
    int count = 0;
    const TrackRecord_tag* records = Records(graph, &count);
    if (count == 0) continue;
    const uint32_t room = qx::chart::CXlsxBook::kMaxRows - headerRow;
    const auto size = static_cast<int>(std::min(limit, room));
    const int blocks = (count + size - 1) / size;
    if (3 + 5 * (blocks - 1) + 3 > 16384) return failed("The records do not fit on a sheet.");
    if (haveHeaders)
      for (int j = 0; j < blocks; ++j)
        for (int t = 0; t < 4; ++t)
          book.WriteText(headerRow, static_cast<uint16_t>(3 + 5 * j + t), headers[static_cast<size_t>(t)], style);
    // The sheet is streamed row by row: each row holds that row of every block.
    for (int i = 0; i < size && !cancelled; ++i) {
      const uint32_t row = headerRow + 1 + static_cast<uint32_t>(i);
      bool ended = false;
      for (int j = 0; j < blocks; ++j) {
        const int64_t at = static_cast<int64_t>(j) * size + i;
        if (at >= count) break;
        const TrackRecord_tag& r = records[at];
        const auto c = static_cast<uint16_t>(3 + 5 * j);
        if (!book.WriteNumber(row, c, static_cast<double>(at + 1)) ||
            !book.WriteNumber(row, static_cast<uint16_t>(c + 1), static_cast<double>(r.Freq) * factor) ||
            !book.WriteNumber(row, static_cast<uint16_t>(c + 2), static_cast<double>(r.Ampl)) ||
            !book.WriteNumber(row, static_cast<uint16_t>(c + 3), static_cast<double>(r.Phase)))
          return failed("The cells cannot be written.");
        ++written;
        if (at + 1 == count || i + 1 == size) ended = true;
      }
      // A block ends on this row: the progress, and a cancel stops with what was written.
      if (ended) {
        ReportProgress(total > 0 ? static_cast<int>(written * 100 / total) : 0);
        cancelled = IsCancelled();
      }
    }
  }
  while (sheet < sheets)
    if (!book.AddSheet("Sheet " + std::to_string(++sheet))) return failed("The sheet cannot be added.");
  hr = book.Close();
  if (FAILED(hr)) {
    if (hr != E_OUTOFMEMORY && ErrorText().empty())
      SetErrorText(systemErrorText(static_cast<DWORD>(hr & 0xFFFF), language_));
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

}  // namespace tvo
