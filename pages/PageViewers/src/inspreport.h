// The inspection report: the report data tree built from the builder's machine records, its
// banded layout, and the report object that shows it inside a page, prints it and exports it.
#pragma once

#include <QImage>
#include <QPointer>
#include <QString>

#include <mutex>

#include <memory>
#include <vector>

#include "InspRep/InspRep.h"
#include "qxreport/report.h"

#include "qx/comobject.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"
class QWidget;

namespace pageviewers {

// Texts of the inspection report in the default resource library.
inline constexpr UINT IDS_INSP_REPORT = 16000;  // "Inspection report" (message caption)
inline constexpr UINT IDS_INSP_PRINT_QUESTION = 16005;
inline constexpr UINT IDS_INSP_PRINT_CAPTION = 16006;
inline constexpr UINT IDS_INSP_EXPORT_FAILED = 16007;
inline constexpr UINT IDS_INSP_SAVE_TITLE = 16036;

// One line of the points or formulas table.
struct TInspDataItem {
  QString groupName;  // the point or element the line belongs to
  bool firstOfGroup = false;
  QString paramName;
  float value = 0;
  bool valuePresent = false;
  QString unit;
  int32_t alarmState = 0;  // 0 none, 1 failure, 2 warning, 3 absolute change, 4 relative change
  int32_t prognosisStatus = 0;
  bool lowerPresent = false;
  bool upperPresent = false;
  float lower = 0;  // days before failure
  float upper = 0;
  QString warningLevel, alarmLevel, absChange, relChange;
};

// A shaft speed of a machine.
struct TRotateData {
  QString name;
  QString description;
  float value = 0;
  bool valuePresent = false;
  QString unit;
};

struct TAgregatData {
  QString name;
  bool hasTimes = false;
  SYSTEMTIME firstTime{};
  SYSTEMTIME lastTime{};
  std::vector<std::unique_ptr<TRotateData>> rotations;
  std::vector<std::unique_ptr<TInspDataItem>> points;
  std::vector<std::unique_ptr<TInspDataItem>> formulas;
};

struct TShopData {
  QString name;
  std::vector<std::unique_ptr<TAgregatData>> machines;
};

struct TPlantData {
  QString name;
  std::vector<std::unique_ptr<TShopData>> shops;
};

struct TCommonReportData {
  QString title;
  SYSTEMTIME created{};
  SYSTEMTIME intervalStart{};
  SYSTEMTIME intervalEnd{};
  int32_t alarmOnly = 0;
  int32_t reportKind = 0;
  int32_t contents = 0;  // 1 operating-mode, 2 vibration parameters, 4 monitoring formulas
  std::vector<std::unique_ptr<TPlantData>> plants;
};

// Builds the tree from the builder's result (`data`) and request. `data` and `request` may be
// null (E_INVALIDARG); the tree is replaced first, so a failed build leaves an empty one.
HRESULT BuildReportData(std::unique_ptr<TCommonReportData>& tree, IObjectContainer* container, const OBJID* plant,
                        IUnknown* data, IInspRep_ReqPrms* request);

// Formats of a report line.
QString inspValueText(const TInspDataItem& item);
QString inspDaysBeforeFailure(const TInspDataItem& item);
// The alarm mark of a state (an unknown state counts as 0) and its background (0xRRGGBB).
QString inspAlarmMark(int32_t state);
QRgb inspAlarmBackground(int32_t state);
// "(" name ") " description ": " then "%.0f " + unit, or "— " without a value.
QString inspRotationText(const TRotateData& r);
// The interval text of a machine header: oldest " - " newest in the short date format, or
// ":  -" when either date lies outside 1970-9999, months 1-12, days 1-31.
QString inspIntervalText(const SYSTEMTIME& from, const SYSTEMTIME& to);
QString inspShortDate(const SYSTEMTIME& t);

// The two logos of the closing block: the system's own and its English form.
QImage inspLogo(bool english);

// The printed form of the report: the bands, their handlers and the page-break rules.
class TInspPreviewForm {
 public:
  explicit TInspPreviewForm(const TCommonReportData* data);
  ~TInspPreviewForm();
  TInspPreviewForm(const TInspPreviewForm&) = delete;
  TInspPreviewForm& operator=(const TInspPreviewForm&) = delete;

  qx::report::Report& QuickRep1() { return report_; }
  qx::report::Band* band(const char* name) const { return report_.band(QString::fromLatin1(name)); }

 private:
  struct Impl;
  qx::report::Report report_;
  std::unique_ptr<Impl> d_;
};

// The notification relay of one report object: the sink advised to the builder, handing type 2
// and 3 notifications to its target. The target is set and cleared under the relay's lock and
// is called under it, so once SetTarget(nullptr) returns no call reaches the old target. Null
// data gives E_INVALIDARG and does not reach the target; other types give E_FAIL.
class TInspNotifyRelay final : public qx::ComObject<TInspNotifyRelay, IEventHandler> {
 public:
  void SetTarget(IEventHandler* target);
  IEventHandler* Target() const;
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override;
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }

 private:
  mutable std::mutex mutex_;
  IEventHandler* target_ = nullptr;  // not counted: whoever sets it clears it before it goes
};

// The report object of the inspection report page.
class TInspReport {
 public:
  TInspReport();
  virtual ~TInspReport();

  // Asks the target's report builder (made through the target's IObjectInterface) for the report
  // of the request, its notifications going to sink. S_OK when the builder accepted it.
  HRESULT StartBuild(IObjectContainer* container, const OBJID* target, IEventHandler* sink,
                     IInspRep_ReqPrms* request);
  // Ends the notifications of the last request (the relay's target cleared first) and lets the
  // builder go. S_OK without a builder.
  HRESULT StopBuild();
  TInspNotifyRelay* Relay() const { return relay_.get(); }

  // Builds the data and shows the report in parent (the page's scroll box). Returns when the
  // pages are rendered; the preview window stays in parent until Close.
  HRESULT Show(IObjectContainer* container, const OBJID* plant, IUnknown* data, IInspRep_ReqPrms* request,
               QWidget* parent);
  // Ends the display: waits at most 10 s for the engine, cancels, deletes the preview window and
  // the form. Harmless when nothing is shown. Called while Show renders (from the event loop it
  // turns), it cancels the rendering and Show ends the display when the engine has stopped, then
  // answering E_ABORT; so does deleting the report object or showing another report meanwhile.
  HRESULT Close();
  // Asks, then prints on the current printer: S_OK also on No; E_FAIL when the print failed.
  HRESULT Print();
  // Asks for a file and writes the report as RTF (no page footer, no closing block).
  HRESULT ExportRtf();

  TInspPreviewForm* form() const { return form_.get(); }
  const TCommonReportData* data() const { return data_.get(); }

 private:
  std::unique_ptr<TInspPreviewForm> form_;
  std::unique_ptr<TCommonReportData> data_;
  QPointer<QWidget> shown_;  // the preview window this report put up
  // While Show renders: what a close or the report's end asks of it meanwhile. An ended report
  // leaves its form and data to the rendering, which lets them go when the engine has stopped.
  struct Rendering {
    bool closeWanted = false;
    bool ended = false;
    QPointer<QWidget> window;  // the preview window of the ended report
    std::unique_ptr<TInspPreviewForm> form;
    std::unique_ptr<TCommonReportData> data;
  };
  std::shared_ptr<Rendering> rendering_;
  // While Show renders: cancels it and leaves the form and data to it; false otherwise.
  bool LeaveToRendering();
  qx::ComPtr<TInspNotifyRelay> relay_ = qx::makeObject<TInspNotifyRelay>();
  qx::ComPtr<IInspRep_DAO> builder_;
  DWORD cookie_ = 0;
};

}  // namespace pageviewers
