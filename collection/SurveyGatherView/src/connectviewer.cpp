// The connection page of an online monitor object (see connectviewer.h).
#include "connectviewer.h"

#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include "SurveyGather/onlinedevice.h"
#include "ZeltDict_DomainObjects/units.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/errorinfo.h"
#include "qx/resource.h"
#include "qxcont/objcont.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbservices.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"
#include "qxfwui/viewerreport.h"
#include "qxfwui/waitcursor.h"

namespace surveygatherview {
namespace {

// Hosts the collector control in a property page and takes it from creation to shutdown. LoadData
// makes the form, creates the control in its OLE container, takes the control's manager interface
// and connects the event sink; InitializeControl then collects from the device and the reference
// data what the manager's Initialize takes. State events reach the form through the sink as
// collectorState, and DisconnectOnLeave watches that value in a nested event loop when the host
// sends F_EO_CANCEL. FormDestroy finalises the manager before it cuts the sink and lets both go.
constexpr UINT IDS_ADDRESS = 17153;
constexpr UINT IDS_BAUDRATE = 17154;
constexpr UINT IDS_PORT = 17155;
constexpr UINT IDS_COMMUNICATION = 2158;
constexpr UINT IDS_NO_CHANNELS = 17165;
constexpr int kNoticeHeight = 40;

// Whether any channel of the monitor is linked to a point.
bool AnyChannelLinked(IOnLineDeviceTemplate* t) {
  // A null array counts as one without links, so a kind of channel the device lacks needs no case
  // of its own. The search stops at the first valid id.
  const auto any = [](const OBJID* ids, ULONG n) {
    for (ULONG i = 0; ids && i < n; ++i)
      if (qx::isValidObjid(ids[i])) return true;
    return false;
  };
  return any(t->GetVibroChannels(), t->GetVibroCount()) || any(t->GetTachoChannels(), t->GetTachoCount()) ||
         any(t->GetParamsChannels(), t->GetParamsCount());
}


// The language the control gets for its texts.
ULONG ControlLanguage() { return qx::resourceLanguage() == 1033 ? 1033 : 1049; }

// The text of a failed call: the error information the callee left, else the code's own text.
std::u16string ErrorText(HRESULT hr) {
  // GetErrorInfo takes the error object off the thread, so the callee's text can be had only once
  // per failure; a second call here would fall back to the text of the code.
  qx::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) == S_OK && info) {
    BSTR description = nullptr;
    if (SUCCEEDED(info->GetDescription(&description)) && description && *description) {
      // The description belongs to this function: it is copied into the string before it is freed.
      std::u16string text(reinterpret_cast<const char16_t*>(description));
      SysFreeString(description);
      return text;
    }
    // Reached after a failed call and after an empty description alike; SysFreeString accepts
    // null.
    SysFreeString(description);
  }
  const auto text = FormatHResultText(hr);
  return std::u16string(text.c_str());
}

}  // namespace

std::u16string ConnectionText(LONG deviceType, const TOnLineDeviceLink& link) {
  // The labels are joined directly to the numbers, so a colon or blank between the two has to be
  // part of the resource text.
  QString text = ResString(IDS_ADDRESS) + QString::number(link.Address);
  if (deviceType != kMachineShopMonitor) {
    text += QStringLiteral("   ") + ResString(IDS_PORT) + QString::number(link.Port);
    text += QStringLiteral("   ") + ResString(IDS_BAUDRATE) + QString::number(link.BaudRate);
  }
  return text.toStdU16String();
}

// ---- the sink ----

TGatherXEventHandler::TGatherXEventHandler(TOnLineDeviceConnectViewerForm* form)
    : TEventDispatcher(DIID__ISurveyGatherXEvents), form_(form) {}

HRESULT TGatherXEventHandler::HandleEvent(DISPID id, VARIANT* args, UINT count) {
  if (id != DISPID_STATE) return S_OK;
  // After Detach form_ is null, and a late event is dropped here.
  if (!form_ || count < 1) return S_OK;
  VARIANT state;
  VariantInit(&state);
  // The argument is converted into a local copy. A value that does not convert to a 32-bit integer
  // leaves the last known state in place.
  if (SUCCEEDED(VariantChangeType(&state, &args[0], 0, VT_I4))) form_->collectorState = state.lVal;
  VariantClear(&state);
  return S_OK;
}

// ---- the form ----

TOnLineDeviceConnectViewerForm::TOnLineDeviceConnectViewerForm(QWidget* owner) : TBaseViewerForm(owner, true) {
  setObjectName(QStringLiteral("OnLineDeviceConnectViewerForm"));
  resize(649, 446);
  QWidget* content = scrollContent();
  content->resize(641, 419);
  Label1 = new QLabel(QStringLiteral("Connector"), content);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->move(112, 152);
  OleContainer1 = new qx::fwui::TOleContainer(content);
  OleContainer1->setObjectName(QStringLiteral("OleContainer1"));
  OleContainer1->setGeometry(0, 0, 641, 419);
  OleContainer1->setFocusPolicy(Qt::NoFocus);
  // Label1 lies inside the container's rectangle, so the container is raised to cover it.
  OleContainer1->raise();
  NoChannelsNotice = new QLabel(content);
  NoChannelsNotice->setObjectName(QStringLiteral("NoChannelsNotice"));
  NoChannelsNotice->setWordWrap(true);
  NoChannelsNotice->setGeometry(4, 0, 633, kNoticeHeight);
  NoChannelsNotice->hide();
}

void TOnLineDeviceConnectViewerForm::ShowNoChannelsNotice(bool show) {
  NoChannelsNotice->setText(show ? ResString(IDS_NO_CHANNELS) : QString());
  NoChannelsNotice->setVisible(show);
  // The control gives up the height of the notice and its lower edge stays put: with the notice it
  // starts at 40 and is 379 high, which again ends at 419.
  OleContainer1->setGeometry(0, show ? kNoticeHeight : 0, 641, show ? 419 - kNoticeHeight : 419);
  if (show) NoChannelsNotice->raise();
}

TOnLineDeviceConnectViewerForm::~TOnLineDeviceConnectViewerForm() { FormDestroy(); }

void TOnLineDeviceConnectViewerForm::FormDestroy() {
  // Runs at most once: the destructor calls this as well, and after an explicit call it must not
  // finalise the control again.
  if (destroyed_) return;
  destroyed_ = true;
  if (collectorMgr) collectorMgr->Finalize();
  if (eventSink) {
    if (OleContainer1->HasObject()) eventSink->Disconnect(OleContainer1->OleObject());
    // The sink is reference counted and may outlive the form, to which it holds a plain pointer;
    // Detach clears that pointer.
    eventSink->Detach();
  }
  collectorMgr.reset();
  eventSink.reset();
  sinkCreated = 0;
  if (OleContainer1->IsRunning()) OleContainer1->DoVerb(OLEIVERB_HIDE);
}

HRESULT TOnLineDeviceConnectViewerForm::DisconnectOnLeave(int rounds) {
  // Only a control in the Connected state has to be waited for; in other states, or without a
  // manager, leaving succeeds at once.
  if (!collectorMgr || collectorState != SurveyGatherXState_Connected) return S_OK;
  qx::ComPtr<ISurveyGatherX_Control> control;
  HRESULT hr = collectorMgr->QueryInterface(IID_ISurveyGatherX_Control, control.put_void());
  if (FAILED(hr)) return hr;
  hr = control->Disconnect();
  if (FAILED(hr)) return hr;
  // The control's events arrive while the loop runs; the form may go meanwhile.
  QPointer<TOnLineDeviceConnectViewerForm> self(this);
  // With the default 500 rounds of 10 ms the wait lasts about five seconds at most. self is tested
  // before each look at the state, because the nested loop may delete the form.
  for (int i = 0; i < rounds && self && self->collectorState != SurveyGatherXState_Initialized; ++i) {
    QEventLoop loop;
    QTimer::singleShot(kDisconnectWaitRoundMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  // A form deleted during the wait also ends in kDeviceInUse, since its final state can no longer
  // be read.
  return self && self->collectorState == SurveyGatherXState_Initialized ? S_OK : kDeviceInUse;
}

// ---- the page ----

TOnLineDeviceConnectViewer::TOnLineDeviceConnectViewer(IUnknown* outer, REFCLSID clsid)
    : TBaseViewer(outer), clsid_(clsid) {
  // The page opens the device itself (as its online device) when it loads.
  m_bOpenDataStorage = 0;
}

HRESULT TOnLineDeviceConnectViewer::Command(DWORD dwCode) {
  const HRESULT hr = TBaseViewer::Command(dwCode);
  if (FAILED(hr)) return hr;
  // The result of the disconnect becomes the answer to F_EO_CANCEL, so the host learns that the
  // device is still in use.
  if (dwCode == F_EO_CANCEL && form_) return form_->DisconnectOnLeave(waitRounds_);
  return S_OK;
}

HRESULT TOnLineDeviceConnectViewer::LoadData() {
  // A page that already has its form is not loaded again, which keeps a second control from being
  // created.
  if (!m_pBoundContainer || m_pForm) return S_OK;
  TWaitCursor wait;
  auto* f = new TOnLineDeviceConnectViewerForm(nullptr);
  form_ = f;
  SetPageForm(f);

  // loadResult_ keeps the outcome of the steps for LoadResult(), while LoadData itself answers
  // S_OK even when the control cannot be had.
  loadResult_ = f->OleContainer1->CreateObject(CLSID_SurveyGatherX);
  if (SUCCEEDED(loadResult_)) {
    loadResult_ = f->OleContainer1->QueryControl(IID_ISurveyGatherX_Mgr, f->collectorMgr.put_void());
    if (SUCCEEDED(loadResult_)) {
      f->eventSink = TGatherXEventHandler::make(f);
      f->sinkCreated = f->eventSink ? 1 : 0;
    }
  }
  if (f->OleContainer1->HasObject()) f->OleContainer1->DoVerb(OLEIVERB_INPLACEACTIVATE);
  // A sink exists only if the control was created and gave its manager. It is connected before
  // InitializeControl, so a state event fired during Initialize already reaches the form.
  if (f->eventSink) f->eventSink->Connect(f->OleContainer1->OleObject());
  // Without the control's manager the page stays empty.
  if (!f->collectorMgr) return S_OK;

  bool initializeFailed = false;
  loadResult_ = InitializeControl(f, initializeFailed);
  if (initializeFailed) {
    // The control stays as it is, not initialised; the user is told why (a failing earlier step
    // leaves the control so without a word).
    const std::u16string text = ErrorText(loadResult_);
    const std::u16string caption = ResString(IDS_COMMUNICATION).toStdU16String();
    wait.pause();
    LangMessageBox(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR, 0, nullptr, nullptr,
                   static_cast<LANGID>(ControlLanguage()));
  }
  return S_OK;
}

// Gathers the arguments of the manager's Initialize one after another. initializeFailed is set
// from that last call alone, which lets LoadData show a message for the control's refusal and stay
// silent about an earlier failure.
HRESULT TOnLineDeviceConnectViewer::InitializeControl(TOnLineDeviceConnectViewerForm* f, bool& initializeFailed) {
  IObjectContainer* container = m_pBoundContainer;
  qx::ComPtr<ICollectorOnLineDevice> device;
  HRESULT hr =
      container->OpenObject(&m_TargetObjid, nullptr, IID_ICollectorOnLineDevice, device.put_void(), 0);
  if (FAILED(hr)) return hr;
  if (!device) return E_NOINTERFACE;
  qx::ComPtr<IDataStorage> storage;
  hr = device->QueryInterface(IID_IDataStorage, storage.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IOnLineDeviceTemplate> tmpl;
  hr = storage->GetDataTemplate(IID_IOnLineDeviceTemplate, tmpl.put_void());
  if (FAILED(hr)) return hr;
  if (!tmpl) return E_FAIL;
  // A monitor whose channels are linked to no point collects nothing: the page says so before
  // the user connects.
  f->ShowNoChannelsNotice(!AnyChannelLinked(tmpl.get()));
  qx::ComPtr<IUnknown> sysCfg;
  hr = device->GetCfgByDeviceCannels(IID_IUnknown, sysCfg.put_void());
  if (FAILED(hr)) return hr;

  // The unit types in the loader's language.
  qx::ComPtr<IObjectContainerGlobals> globals;
  hr = container->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IQueryRefData> refData;
  hr = globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IODRefDataDescShortSymbol> unitTypes;
  hr = refData->QueryRefData(qx::resourceLanguage(), 1, nullptr, REFDATA_UNIT_TYPES, unitTypes.put_void());
  if (FAILED(hr)) return hr;
  if (!unitTypes) return E_FAIL;

  // The units difference; the control itself refuses to start without it.
  qx::ComPtr<IZeltDict_SystemOfUnitsDiff> unitsDiff;
  qx::ComPtr<IQX_SystemOfUnits> units;
  if (SUCCEEDED(globals->OpenGlobalObject(CLSID_RefData, IID_IQX_SystemOfUnits, units.put_void())) && units) {
    // Failing to get the units does not end the load: Initialize is then called with a null units
    // difference.
    if (FAILED(units->GetUnitsDiff(IID_IZeltDict_SystemOfUnitsDiff, unitsDiff.put_void()))) unitsDiff.reset();
  }

  qx::ComPtr<IEnumArray> unitList;
  hr = CoCreateInstance(CLSID_EnumArray, nullptr, CLSCTX_INPROC_SERVER, IID_IEnumArray, unitList.put_void());
  if (FAILED(hr)) return hr;
  for (ULONG row = 0, n = unitTypes->GetCount(); row < n; ++row) {
    const LPCWSTR name = unitTypes->GetDesc(row);
    // Add takes a non-const string, so each name is copied into a writable buffer; a null name
    // becomes an empty one.
    std::u16string desc = name ? std::u16string(reinterpret_cast<const char16_t*>(name)) : std::u16string();
    hr = unitList->Add(static_cast<ULONG>(unitTypes->GetId(row)), reinterpret_cast<LPWSTR>(desc.data()));
    if (FAILED(hr)) return hr;
  }

  qx::ComPtr<IUnknown> manager;
  hr = device->getBusinessObject(IID_IUnknown, manager.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IUnknown> unitListUnk;
  hr = unitList->QueryInterface(IID_IUnknown, unitListUnk.put_void());
  if (FAILED(hr)) return hr;

  const TOnLineDeviceLink* link = tmpl->GetLink();
  // Stands in when the template has no link, so the connection text is still built.
  const TOnLineDeviceLink none{};
  // Kept in a named string because Initialize takes a non-const pointer, which has to stay valid
  // for the whole call.
  std::u16string text = ConnectionText(tmpl->GetDeviceTypeID(), link ? *link : none);
  // The box tells the control's own reason, never one left over from an earlier call.
  SetErrorInfo(0, nullptr);
  hr = f->collectorMgr->Initialize(manager.get(), unitsDiff.get(), unitListUnk.get(), sysCfg.get(),
                                   reinterpret_cast<LPWSTR>(text.data()), ControlLanguage());
  initializeFailed = FAILED(hr);
  return hr;
}

}  // namespace surveygatherview
