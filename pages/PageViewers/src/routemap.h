// The route map of the collector route editor: the printable list of a route's points grouped by
// machine. Its data (the header texts, one record per machine block and one per table row) are
// taken from the container and the route grid; its layout is a banded report (A4 landscape) whose
// handlers put the records into the bands; its preview goes into the route editor's page form
// through a preview class with a module state of its own.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "custprev.h"
#include "qxcont/objcont.h"
#include "qxreport/report.h"

struct IRigEditorGrid;

namespace pageviewers {

class TPointTrsModelList;

// Texts of the route map.
inline constexpr UINT IDS_ROUTE_MAP = 17114;          // "Route Map"
inline constexpr UINT IDS_ROUTE_MAP_FOR = 17115;      // "For Transducer"
inline constexpr UINT IDS_ROUTE_SERIAL = 17116;       // "Serial No."
inline constexpr UINT IDS_ROUTE_CREATED = 17117;      // "Created by %s at %02d:%02d"
inline constexpr UINT IDS_ROUTE_STANDARD_TRS = 17102;  // "Standard"
inline constexpr UINT IDS_ROUTE_SOFTWARE = 17119;
inline constexpr UINT IDS_ROUTE_MAKER = 17120;

// One table row: one channel of a grid point.
struct TPointReportData {
  int32_t number = 0;  // running number of the grid point on its first channel's row; 0 = none
  QString pointName;   // first channel's row only
  QString code;
  int32_t channel = 1;
  QString transducer;
  QString serialNumber;
  QString element;
};

// One machine block of the map; a machine that comes back after another gets a block of its own.
struct TMashineReportData {
  QString Name;
  std::vector<std::unique_ptr<TPointReportData>> points;
};

using TRouteReportData = std::vector<std::unique_ptr<TMashineReportData>>;

// The header texts of the map.
struct TRouteMapHeader {
  QString plantPath;  // names below the plants root down to the plant, joined by "\"
  QString shopName;
  QString deviceType;
  QString serialNumber;  // "<Serial No.> <number>"
  QString routeTitle;    // "«route»"
};

// The names of the plant's ancestors below the plants root and of the plant, from the top down.
// S_FALSE without a container; S_OK with an empty text when the device has no plant or plants root.
HRESULT RouteMapPlantPath(IObjectContainer* container, const OBJID& device, QString* path);
// The name of the shop above the device, empty when there is none.
HRESULT RouteMapShopName(IObjectContainer* container, const OBJID& device, QString* name);
// The device type name by the device's class and the serial number text from its template. S_OK
// (also for a class that is no portable device: both empty); the failure of opening the template
// (the serial text left as it was).
HRESULT RouteMapDeviceType(IObjectContainer* container, const OBJID& device, QString* type, QString* serial);
// "«name»", or empty without a name.
QString RouteMapTitle(const QString& routeName, bool hasRoute);
// The creation line: the date in the locale's short format, the hour and the minute.
QString RouteMapDateLine(const QDateTime& now);

// Builds the machine and row records from the grid. Each grid point whose key, machine or name
// cannot be read is left out. Machine names and the direction table are read once per build.
class TRouteMapBuilder {
 public:
  TRouteMapBuilder(IObjectContainer* container, const TPointTrsModelList* models);
  ~TRouteMapBuilder();
  HRESULT Build(IRigEditorGrid* grid, TRouteReportData& data);
  // The point code of one point: link number (> 0) or "#", the direction's name, the text code
  // unless it is one space; one space between the parts. Empty without templates.
  QString PointCode(const OBJID& point);

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// The layout of the route map. The bands are made by the constructor; AttachHandlers hands the
// header texts and the records (both kept by the caller) to the band handlers.
class TCollectorRouteReportForm {
 public:
  TCollectorRouteReportForm();
  ~TCollectorRouteReportForm();
  TCollectorRouteReportForm(const TCollectorRouteReportForm&) = delete;
  TCollectorRouteReportForm& operator=(const TCollectorRouteReportForm&) = delete;

  // Captions of the labels from the resource library.
  void SetCaptions();
  void AttachHandlers(const TRouteMapHeader* header, const TRouteReportData* data);
  // The clock the date line reads (tests set a fixed one).
  std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };

  qx::report::Report& QuickRep1() { return report_; }
  qx::report::Band* band(const char* name) const { return report_.band(QString::fromLatin1(name)); }
  qx::report::Label* label(const char* name) const;
  const QImage& logo() const;

 private:
  struct Impl;
  qx::report::Report report_;
  std::unique_ptr<Impl> d_;
};

// The route map's preview class, with a module state of its own (the preview parent and the
// current window). Each show deletes the window shown before; a window that closes itself is
// forgotten at once.
class TQRCollectorRoutePreviewInterface : public TPreviewInterface {
 public:
  TQRCollectorRoutePreviewInterface(QObject* owner, IObjectContainer* container);
  static qx::report::PreviewHost& host();
};

// The route map's waiting for the engine when it closes: at most `limitMs`, polling every
// `pollMs` (tests set shorter ones); afterwards the layout is cancelled.
struct RouteMapCloseWait {
  int limitMs = 10000;
  int pollMs = 300;
};
RouteMapCloseWait& routeMapCloseWait();
// Turns the event loop, polling, until the printer object runs no layout or the limit has passed;
// true when it is idle. `polls` (optional) counts the rounds waited.
bool WaitRouteMapIdle(qx::report::ReportPrinter& printer, int* polls = nullptr);
// Route maps closed while their layout ran, not deleted yet.
int RouteMapLeftovers();

}  // namespace pageviewers
