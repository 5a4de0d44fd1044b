// The route editor's commands: new, rename and delete a route, show or close the route map and
// print it, the transducer models editor, the inspection-file folder, and the route box layout.
// The route map's data, its closing and the header texts are here too.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

#include <optional>
#include <stdexcept>

#include "collroute.h"
#include "custprev.h"
#include "pages.h"
#include "qxclass/classids.h"
#include "qxfw/registry.h"
#include "qx/ui/filedialog.h"
#include "qxfwui/msgbox.h"
#include "qxreport/preview.h"
#include "routenames.h"
#include "trsdialogs.h"

namespace pageviewers {

namespace {

inline constexpr UINT IDS_ROUTE_DELETE_QUESTION = 10547;
inline constexpr UINT IDS_ROUTES_CAPTION = 17109;
inline constexpr UINT IDS_NO_DEFAULT_PRINTER = 16004;
inline constexpr UINT IDS_PRINT_QUESTION = 16005;
inline constexpr UINT IDS_PRINT_CAPTION = 16006;
inline constexpr UINT IDS_REPORT_FAILED = 3521;
inline constexpr UINT IDS_FOLDER_TITLE = 15052;

// Sets the page busy for a command and clears it however the command ends.
class RouteBusyScope {
 public:
  explicit RouteBusyScope(TCollectorRouteEditor* page) : page_(page) { page_->SetBusy(true); }
  ~RouteBusyScope() { page_->SetBusy(false); }
  RouteBusyScope(const RouteBusyScope&) = delete;
  RouteBusyScope& operator=(const RouteBusyScope&) = delete;

 private:
  TCollectorRouteEditor* page_;
};

// A warning of the route editor: the text of that id, caption "Route".
void routeWarning(UINT textId) {
  ResMessageBox(QApplication::activeWindow(), textId, IDS_ROUTE, 0, nullptr, MB_OK | MB_ICONWARNING);
}

int g_routeMapLeftovers = 0;

// A route map whose layout still ran when it was closed: kept with its records until the engine
// has let go of it, then deleted.
class RouteMapLeftover final : public QObject {
 public:
  RouteMapLeftover(std::unique_ptr<TCollectorRouteReportForm> form, TRouteReportData data, TRouteMapHeader header)
      : form_(std::move(form)), data_(std::move(data)), header_(std::move(header)) {
    ++g_routeMapLeftovers;
    form_->AttachHandlers(&header_, &data_);
    auto* timer = new QTimer(this);
    QObject::connect(timer, &QTimer::timeout, this, [this] {
      if (!form_->QuickRep1().printer().busy()) deleteLater();
    });
    timer->start(routeMapCloseWait().pollMs);
  }
  ~RouteMapLeftover() override { --g_routeMapLeftovers; }

 private:
  std::unique_ptr<TCollectorRouteReportForm> form_;
  TRouteReportData data_;
  TRouteMapHeader header_;
};

}  // namespace

int RouteMapLeftovers() { return g_routeMapLeftovers; }

// ---- layout ----

void TCollectorRouteEditorForm::LayoutRouteBox() {
  const QRect c = RoutesComboBox->geometry();
  const QRect d = pnlEditorDock->geometry();
  // Edges as the dock's layout counts them: right and bottom one past the last pixel.
  const int cBottom = c.top() + c.height();
  const int left = d.left() + 4, top = c.top() + (cBottom - c.top()) / 4;
  const int right = d.left() + d.width() - 2, bottom = d.top() + d.height() - cBottom - 5;
  RouteGroupBox->setGeometry(left, top, std::max(0, right - left), std::max(0, bottom - top));
  // Inside the box's frame the header keeps to its top and the folder panel to its bottom, both
  // as wide as the box.
  const int inner = std::max(0, RouteGroupBox->width() - 4);
  panRouteHeader->setGeometry(2, panRouteHeader->y(), inner, panRouteHeader->height());
  FileInspectionsPanel->setGeometry(2, std::max(0, RouteGroupBox->height() - 2 - FileInspectionsPanel->height()), inner,
                                    FileInspectionsPanel->height());
  // The grid control lies inside the route box: its edges relative to the box.
  const int headerBottom = panRouteHeader->geometry().top() + panRouteHeader->height();
  const int gridBottom = RouteGroupBox->height() - FileInspectionsPanel->height() - 5;
  ctrOleContainer->setGeometry(5, headerBottom, std::max(0, RouteGroupBox->width() - 10),
                               std::max(0, gridBottom - headerBottom));
}

// ---- new, rename, delete ----

void TCollectorRouteEditor::NewRouteCommand() {
  if (!m_pRouteForm || !m_pContainer) return;
  // The new route replaces the shown one unsaved: a save that fails keeps the shown route.
  if (FAILED(SaveData())) return;
  RouteBusyScope busy(this);
  GUID clsid{};
  if (FAILED(m_pContainer->GetObjectClass(&m_objid, &clsid)) || DeviceKindOfClass(clsid) == kDeviceUnknown) return;
  CreateRoute strategy(m_pContainer, &m_objid);
  strategy.m_Created = INVALID_OBJID;
  QString name;
  int result = QDialog::Rejected;
  {
    TRenameDialog dialog(m_pRouteForm, &strategy);
    dialog.setWindowTitle(resText(IDS_ROUTE_CREATE));
    dialog.NameEdit->clear();
    result = RunRenameDialog ? RunRenameDialog(dialog) : dialog.exec();
    name = dialog.NameEdit->text();
  }
  if (result != QDialog::Accepted || !m_pRouteForm) return;
  if (strategy.m_Created == INVALID_OBJID || name.isEmpty()) return;
  AppendRoute(strategy.m_Created, name);
  RouteSelected();
}

int TCollectorRouteEditor::AppendRoute(const OBJID& route, const QString& name) {
  m_routes.push_back(route);
  QComboBox* combo = m_pRouteForm->RoutesComboBox;
  {
    const QSignalBlocker block(combo);
    combo->addItem(name);
  }
  UpdateControls();
  const QSignalBlocker block(combo);
  combo->setCurrentIndex(combo->count() - 1);
  return combo->count() - 1;
}

void TCollectorRouteEditor::RenameRouteCommand() {
  RouteBusyScope busy(this);
  if (!m_pRouteForm || !m_pContainer) return;
  QComboBox* combo = m_pRouteForm->RoutesComboBox;
  const int index = combo->currentIndex();
  if (index < 0 || static_cast<size_t>(index) >= m_routes.size()) return;
  const OBJID route = m_routes[static_cast<size_t>(index)];
  if (route == INVALID_OBJID) return;
  RenameRoute strategy(m_pContainer, &m_objid, &route);
  QString name;
  int result = QDialog::Rejected;
  {
    TRenameDialog dialog(m_pRouteForm, &strategy);
    dialog.setWindowTitle(resText(IDS_ROUTE_RENAME));
    dialog.NameEdit->setText(combo->itemText(index));
    result = RunRenameDialog ? RunRenameDialog(dialog) : dialog.exec();
    name = dialog.NameEdit->text();
  }
  if (result != QDialog::Accepted || name.isEmpty() || !m_pRouteForm) return;
  const QSignalBlocker block(combo);
  combo->setItemText(index, name);
  combo->setCurrentIndex(index);
}

void TCollectorRouteEditor::DeleteRouteCommand() {
  if (!m_pRouteForm || !m_pContainer) return;
  // The device's folder setting outlives the route: a save that fails keeps the page as it is.
  if (FAILED(SaveData())) return;
  RouteBusyScope busy(this);
  if (ResMessageBox(QApplication::activeWindow(), IDS_ROUTE_DELETE_QUESTION, IDS_ROUTES_CAPTION, 0, nullptr,
                    MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  if (!m_pRouteForm) return;
  QComboBox* combo = m_pRouteForm->RoutesComboBox;
  const int index = combo->currentIndex();
  if (index < 0 || static_cast<size_t>(index) >= m_routes.size()) return;
  const OBJID route = m_routes[static_cast<size_t>(index)];
  // A deletion the container refuses is told, and the lists keep the route they still show.
  const HRESULT hr = m_pContainer->DeleteObject(&route);
  if (FAILED(hr)) {
    ShowInternalError(HResultDetail("IObjectContainer::DeleteObject: ", hr));
    return;
  }
  m_routes.erase(m_routes.begin() + index);
  {
    const QSignalBlocker block(combo);
    combo->removeItem(index);
    combo->setCurrentIndex(index < combo->count() ? index : index - 1);
  }
  UpdateControls();
  RouteSelected();
}

// ---- the route map ----

void TCollectorRouteEditor::ComputeHeaderTexts() {
  m_header = TRouteMapHeader{};
  if (!m_pContainer) return;
  RouteMapPlantPath(m_pContainer, m_objid, &m_header.plantPath);
  RouteMapShopName(m_pContainer, m_objid, &m_header.shopName);
  RouteMapDeviceType(m_pContainer, m_objid, &m_header.deviceType, &m_header.serialNumber);
}

HRESULT TCollectorRouteEditor::BuildReportData() {
  m_header.routeTitle.clear();
  if (m_pRouteForm && m_pRouteForm->RoutesComboBox->count() > 0)
    m_header.routeTitle = RouteMapTitle(m_pRouteForm->RoutesComboBox->currentText(), true);
  m_reportData.clear();
  qx::ComPtr<IRigEditorGrid> grid = m_pRouteForm ? m_pRouteForm->get_grid() : qx::ComPtr<IRigEditorGrid>();
  TRouteMapBuilder builder(m_pContainer, &m_models);
  return builder.Build(grid.get(), m_reportData);
}

HRESULT TCollectorRouteEditor::CloseReport() {
  if (m_pReportForm) {
    qx::report::Report& report = m_pReportForm->QuickRep1();
    qx::report::ReportPrinter& printer = report.printer();
    WaitRouteMapIdle(printer);
    report.cancel();
    qx::report::PreviewHost& host = TQRCollectorRoutePreviewInterface::host();
    if (host.current()) {
      printer.closePreview(host.current());
      host.deleteCurrent();
    }
    if (printer.busy()) {
      // The engine still lays the map out below us: it is deleted once the engine lets go.
      new RouteMapLeftover(std::move(m_pReportForm), std::move(m_reportData), m_header);
    }
    m_pReportForm.reset();
  }
  m_reportData.clear();
  return S_OK;
}

void TCollectorRouteEditor::RouteMapCommand() {
  if (m_pRouteForm) m_pRouteForm->MakeRouteReport->setChecked(m_bRouteMap);
  if (!qx::report::canPrint()) {
    routeWarning(IDS_NO_DEFAULT_PRINTER);
    return;
  }
  if (FAILED(SaveData())) return;
  RouteBusyScope busy(this);
  if (!m_pRouteForm) return;
  TWaitCursor cursor;
  TCollectorRouteEditorForm* form = m_pRouteForm;
  try {
    CloseReport();
    if (m_bRouteMap) {
      m_bRouteMap = false;
      form->MakeRouteReport->setChecked(false);
      LoadData();
      return;
    }
    m_bRouteMap = true;
    form->MakeRouteReport->setChecked(true);
    if (FAILED(BuildReportData())) {
      UpdateControls();
      return;
    }
    m_pReportForm = std::make_unique<TCollectorRouteReportForm>();
    m_pReportForm->AttachHandlers(&m_header, &m_reportData);
    m_pReportForm->SetCaptions();
    {
      // The map's preview covers the route box; the tool bar and the route list stay reachable.
      TQRCollectorRoutePreviewInterface preview(form->RouteGroupBox, m_pContainer);
      qx::report::setPreviewFactory(preview.factory());
    }
    UpdateControls();
    TCollectorRouteReportForm* shown = m_pReportForm.get();
    const bool ok = shown->QuickRep1().prepare(true);
    qx::report::setPreviewFactory(nullptr);
    // Closed while it was laid out (the page went, or the map was closed): nothing more to do.
    if (m_pReportForm.get() != shown) return;
    shown->QuickRep1().printer().setShowingPreview(TQRCollectorRoutePreviewInterface::host().current() != nullptr);
    if (!ok) throw std::runtime_error("route map layout");
  } catch (...) {
    qx::report::setPreviewFactory(nullptr);
    m_bRouteMap = false;
    if (m_pRouteForm) m_pRouteForm->MakeRouteReport->setChecked(false);
    CloseReport();
    UpdateControls();
    routeWarning(IDS_REPORT_FAILED);
  }
}

void TCollectorRouteEditor::PrintRouteMapCommand() {
  RouteBusyScope busy(this);
  if (!m_pReportForm) return;
  qx::report::Report& report = m_pReportForm->QuickRep1();
  TResLoader loader;
  std::u16string question(loader.w(IDS_PRINT_QUESTION).view());
  if (report.printer().printerIndex() >= 0)
    question += u"\"" + report.printer().printerName().toStdU16String() + u"\"?";
  const std::u16string caption(loader.w(IDS_PRINT_CAPTION).view());
  if (LangMessageBox(QApplication::activeWindow(), question.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION, 0,
                     nullptr, nullptr, loader.Language()) != IDYES)
    return;
  report.documentName = QStringLiteral("Route");  // the PDF stand-in's file
  try {
    if (!report.print()) routeWarning(IDS_REPORT_FAILED);  // nothing printed: never taken for done
  } catch (...) {
    routeWarning(IDS_REPORT_FAILED);
  }
}

void TCollectorRouteEditor::TransducerModelsCommand() {
  if (FAILED(SaveData())) return;
  RouteBusyScope busy(this);
  if (!m_pContainer) return;
  TTrsEditor editor;
  editor.Init(m_pContainer, nullptr);
  if (RunModelsEditor) {
    RunModelsEditor(m_pContainer, &editor.m_Models);
  } else {
    TTrsModelEditor models;
    models.Init(m_pContainer);
    models.m_pModels = &editor.m_Models;
    editor.RunModelsEditor(&models);
  }
  LoadData();
}

void TCollectorRouteEditor::FolderCommand() {
  if (!m_pRouteForm) return;
  qx::ui::FileDialogOptions options;
  options.title = resText(IDS_FOLDER_TITLE).toStdU16String();
  const std::optional<std::u16string> folder = qx::ui::showFolderDialog(options, m_pRouteForm);
  // A cancelled dialog, or a choice that gives no path, keeps the folder.
  if (!folder || folder->empty() || !m_pRouteForm) return;
  m_pRouteForm->InspPathEdit->setText(QDir::toNativeSeparators(QString::fromStdU16String(*folder)));
  DataChanged(m_pRouteForm->InspPathEdit);
}

}  // namespace pageviewers
