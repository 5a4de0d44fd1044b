// The collector control QXPL_PortDev_X (CQXPL_PortDev_X) on the framework's control frame, and its
// connection page (CConnectionPage), the only face it shows: the configured device, the state of
// the connection, the system routes to load, the routes in the device with their counts, and the
// buttons Connect, Disconnect, Load, Read and Delete. The page turns presses into the control's
// device commands (IPortDevXCommands), shows a busy window while one runs and turns each result
// into a state, texts, colours and lists. Everything runs on the GUI thread.
#pragma once

#include <QPointer>
#include <QString>
#include <atomic>

#include "FieldUnitsX/FieldUnitsX.h"
#include "dialogs.h"
#include "qx/aggregate.h"
#include "qx/comptr.h"
#include "qxfwui/controlframe.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;
struct IQXPL_PortDev_Adapter;
struct IQXPLPortableDevData;
struct IZeltDict_PortableDeviceInfo;
struct IZeltDict_PortableDeviceRoute;

namespace fieldunitsx {

// The natural extent of the page (445 x 341 dialog units, 668 x 554 pixels at 96 dpi) in HIMETRIC.
inline constexpr SIZEL kControlExtent{17674, 14658};
// Recompose on resize, can't link inside, inside-out, activate when visible, set client site first.
inline constexpr DWORD kControlMiscStatus = 131473;
// The device's answers the page tells apart.
inline constexpr HRESULT kDeviceNotFound = static_cast<HRESULT>(0x80040500);
inline constexpr HRESULT kDeviceRefused = static_cast<HRESULT>(0x80040501);

// Windows RGB colours (red in the low byte) of the state line and of unknown routes.
inline constexpr COLORREF kColourGrey = 0x606060;
inline constexpr COLORREF kColourGreen = 0x008000;
inline constexpr COLORREF kColourOrange = 0x0080FF;
inline constexpr COLORREF kColourRed = 0x2020FF;
inline constexpr COLORREF kColourUnknownRoute = 0x787878;

LONG liveObjects();

// The device commands of the control, in this order, as the page calls them.
class IPortDevXCommands {
 public:
  virtual HRESULT Connect() = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT LoadRoute(LONG systemRoute) = 0;
  virtual HRESULT DeleteRoute(LONG deviceRoute) = 0;
  virtual HRESULT ReadData(LONG deviceRoute) = 0;
  // Device data, system routes and adapter all answered Initialize.
  virtual bool Ready() const = 0;

 protected:
  ~IPortDevXCommands() = default;
};

class CConnectionPage {
 public:
  // Control ids (object names of the page's widgets).
  static constexpr int kConfiguredId = 215, kStateId = 213, kDescriptionId = 227, kFailureId = 214;
  static constexpr int kConnectId = 201, kDisconnectId = 202, kRoutesId = 203, kLoadId = 207, kDataId = 204;
  static constexpr int kReadId = 206, kDeleteId = 208, kBusyTextId = 225, kErrorTextId = 225, kErrorCloseId = 226;
  enum State : LONG { kNotReady = 0, kNotConnected = 1, kConnected = 2, kMismatch = 3 };

  CConnectionPage() = default;
  CConnectionPage(const CConnectionPage&) = delete;
  CConnectionPage& operator=(const CConnectionPage&) = delete;
  ~CConnectionPage();

  // Keeps the commands, gives the dialogs the language (the matching dialog the machines) and
  // takes the device data and system routes; the first failure ends it and is returned.
  HRESULT Init(IPortDevXCommands* commands, LANGID language, IUnknown* devInfo, IUnknown* routes,
               IUnknown* machines);
  // Builds the page under parent and posts itself the refresh that fills it once.
  QWidget* Create(QWidget* parent);
  QWidget* Window() const { return window_.data(); }
  void Refresh();

  // Results of the device commands.
  void OnConnected(HRESULT hr, IUnknown* deviceRoutes);
  void OnDisconnected();
  void OnRoutesChanged(HRESULT hr, IUnknown* deviceRoutes);
  void OnReadFailed(HRESULT hr);
  // Closes the busy window; a failure is shown in the error box. Returns hr.
  HRESULT ShowError(HRESULT hr);

  // The read command's dialogs; each hides the busy window while it runs.
  // E_ABORT cancelled, S_OK all points, S_FALSE points with non-overloaded channels.
  HRESULT AskReadMode();
  HRESULT ShowResults(IUnknown* results);
  HRESULT EnterParameters(BSTR route, IUnknown* rotations, IUnknown* params);
  HRESULT MatchOutOfRoute(BSTR route, IUnknown* points, IUnknown** matched);
  // A message box over the page (owner: the page's window); its button.
  int MessageBox(const QString& text, const QString& caption, bool question);

  // A press of one of the five buttons.
  void Press(int id);
  void ShowBusy();
  void CloseBusy();
  QWidget* BusyWindow() const { return busy_.data(); }

  LONG State() const { return state_; }
  COLORREF StateColour() const { return colour_; }
  QWidget* Control(int id) const;
  // The row the read and delete commands take (-1: none); the item data of the selected route.
  int FocusedRow() const;
  int SelectedSystemRoute() const;
  IZeltCommon_ObjectRefArray* DeviceRoutes() const { return deviceRoutes_.get(); }

  CReadModeDlg& ReadModeDialog() { return readMode_; }
  CWriteConfirmDlg& WriteConfirmDialog() { return writeConfirm_; }
  CManualInputDlg& ManualInputDialog() { return manualInput_; }
  COutOfRouteDlg& OutOfRouteDialog() { return outOfRoute_; }

 private:
  void setState(LONG state, UINT text, COLORREF colour);
  void enable(bool connect, bool disconnect, bool read, bool load, bool del);
  void failure(UINT text, HRESULT hr, const QString& description);
  void fillDescription(IUnknown* deviceRoutes);
  void fillDataList(IUnknown* deviceRoutes);
  void errorBox(HRESULT hr, const QString& description);
  void updateTips();
  template <class F>
  auto launch(F run);

  IPortDevXCommands* commands_ = nullptr;
  LANGID language_ = 0;
  qx::ComPtr<IQXPLPortableDevData> devData_;
  qx::ComPtr<IZeltCommon_ObjectRefArray> systemRoutes_, deviceRoutes_;
  LONG state_ = kNotConnected;
  COLORREF colour_ = kColourGrey;
  bool refreshed_ = false;
  CReadModeDlg readMode_;
  CWriteConfirmDlg writeConfirm_;
  CManualInputDlg manualInput_;
  COutOfRouteDlg outOfRoute_;
  QPointer<QWidget> window_;
  QPointer<QWidget> busy_;
  bool waitCursor_ = false;
};

class CQXPL_PortDev_X final : public qx::DispatchImpl<CQXPL_PortDev_X, IQXPL_PortDev_XMgr, CQXPL_PortDev_X>,
                              public qx::fwui::TControlFrame,
                              public qx::Aggregatable<CQXPL_PortDev_X>,
                              public IPortDevXCommands {
 public:
  // With an outer unknown only IID_IUnknown (CLASS_E_NOAGGREGATION otherwise).
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<CQXPL_PortDev_X> dispTable();

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid);

  // ---- IQXPL_PortDev_XMgr ----
  HRESULT Initialize(IUnknown* pDevInfo, IUnknown* pRouteInfo, IUnknown* pMachines, IUnknown* pAdapter,
                     ULONG dwLanguageID) override;
  HRESULT Finalize() override;

  // ---- IPortDevXCommands ----
  HRESULT Connect() override;
  HRESULT Disconnect() override;
  HRESULT LoadRoute(LONG systemRoute) override;
  HRESULT DeleteRoute(LONG deviceRoute) override;
  HRESULT ReadData(LONG deviceRoute) override;
  bool Ready() const override { return ready_ != 0; }

  CConnectionPage& Page() { return page_; }
  IZeltDict_PortableDeviceInfo* DeviceRoutes() const { return deviceRoutes_.get(); }
  // The language of every text of the library's controls (the last one given to Initialize).
  static LANGID Language();

 protected:
  HRESULT CreateWidget(QWidget* parent, QWidget** widget) override;

 private:
  explicit CQXPL_PortDev_X(IUnknown* outer);
  ~CQXPL_PortDev_X() override;
  HRESULT readKnown(IZeltDict_PortableDeviceRoute* route, IUnknown* first, IUnknown* rotations, IUnknown* params);
  HRESULT readUnknown(IZeltDict_PortableDeviceRoute* route, IUnknown* first);

  CConnectionPage page_;
  qx::ComPtr<IQXPLPortableDevData> devData_;
  qx::ComPtr<IZeltCommon_ObjectRefArray> systemRoutes_;
  qx::ComPtr<IQXPL_PortDev_Adapter> adapter_;
  qx::ComPtr<IZeltDict_PortableDeviceInfo> deviceRoutes_;
  ULONG ready_ = 0;
};

}  // namespace fieldunitsx
