// The scheduled run: the container, the online devices, one device after another, the records.
#include <algorithm>
#include <cstdio>

#include "qx/com.h"
#include "qx/errorinfo.h"
#include "qx/oleauto.h"
#include "qx/sync.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/contsvc.h"
#include "qxcont/guids.h"
#include "qxcont/records.h"
#include "qxcontlogon/contlogon.h"
#include "qxcontsrv/contremote.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/registry.h"
#include "SurveyGather/onlinedevice.h"
#include "surveygathertimed.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

namespace sgtimed {

using surveygathertasks::kInspect;

std::u16string ContainerName(const std::vector<std::u16string>& args) {
  std::u16string name;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) name += u' ';
    name += args[i];
  }
  std::erase(name, u'"');
  return name;
}

LANGID ProgramLanguage() {
  qx::fw::InitResourceDllSettings();
  const LANGID stored = qx::fw::ReadResourceDllSettings().language;
  if (stored == 0) return qx::fw::UserDefaultLanguage();
  return stored == 1033 ? LANGID{1033} : LANGID{1049};
}

CScheduledRun::CScheduledRun(LANGID language) : language_(language) { comparison_.SetOwner(this); }

CScheduledRun::~CScheduledRun() {
  devices_.clear();
  if (deviceDone_) CloseHandle(deviceDone_);
}

HRESULT CScheduledRun::OpenPlantsRoot() {
  OBJID root{};
  HRESULT hr = container_->GetRootObject(&root);
  if (FAILED(hr)) return hr;
  qx::ObjInfoHolder roots;
  hr = container_->FindSubChildren(&root, &CLSID_PlantRootNode, nullptr, 0, F_OBJINFO_OBJID, roots.get());
  if (FAILED(hr)) return hr;
  if (roots->nCount == 0 || !roots->aObjectId) return E_FAIL;
  hr = container_->OpenObject(&roots->aObjectId[0], nullptr, IID_IUnknownContainerObject, plantsRoot_.put_void(), 0);
  if (FAILED(hr)) return hr;
  return plantsRoot_ ? S_OK : E_FAIL;
}

HRESULT CScheduledRun::OpenManager(DWORD context) {
  MULTI_QI qi{&IID_IContainerManager2, nullptr, S_OK};
  HRESULT hr = CoCreateInstanceEx(CLSID_ContainerServer, nullptr, context, nullptr, 1, &qi);
  if (FAILED(hr)) return hr;
  manager_ = qx::ComPtr<IContainerManager2>::attach(static_cast<IContainerManager2*>(qi.pItf));
  if (FAILED(qi.hr)) return qi.hr;
  return manager_ ? S_OK : E_NOINTERFACE;
}

HRESULT CScheduledRun::Collect(const std::u16string& containerName) {
  // The container is opened out of process, through this computer's container server program
  // (started through its registration when none runs), as a workstation opens it: a container
  // the server holds for workstations is the one collected into, and the collection interfaces
  // reach its online devices through their proxies.
  qx::remote::registerContainerRemoting();
  HRESULT hr = OpenManager(CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER);
  if (hr == REGDB_E_CLASSNOTREG) {
    // No container server on this computer (none runs, none is registered to start): the
    // container is opened in this process, which it can be while nobody holds it (unless the
    // remoting settings send this computer's containers to the server program).
    qx::shell::logon::RegisterEmbeddedContainerServer();
    manager_.reset();
    hr = OpenManager(CLSCTX_INPROC_SERVER);
  }
  if (SUCCEEDED(hr)) hr = manager_->OpenContainer(containerName.c_str(), container_.put());
  if (SUCCEEDED(hr) && !container_) hr = E_FAIL;
  if (FAILED(hr)) {
    // The run has no event log to write to: the reason goes to standard error.
    std::fprintf(stderr, "SurveyGatherTimed: the container \"%s\" cannot be opened (0x%08X)\n",
                 qx::toUtf8(containerName).c_str(), static_cast<unsigned>(hr));
    return hr;
  }
  opened_ = true;
  hr = CollectOpen();
  if (FAILED(hr)) {
    std::fprintf(stderr, "SurveyGatherTimed: the collection into the container \"%s\" did not start (0x%08X)\n",
                 qx::toUtf8(containerName).c_str(), static_cast<unsigned>(hr));
    return hr;
  }
  CloseContainer();
  return hr;
}

HRESULT CScheduledRun::Collect(IObjectContainer* container) {
  if (!container) return E_POINTER;
  container_ = qx::ComPtr<IObjectContainer>(container);
  opened_ = true;
  const HRESULT hr = CollectOpen();
  if (SUCCEEDED(hr)) CloseContainer();
  return hr;
}

int CScheduledRun::ExitCode(HRESULT result) const {
  if (!opened_) return kExitNoContainer;
  if (FAILED(result)) return kExitNotCollected;
  return notCollected_ ? kExitDeviceNotCollected : kExitCollected;
}

HRESULT CScheduledRun::CollectOpen() {
  HRESULT hr = OpenPlantsRoot();
  if (FAILED(hr)) return hr;
  qx::ComPtr<IContainerMode> mode;
  hr = container_->QueryInterface(IID_IContainerMode, mode.put_void());
  if (FAILED(hr)) return hr;
  DWORD value = 0;
  hr = mode->getMode(&value);
  if (FAILED(hr)) return hr;
  if (value == 0) {
    hr = mode->setMode(F_MODE_ANALYSIS);
    if (FAILED(hr)) return hr;
  } else if (value == 2) {
    WriteRecord(kEventConfigurationMode, kMsgConfigurationMode, kCategoryError);
    return E_FAIL;
  }
  WriteRecord(kEventInformation, kMsgStarting, kCategoryInformation);
  FindOnlineDevices();
  for (const OnlineDeviceEntry& entry : devices_)
    if (!CollectDevice(entry)) ++notCollected_;
  WriteRecord(kEventInformation, kMsgCompleting, kCategoryInformation);
  return S_OK;
}

void CScheduledRun::CloseContainer() {
  devices_.clear();
  unitsDiff_.reset();
  unitTypes_.reset();
  plantsRoot_.reset();
  if (manager_ && container_) manager_->CloseContainer(container_.get());
  container_.reset();
  manager_.reset();
}

HRESULT CScheduledRun::FindOnlineDevices(IObjectContainer* container) {
  if (!container) return E_POINTER;
  container_ = qx::ComPtr<IObjectContainer>(container);
  return FindOnlineDevices();
}

HRESULT CScheduledRun::FindOnlineDevices() {
  devices_.clear();
  if (!container_) return E_FAIL;
  OBJID root{};
  HRESULT hr = container_->GetRootObject(&root);
  if (FAILED(hr)) return hr;
  qx::ObjInfoHolder machines;
  hr = container_->FindSubChildren(&root, &CLSID_MachineNode, nullptr, 0, F_OBJINFO_OBJID, machines.get());
  if (FAILED(hr)) return hr;
  if (machines->nCount == 0 || !machines->aObjectId) return E_FAIL;
  for (DWORD m = 0; m < machines->nCount; ++m) {
    qx::ObjInfoHolder children;
    if (FAILED(container_->EnumChildren(&machines->aObjectId[m], F_OBJINFO_OBJID | F_OBJINFO_CLSID, children.get())) ||
        !children->aObjectId || !children->aClassId)
      continue;
    // The first online device of the machine: in its model first (the links of a machine model's
    // device), then among the machine's own children, where the editor makes a monitor.
    OnlineDeviceEntry entry;
    qx::ComPtr<ICollectorOnLineDevice> online;
    const auto firstDevice = [&](const OBJID* ids, DWORD count, bool stopAtFailure) {
      for (DWORD i = 0; i < count; ++i) {
        qx::ComPtr<IUnknownContainerObject> object;
        if (FAILED(container_->OpenObject(&ids[i], nullptr, IID_IUnknownContainerObject, object.put_void(), 0)) ||
            !object) {
          if (stopAtFailure) return false;  // a child of the model that cannot be opened ends its search
          continue;
        }
        if (FAILED(object->QueryInterface(IID_ICollectorOnLineDevice, online.put_void())) || !online) continue;
        entry.device = std::move(object);
        entry.id = ids[i];
        return true;
      }
      return false;
    };
    const OBJID* model = nullptr;
    for (DWORD i = 0; i < children->nCount && !model; ++i)
      if (children->aClassId[i] == CLSID_MachineModelNode) model = &children->aObjectId[i];
    bool found = false;
    if (model) {
      qx::ObjInfoHolder parts;
      if (SUCCEEDED(container_->EnumChildren(model, F_OBJINFO_OBJID, parts.get())) && parts->aObjectId)
        found = firstDevice(parts->aObjectId, parts->nCount, true);
    }
    if (!found) found = firstDevice(children->aObjectId, children->nCount, false);
    if (!found) continue;
    // At most one device per machine: one that gives no configuration or manager skips the machine.
    if (SUCCEEDED(online->GetCfgByDeviceCannels(IID_IUnknown, entry.programConfig.put_void())) &&
        entry.programConfig &&
        SUCCEEDED(online->getBusinessObject(IID_ISurveyGather_Mgr, entry.manager.put_void())) && entry.manager)
      devices_.push_back(std::move(entry));
  }
  qx::ComPtr<IObjectContainerGlobals> globals;
  hr = container_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IQX_SystemOfUnits> units;
  if (SUCCEEDED(globals->OpenGlobalObject(CLSID_RefData, IID_IQX_SystemOfUnits, units.put_void())) && units)
    units->GetUnitsDiff(IID_IUnknown, unitsDiff_.put_void());
  qx::ComPtr<IEnumArray> list;
  hr = CoCreateInstance(CLSID_EnumArray, nullptr, CLSCTX_INPROC_SERVER, IID_IEnumArray, list.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IQueryRefData> refData;
  hr = globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IODRefDataDescShortSymbol> table;
  hr = refData->QueryRefData(language_, 0xFFFFFFFFu, nullptr, REFDATA_UNIT_TYPES, table.put_void());
  if (FAILED(hr)) return hr;
  if (!table) return E_NOINTERFACE;
  for (ULONG i = 0; i < table->GetCount(); ++i) {
    const LPCWSTR name = table->GetDesc(i);
    std::u16string text = name ? name : u"";
    hr = list->Add(table->GetId(i), text.data());
    if (FAILED(hr)) return hr;
  }
  unitTypes_ = list.query<IUnknown>();
  return S_OK;
}

namespace {

// The description of the calling thread's error information, else the code.
std::u16string FailureText(HRESULT hr) {
  qx::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) == S_OK && info) {
    BSTR text = nullptr;
    if (SUCCEEDED(info->GetDescription(&text)) && text) {
      std::u16string description(text);
      SysFreeString(text);
      if (!description.empty()) return description;
    }
  }
  char code[32];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return u"Error code: " + qx::toUtf16(code);
}

}  // namespace

bool CScheduledRun::CollectDevice(const OnlineDeviceEntry& entry) {
  match_ = true;
  collected_ = false;
  {
    std::lock_guard<std::mutex> guard(errorLock_);
    errorText_.clear();
  }
  qx::ComPtr<IUnknown> manager = entry.manager.query<IUnknown>();
  if (deviceDone_) CloseHandle(deviceDone_);
  deviceDone_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HRESULT hr = deviceDone_ ? S_OK : E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) hr = Initialize(manager.get(), unitsDiff_.get(), unitTypes_.get(), entry.programConfig.get());
  if (SUCCEEDED(hr)) {
    hr = Connect();
    // Every read of the manager ends (its progress bound), and the cron entry bounds the run.
    if (SUCCEEDED(hr)) WaitForSingleObject(deviceDone_, INFINITE);
  }
  if (FAILED(hr)) NoteError(FailureText(hr));
  Finalize();
  if (deviceDone_) CloseHandle(deviceDone_);
  deviceDone_ = nullptr;
  if (collected_) return true;
  std::u16string text;
  {
    std::lock_guard<std::mutex> guard(errorLock_);
    text = errorText_;
  }
  const std::u16string device = PathOf(entry.id);
  WriteRecord(kEventDeviceError, kMsgDeviceError, kCategoryError, text, device);
  // One line of standard error: the record's line breaks become blanks.
  std::string line = qx::toUtf8(text);
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::fprintf(stderr, "SurveyGatherTimed: the device \"%s\" was not collected: %s\n", qx::toUtf8(device).c_str(),
               line.c_str());
  return false;
}

void CScheduledRun::NoteError(const std::u16string& text) {
  std::lock_guard<std::mutex> guard(errorLock_);
  if (errorText_.empty()) errorText_ = text;
}

void CScheduledRun::Done() {
  if (deviceDone_) SetEvent(deviceDone_);
}

void CScheduledRun::OnConfigurationRead() {
  // A device whose configuration does not match the program's is not collected, as the manual
  // control refuses such a collection.
  match_ = false;
  comparison_.CompareConfigurations(GetCfgProcessor());
  if (match_) {
    CollectInspection();
    return;
  }
  NoteError(u"The device configuration does not match the program configuration");
  Disconnect();
}

void CScheduledRun::OnCommandsAvailable() {
  if (State() != kInspect) return;
  Disconnect();
  Done();
}

void CScheduledRun::OnConnectAvailable() { Done(); }

void CScheduledRun::OnDisconnected() { Done(); }

void CScheduledRun::OnStatus(const surveygathertasks::TaskStatus& status) {
  if (status.state != kInspect) return;
  // A progress status ("Querying inspection data ...") is neither the end nor a failure.
  if (status.code == SURVEYGATHER_EVENT_SUCCESS)
    collected_ = true;
  else if (status.code == SURVEYGATHER_EVENT_FATAL || status.code == SURVEYGATHER_EVENT_TASK_ERROR)
    NoteError(status.text);
}

std::u16string CScheduledRun::PathOf(const OBJID& id) {
  qx::WStringHolder path;
  if (!container_ || FAILED(container_->GetPathToSubParent(&id, nullptr, nullptr, path.get()))) return u"";
  return path.text();
}

std::u16string CScheduledRun::PathOf(IUnknownContainerObject* object) {
  qx::ObjInfoHolder info;
  if (!object || FAILED(object->GetObjectInfo(F_OBJINFO_OBJID, info.get())) || info->nCount == 0 ||
      !info->aObjectId)
    return u"";
  return PathOf(info->aObjectId[0]);
}

HRESULT CScheduledRun::WriteRecord(DWORD type, DWORD message, DWORD category) {
  return WriteRecord(type, message, category, u"", PathOf(plantsRoot_.get()));
}

HRESULT CScheduledRun::WriteRecord(DWORD type, DWORD message, DWORD category, const std::u16string& text,
                                   const std::u16string& source) {
  if (!plantsRoot_) return E_INVALIDARG;
  qx::ComPtr<IWriteEventLog> log;
  HRESULT hr = plantsRoot_->QueryObject(CLSID_EventLog, IID_IWriteEventLog, log.put_void());
  if (FAILED(hr)) return hr;
  if (!log) return E_NOINTERFACE;
  return log->Write(type, message, category, text.c_str(), source.c_str(), nullptr, 0, 0, nullptr);
}

}  // namespace sgtimed
