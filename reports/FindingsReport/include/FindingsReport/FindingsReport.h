// The diagnostic report: the report model built from the report data of the data access object,
// its banded layout with a state picture per machine unit and a time axis per shop, the preview
// inside the caller's control, printing, and the report object a viewer drives.
//
// Calling order: CreateDiagnostReport once; per report FreeReport, GetReportData, and when the
// data arrive through the sink (type 2) MakeReport with them; PrintReport on demand; FreeReport
// and ReleaseDiagnostReport at the end. Every call comes from the caller's user-interface thread;
// the events of the data access object reach the sink on that thread, queued.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "FindingsRep/FindingsRep.h"
#include "qx/comobject.h"
#include "qx/oleauto.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"
#include "qxreport/preview.h"
#include "qxreport/report.h"

#define FINDINGSREPORT_API QX_EXPORT

class QWidget;

namespace findingsreport {

// Texts of the report's resource library QxArchRes.
inline constexpr const char* kResourceLibrary = "QxArchRes.dll";
inline constexpr UINT IDS_COVERAGE_ALL = 13510;
inline constexpr UINT IDS_COVERAGE_ALARMED = 13511;
inline constexpr UINT IDS_PREVIEW_SAVE_TITLE = 13623;
inline constexpr UINT IDS_PREVIEW_PAGE = 13650;
inline constexpr UINT IDS_PREVIEW_OF = 13651;
inline constexpr UINT IDS_PREVIEW_FIRST_HINT = 13655;  // 13655 ... 13661: the seven button hints
inline constexpr UINT IDS_PRINT_CAPTION = 13662;
inline constexpr UINT IDS_PRINT_QUESTION = 13663;
// A text of QxArchRes in the configured language (empty when it is missing).
FINDINGSREPORT_API QString arText(UINT id);
// The logo of the closing strip: the system's own, or its English form.
FINDINGSREPORT_API QImage arLogo(bool english);

// ---- the report model ----

// One level label of a unit's state picture.
struct TUnitState {
  QString label;
};

// One point of a state or regime series.
struct TUnitData {
  FILETIME time{};
  uint16_t state = 0;   // drawn level: 3 "НДП", 2 "ТПМ", 1 "НРМ", 0 "НОБ"
  uint16_t regime = 0;  // low 16 bits of the regime value
  uint32_t continued = 0;  // 0 for the first point of a series, 1 for the following ones
};

// One machine unit.
struct TAgregatData {
  int32_t id = 0;
  QString name;
  QString type;
  QString runHours;
  QString warningMark;  // "B" or empty
  QString alarmMark;    // "A" or empty
  QString recommendation;
  FILETIME from{}, to{};  // drawing period
  int pictureWidth = 0, pictureHeight = 0;
  std::vector<TUnitState> labels;  // "НДП", "ТПМ", "НРМ", "НОБ"
  std::vector<TUnitData> states;
  std::vector<TUnitData> regimes;
};

struct TShopData {
  QString name;
  FILETIME from{}, to{};  // drawing period
  int pictureWidth = 0, pictureHeight = 0;
  std::vector<std::unique_ptr<TAgregatData>> units;
};

struct TPlantData {
  QString name;
  std::vector<std::unique_ptr<TShopData>> shops;
};

struct TCommonReportData {
  QString rootName;
  SYSTEMTIME created{};
  SYSTEMTIME from{}, to{};
  bool onlyAlarmed = false;
  std::vector<std::unique_ptr<TPlantData>> plants;
};

// Builds the model from the report data (IFindingsRep_Shops and IFindingsRep_Header). from and
// to are the requested period; they are widened by the points of each shop in turn and the
// running period is not reset between shops. The model is replaced first (an empty one with the
// root name). E_FAIL without shops or for a state code outside 0-3; interface failures as they are.
FINDINGSREPORT_API HRESULT BuildCommonReportData(IUnknown* data, const QString& rootName, bool onlyAlarmed,
                                                 FILETIME& from, FILETIME& to,
                                                 std::unique_ptr<TCommonReportData>& out);

// ---- the time axis and the pictures ----

inline uint64_t ftValue(const FILETIME& t) { return uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime; }
inline FILETIME ftOf(uint64_t v) {
  return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}
inline constexpr uint64_t kHour = 36'000'000'000ull;  // in 100-ns intervals

// The divisions of a picture's time axis over the drawing period from ... to.
struct FINDINGSREPORT_API TTimeAxis {
  bool valid = false;          // false when to <= from: nothing is drawn
  uint64_t step = 0;           // 1 h up to 168 h, else 24 h
  uint64_t roundedFrom = 0, roundedTo = 0;
  uint64_t start = 0, end = 0;  // the axis runs from start to end
  int n = 0;                    // divisions (n + 1 marks)
  std::vector<uint64_t> marks;  // n + 1 times, the first start and the last end
  bool showTime = false;        // the step is below 24 h
  bool showDate = false;        // the rounded period spans more than one calendar day
  // x of time t over a plot area from left, width pixels wide (truncated).
  int position(uint64_t t, int left, int width) const;
};
FINDINGSREPORT_API TTimeAxis ComputeTimeAxis(const FILETIME& from, const FILETIME& to);
// "%2d:%02d" and "%02d-%02d-%02d" of a mark.
FINDINGSREPORT_API QString AxisTimeText(uint64_t t);
FINDINGSREPORT_API QString AxisDateText(uint64_t t);

// The style of the two pictures.
struct TPictureStyle {
  static constexpr int stateLeft = 32, stateTop = 3, stateRight = 3, stateBottom = 4;
  static constexpr int axisLeft = 32, axisTop = 0, axisRight = 3, axisBottom = 12;
  static constexpr int dotStep = 3, tickDotStep = 2, tickLength = 5;
  static constexpr QRgb stateColor = 0xFF0000FF;
  static constexpr int stateWidth = 2;
  static constexpr QRgb stoppedColor = 0xFFC0C0C0;
  static constexpr int labelRight = 24, labelAbove = 5;
  static constexpr int axisLabelGap = 3, axisLabelTop = 4;
  static constexpr int fontPixels = 9;
};
// The state picture of a unit over its drawing period, and the time axis of a shop.
FINDINGSREPORT_API QImage DrawStatePicture(const TAgregatData& unit, QSize size);
FINDINGSREPORT_API QImage DrawAxisPicture(const TShopData& shop, QSize size);

// ---- the layout ----

// "%02d.%02d.%02d   %02d:%02d" of the creation time; the period as one date or two joined by
// "  -  ".
FINDINGSREPORT_API QString CreationText(const SYSTEMTIME& t);
FINDINGSREPORT_API QString PeriodText(const SYSTEMTIME& from, const SYSTEMTIME& to);

// The printed form: A4 landscape, the title block, per shop its line, column header, unit rows
// and time axis, the legend with the logo strip, and the page footer. A measuring pass
// (measuring on, laid out without preview) records each shop block's height; the final passes
// start a shop on a new page when its block does not fit above the footer.
class FINDINGSREPORT_API TFindingsReportForm {
 public:
  TFindingsReportForm(const TCommonReportData* data, bool measuring);
  ~TFindingsReportForm();
  TFindingsReportForm(const TFindingsReportForm&) = delete;
  TFindingsReportForm& operator=(const TFindingsReportForm&) = delete;

  qx::report::Report& QuickRep1() { return report_; }
  qx::report::Band* band(const char* name) const { return report_.band(QString::fromLatin1(name)); }
  bool measuring() const;
  void setMeasuring(bool on);
  // The page count shown in the footer (0: not known, nothing shown).
  int pageCount() const;
  void setPageCount(int n);
  const std::vector<int>& measuredHeights() const;

 private:
  struct Impl;
  qx::report::Report report_;
  std::unique_ptr<Impl> d_;
};

// ---- the preview ----

// The texts of the preview window from QxArchRes.
FINDINGSREPORT_API qx::report::PreviewTexts PreviewTextsOf();

// The report's preview class: its windows go into the owner given last; one window at a time
// (constructing one deletes the window shown before). The preview context is kept for the windows.
class FINDINGSREPORT_API TQRCustomPreviewInterface {
 public:
  TQRCustomPreviewInterface(QObject* owner, void* previewContext);
  QWidget* Show(qx::report::ReportPrinter& printer);
  qx::report::PreviewFactory factory() const;
  // The library's preview state: the parent and the current window.
  static qx::report::PreviewHost& host();
  static void* previewContext();
};

// ---- the events ----

// The event forwarder of one report object, advised to the data access object. Types 2 and 3
// are queued to the thread of the context object and handed there to the target with a null
// sender; the worker that calls is never blocked and never calls the target itself. Target and
// context are set and cleared under a lock; events still queued when the target is cleared or
// the context goes reach no one. Null data: E_INVALIDARG; other types: E_FAIL.
class FINDINGSREPORT_API TReportEventForwarder final : public qx::ComObject<TReportEventForwarder, IEventHandler> {
 public:
  void SetTarget(IEventHandler* target, QObject* context);
  IEventHandler* Target() const;
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override;
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }

 private:
  void Deliver(uint64_t generation, DWORD type, IUnknown* data);
  mutable std::mutex mutex_;
  IEventHandler* target_ = nullptr;  // not counted: cleared by its owner before it goes
  QObject* context_ = nullptr;
  uint64_t generation_ = 0;  // grows with every SetTarget: older queued events are dropped
};

}  // namespace findingsreport

// ---- the report object ----

class FINDINGSREPORT_API TDiagnostReportImpl {
 public:
  virtual ~TDiagnostReportImpl();
  virtual HRESULT Init();
  virtual HRESULT FinalRelease();

  // Asks the target's data access object for the report of from ... to (only alarmed units when
  // onlyAlarmed), its events going to sink. owner is only tested for null.
  HRESULT GetReportData(void* owner, IObjectContainer* container, const GADDRESS_tag* root,
                        const GADDRESS_tag* target, IEventHandler* sink, FILETIME from, FILETIME to, int onlyAlarmed);
  // Builds the model from reportData and shows the report inside parentControl (a QWidget);
  // returns when the pages are rendered. previewContext is handed to the preview window.
  HRESULT MakeReport(IUnknown* reportData, void* parentControl, void* previewContext);
  // Asks whether to print and prints on Yes: S_OK without a report, on No and when printed;
  // E_FAIL when the print failed.
  HRESULT PrintReport();
  HRESULT FreeReport();
  // Frees the report shown so far and builds the model from reportData.
  HRESULT PrepareData(IUnknown* reportData);
  HRESULT CancelAndUnadvise();

  findingsreport::TFindingsReportForm* form() const { return form_.get(); }
  const findingsreport::TCommonReportData* data() const { return data_.get(); }
  findingsreport::TReportEventForwarder* forwarder() const { return forwarder_.get(); }
  FILETIME from() const { return from_; }
  FILETIME to() const { return to_; }
  bool onlyAlarmed() const { return onlyAlarmed_; }

 private:
  friend FINDINGSREPORT_API TDiagnostReportImpl* CreateDiagnostReport();
  TDiagnostReportImpl();

  std::unique_ptr<findingsreport::TFindingsReportForm> form_;
  std::unique_ptr<findingsreport::TCommonReportData> data_;
  qx::ComPtr<IFindingsRep_DAO> source_;
  DWORD cookie_ = 0;
  FILETIME from_{}, to_{};
  bool onlyAlarmed_ = false;
  QString rootName_;
  QPointer<QWidget> shown_;  // the preview window this object put up
  std::unique_ptr<QObject> context_;  // the caller's thread, where events are delivered
  qx::ComPtr<findingsreport::TReportEventForwarder> forwarder_;
  bool generating_ = false;
  bool freeAfterGeneration_ = false;
};

// A new report object, or null when memory is exhausted.
FINDINGSREPORT_API TDiagnostReportImpl* CreateDiagnostReport();
// Ends a report object; null is ignored.
FINDINGSREPORT_API void ReleaseDiagnostReport(TDiagnostReportImpl* report);
