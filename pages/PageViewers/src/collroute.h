// The collector route editor page (TCollectorRouteEditor): the points grid of one route of a
// portable collector or analyzer, the device's routes in a combo box, the route-wide options and,
// for the DRK devices, the inspection-file folder. Its form is TCollectorRouteEditorForm; its
// grid callback hands point selections to the page through a posted operation.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pointsgrid.h"
#include "pointsgridform.h"
#include "qxfwui/forms.h"
#include "routemap.h"
#include "trsmodels.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QObject;
class QPoint;
class QPushButton;
class QToolButton;
struct IEditObjectDragDrop;
struct IQXPLPortableDevTemplate3;

namespace pageviewers {

inline constexpr GUID CLSID_CollectorRouteEditor = {0xFD911BFB, 0xBD06, 0x4576, {0x8F, 0x6D, 0x2C, 0xE3, 0x78, 0x0C, 0xE0, 0x4E}};
inline constexpr UINT IDS_ROUTES = 17109;  // "Routes"

// Mask of the grid actions: only moving and deleting points, or none.
inline constexpr ULONG kRouteActionsEditing = 0xFFF3;
inline constexpr ULONG kRouteActionsNone = 0xFFFF;

// The column groups a route grid hides for a device kind, from the points grid's mask for it.
ULONG RouteHiddenGroups(ULONG baseMask, LONG deviceKind);

class TCollectorRouteEditor;
class TRenameDialog;

// Texts of the route editing messages.
inline constexpr UINT IDS_ROUTE = 17100;              // "Route"
inline constexpr UINT IDS_ROUTE_BAD_NAME = 17101;     // "Invalid object name ('%s')! ..."
inline constexpr UINT IDS_ROUTE_CREATE = 17103;       // "Create Route"
inline constexpr UINT IDS_ROUTE_RENAME = 17104;       // "Rename Route"
inline constexpr UINT IDS_ROUTE_ADD_FAILED = 17106;   // "Failed to add measurement points due to:"
inline constexpr UINT IDS_ROUTE_OTHER_KIND = 17107;   // points of another kind of device
inline constexpr UINT IDS_ROUTE_OTHER_SHOP = 17108;   // points of a machine from another shop
inline constexpr UINT IDS_ROUTE_NAME_LABEL = 17121;   // "Route name"
inline constexpr UINT IDS_ROUTE_EMPTY_NAME = 17123;   // "Empty object name! ..."
inline constexpr UINT IDS_ROUTE_NAME_TAKEN = 17801;   // "An object with the name '%s' already exists! ..."
inline constexpr UINT IDS_ROUTE_NO_POINTS = 17802;    // no points with waveform or spectrum measurements
inline constexpr UINT IDS_ROUTE_BAD_GRID = 15007;     // the grid holds incorrect data: discard?

// The first "%s" of a text replaced by the value, whatever its length.
std::u16string FillName(std::u16string text, std::u16string_view value);
// A box of the route editor: the text with the caption "Route", an OK button and the icon.
void RouteMessage(const std::u16string& text, UINT icon);

// ---- dropping plant objects ----

// 0 when objects of the object's class may be dropped on a route (point, multi-channel point,
// machine model, machine, element model, shop, route), 1 for any other class; E_INVALIDARG
// without a container; a failed class read's result.
HRESULT CheckDropClass(IObjectContainer* container, const OBJID& object);
// 1 when the point's parent is not a multi-channel point, 0 when it is (its identity in parent);
// otherwise the failing call's result.
HRESULT StandalonePointTest(IObjectContainer* container, const OBJID& point, OBJID* parent);
// True when the point has a waveform measurement, or, for a PCX-45 analyzer, a spectrum or an
// envelope spectrum.
bool PointHasRouteMeasurement(IObjectContainer* container, const OBJID& point, bool pcx45);
// Appends the route point candidates of the dragged objects in order: a channel of a two-channel
// point gives the two-channel point, a point with a route measurement itself, any other object the
// points below it; a route gives nothing and an object whose class cannot be read is skipped.
// S_OK, or the failure of getting the dragged objects.
HRESULT CollectDroppedPoints(IObjectContainer* container, IEditObjectDragDrop* dragDrop,
                             std::vector<OBJID>& candidates, const GUID& boundClass);

class TCollectorRouteEditorForm;
// Lets the form's editor dock take drags of plant objects for the page.
void InstallRouteDockDrop(TCollectorRouteEditorForm* form, TCollectorRouteEditor* page);

class TCollectorRouteEditorForm : public TPointsGridForm {
 public:
  explicit TCollectorRouteEditorForm(QWidget* owner = nullptr);
  ~TCollectorRouteEditorForm() override;

  void SetEditRegime(bool on) { m_bEditRegime = on; }
  void SetPointActions(bool on) { m_bPointActions = on; }
  bool EditRegime() const { return m_bEditRegime; }
  bool PointActions() const { return m_bPointActions; }

  bool CreateEditor(IUnknown* container, bool viewOnly, LONG deviceType, IMachineCallback* callback) override;
  bool SaveGridConfig() override;
  void AlignEditorControl() override;
  ULONG GetHiddenGroups(LONG deviceType) override;

  // A click on the label of a check box toggles it when it is enabled.
  void LabelClicked(QLabel* label);
  // Places the route box in the editor dock below the routes combo box, and the grid control in
  // the route box between the route header and the inspection-folder panel.
  void LayoutRouteBox();

  QWidget* RoutesToolBar;
  QToolButton* NewRouteButton;
  QToolButton* EditRouteNameButton;
  QToolButton* DeleteRouteButton;
  QToolButton* MakeRouteReport;
  QToolButton* PrintRouteReport;
  QToolButton* EditTransducerModels;
  QToolButton* MovePointUp;
  QToolButton* MovePointDown;
  QToolButton* DeletePoint;
  QToolButton* DeleteAllPoints;
  QComboBox* RoutesComboBox;
  QGroupBox* RouteGroupBox;
  QWidget* panRouteHeader;
  QLabel* CollectorLabel;
  QLabel* CollectorNameLabel;
  QLabel* PlantLabel;
  QLabel* PlantPathLabel;
  QLabel* SegmentLabel;
  QLabel* SegmentNameLabel;
  QCheckBox* chkManualRotationsInput;
  QLabel* lblManualRotationsInput;
  QCheckBox* chkManualRegimeParamsInput;
  QLabel* lblManualRegimeParamsInput;
  QLabel* lblSynchroPointsHint;
  QWidget* FileInspectionsPanel;
  QCheckBox* InspPathCheckBox;
  QLabel* InspPathLabel;
  QLineEdit* InspPathEdit;
  QPushButton* DirSelectButton;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool m_bEditRegime = true;
  bool m_bPointActions = true;
};

// The route editor's grid callback: as the points grid's, and a selected grid point is posted to
// the page's form (WM_USER+15) as a TMEPointSelectedOp.
class ME_callback_obj_Routes final : public ME_callback_obj {
 public:
  explicit ME_callback_obj_Routes(TCollectorRouteEditor* page) : m_pPage(page) {}
  HRESULT StateChanged(ULONG state, IDispatch* pObject) override;
  void Detach() { m_pPage = nullptr; }

 private:
  TCollectorRouteEditor* m_pPage;
};

// The selection of a grid point, run on the page's form. It holds its own reference on the point;
// it runs nothing when the page has gone or the form it was posted to is no longer the page's.
class TMEPointSelectedOp final : public TBaseViewerFormOp {
 public:
  TMEPointSelectedOp(TCollectorRouteEditor* page, IPoint* point);
  ~TMEPointSelectedOp() override;
  LONG Execute(TBaseViewerForm* form, LONG argument) override;
  void Forget() { m_pPage = nullptr; }

 private:
  TCollectorRouteEditor* m_pPage;
  qx::ComPtr<IPoint> m_pPoint;
};

// State of the route controls.
struct RouteControlStates {
  bool routesCombo, newRoute, renameRoute, deleteRoute, makeReport, printReport, pointButtons, editModels,
      manualInputs, uncheckManualInputs, synchroHint;
};
RouteControlStates RouteControlStatesOf(bool loaded, bool editing, bool routeMap, bool hasRoutes, LONG deviceKind);

class TCollectorRouteEditor : public TPointsGrid {
 public:
  explicit TCollectorRouteEditor(IUnknown* outer = nullptr);
  ~TCollectorRouteEditor() override;

  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT UnbindFromObject() override;
  HRESULT LoadData() override;
  // Writes the route back: see routeedit.cpp. 1 without a container or a grid; E_PENDING while
  // busy or when the user keeps incorrect grid data; S_OK or the first failure otherwise.
  HRESULT SaveData() override;
  void ShowSaveError(HRESULT hr) override { TPageBase::ShowSaveError(hr); }

  // Set while a route command runs: saving answers E_PENDING at once.
  void SetBusy(bool busy) { m_bBusy = busy; }
  bool Busy() const { return m_bBusy; }

  // ---- dropping plant objects on the grid ----
  // Whether the dragged objects may be dropped at that point of the editor dock.
  bool DragOver(const QPoint& dockPoint);
  void DragDrop(const QPoint& dockPoint);
  // The points of the candidates the route's device may take, in candidate order, none twice and
  // none already in the route. S_OK (refusals of another device kind told once), E_FAIL after the
  // other-shop refusal (the points accepted before it stay), S_FALSE when nothing could be
  // decided, or a failing container call's result.
  HRESULT AddPointsToRoute(const std::vector<OBJID>& current, const std::vector<OBJID>& candidates,
                           std::vector<OBJID>& accepted);
  // S_OK with the device kind of the machine's first machine model; S_FALSE without a model or a
  // model record; a failing call's result.
  HRESULT DeviceKindOfMachine(const OBJID& machine, LONG* kind);
  // The drag-and-drop service: the frame's, else the library's own slot.
  qx::ComPtr<IEditObjectDragDrop> DragDropService();

  bool IsObjectAccepted(const OBJID& objid) override { return IsParameterShown(objid); }
  TPointsGridForm* CreateGridForm() override;
  OBJID GetGridEditedOBJID() override;
  void FillGrid(bool loadRotationNumbers) override;

  bool IsParameterShown(const OBJID& parameter);
  void RouteSelected();
  void UpdateControls();
  // Publishes the transducer model list into the grid (refill empties the grid's list first).
  HRESULT PublishTransducerModels(bool refill);
  // A grid point the user selected (posted by the grid callback): with Ctrl held on an editing
  // DRK-740 page it completes a synchronous pair with the point selected before.
  void PointSelected(IPoint* point);
  void PointSelected(IPoint* point, bool ctrl);
  // Joins two single-channel rows of one machine with equal signal settings into one two-channel
  // row (a 40-byte key) and removes the second row; silent leaves out the settings message.
  bool JoinPoints(IPoint* first, IPoint* second, bool silent);
  // Puts the route's rotation sources and transducers into the grid's points. A transducer whose
  // model measures in another unit than the point's signal is reset (written to the route only
  // while the page edits) and the points concerned are named in one warning.
  void LoadRouteTransducers();
  const std::string& ResetTransducers() const { return m_resetTransducers; }

  // ---- route commands (tool bar and folder button) ----
  void NewRouteCommand();
  void RenameRouteCommand();
  void DeleteRouteCommand();
  // Shows the route map, or closes it when it is shown (the page is reloaded then).
  void RouteMapCommand();
  void PrintRouteMapCommand();
  void TransducerModelsCommand();
  void FolderCommand();

  // ---- the route map ----
  // Plant path, shop name, device type and serial number of the bound device.
  void ComputeHeaderTexts();
  // The route title and the machine and row records from the grid.
  HRESULT BuildReportData();
  // Waits for the report engine (bounded), closes the preview and the layout, frees the records.
  HRESULT CloseReport();
  bool RouteMapShown() const { return m_bRouteMap; }
  TCollectorRouteReportForm* ReportForm() const { return m_pReportForm.get(); }
  const TRouteReportData& ReportData() const { return m_reportData; }
  const TRouteMapHeader& HeaderTexts() const { return m_header; }

  // Hooks of the dialogs (tests answer them; empty: the dialogs are shown).
  std::function<int(TRenameDialog&)> RunRenameDialog;
  std::function<void(IObjectContainer* container, TPointTrsModelList* models)> RunModelsEditor;
  // Joins the route's stored synchronous pairs in the grid. A pair the join refuses is dropped
  // from the route at the next save (the changed flag is set) and named in a warning; a pair
  // whose points are not both in the grid is skipped.
  void LoadSynchroPairs();
  // Adds the rotation choices of a grid element: (0, "") and then (tag, name) of every point of
  // the element's machine model whose first parameter measures in a frequency unit; nothing when
  // no point does. The choices of a machine model are worked out once per load.
  HRESULT FillRotationChoices(IElement* element);
  // Forgets the frequency units and the rotation choices worked out (the next fill reads them).
  void ForgetRotationChoices();

  // Posted operations not run yet; forgotten by the page when it goes.
  void OpPosted(TMEPointSelectedOp* op) { m_pendingOps.insert(op); }
  void OpDone(TMEPointSelectedOp* op) { m_pendingOps.erase(op); }

  TCollectorRouteEditorForm* RouteForm() const { return m_pRouteForm; }
  const std::vector<OBJID>& Routes() const { return m_routes; }
  OBJID CurrentRoute() const { return m_currentRoute; }
  int CurrentRouteIndex() const { return m_nCurrentRoute; }
  bool Editing() const { return m_bEditing; }
  bool Loaded() const { return m_bLoaded; }
  IPoint* PendingPoint() const { return m_pFirstPoint.get(); }
  TPointTrsModelList& Models() { return m_models; }

 private:
  bool DecideEditing();
  // The device's inspection-file settings into the form (DRK devices); false when the device
  // template cannot be read.
  bool LoadInspectionSettings();
  HRESULT FrequencyUnits(const std::vector<LONG>** units);
  HRESULT SaveInspectionSettings();
  // The device template that keeps the inspection-file settings: S_OK; S_FALSE when the device
  // is no DRK collector or its class cannot be read; else the failing call's result (E_NOINTERFACE
  // for a missing storage or template).
  HRESULT OpenInspectionTemplate(qx::ComPtr<IDataStorage>& storage, qx::ComPtr<IQXPLPortableDevTemplate3>& device);
  HRESULT WriteRoutePoints(const OBJID& route, IRigEditorGrid* grid);
  // Appends the accepted points to the grid and fills the rotation choices of the new elements.
  void AppendAcceptedPoints(const std::vector<OBJID>& accepted);
  // Makes the device's first route for a drop; false when the container refused (told).
  bool CreateFirstRoute();
  // Appends a new route to the list and the combo box, and makes it the combo box's current item
  // (no selection signal; the controls are updated between). Its index.
  int AppendRoute(const OBJID& route, const QString& name);
  // Runs the call once the event loop turns, in the context of the page.
  void Defer(std::function<void()> call);

  struct RotationChoice {
    DWORD tag;
    std::u16string name;
  };
  struct ModelChoices {
    OBJID model;
    std::vector<RotationChoice> choices;
  };

  std::string m_resetTransducers;
  std::vector<LONG> m_frequencyUnits;
  bool m_bFrequencyUnitsRead = false;
  std::vector<ModelChoices> m_rotationChoices;
  qx::ComPtr<IPoint> m_pFirstPoint;
  // The last load of pairs dropped a stored pair: the route differs from the store until saved.
  bool m_bPairsCorrected = false;
  OBJID m_currentRoute = INVALID_OBJID;
  std::vector<OBJID> m_routes;
  TPointTrsModelList m_models;
  int m_nCurrentRoute = -1;
  bool m_bRouteMap = false;
  std::unique_ptr<TCollectorRouteReportForm> m_pReportForm;
  TRouteReportData m_reportData;
  TRouteMapHeader m_header;
  bool m_bEditing = true;
  bool m_bLoaded = true;
  bool m_bBusy = false;
  TCollectorRouteEditorForm* m_pRouteForm = nullptr;
  std::set<TMEPointSelectedOp*> m_pendingOps;
  // Context of the deferred calls (a command after its click, a drop's reload after the drop
  // handler); goes with the page.
  std::unique_ptr<QObject> m_deferred;
};

}  // namespace pageviewers
