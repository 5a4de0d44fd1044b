// The collector control SurveyGatherX (CSurveyGatherXCtl) on the framework's control frame: its
// task processor, its panel and its events.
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

namespace surveygatherx {

// The natural extent of the collector panel (618 x 414 pixels at 96 dpi) in HIMETRIC units.
inline constexpr SIZEL kCollectorExtent{16351, 10954};
// Recompose on resize, can't link inside, inside-out, activate when visible, set client site first.
inline constexpr DWORD kCollectorMiscStatus = 131473;

LONG liveObjects();

class CSurveyGatherXCtl;

// The control's task processor: every callback goes to the control on the GUI thread.
class ControlProcessor final : public CTaskProcessor {
 public:
  ControlProcessor(CSurveyGatherXCtl* owner, QObject* relay) : owner_(owner), relay_(relay) {}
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
  void post(std::function<void(CSurveyGatherXCtl*)> f);
  CSurveyGatherXCtl* owner_;
  QObject* relay_;
};

class CSurveyGatherXCtl final : public qx::DispatchImpl<CSurveyGatherXCtl, ISurveyGatherX_Mgr, CSurveyGatherXCtl>,
                                public ISurveyGatherX_Control,
                                public qx::fwui::TControlFrame {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<CSurveyGatherXCtl> dispTable();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  // ---- ISurveyGatherX_Mgr ----
  HRESULT put_BtnTextStyle(ULONG) override { return E_NOTIMPL; }
  HRESULT get_BtnTextStyle(ULONG*) override { return E_NOTIMPL; }
  HRESULT put_BtnImageSize(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_BtnImageSize(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT Initialize(IUnknown* manager, IUnknown* unitsDiff, IUnknown* unitTypes, IUnknown* config, LPWSTR connection,
                     ULONG language) override;
  HRESULT Finalize() override;

  // ---- ISurveyGatherX_Control ----
  HRESULT Disconnect() override;
  HRESULT GetOrbit(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetTrend(IUnknown*) override { return E_NOTIMPL; }

  // Initialize by late binding (the text as a BSTR).
  HRESULT dInitialize(IUnknown* manager, IUnknown* unitsDiff, IUnknown* unitTypes, IUnknown* config, BSTR connection,
                      ULONG language);

  CCollectorPanel& Panel() { return panel_; }
  CTaskProcessor& Processor() { return *processor_; }

  // The callbacks, on the GUI thread.
  void StateChanged(LONG state);
  void ConfigurationRead() { panel_.ShowDeviceInfo(); }
  void TaskCanceled();
  void ConnectAvailable() { panel_.EnableConnect(); }
  void CommandsAvailable() { panel_.EnableCommands(); }
  void Connected() { panel_.ShowConnected(); }
  void Disconnected() { panel_.ShowDisconnected(); }
  void DeviceStateRead(const DeviceState& state) { panel_.ShowDeviceState(state); }
  void Status(const TaskStatus& status) { panel_.ShowStatus(status); }
  void Progress(LONG percent);
  void ConnectError() { panel_.DisableShowConfiguration(); }
  void TaskError(const std::u16string& text);
  void Finalized() { panel_.ShowNotInitialized(); }

 protected:
  HRESULT CreateWidget(QWidget* parent, QWidget** widget) override;

 private:
  CSurveyGatherXCtl();
  ~CSurveyGatherXCtl() override;
  HRESULT fire(DISPID id, std::initializer_list<VARIANT> args);

  std::atomic<ULONG> refs_{1};
  std::unique_ptr<QObject> relay_;
  CCollectorPanel panel_;
  std::unique_ptr<ControlProcessor> processor_;
};

}  // namespace surveygatherx
