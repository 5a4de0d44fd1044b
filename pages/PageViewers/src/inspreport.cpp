// The inspection report's data tree, its formats, and the report object that shows, prints and
// exports it.
#include "inspreport.h"

#include <QApplication>
#include <QDate>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <unordered_map>

#include "custprev.h"
#include "pages.h"
#include "qx/ui/filedialog.h"
#include "qx/textfit.h"
#include "qx/ui/text.h"
#include "qxcont/objcont.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"
#include "qxreport/rtf.h"

namespace pageviewers {
namespace {

// A text field read within its room: it ends at its terminator or at the room's end.
template <size_t N>
QString fieldText(const char16_t (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return QString::fromUtf16(field, static_cast<qsizetype>(n));
}

// The same, sharing the text of the line before when it is equal: units, set-point texts and
// parameter names repeat from line to line, and a shared text costs no allocation.
template <size_t N>
QString sharedText(const char16_t (&field)[N], QString& last) {
  size_t n = 0;
  while (n < N && field[n]) ++n;
  const QStringView view(field, static_cast<qsizetype>(n));
  if (view != last) last = view.toString();
  return last;
}

SYSTEMTIME toSystemTime(const FILETIME& ft) {
  SYSTEMTIME st{};
  FileTimeToSystemTime(&ft, &st);
  return st;
}

uint64_t fileTimeValue(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

template <class Rec, class List>
const Rec* recordsOf(List* list, ULONG& count) {
  count = 0;
  if (!list) return nullptr;
  const auto n = static_cast<LONG>(list->GetCount());
  if (n <= 0) return nullptr;
  const Rec* recs = list->Ary();
  if (!recs) return nullptr;
  count = static_cast<ULONG>(n);
  return recs;
}

// Appends one line per parameter of every point or element of list.
template <class List>
void appendLines(List* list, std::vector<std::unique_ptr<TInspDataItem>>& out) {
  QString name, unit, warning, alarm, absChange, relChange;  // the line before's texts
  ULONG count = 0;
  const TInspRep_Point_tag* points = recordsOf<TInspRep_Point_tag>(list, count);
  for (ULONG i = 0; i < count; ++i) {
    if (!points[i].ParamItems) continue;
    qx::ComPtr<IInspRep_ParamItems> params;
    if (FAILED(list->GetParamItems(i, params.put())) || !params) continue;
    ULONG n = 0;
    const TInspRep_ParamItem_tag* recs = recordsOf<TInspRep_ParamItem_tag>(params.get(), n);
    const QString group = fieldText(points[i].Name);
    for (ULONG k = 0; k < n; ++k) {
      const TInspRep_ParamItem_tag& r = recs[k];
      auto item = std::make_unique<TInspDataItem>();
      item->groupName = group;
      item->firstOfGroup = k == 0;
      item->paramName = sharedText(r.Name, name);
      item->value = r.Value;
      item->valuePresent = r.HasValue != 0;
      item->unit = sharedText(r.Unit, unit);
      item->alarmState = r.State;
      item->prognosisStatus = r.Prognosis.Status;
      item->lowerPresent = r.Prognosis.HasFirst != 0;
      item->upperPresent = r.Prognosis.HasSecond != 0;
      item->lower = r.Prognosis.First;
      item->upper = r.Prognosis.Second;
      item->warningLevel = sharedText(r.Region1WarningText, warning);
      item->alarmLevel = sharedText(r.Region1AlarmText, alarm);
      item->absChange = sharedText(r.Region2Text, absChange);
      item->relChange = sharedText(r.Region3Text, relChange);
      out.push_back(std::move(item));
    }
  }
}

}  // namespace

HRESULT BuildReportData(std::unique_ptr<TCommonReportData>& tree, IObjectContainer* container, const OBJID* plant,
                        IUnknown* data, IInspRep_ReqPrms* request) {
  tree = std::make_unique<TCommonReportData>();
  if (!data || !request || !container || !plant || *plant == INVALID_OBJID) return E_INVALIDARG;
  qx::ComPtr<IInspRep_Machines> machines;
  HRESULT hr = data->QueryInterface(IID_IInspRep_Machines, machines.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IInspRep_Header> header;
  hr = data->QueryInterface(IID_IInspRep_Header, header.put_void());
  if (FAILED(hr)) return hr;

  TCommonReportData& t = *tree;
  FILETIME created{}, start{}, end{};
  header->GetReportTime(&created);
  header->GetInterval(&start, &end);
  t.created = toSystemTime(created);
  t.intervalStart = toSystemTime(start);
  t.intervalEnd = toSystemTime(end);

  const auto count = static_cast<LONG>(machines->GetCount());
  if (count < 0) return E_FAIL;
  const TInspRep_Machine_tag* recs = machines->Ary();
  if (!recs) return E_FAIL;

  if (count == 0) {
    // At most 256 units of the name; one more is asked for to see whether the cut splits a pair.
    char16_t name[258] = {};
    DWORD len = 0;
    if (SUCCEEDED(container->GetObjectName(plant, 257, reinterpret_cast<LPWSTR>(name), &len))) {
      size_t n = 0;
      while (n < 257 && name[n]) ++n;
      const std::u16string_view view(name, n);
      t.title = QString::fromUtf16(name, static_cast<qsizetype>(qx::fittingLength(view, 256)));
    }
  } else {
    t.title = fieldText(recs[0].PlantName);
  }
  LONG kind = 0, filter = 0, contents = 0;
  header->GetDataType(&kind);
  request->GetAlarmFilter(&filter);
  request->GetComposition(&contents);
  t.reportKind = kind;
  t.alarmOnly = filter & 1;
  t.contents = contents;

  // There is only ever one plant of a name (a new one is made only when none has it), and one
  // shop of a name within it: both are found by name at once.
  std::unordered_map<QString, TPlantData*> plants;
  std::unordered_map<const TPlantData*, std::unordered_map<QString, TShopData*>> shops;
  for (LONG i = 0; i < count; ++i) {
    const TInspRep_Machine_tag& r = recs[i];
    const QString plantName = fieldText(r.Path);
    const QString shopName = fieldText(r.SegmentName);
    TPlantData*& p = plants[plantName];
    if (!p) {
      t.plants.push_back(std::make_unique<TPlantData>());
      p = t.plants.back().get();
      p->name = plantName;
    }
    TShopData*& s = shops[p][shopName];
    if (!s) {
      p->shops.push_back(std::make_unique<TShopData>());
      s = p->shops.back().get();
      s->name = shopName;
    }
    auto m = std::make_unique<TAgregatData>();
    m->name = fieldText(r.MachineName);
    const uint64_t from = fileTimeValue(r.TimeFrom), to = fileTimeValue(r.TimeTo);
    m->hasTimes = from != 0 && to != 0 && to != ~uint64_t{0};
    if (m->hasTimes) {
      m->firstTime = toSystemTime(r.TimeFrom);
      m->lastTime = toSystemTime(r.TimeTo);
    }
    qx::ComPtr<IInspRep_RotItems> rot;
    qx::ComPtr<IInspRep_Points> points;
    qx::ComPtr<IInspRep_Elements> elements;
    if ((r.RotItems || r.Points || r.Elements) &&
        SUCCEEDED(machines->GetLists(static_cast<ULONG>(i), rot.put(), points.put(), elements.put()))) {
      ULONG n = 0;
      const TInspRep_RotItem_tag* rr = recordsOf<TInspRep_RotItem_tag>(rot.get(), n);
      for (ULONG k = 0; k < n; ++k) {
        auto rd = std::make_unique<TRotateData>();
        rd->name = fieldText(rr[k].PointCode);
        rd->description = fieldText(rr[k].Name);
        rd->value = rr[k].Value;
        rd->valuePresent = rr[k].HasValue != 0;
        rd->unit = fieldText(rr[k].Unit);
        m->rotations.push_back(std::move(rd));
      }
      appendLines(points.get(), m->points);
      appendLines(elements.get(), m->formulas);
    }
    s->machines.push_back(std::move(m));
  }
  return S_OK;
}

// ---- formats ----

QString inspValueText(const TInspDataItem& item) {
  return item.valuePresent ? QString::asprintf("%.1f", static_cast<double>(item.value)) : QStringLiteral("\u2014");
}

QString inspDaysBeforeFailure(const TInspDataItem& item) {
  // Status 1 is the builder's "no prognosis": shown as no prognosis, not as unknown.
  if (item.prognosisStatus == 0 || item.prognosisStatus == 1) return QStringLiteral("--");
  if (item.prognosisStatus != 2) return QStringLiteral("?");
  const double lo = item.lower, up = item.upper;
  if (!item.lowerPresent && !item.upperPresent) return QStringLiteral("--");
  if (!item.lowerPresent) return QString::asprintf("%.0f ", up);
  if (!item.upperPresent) return QString::asprintf("> %.0f ", lo);
  if (std::trunc(lo - up) == 0) return QString::asprintf("%.0f ", up);
  return QString::asprintf("%.0f..%.0f", lo, up);
}

QString inspAlarmMark(int32_t state) {
  switch (state) {
    case 1: return QStringLiteral("\u0391");  // Greek capital alpha
    case 2: return QStringLiteral("\u03A0");  // Greek capital pi
    case 3: return QStringLiteral("\u0394");  // Greek capital delta
    case 4: return QStringLiteral("\u03B4");  // Greek small delta
    default: return QStringLiteral("\u2015");  // a horizontal bar
  }
}

QRgb inspAlarmBackground(int32_t state) {
  switch (state) {
    case 1: return 0x808080;
    case 2: return 0xB0B0B0;
    case 3:
    case 4: return 0xF0F0F0;
    default: return 0xFFFFFF;
  }
}

QString inspRotationText(const TRotateData& r) {
  QString t = u'(' + r.name + QStringLiteral(") ") + r.description + QStringLiteral(": ");
  if (r.valuePresent)
    t += QString::asprintf("%.0f ", static_cast<double>(r.value)) + r.unit;
  else
    t += QStringLiteral("\u2014 ") + r.unit;
  return t;
}

namespace {
bool plausibleDate(const SYSTEMTIME& t) {
  return t.wYear >= 1970 && t.wYear <= 9999 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 && t.wDay <= 31;
}
}  // namespace

QString inspShortDate(const SYSTEMTIME& t) {
  return QLocale().toString(QDate(t.wYear, t.wMonth, t.wDay), QLocale::ShortFormat);
}

QString inspIntervalText(const SYSTEMTIME& from, const SYSTEMTIME& to) {
  if (!plausibleDate(from) || !plausibleDate(to)) return QStringLiteral(":  -");
  return inspShortDate(from) + QStringLiteral(" - ") + inspShortDate(to);
}

QImage inspLogo(bool english) {
  // The system's mark: a shaft's orbit crossed by a vibration trace, and the product's initials.
  QImage img(69, 59, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = english ? QColor(0x1F, 0x3F, 0x8F) : QColor(0x8F, 0x1F, 0x1F);
  p.setPen(QPen(ink, 2));
  p.drawEllipse(QRectF(4, 4, 40, 40));
  QPainterPath wave;
  for (int x = 0; x <= 48; ++x) {
    const double y = 24 - 10 * std::sin(x * 0.39) * std::exp(-x / 40.0);
    if (x == 0)
      wave.moveTo(x, y);
    else
      wave.lineTo(x, y);
  }
  p.drawPath(wave);
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(8);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(0, 44, 69, 15), Qt::AlignCenter, english ? QStringLiteral("QX-STANDARD") : QStringLiteral("КВ-СТАНДАРТ"));
  return img;
}

// ---- the report object ----

TInspReport::TInspReport() = default;

TInspReport::~TInspReport() {
  StopBuild();
  // Deleted from the event loop that the rendering turns: the engine below keeps using the form
  // and its data until it has stopped.
  if (!LeaveToRendering()) Close();
}

bool TInspReport::LeaveToRendering() {
  if (!rendering_ || !form_) return false;
  form_->QuickRep1().cancel();
  rendering_->ended = true;
  rendering_->window = TQRCustomPreviewInterface::host().current();
  rendering_->form = std::move(form_);
  rendering_->data = std::move(data_);
  rendering_.reset();
  return true;
}

HRESULT TInspReport::Show(IObjectContainer* container, const OBJID* plant, IUnknown* data, IInspRep_ReqPrms* request,
                          QWidget* parent) {
  // Shown again while the last report renders (a new report came in the event loop it turns):
  // that rendering ends with the report it had.
  LeaveToRendering();
  HRESULT hr = BuildReportData(data_, container, plant, data, request);
  if (FAILED(hr)) return hr;
  {
    // The page's control becomes the parent of the preview window.
    TQRCustomPreviewInterface preview(parent, container);
    qx::report::setPreviewFactory(preview.factory());
  }
  form_ = std::make_unique<TInspPreviewForm>(data_.get());
  qx::report::Report& report = form_->QuickRep1();
  // Rendering turns the event loop (the page counter grows as pages come); it returns when the
  // engine has rendered every page.
  const auto run = std::make_shared<Rendering>();
  rendering_ = run;
  const bool ok = report.prepare(true);
  if (run->ended) {
    // This object has left the run (deleted, or showing another report): only what it left to
    // the run is touched.
    report.printer().setShowingPreview(false);
    qx::report::setPreviewFactory(nullptr);
    // The module shows one preview at a time: another report's window is not this one's to end.
    if (run->window && TQRCustomPreviewInterface::host().current() == run->window)
      TQRCustomPreviewInterface::host().deleteCurrent();
    run->form.reset();
    run->data.reset();
    return E_ABORT;
  }
  rendering_.reset();
  shown_ = TQRCustomPreviewInterface::host().current();
  report.printer().setShowingPreview(false);
  qx::report::setPreviewFactory(nullptr);
  if (run->closeWanted) {
    // Closed while the pages were rendered: the form could go only now that the engine stopped.
    Close();
    return E_ABORT;
  }
  return ok ? S_OK : E_FAIL;
}

HRESULT TInspReport::Close() {
  if (form_ && rendering_) {
    // Called from the event loop that the rendering turns: the engine is below on this stack and
    // cannot get idle before this returns, and its report must outlive it.
    form_->QuickRep1().cancel();
    rendering_->closeWanted = true;
    return S_OK;
  }
  if (form_) {
    qx::report::Report& report = form_->QuickRep1();
    report.printer().waitUntilIdle(10000);
    report.cancel();
    // The module shows one preview at a time: another report's window is not this one's to end.
    if (shown_ && TQRCustomPreviewInterface::host().current() == shown_) TQRCustomPreviewInterface::host().deleteCurrent();
    shown_.clear();
    report.printer().closePreview();
    form_.reset();
  }
  return S_OK;
}

HRESULT TInspReport::Print() {
  if (!form_) return S_OK;
  qx::report::Report& report = form_->QuickRep1();
  TResLoader loader;
  std::u16string question(loader.w(IDS_INSP_PRINT_QUESTION).view());
  if (report.printer().printerIndex() >= 0)
    question += u"\"" + qx::fromQString(report.printer().printerName()) + u"\"?";
  const std::u16string caption(loader.w(IDS_INSP_PRINT_CAPTION).view());
  if (LangMessageBox(QApplication::activeWindow(), question.c_str(), caption.c_str(),
                     MB_YESNO | MB_ICONQUESTION, 0, nullptr, nullptr, loader.Language()) != IDYES)
    return S_OK;
  report.documentName = QStringLiteral("Inspection report");  // the PDF stand-in's file
  // A print that did not come about (the printer or the stand-in's file could not be opened or
  // written) is told to the page, which says so.
  try {
    return report.print() ? S_OK : E_FAIL;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT TInspReport::ExportRtf() {
  TResLoader loader;
  qx::ui::FileDialogOptions options;
  options.title = std::u16string(loader.w(IDS_INSP_SAVE_TITLE).view());
  options.filter = u"*.rtf|*.rtf";
  options.defaultSuffix = u"rtf";
  const auto file = qx::ui::showSaveFileDialog(options, QApplication::activeWindow());
  if (!file || !form_) return S_OK;
  qx::report::Report& report = form_->QuickRep1();
  bool ok = false;
  {
    const TWaitCursor wait;
    try {
      if (report.printer().canRunNow()) {
        qx::report::RtfExportFilter filter(qx::toQString(*file));
        ok = report.exportTo(filter);
      }
    } catch (...) {
      ok = false;
    }
  }
  if (ok) return S_OK;
  report.cancel();
  const std::u16string text(loader.w(IDS_INSP_EXPORT_FAILED).view());
  const std::u16string caption(loader.w(IDS_INSP_REPORT).view());
  LangMessageBox(QApplication::activeWindow(), text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING, 0, nullptr, nullptr,
                 loader.Language());
  return E_FAIL;
}

}  // namespace pageviewers
