// Pages of the portable collectors of the older family: the communication pages of the PCX-45
// analyzer and the PCX-25 collector (status, clock, routes in the device, out-of-route points),
// the out-of-route points dialog, and the property editor and viewer of both devices.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "pages.h"
#include "qxcollectors/collectors.h"
#include "namelisttext.h"
#include "qxdatcls/templates_devices.h"
#include "qx/ui/text.h"
#include "qxfw/namelist.h"

class QComboBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;
class TFormMessage;
struct IEventSource;
struct IUserPropStorage;

namespace pageviewers {

// ---- texts ----
inline constexpr UINT IDS_PCX45_ANALYZER = 920;
inline constexpr UINT IDS_PCX25_COLLECTOR = 940;
inline constexpr UINT IDS_PCX25_DEVICE = 2161;
inline constexpr UINT IDS_COMMUNICATION = 2158;
inline constexpr UINT IDS_POINT = 2012;
inline constexpr UINT IDS_SPECTRUM = 2001;
inline constexpr UINT IDS_ENVELOPE = 2002;
inline constexpr UINT IDS_WAVEFORM = 2003;
inline constexpr UINT IDS_READING_DATA = 10541;
inline constexpr UINT IDS_DELETING_ROUTE = 10542;
inline constexpr UINT IDS_LOADING_ROUTE = 10543;
inline constexpr UINT IDS_READING_DONE = 10544;
inline constexpr UINT IDS_ASK_NO_OUT_ROUTE = 10546;
inline constexpr UINT IDS_ASK_DELETE_ROUTE = 10547;
inline constexpr UINT IDS_ASK_DELETE_OUT_ROUTE = 10548;
inline constexpr UINT IDS_VERSION = 12142;
inline constexpr UINT IDS_DEVICE_SERIAL = 12143;
inline constexpr UINT IDS_DEVICE_CLOCK = 12144;
inline constexpr UINT IDS_FREE_MEMORY = 12145;
inline constexpr UINT IDS_OUT_ROUTE_POINTS = 12168;
inline constexpr UINT IDS_WAIT_LONG = 12171;
inline constexpr UINT IDS_CONNECTING = 12172;
inline constexpr UINT IDS_DISCONNECTING = 12173;
inline constexpr UINT IDS_SAVING_DATA = 12179;
inline constexpr UINT IDS_PCX45_ERRORS = 12400;  // + device code
inline constexpr UINT IDS_PCX25_ERRORS = 12430;  // + device code
inline constexpr UINT IDS_ERROR = 14022;

enum class DeviceModel { Pcx45, Pcx25 };

// The text of a device error: the device's own text of the code, or, for code 0 and for a code
// the table lacks, "Error!" with the failure's description.
QString DeviceErrorText(DeviceModel model, LONG code, HRESULT hr);
// Free memory in KB with one decimal (a half rounds down), as "%g".
QString FreeMemoryText(double bytes);
// "%d-%02d-%02d   %02d:%02d" of the device clock as stored; empty when it is no valid time.
QString DeviceClockText(const FILETIME& clock);
// The status memo's text (lines joined by "\n", none after the last).
QString Pcx45StatusText(const PCX45STATUSREC_tag& status);
struct Pcx25StatusTexts {
  QString memo;
  QString points;
  QString measuredPoints;
};
Pcx25StatusTexts Pcx25StatusText(const PCX25STATUSREC_tag& status);
// A machine's path split at its last backslash: the path above it and its own name.
std::pair<QString, QString> SplitMachinePath(const QString& path);

// ---- the communication form ----

class TDeviceConnectionViewerForm : public TBaseViewerForm {
 public:
  explicit TDeviceConnectionViewerForm(QWidget* owner = nullptr, bool scale = false);
  QGroupBox* GroupBox_Connection;
  QLabel* lblNamePort;
  QComboBox* cbbDataPort;
  QLabel* lblNameRate;
  QComboBox* cbbDataRate;
  QLabel* lblNameInfo;
  QPlainTextEdit* Memo;
  QPushButton* btnTimeSync;
  QGroupBox* GroupBox_Route;
  QTreeWidget* ListView_Routes;
  QPushButton* btnReadData;
  QPushButton* btnDeleteRoute;
  QFrame* Bevel1;
  QComboBox* cbbDataRoute;
  QPushButton* btnLoadRoute;
  qx::fwui::TPanel* Panel_Button;
  QPushButton* btnConnect;
  QPushButton* btnBreak;
  qx::fwui::TPanel* Panel_25;
  QLabel* lblNamePointCount;
  QLabel* lblDataPointCnt;
  QLabel* lblNameMeasPointsCnt;
  QLabel* lblDataMeasPointsCnt;
  QPushButton* btnReadDataRoute;
  QPushButton* btnReadDataOutRoute;

 protected:
  void showEvent(QShowEvent* e) override;
};

// ---- the out-of-route points dialog ----

// The images of the dialog's lists in the order of its ImageList1, and their indexes there.
inline constexpr const char16_t* kOutRouteImages[] = {u"ICON_PLANTNODE", u"ICON_SEGMENTNODE", u"ICON_MACHINENODE",
                                                      u"ICON_POINTNODE", u"ICON_MCHANEL_POINT"};
inline constexpr int iconPlant = 0, iconSegment = 1, iconMachine = 2, iconPoint = 3, iconMultiPoint = 4;
// The dialog's window icon: the device's own.
inline const char16_t* OutRouteWindowImage(DeviceModel model) {
  return model == DeviceModel::Pcx45 ? u"ICON_PCX45" : u"ICON_PCX25";
}

class TFormSaveOutRoute : public QDialog {
 public:
  explicit TFormSaveOutRoute(QWidget* owner = nullptr);
  QTreeWidget* lvPoints;
  QTreeWidget* lvMachines;
  QPushButton* btnAdd;
  QPushButton* btnBack;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  // Icons of the lists' rows (ImageList1), filled by the caller; a row shows the icon of its
  // index (none for an index the list lacks).
  std::vector<QIcon> ImageList1;
  QIcon Image(int index) const;

  void done(int r) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  // A double click or Enter on a point: the enabled arrow button is pressed.
  void PointActivated();
};

// Adds a row per machine below the plants root to the dialog's machine list (path above the
// machine, its own name) and the machines' identities, in the same order, to ids; the count.
size_t FillMachineRows(QTreeWidget* lv, IObjectContainer* container, const OBJID& plantsRoot, std::vector<OBJID>& ids);

// ---- the communication pages ----

class TCollectorConnectionViewer;

// Runs `call` on a worker thread while the wait window is shown modally and the user interface
// keeps processing events; one call at a time (E_PENDING while one runs).
class TDeviceCallRunner {
 public:
  HRESULT Run(const std::function<HRESULT()>& call);
  bool Busy() const { return m_bBusy; }

 private:
  bool m_bBusy = false;
};

class TCollectorConnectionViewer : public TPageBase {
 public:
  ~TCollectorConnectionViewer() override;
  void FinalRelease() override;
  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT UnbindFromObject() override;
  HRESULT LoadData() override;
  HRESULT SaveData() override;

  // Progress of the device object's operations, from the page's device event handler (a small
  // object of its own, so the device holds no reference on the page), on any thread.
  HRESULT OnDeviceEvent(IUnknown* pSender, DWORD dwType, IUnknown* pData);
  HRESULT OnDeviceTerminated(IUnknown* pSender);

  // ---- handlers ----
  void Connect();
  void Disconnect();
  void TimeSync();
  void ReadData();
  void DeleteRoute();
  void LoadRoute();
  void ReadPcx25(bool route);
  void RefreshDeviceRoutes();
  void UpdateReadButton();

  // ---- what tests and the dialog look at ----
  TDeviceConnectionViewerForm* Form() const { return m_pPageForm; }
  TFormMessage* WaitForm() const { return m_pWaitForm; }
  DeviceModel Model() const { return m_model; }
  const std::vector<OBJID>& RouteNodes() const { return m_aRouteNodes; }
  const OBJID& PlantsRoot() const { return m_PlantsRoot; }
  bool Linked() const { return m_pLink45 || m_pLink25; }
  bool Modified() const { return m_bModified != 0; }
  // The wait text last composed (wait kinds 3 to 5 and progress).
  const QString& WaitText() const { return m_sWaitText; }
  // Runs the out-of-route dialog (exec by default); tests drive it instead.
  using DialogRunner = std::function<int(TFormSaveOutRoute&)>;
  void SetDialogRunner(DialogRunner runner) { m_DialogRunner = std::move(runner); }
  TFormSaveOutRoute* OutRouteDialog() const { return m_pOutRouteDialog; }
  // Position of the status-bar progress as last set (-1 before any).
  int ProgressPosition() const { return m_nProgress; }

  // ---- wait window and errors ----
  void BeginWait(int kind);
  void EndWait();
  void ShowDeviceError(HRESULT hr);
  HRESULT ShowDeviceStatus(IUnknown* status);

  // ---- out-of-route points ----
  void OpenOutRouteDialog();
  void OnPointsChange();
  void AssignPoint();
  void RemovePoint();
  void SaveOutRoute();

 protected:
  TCollectorConnectionViewer(IUnknown* outer, DeviceModel model, const GUID& served, const GUID& page);

 private:
  // Runs a device call through the runner with the wait window of the kind.
  HRESULT DeviceCall(int kind, const std::function<HRESULT()>& call);
  void ReleaseLinks();
  void SetConnectedControls(bool connected);
  void SetProgress(int position);
  void SetStatusText(const QString& text);
  void ApplyProgress(LONG type);
  // The OutRoute child of the machine, created when it has none; the machine itself when
  // neither works.
  OBJID OutRouteNodeOf(const OBJID& machine);
  LONG DeviceErrorCode();
  // The point rows' save: the parent below the machine, then the point under a free name.
  void SavePoint(ICollectorRoutePoints* points, LONG index, const OBJID& machine, const QString& caption);
  bool m_bWaitCursor = false;
  bool m_bRoutesHandler = false;  // the route list's change handler is installed on the form

  const DeviceModel m_model;
  TDeviceConnectionViewerForm* m_pPageForm = nullptr;
  TFormMessage* m_pWaitForm = nullptr;
  TFormSaveOutRoute* m_pOutRouteDialog = nullptr;
  // The link interfaces, held between a successful open and Disconnect.
  ICollectorPcx45* m_pLink45 = nullptr;
  ICollectorPcx25* m_pLink25 = nullptr;
  ICollectorPcx45Vibro* m_pVibroLink = nullptr;
  ICollectorPcx45RoutePoints* m_pOutPoints45 = nullptr;
  ICollectorPcx25RoutePoints* m_pOutPoints25 = nullptr;
  IObjectArray* m_pDeviceRoutes = nullptr;
  std::vector<OBJID> m_aRouteNodes;
  IEventSource* m_pEventSource = nullptr;
  // The event source's IUnknown identity (no reference), read by progress events on the
  // device call's thread.
  std::atomic<IUnknown*> m_pEventIdentity{nullptr};
  DWORD m_dwEventCookie = 0;
  bool m_bAdvised = false;
  qx::ComPtr<IEventHandler> m_pEventHandler;
  int m_nWaitKind = 0;
  QString m_sWaitText;
  OBJID m_PlantsRoot;
  TDeviceCallRunner m_Runner;
  DialogRunner m_DialogRunner;
  int m_nProgress = -1;
  std::vector<OBJID> m_aMachines;  // identities of the dialog's machine rows
};

class TCollectorPCX45ConnectionViewer : public TCollectorConnectionViewer {
 public:
  explicit TCollectorPCX45ConnectionViewer(IUnknown* outer = nullptr);
};
class TCollectorPCX25ConnectionViewer : public TCollectorConnectionViewer {
 public:
  explicit TCollectorPCX25ConnectionViewer(IUnknown* outer = nullptr);
};

// ---- the property pages ----

class TDevicePropEditorForm : public TBaseViewerForm {
 public:
  explicit TDevicePropEditorForm(QWidget* owner = nullptr, bool scale = false);
  QLabel* lblNameDevice;
  QLabel* lblDataDeviceName;
  QLabel* lblNameType;
  QLabel* lblDataType;
  QLabel* lblNameVersion;
  QComboBox* cbbDataVersion;
  QLabel* lblNameSerialNumber;
  QLineEdit* edDataSerialNumber;
  QSpinBox* UpDown_DataSerialNumber;  // the edit's up-down, 0 to 9999
  QLabel* lblNameComment;
  QPlainTextEdit* memoComment;
  QGroupBox* GroupBox_Trs45;
  QLabel* lblNameMeasureUnit;
  QComboBox* cbbNameTrsMeasureUnit;
  QLabel* lblNameTrs1Sensitivity;
  QLineEdit* edDataTrs1Sensitivity;
  QLabel* lblDataTrs1SensitivityUnit;
  QLabel* lblNameTrs2Sensitivity;
  QLineEdit* edDataTrs2Sensitivity;
  QLabel* lblDataTrs2SensitivityUnit;
  QGroupBox* GroupBox_Trs25;
  QLabel* lblNameTrsSensitivity;
  QLineEdit* edDataTrsSensitivity;
  QLabel* lblDataTrsSensitivityUnit;
};

class TDevicePropViewerForm : public TBaseViewerForm {
 public:
  explicit TDevicePropViewerForm(QWidget* owner = nullptr, bool scale = false);
  QLabel* lblNameDevice;
  QLabel* lblDataDeviceName;
  QLabel* lblNameType;
  QLabel* lblDataType;
  QLabel* lblNameVersion;
  QLabel* lblDataVersion;
  QLabel* lblNameSerialNumber;
  QLabel* lblDataSerialNumber;
  QLabel* lblNameComment;
  QPlainTextEdit* memoComment;
  QGroupBox* GroupBox_Trs45;
  QLabel* lblNameMeasureUnit;
  QLabel* lblDataMeasureUnit;
  QLabel* lblNameTrs1Sensitivity;
  QLabel* lblDataTrs1Sensitivity;
  QLabel* lblNameTrs2Sensitivity;
  QLabel* lblDataTrs2Sensitivity;
  QLabel* lblNameTrsSensitivity;
  QLabel* lblDataTrsSensitivity;
  QGroupBox* GroupBox_Trs25;
};

// A sensitivity typed by the user: a number (anything else 0) limited to -1e10 .. 1e10.
float SensitivityFromText(const QString& text);

class TDevicePropEditor : public TPageBase {
 public:
  explicit TDevicePropEditor(IUnknown* outer = nullptr, const GUID& page = CLSID_DevicePCX45PropEditor);
  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT LoadData() override;
  HRESULT SaveData() override;
  void OnObjectChanged() override;
  void OnUnitChange();
  TDevicePropEditorForm* Form() const { return m_pPropForm; }
  bool IsPcx25() const;

 private:
  void ShowDeviceName();
  TDevicePropEditorForm* m_pPropForm = nullptr;
  // The texts the edits got from the record: an edit still showing its text keeps the stored
  // value exactly (the shown text may be rounded).
  QString m_sLoadedSerial, m_sLoadedSense1, m_sLoadedSense2, m_sLoadedSense;
  TNameList m_MeasureUnits;
  TNameList m_SenseUnits;
  // The stored version and unit when the lists lack them: kept until the user picks another item.
  LONG m_nStoredVersion = 0;
  bool m_bVersionKept = false;
  LONG m_nStoredUnit = 0;
  bool m_bUnitKept = false;
};

class TDevicePropViewer : public TPageBase {
 public:
  explicit TDevicePropViewer(IUnknown* outer = nullptr, const GUID& page = CLSID_DevicePCX45PropViewer);
  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT LoadData() override;
  TDevicePropViewerForm* Form() const { return m_pPropForm; }

 private:
  TDevicePropViewerForm* m_pPropForm = nullptr;
  TNameList m_MeasureUnits;
  TNameList m_SenseUnits;
};

// Creation functions of the PCX-25 rows (the row's class decides the model).
class TDevicePCX25PropEditor : public TDevicePropEditor {
 public:
  explicit TDevicePCX25PropEditor(IUnknown* outer = nullptr) : TDevicePropEditor(outer, CLSID_DevicePCX25PropEditor) {}
};
class TDevicePCX25PropViewer : public TDevicePropViewer {
 public:
  explicit TDevicePCX25PropViewer(IUnknown* outer = nullptr) : TDevicePropViewer(outer, CLSID_DevicePCX25PropViewer) {}
};

}  // namespace pageviewers
