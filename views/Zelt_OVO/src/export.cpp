#include "export.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "data.h"
#include "module.h"
#include "qx/cnumber.h"
#include "qx/datefmt.h"
#include "qx/resource.h"
#include "qx/syserror.h"
#include "qxchart/graph.h"
#include "qxchart/pict.h"
#include "qxchart/utils.h"
#include "qxchart/xlsx.h"
#include "qxdao/mathlib.h"
#include "settings.h"
#include "uioptions.h"

namespace ovo {

namespace {

std::string localeText(DWORD item, const char* fallback) {
  char buffer[9] = {};  // at most 8 characters
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, item, buffer, 9) <= 0 || !buffer[0]) return fallback;
  return buffer;
}

// The printed number with the decimal sign in place of the point.
void appendNumber(std::string* out, const char* text, int n, const std::string& decimal) {
  for (int i = 0; i < n; ++i) {
    if (text[i] == '.')
      out->append(decimal);
    else
      out->push_back(text[i]);
  }
}

std::string number(const char* format, double value, const std::string& decimal) {
  char buffer[512];
  const int n = qx::snprintfC(buffer, sizeof buffer, format, value);
  std::string out;
  if (n > 0) appendNumber(&out, buffer, std::min<int>(n, sizeof buffer - 1), decimal);
  return out;
}

// The value with that many significant digits (no leading blank).
std::string significant(double value, int digits, const std::string& decimal) {
  std::string text = qx::chart::ReadoutText(value, 0, digits).trimmed().toStdString();
  std::string out;
  appendNumber(&out, text.data(), static_cast<int>(text.size()), decimal);
  return out;
}

std::string utf8(const QString& s) { return s.toStdString(); }

// A text field by the CSV rule; an empty one stays empty.
std::string field(const std::string& text) { return text.empty() ? text : qx::chart::CsvText(text); }

}  // namespace

// ---- CExportBase ----

void CExportBase::Cancel() {
  std::lock_guard<std::mutex> guard(lock_);
  cancel_ = true;
}

bool CExportBase::IsCancelled() {
  std::lock_guard<std::mutex> guard(lock_);
  return cancel_;
}

void CExportBase::SetErrorText(const std::string& text) {
  if (error_.empty()) error_ = text;
}

HRESULT CExportBase::SetErrorFromErrno(int e) {
  if (e == 0) e = EIO;
  if (error_.empty()) {
    char buffer[512] = {};
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, qx::win32FromErrno(e),
                       language_, buffer, sizeof buffer, nullptr) > 0)
      error_ = buffer;
    while (!error_.empty() && (error_.back() == '\n' || error_.back() == '\r')) error_.pop_back();
  }
  return qx::hresultFromErrno(e);
}

void CExportBase::ReportProgress(int percent) {
  if (progress_) progress_->OnProgress(percent);
}

// ---- COV_ExportBase ----

HRESULT COV_ExportBase::Prepare(const COV_ExportParams* params, qx::chart::CPict* pict) {
  params_ = params;
  pict_ = pict;
  return params && pict ? S_OK : E_INVALIDARG;
}

LANGID COV_ExportBase::Language() const { return params_ && params_->options ? params_->options->GetLanguage() : 0; }

const float* COV_ExportBase::Samples(int graph) const {
  const auto* g = dynamic_cast<const qx::chart::CGraphT<float>*>(pict_ ? pict_->GetGraph(graph) : nullptr);
  return g ? g->Data() : nullptr;
}

int32_t COV_ExportBase::RowCount() const {
  qx::chart::CGraph* x = pict_ ? pict_->GetGraph(0) : nullptr;
  qx::chart::CGraph* y = pict_ && pict_->GetGraphCount() > 1 ? pict_->GetGraph(1) : nullptr;
  if (!x || !y || !Samples(0) || !Samples(1)) return 0;
  return std::max(std::min(x->GetCount(), y->GetCount()), 0);
}

void COV_ExportBase::Row(int32_t index, double* time, double* x, double* y) const {
  qx::chart::CGraph* g = pict_->GetGraph(0);
  *time = g->GetFirstX() + static_cast<double>(index) * g->GetStep();
  *x = static_cast<double>(Samples(0)[index]);
  *y = static_cast<double>(Samples(1)[index]);
}

std::string COV_ExportBase::UnitText() const {
  if (!params_ || !params_->options) return {};
  const COV_UIOptions& o = *params_->options;
  COV_DOControllerBase* c = o.DataController();
  QString unit;
  UnitLabel(o.OrbitUnit(), c ? c->Pair().unit : 0, o.UnitSystem(), o.GetLanguage(), &unit);
  return utf8(unit);
}

std::array<std::string, 4> COV_ExportBase::ColumnHeaders() const {
  const LANGID lang = Language();
  const std::string unit = UnitText();
  return {utf8(ovoText(lang, 1261)), "t, " + utf8(ovoText(lang, 1168)), "X, " + unit, "Y, " + unit};
}

std::vector<COV_InfoPair> COV_ExportBase::InfoPairs() const {
  std::vector<COV_InfoPair> pairs;
  auto text = [&pairs](std::string l, std::string v) { pairs.push_back({std::move(l), std::move(v), true}); };
  auto num = [&pairs](std::string l, std::string v) { pairs.push_back({std::move(l), std::move(v), false}); };
  if (!params_ || !params_->options) return pairs;
  COV_UIOptions& o = *params_->options;
  const LANGID lang = o.GetLanguage();
  const std::string decimal = localeText(LOCALE_SDECIMAL, ".");
  auto label = [lang](UINT id) { return utf8(ovoText(lang, id)); };

  // The comment, a pair per line.
  const std::string& comment = params_->comment;
  size_t start = 0;
  bool first = true;
  for (;;) {
    const size_t end = comment.find("\r\n", start);
    text(first ? label(1312) : std::string(), comment.substr(start, end - start));
    first = false;
    if (end == std::string::npos) break;
    start = end + 2;
  }
  COV_DOControllerBase* c = o.DataController();
  if (!c) return pairs;
  COV_DOWavePair& pair = c->Pair();
  text(label(1315), utf8(QString::fromStdU16String(pair.pointName)));
  text(label(3028), utf8(pair.ChannelName(1, lang)));
  text(label(3029), utf8(pair.ChannelName(2, lang)));
  const std::string unit = UnitText();
  text(label(1317), unit);

  // The band: the measurement's for the unfiltered waves, else the current filter's.
  const COV_WaveAttr& wa = o.WaveAttr();
  const GUID key = wa.SelectedFilter();
  double low = pair.lowFrequency, high = pair.highFrequency;
  if (!(key == GUID{}))
    for (const qx::chart::ItemDef& f : wa.Filters())
      if (f.guid == key) low = f.low, high = f.high;
  text(label(1318), label(key == GUID{} ? 3030 : 3031) + number("%.0f", low, decimal) + "-" +
                                      number("%.0f", high, decimal) + " " + label(1170));
  num(label(1319), number("%.0f", high, decimal));
  num(label(1320), number("%.0f", low, decimal));
  num(label(1322), std::to_string(pair.samples));
  num(label(1323), significant(pair.T, 2, decimal));

  // The deviation through the installation's mathematics library, when it can be computed.
  const int kind = std::clamp(o.OrbitUnit(), 0, 3);
  const WaveDisplayRecord* rx = pair.Wave(0)->GetDisplayRecord(kind, key);
  const WaveDisplayRecord* ry = pair.Wave(1)->GetDisplayRecord(kind, key);
  if (rx && ry && rx->data && ry->data) {
    qx::ComPtr<IFloatScalar> radius, dx, dy;
    const HRESULT hr = ovoMath().CalcOrbitDeviation(rx->data.get(), ry->data.get(), pair.waveProp.get(), 0.0f,
                                                    pair.T, radius.put(), dx.put(), dy.put());
    if (SUCCEEDED(hr) && radius && dx && dy) {
      num(label(1198), significant(radius->GetValue(), 3, decimal) + " " + unit);
      num(label(3033), significant(dx->GetValue(), 3, decimal) + " " + unit);
      num(label(3034), significant(dy->GetValue(), 3, decimal) + " " + unit);
    }
  }
  const QString speedFormat = ovoText(lang, 3032);
  for (const RunSpeedRecord& rs : pair.runSpeeds) {
    QString name = speedFormat;
    name.replace(QStringLiteral("%s"), QString::fromStdU16String(rs.name));
    // A speed without a value (none read, or not above zero) is kept as -1: the file says what the
    // wave pane says, never a negative frequency.
    if (rs.frequency < 0) text(utf8(name), label(1366));
    else num(utf8(name), number("%.2f", rs.frequency, decimal));
  }
  return pairs;
}

// ---- COV_ExportCSV ----

HRESULT COV_ExportCSV::Prepare(const COV_ExportParams* params, qx::chart::CPict* pict) {
  ResetError();
  return COV_ExportBase::Prepare(params, pict);
}

std::string COV_ExportCSV::PartName(const std::string& path, int32_t first) {
  const std::string part = "(" + std::to_string(first) + ")";
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + part;
  return path.substr(0, dot) + part + path.substr(dot);
}

HRESULT COV_ExportCSV::Save(CExportProgress* progress, const std::string& path) {
  if (path.empty() || !params_ || !pict_) return E_INVALIDARG;
  progress_ = progress;
  const std::string s = localeText(LOCALE_SLIST, ",");
  const std::string decimal = localeText(LOCALE_SDECIMAL, ".");
  const int32_t n = RowCount();
  const int32_t perPart = params_->rowsPerPart;
  const bool split = params_->splitFiles && perPart > 0 && n > perPart;
  const int32_t files = split ? (n + perPart - 1) / perPart : 1;
  const int32_t perFile = split ? perPart : n;

  // The head of every file.
  std::string head;
  for (const COV_InfoPair& p : InfoPairs())
    head += field(p.label) + s + (p.valueIsText ? field(p.value) : p.value) + s + "\r\n";
  head += "\r\n\r\n" + s + s;
  for (const std::string& h : ColumnHeaders()) head += field(h) + s;
  head += "\r\n";

  int32_t row = 0;
  int lastPercent = 0;
  std::string line;
  for (int32_t f = 0; f < files; ++f) {
    const std::string name = split ? PartName(path, row + 1) : path;
    QSaveFile file(QString::fromStdString(name));
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) return SetErrorFromErrno(errno);
    bool ok = file.write(head.data(), static_cast<qint64>(head.size())) == static_cast<qint64>(head.size());
    bool cancelled = false;
    for (int32_t r = 0; ok && r < perFile && row < n; ++r) {
      double t = 0, x = 0, y = 0;
      Row(row, &t, &x, &y);
      ++row;
      line.assign(s).append(s).append(std::to_string(row)).append(s);
      char buffer[512];
      for (double v : {t, x, y}) {
        const int k = qx::snprintfC(buffer, sizeof buffer, "%f", v);
        appendNumber(&line, buffer, std::clamp<int>(k, 0, sizeof buffer - 1), decimal);
        line.append(s);
      }
      line.append("\r\n");
      ok = file.write(line.data(), static_cast<qint64>(line.size())) == static_cast<qint64>(line.size());
      const int percent = static_cast<int>(static_cast<int64_t>(row) * 100 / n);
      if (percent != lastPercent) {
        lastPercent = percent;
        ReportProgress(percent);
      }
      if (IsCancelled()) {
        cancelled = true;
        break;
      }
    }
    errno = 0;
    // commit() renames also after a flush that stopped short (a full disk): the flush is checked
    // first.
    if (!ok || !file.flush() || !file.commit()) return SetErrorFromErrno(errno);
    if (cancelled) break;
  }
  return S_OK;
}

// ---- COV_ExportXLS ----

HRESULT COV_ExportXLS::Prepare(const COV_ExportParams* params, qx::chart::CPict* pict) {
  ResetError();
  return COV_ExportBase::Prepare(params, pict);
}

HRESULT COV_ExportXLS::Save(CExportProgress* progress, const std::string& path) {
  if (path.empty() || !params_ || !pict_) return E_INVALIDARG;
  progress_ = progress;
  const QFileInfo target(QString::fromStdString(path));
  // A name of its own in the target folder; the workbook takes the chosen name when complete.
  QString temp;
  {
    QTemporaryFile reserve(target.absoluteDir().filePath(target.fileName() + QStringLiteral(".XXXXXX")));
    reserve.setAutoRemove(false);
    errno = 0;
    if (!reserve.open()) return SetErrorFromErrno(errno);
    temp = reserve.fileName();
  }
  const std::string tempName = temp.toStdString();
  auto fail = [&](HRESULT hr) {
    std::remove(tempName.c_str());
    return hr;
  };

  qx::chart::CXlsxBook book;
  HRESULT hr = book.Create(tempName);
  if (FAILED(hr) || !book.AddSheet("Sheet 1")) return fail(FAILED(hr) ? hr : E_FAIL);
  qx::chart::XlsxStyle style;
  style.font = 0x0000FF;  // the COLORREF 0xFF0000: blue
  style.interior = 0xC0C0C0;
  style.bold = true;
  style.box = true;
  const int labelStyle = book.AddStyle(style);

  const auto pairs = InfoPairs();
  size_t labels = 0, values = 0;
  for (const COV_InfoPair& p : pairs) {
    labels = std::max(labels, static_cast<size_t>(QString::fromStdString(p.label).size()));
    values = std::max(values, static_cast<size_t>(QString::fromStdString(p.value).size()));
  }
  book.SetColumnWidth(1, static_cast<double>(std::max<size_t>(kMinColumnWidth, labels + 1)));
  book.SetColumnWidth(2, static_cast<double>(std::max<size_t>(kMinColumnWidth, values + 1)));
  const auto P = static_cast<uint32_t>(pairs.size());

  const int32_t n = RowCount();
  const int32_t size = params_->rowsPerPart > 0 ? params_->rowsPerPart : std::max(n, 1);
  const int32_t parts = (n + size - 1) / size;
  if (parts > (16384 - 6) / 5 + 1 || P + 3 + static_cast<uint32_t>(size) > qx::chart::CXlsxBook::kMaxRows)
    return fail(E_INVALIDARG);  // past the sheet's last column or row
  // The rows are streamed in ascending order: the information rows, the headers of every part,
  // then row by row across the parts; a cancel ends the parts after the current one.
  bool ok = true;
  for (uint32_t i = 0; i < P; ++i) {
    ok = ok && book.WriteText(i + 1, 1, pairs[i].label, labelStyle);
    ok = ok && book.WriteText(i + 1, 2, pairs[i].value);
  }
  const auto headers = ColumnHeaders();
  for (int32_t k = 0; k < parts; ++k)
    for (int c = 0; c < 4; ++c)
      ok = ok && book.WriteText(P + 3, static_cast<uint16_t>(3 + 5 * k + c), headers[static_cast<size_t>(c)],
                                labelStyle);
  // The workbook streams its rows in ascending order, so the parts grow side by side, row by row;
  // a cancel keeps the rows written so far, and the workbook is saved with them.
  int64_t done = 0;
  int lastPercent = 0;
  const int32_t rows = std::min(size, n);
  for (int32_t i = 0; ok && i < rows && !IsCancelled(); ++i) {
    for (int32_t k = 0; ok && k < parts; ++k) {
      const int32_t index = k * size + i;
      if (index >= n) break;
      double t = 0, x = 0, y = 0;
      Row(index, &t, &x, &y);
      const auto col = static_cast<uint16_t>(3 + 5 * k);
      const uint32_t r = P + 4 + static_cast<uint32_t>(i);
      ok = book.WriteNumber(r, col, index + 1.0) && book.WriteNumber(r, static_cast<uint16_t>(col + 1), t) &&
           book.WriteNumber(r, static_cast<uint16_t>(col + 2), x) &&
           book.WriteNumber(r, static_cast<uint16_t>(col + 3), y);
      ++done;
    }
    const int percent = static_cast<int>(done * 100 / n);
    if (percent != lastPercent) {
      lastPercent = percent;
      ReportProgress(percent);
    }
  }
  if (!ok) return fail(E_FAIL);
  hr = book.Close();
  if (FAILED(hr)) {
    if (hr != E_OUTOFMEMORY) {
      char buffer[512] = {};
      if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         static_cast<DWORD>(hr & 0xFFFF), language_, buffer, sizeof buffer, nullptr) > 0)
        SetErrorText(buffer);
    }
    return fail(hr);
  }
  if (std::rename(tempName.c_str(), path.c_str()) != 0) {
    hr = SetErrorFromErrno(errno);
    return fail(hr);
  }
  return S_OK;
}

}  // namespace ovo
