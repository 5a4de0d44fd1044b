// The connection page of an online monitor object: a viewer page that hosts the collector
// control, hands it the device's collector manager, the units, the device's system
// configuration and the connection text, follows the control's state through its events and
// disconnects the control before the page is left.
#pragma once

#include <QPointer>

#include <span>
#include <string>

#include "SurveyGather/SurveyGather.h"
#include "SurveyGatherX/SurveyGatherX.h"
#include "qx/comptr.h"
#include "qxfwui/eventsink.h"
#include "qxfwui/olecontainer.h"
#include "qxfwui/viewer.h"

class QLabel;

DEFINE_GUID(CLSID_OnLineDevicePropEditor, 0xBDDB003A, 0x78E8, 0x4AD2, 0x91, 0x02, 0xFB, 0xD0, 0xAC, 0x60, 0xAD, 0xFA);
DEFINE_GUID(CLSID_OnLineDevicePropViewer, 0xEC814AD3, 0xCAC5, 0x4B49, 0xA9, 0xD8, 0x15, 0x64, 0xF9, 0x64, 0x4E, 0xEF);
DEFINE_GUID(CLSID_OnLineDeviceConnectViewer, 0x696606C8, 0x5D8A, 0x4972, 0xB7, 0xC0, 0xAB, 0x44, 0x86, 0x8D, 0xAA,
            0x2C);

namespace surveygatherview {

std::span<const tagFactoryData> classTable();

// The device type of the machine-shop monitor, reached through its shop server.
inline constexpr LONG kMachineShopMonitor = 13;

// What the host gets from F_EO_CANCEL when the control does not come back to Initialized: the
// Win32 "device in use" error as an HRESULT.
inline constexpr HRESULT kDeviceInUse = static_cast<HRESULT>(0x80070964);
// Rounds of 10 ms the page waits for the control to disconnect.
inline constexpr int kDisconnectWaitRounds = 500;
inline constexpr int kDisconnectWaitRoundMs = 10;

// The control's connection text of a device: "Address:5" for the machine-shop monitor (type 13),
// else "Address:5   Port:3   Baudrate:115200" (labels in the loader's language).
std::u16string ConnectionText(LONG deviceType, const TOnLineDeviceLink& link);

class TOnLineDeviceConnectViewerForm;

// The sink of the collector control's events: OnState goes into the form's collector state;
// the other events are taken and ignored.
class TGatherXEventHandler final : public qx::fwui::TEventDispatcher<TGatherXEventHandler> {
 public:
  explicit TGatherXEventHandler(TOnLineDeviceConnectViewerForm* form);
  HRESULT HandleEvent(DISPID id, VARIANT* args, UINT count);
  void Detach() { form_ = nullptr; }

 private:
  TOnLineDeviceConnectViewerForm* form_;  // not counted
};

class TOnLineDeviceConnectViewerForm : public TBaseViewerForm {
 public:
  explicit TOnLineDeviceConnectViewerForm(QWidget* owner = nullptr);
  ~TOnLineDeviceConnectViewerForm() override;

  // Finalises the control, disconnects the sink, lets go of the manager and hides the control.
  void FormDestroy();
  // The leave rule: a connected control is told to disconnect and the page waits, at most
  // `rounds` rounds of 10 ms processing the pending events, for it to be Initialized again.
  // S_OK when it is (or when nothing was connected), kDeviceInUse when it is not.
  HRESULT DisconnectOnLeave(int rounds);

  qx::fwui::TOleContainer* OleContainer1;
  QLabel* Label1;
  // Shown above the control when none of the monitor's channels is linked to a point.
  QLabel* NoChannelsNotice;
  void ShowNoChannelsNotice(bool show);

  DWORD sinkCreated = 0;
  qx::ComPtr<TGatherXEventHandler> eventSink;
  qx::ComPtr<ISurveyGatherX_Mgr> collectorMgr;
  LONG collectorState = SurveyGatherXState_NotInitialized;

 private:
  bool destroyed_ = false;
};

class TOnLineDeviceConnectViewer : public TBaseViewer {
 public:
  TOnLineDeviceConnectViewer(IUnknown* outer, REFCLSID clsid);

  HRESULT Command(DWORD dwCode) override;
  HRESULT LoadData() override;
  HRESULT SaveData() override { return S_OK; }

  const GUID& ClassId() const { return clsid_; }
  TOnLineDeviceConnectViewerForm* Form() const { return form_; }
  // The result of the last load (S_OK before any): what ended it, when something did.
  HRESULT LoadResult() const { return loadResult_; }
  int DisconnectWaitRounds() const { return waitRounds_; }
  void SetDisconnectWaitRounds(int rounds) { waitRounds_ = rounds; }

 private:
  // Steps of the load after the control exists; the first failure ends them. initializeFailed
  // tells that the control itself refused.
  HRESULT InitializeControl(TOnLineDeviceConnectViewerForm* form, bool& initializeFailed);

  GUID clsid_;
  QPointer<TOnLineDeviceConnectViewerForm> form_;
  HRESULT loadResult_ = S_OK;
  int waitRounds_ = kDisconnectWaitRounds;
};

}  // namespace surveygatherview
