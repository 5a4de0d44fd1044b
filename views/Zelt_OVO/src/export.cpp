#include "export.h"

#include <algorithm>

#include "data.h"
#include "module.h"
#include "qx/datefmt.h"
#include "qx/resource.h"
#include "qxchart/graph.h"
#include "qxchart/pict.h"
#include "qxchart/utils.h"
#include "qxchart/xlsx.h"
#include "qxdao/mathlib.h"
#include "settings.h"
#include "uioptions.h"

namespace ovo {

namespace {

std::string number(const char* format, double value, const std::string& decimal) {
  return qx::chart::ExportNumber(format, value, decimal);
}

// The value with that many significant digits (no leading blank).
std::string significant(double value, int digits, const std::string& decimal) {
  std::string out;
  qx::chart::AppendWithDecimal(&out, qx::chart::ReadoutText(value, 0, digits).trimmed().toStdString(), decimal);
  return out;
}

std::string utf8(const QString& s) { return s.toStdString(); }

}  // namespace

// ---- COV_ExportBase ----

HRESULT COV_ExportBase::Prepare(const COV_ExportParams* params, qx::chart::CPict* pict) {
  ResetError();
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
  const std::string decimal = qx::chart::ExportLocale::User().decimal;
  auto label = [lang](UINT id) { return utf8(ovoText(lang, id)); };

  // The comment, a pair per line.
  qx::chart::AppendCommentRows(label(1312), params_->comment, &pairs);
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

HRESULT COV_ExportCSV::Save(CExportProgress* progress, const std::string& path) {
  if (path.empty() || !params_ || !pict_) return E_INVALIDARG;
  BeginProgress(progress);
  const qx::chart::ExportLocale locale = qx::chart::ExportLocale::User();
  const std::string& s = locale.separator;
  const int32_t n = RowCount();
  const int32_t perPart = params_->rowsPerPart;
  const bool split = params_->splitFiles && perPart > 0 && n > perPart;
  const int32_t files = split ? (n + perPart - 1) / perPart : 1;
  const int32_t perFile = split ? perPart : n;

  // The head of every file.
  std::string head = qx::chart::CsvInfoBlock(InfoPairs(), s) + s + s;
  for (const std::string& h : ColumnHeaders()) head += qx::chart::CsvField(h) + s;
  head += "\r\n";

  // Each file is written and closed before the next; all take their names at the end.
  qx::chart::CExportFiles set;
  auto failed = [&set, this]() { return SetErrorFromErrno(set.Error()); };
  int32_t row = 0;
  std::string line;
  for (int32_t f = 0; f < files; ++f) {
    if (!set.Open(split ? PartName(path, row + 1) : path) || !set.Write(head)) return failed();
    bool cancelled = false;
    for (int32_t r = 0; r < perFile && row < n; ++r) {
      double t = 0, x = 0, y = 0;
      Row(row, &t, &x, &y);
      ++row;
      qx::chart::CsvDataLine(&line, row, {t, x, y}, locale);
      if (!set.Write(line)) return failed();
      ReportRowsDone(row, n);
      if (IsCancelled()) {
        cancelled = true;
        break;
      }
    }
    if (!set.Close()) return failed();
    if (cancelled) break;
  }
  return CommitFiles(set);
}

// ---- COV_ExportXLS ----

HRESULT COV_ExportXLS::Save(CExportProgress* progress, const std::string& path) {
  if (path.empty() || !params_ || !pict_) return E_INVALIDARG;
  BeginProgress(progress);
  // A name of its own in the target folder; the workbook takes the chosen name when complete.
  qx::chart::CExportFiles files;
  qx::chart::CXlsxBook book;
  int labelStyle = -1;
  if (const HRESULT hr = CreateWorkbook(files, book, path, &labelStyle); FAILED(hr)) return hr;
  if (!book.AddSheet("Sheet 1")) return E_FAIL;

  const auto pairs = InfoPairs();
  bool ok = qx::chart::WriteInfoBlock(book, pairs, labelStyle);
  const auto P = static_cast<uint32_t>(pairs.size());

  const int32_t n = RowCount();
  const int32_t size = params_->rowsPerPart > 0 ? params_->rowsPerPart : std::max(n, 1);
  const int32_t parts = (n + size - 1) / size;
  if (parts > (16384 - 6) / 5 + 1 || P + 3 + static_cast<uint32_t>(size) > qx::chart::CXlsxBook::kMaxRows)
    return E_INVALIDARG;  // past the sheet's last column or row
  // The rows are streamed in ascending order: the information rows, the headers of every part,
  // then row by row across the parts; the progress and a cancel come on the rows where a part
  // ends, and the workbook is saved with what was written.
  const auto headers = ColumnHeaders();
  auto values = [this](int64_t k, double* cells) { Row(static_cast<int32_t>(k), &cells[0], &cells[1], &cells[2]); };
  int64_t done = 0;
  if (!ok || FAILED(WriteSheetBlocks(book, P + 3, {headers.begin(), headers.end()}, labelStyle, 4, 5, n, size, values,
                                     &done, n)))
    return E_FAIL;
  return FinishWorkbook(files, book);
}

}  // namespace ovo
