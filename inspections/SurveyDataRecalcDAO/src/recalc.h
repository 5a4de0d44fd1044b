// The recalculation of stored inspections on the framework: the object with its worker thread,
// status, progress and error records, the pass over one machine, and its class table (one class,
// in-process, threading model "Both", no ProgID).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "QXScriptEngine/QXScriptEngine.h"
#include "SurveyDataRecalcDAO/SurveyDataRecalcDAO.h"
#include "SurveyDataShuttle/SurveyDataShuttle.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/comptr.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"
#include "qxframework.h"

namespace recalcdao {

std::span<const tagFactoryData> classTable();

// The source id of the records and the message ids of the default resource library.
inline constexpr DWORD kSourceId = 4301;
inline constexpr DWORD kOperationNameId = 4401;

// A failure inside the object: its code, the record's message id (0: none), the failed
// operation's text, where it was raised, whether the thread's error description stands for the
// operation text, and the detail ("clsid=<class>").
struct CHResError {
  HRESULT hr = E_FAIL;
  DWORD messageId = 0;
  std::u16string operation;
  const char* file = "";
  int line = 0;
  bool useErrorInfo = false;
  std::u16string detail;
};

// The name of a class in the records: the class-name table's, else the upper-case GUID without
// braces.
std::u16string ClassName(REFCLSID clsid);
// "(file:line) operation (detail)" of a failure: the file's name after its last separator, the
// operation as "[description]" when asked for and the thread has one, else in double quotes.
std::u16string RecordText(const CHResError& e);

// An object below a machine: its setting id (the database identifier) and, where the machine
// holds the setting in more than one copy of an element model, the copy's sub-machine (else 0).
struct ObjectKey {
  LONG setting = 0;
  LONG copy = 0;
  bool operator==(const ObjectKey&) const = default;
};
struct ObjectKeyHash {
  size_t operator()(const ObjectKey& k) const noexcept {
    return std::hash<LONG>{}(k.setting) ^ static_cast<size_t>(uint64_t{static_cast<uint32_t>(k.copy)} << 32);
  }
};
// The objects of one kind below a machine, each as its data storage's IUnknown.
using ObjectMap = std::unordered_map<ObjectKey, qx::ComPtr<IUnknown>, ObjectKeyHash>;

struct RecalcInterfaces : IQXPL_InspectionDataRecalculating2, IAgregateableObjectConfig, IEventSource {};

class CSurveyDataRecalcDAO_Impl final : public TUnknownT<TUnknown, RecalcInterfaces> {
 public:
  explicit CSurveyDataRecalcDAO_Impl(IUnknown* outer = nullptr);
  ~CSurveyDataRecalcDAO_Impl() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  // IQXPL_InspectionDataRecalculating(2)
  HRESULT Recalculate_TimeInterval(const FILETIME* start, const FILETIME* end) override;
  HRESULT Recalculate_MachineEvents(IUnknown* events) override;
  HRESULT Reserved(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetStatus(BOOL* succeeded, HRESULT* result, REFIID iid, void** status) override;
  HRESULT RecalculateRegions_TimeInterval(const FILETIME* start, const FILETIME* end) override;
  HRESULT RecalculateRegions_MachineEvents(IUnknown* events) override;

  // IAgregateableObjectConfig
  HRESULT SetContainer(IObjectContainer* container) override;
  HRESULT SetObject(IUnknownContainerObject* object) override;
  HRESULT SetReserved(IUnknown*) override { return E_NOTIMPL; }

  // IEventSource: one progress handler.
  HRESULT Advise(IEventHandler* handler, DWORD* cookie, DWORD flags, IUnknown* subscriber) override;
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT SetHandlerParam(DWORD, REFGUID, DWORD, DWORD) override { return E_NOTIMPL; }

 private:
  // A recalculation call: interval (events null, listed false) or listed, full or regions-only.
  HRESULT Call(const char* name, bool regionsOnly, bool listed, const FILETIME* start, const FILETIME* end,
               IUnknown* events);
  // The worker thread's body.
  HRESULT Run();
  void ReportError(const CHResError& e);
  void SetStatusFields(HRESULT result, LONG percent, const char16_t* step);

  // ---- the pass over one machine (raise CHResError) ----
  void RecalcMachine(const OBJID& machine);
  // The inspections of the run for the machine: the listed ones whose MACHINE_ID is the machine's,
  // in the list's order, else those of the interval.
  std::vector<LONG> InspectionsOf(const OBJID& machine);
  HRESULT SendStatus(DWORD percent, const OBJID& machine);
  void DeleteDuplicatedValues();

  // ---- inner operations: a failure is written as a record of its own and answered ----
  // lastOnly: the newest inspection; else ascending by time within the bounds when withBounds.
  HRESULT GetInspectionList(const OBJID& machine, std::vector<LONG>& list, bool lastOnly, bool withBounds);
  // mode 0: no registration; 1: the reader's; 2: the writer's with the owner in PointIDMap.
  HRESULT GetParamList(const OBJID& machine, REFCLSID cls, ObjectMap& map, int mode);
  HRESULT GetBandList(const OBJID& machine, REFCLSID cls, ObjectMap& stored, ObjectMap& computed);
  HRESULT LoadInspData(REFCLSID cls, const ObjectMap& map);
  HRESULT CalcInspData(REFCLSID cls, const ObjectMap& map);
  HRESULT SaveInspData(REFCLSID cls, const ObjectMap& map);
  HRESULT ClearInspData(REFCLSID cls, const ObjectMap& map);
  HRESULT DropState(IObjectState* state, const OBJID& object, bool inFormulas, int depth);
  HRESULT SetState(IObjectState* state, const OBJID& object, int depth);
  void DropStateAt(IObjectState* state, const OBJID& object, bool inFormulas, int depth);
  void SetStateAt(IObjectState* state, const OBJID& object, int depth);

  // The database identifier of the object (through its link source when asked); 4315 without one.
  LONG DbIdOf(const OBJID& object, bool viaLinkSource);
  // The database identifier of the nearest ancestor of that class.
  LONG OwnerIdOf(const OBJID& object, REFCLSID ownerClass);
  // The keys of the objects found below a machine, in their order.
  std::vector<ObjectKey> KeysOf(const OBJID* objects, DWORD n);

  std::thread thread_;
  std::atomic<bool> running_{false};
  bool regionsOnly_ = false;
  qx::ComPtr<IObjectContainer> container_;
  qx::ComPtr<IUnknownContainerObject> attached_;
  HRESULT result_ = E_UNEXPECTED;
  LONG percent_ = 0;
  std::u16string step_;
  std::mutex statusLock_;
  qx::ComPtr<IARV_ADODB_Factory> factory_;
  qx::ComPtr<IQXScriptEngineMgr> engine_;
  qx::ComPtr<IQXPL_InspectionDataReader2> reader_;
  qx::ComPtr<IQXPL_InspectionDataWriter> writer_;
  std::mutex runLock_;
  std::mutex eventLock_;
  qx::ComPtr<IEventHandler> handler_;
  // The bounds of an interval run, copied from the caller's values (none: that side open).
  std::optional<FILETIME> start_, end_;
  qx::ComPtr<IIntArray> list_;
  // Key of a computed object -> the database identifier of its owner.
  std::unordered_map<ObjectKey, LONG, ObjectKeyHash> pointIds_;
  // The writer's registrations of the running pass (class, setting, owner), made again after the
  // work set is emptied for the next inspection.
  struct Registration {
    CLSID cls;
    LONG setting, owner;
  };
  std::vector<Registration> registered_;
  // The container and attached object of the running pass (taken under the status lock).
  qx::ComPtr<IObjectContainer> c_;
  qx::ComPtr<IUnknownContainerObject> object_;
};

}  // namespace recalcdao
