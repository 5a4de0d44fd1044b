// The two controls of SurveyGatherX on the framework's control frame: the collector control
// (CSurveyGatherXCtl, panel CCollectorPanel) and the real-time collector control
// (CRTCollectorXCtl, panel CRealTimePanel). Both own a task processor and answer
// ISurveyGatherX_Mgr (one dispatch table) and ISurveyGatherX_Control.
//
// The task processor raises its callbacks on its worker thread (and inside Initialize and
// Finalize on the caller's). Each callback is carried to the control's GUI thread by a queued call
// on the control's relay object, so the panel changes and the events reach the host's sinks on the
// thread that made the control, in the order the callbacks came. Calls still queued when the
// control goes are dropped with the relay.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>

#include "SurveyGatherX/SurveyGatherX.h"
#include "qx/dispatch.h"
#include "qxfwui/controlframe.h"
#include "surveygatherx.h"

class QToolBar;

namespace surveygatherx {

// The natural extents (618 x 414 and 200 x 70 pixels at 96 dpi) in HIMETRIC units.
inline constexpr SIZEL kCollectorExtent{16351, 10954};
inline constexpr SIZEL kRealTimeExtent{5292, 1852};
// Recompose on resize, can't link inside, inside-out, activate when visible, set client site first.
inline constexpr DWORD kCollectorMiscStatus = 131473;

LONG liveObjects();

// The task processor's callbacks as a control takes them, on its GUI thread.
class ControlCallbacks {
 public:
  virtual void StateChanged(LONG state) = 0;
  virtual void ConfigurationRead() = 0;
  virtual void TaskCanceled() = 0;
  virtual void ConnectAvailable() = 0;
  virtual void CommandsAvailable() = 0;
  virtual void Connected() = 0;
  virtual void Disconnected() = 0;
  virtual void DataReceived(LONG type, IUnknown* data) = 0;
  virtual void DeviceStateRead(const DeviceState& state) = 0;
  virtual void Status(const TaskStatus& status) = 0;
  virtual void Progress(LONG percent) = 0;
  virtual void ConnectError(const std::u16string& text) = 0;
  virtual void TaskError(const std::u16string& text) = 0;
  virtual void Finalized() = 0;

 protected:
  ~ControlCallbacks() = default;
};

// The control's task processor: every callback goes to the control on the GUI thread.
class ControlProcessor final : public CTaskProcessor {
 public:
  ControlProcessor(ControlCallbacks* owner, QObject* relay) : owner_(owner), relay_(relay) {}
  ~ControlProcessor() override { Finalize(); }

  void OnStateChanged(LONG state) override;
  void OnConfigurationRead() override;
  void OnTaskCanceled() override;
  void OnConnectAvailable() override;
  void OnCommandsAvailable() override;
  void OnConnected() override;
  void OnDisconnected() override;
  void OnDataReceived(LONG type, IUnknown* data) override;
  void OnDeviceState(const DeviceState& state) override;
  void OnStatus(const TaskStatus& status) override;
  void OnProgress(LONG percent) override;
  void OnConnectError(const std::u16string& text) override;
  void OnTaskError(const std::u16string& text) override;
  void OnFinalized() override;

 private:
  void post(std::function<void(ControlCallbacks*)> f);
  ControlCallbacks* owner_;
  QObject* relay_;
};

// What both controls share: the object, its interfaces, the task processor and Initialize.
class CCollectorControlBase : public qx::DispatchImpl<CCollectorControlBase, ISurveyGatherX_Mgr, CCollectorControlBase>,
                              public ISurveyGatherX_Control,
                              public qx::fwui::TControlFrame,
                              public ControlCallbacks {
 public:
  static qx::DispTable<CCollectorControlBase> dispTable();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  // ---- ISurveyGatherX_Mgr ----
  HRESULT put_BtnTextStyle(ULONG) override { return E_NOTIMPL; }
  HRESULT get_BtnTextStyle(ULONG*) override { return E_NOTIMPL; }
  HRESULT put_BtnImageSize(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_BtnImageSize(VARIANT_BOOL*) override { return E_NOTIMPL; }
  // The four pointers to the task processor; only on its success the view is initialised.
  HRESULT Initialize(IUnknown* manager, IUnknown* unitsDiff, IUnknown* unitTypes, IUnknown* config, LPWSTR connection,
                     ULONG language) override;
  HRESULT Finalize() override;
  // Initialize by late binding (the text as a BSTR).
  HRESULT dInitialize(IUnknown* manager, IUnknown* unitsDiff, IUnknown* unitTypes, IUnknown* config, BSTR connection,
                      ULONG language);

  CTaskProcessor& Processor() { return *processor_; }

 protected:
  CCollectorControlBase(const CLSID& clsid, const IID& events, SIZEL extent, ICollectorView* view);
  ~CCollectorControlBase() override;
  // Stops the task processor, drops the calls still queued and destroys the widget: the derived
  // class's destructor calls it while its panel still exists.
  void Shutdown();
  HRESULT fire(DISPID id, std::initializer_list<VARIANT> args);

 private:
  std::atomic<ULONG> refs_{1};
  ICollectorView* view_;
  std::unique_ptr<QObject> relay_;
  std::unique_ptr<ControlProcessor> processor_;
};

class CSurveyGatherXCtl final : public CCollectorControlBase {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);

  // ---- ISurveyGatherX_Control ----
  HRESULT Disconnect() override;
  HRESULT GetOrbit(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetTrend(IUnknown*) override { return E_NOTIMPL; }

  CCollectorPanel& Panel() { return panel_; }

  void StateChanged(LONG state) override;
  void ConfigurationRead() override { panel_.ShowDeviceInfo(); }
  void TaskCanceled() override;
  void ConnectAvailable() override { panel_.EnableConnect(); }
  void CommandsAvailable() override { panel_.EnableCommands(); }
  void Connected() override { panel_.ShowConnected(); }
  void Disconnected() override { panel_.ShowDisconnected(); }
  void DataReceived(LONG, IUnknown*) override {}
  void DeviceStateRead(const DeviceState& state) override { panel_.ShowDeviceState(state); }
  void Status(const TaskStatus& status) override { panel_.ShowStatus(status); }
  void Progress(LONG percent) override;
  void ConnectError(const std::u16string&) override { panel_.DisableShowConfiguration(); }
  void TaskError(const std::u16string& text) override;
  void Finalized() override { panel_.ShowNotInitialized(); }

 protected:
  HRESULT CreateWidget(QWidget* parent, QWidget** widget) override;

 private:
  CSurveyGatherXCtl();
  ~CSurveyGatherXCtl() override { Shutdown(); }
  CCollectorPanel panel_;
};

// The real-time control's panel (child widget 239): the state icon and a tool bar of four
// commands, its status dialog and comparison dialog.
class CRealTimePanel final : public ICollectorView {
 public:
  static constexpr int kConnect = 32768, kDisconnect = 32769, kShowConfiguration = 32770, kSyncTime = 32771;
  static constexpr int kStateIcon = 255;

  CRealTimePanel() = default;
  ~CRealTimePanel();

  QWidget* Create(QWidget* parent);
  QWidget* Window() const { return window_.data(); }

  void SetTaskProcessor(CTaskProcessor* processor) override;
  void InitializeView(const QString& connection, LANGID language) override;
  void ShowNotInitialized() override;
  void ShowConnected() override;
  void DisableShowConfiguration() override;
  void ShowDeviceInfo() override;
  void SetConfigurationMatch(bool match) override;
  void ShowDisconnected() override;
  void ShowDeviceState(const DeviceState& state) override;
  void ShowStatus(const TaskStatus& status) override;
  void SetProgress(LONG percent) override;
  void EnableCommands() override;
  void EnableConnect() override;

  // The tooltip of a command: its string in the panel's current language, at most 80 characters.
  QString Tooltip(int command) const;
  bool ConfigurationMatches() const { return matches_; }
  bool IsEnabled(int command) const;
  QAction* Action(int command) const;
  QToolBar* ToolBar() const;
  UINT StateIcon() const { return stateIcon_; }
  CStatusDialog& StatusDialog() { return status_; }
  CConfigComparisonDialog& ComparisonDialog() { return comparison_; }
  void Command(int id);
  // The orbit or trend read: the status texts, the task, and the modal status dialog; returns when
  // it closes (S_OK). E_UNEXPECTED without a window; the failure of a read that could not be
  // queued (no dialog then).
  HRESULT Read(HRESULT (CTaskProcessor::*read)(IUnknown*), IUnknown* target);

 private:
  friend class RealTimeWidget;
  void enable(int command, bool on);
  void setIcon(UINT id);
  void layout();
  void showStatusDialog();

  CConfigComparisonDialog comparison_;
  CStatusDialog status_;
  CTaskProcessor* processor_ = nullptr;
  LANGID language_ = 0;
  bool matches_ = true;
  UINT stateIcon_ = 233;
  QPointer<QWidget> window_;
};

class CRTCollectorXCtl final : public CCollectorControlBase {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);

  // ---- ISurveyGatherX_Control ----
  HRESULT Disconnect() override;
  // E_INVALIDARG for null; otherwise the read, returning when its status dialog closes (S_OK), or
  // the failure of a read that could not be started.
  HRESULT GetOrbit(IUnknown* channels) override;
  // As GetOrbit; E_ABORT (nothing started) while the configuration does not match.
  HRESULT GetTrend(IUnknown* trends) override;

  CRealTimePanel& Panel() { return panel_; }

  void StateChanged(LONG) override {}
  void ConfigurationRead() override;
  void TaskCanceled() override {}
  void ConnectAvailable() override { panel_.EnableConnect(); }
  void CommandsAvailable() override { panel_.EnableCommands(); }
  void Connected() override { panel_.ShowConnected(); }
  void Disconnected() override;
  void DataReceived(LONG type, IUnknown* data) override;
  void DeviceStateRead(const DeviceState& state) override { panel_.ShowDeviceState(state); }
  void Status(const TaskStatus& status) override { panel_.ShowStatus(status); }
  void Progress(LONG percent) override { panel_.SetProgress(percent); }
  void ConnectError(const std::u16string& text) override;
  void TaskError(const std::u16string&) override {}
  void Finalized() override { panel_.ShowNotInitialized(); }

 protected:
  HRESULT CreateWidget(QWidget* parent, QWidget** widget) override;

 private:
  CRTCollectorXCtl();
  ~CRTCollectorXCtl() override { Shutdown(); }
  CRealTimePanel panel_;
};

}  // namespace surveygatherx
