// The inspection-results report service: the class TInspRep_DAO that a container object makes
// for the inspection report page, the worker thread that builds one report with its progress
// thread and the link that carries the events to the page's sink, and the builder that reads
// the plant tree and the values store into the report objects.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "InspRep/InspRep.h"
#include "inspresultsvalues.h"
#include "progress.h"
#include "qx/comptr.h"
#include "qxframework.h"

struct IObjectContainer;
struct IUnknownContainerObject;
struct IWriteEventLog;
struct IEventHandler;
struct IODRefDataDescShortSymbol;

namespace qxreports {

// The library's class table: TInspRep_DAO.
std::span<const tagFactoryData> classTable();
HRESULT createDAO(IUnknown* outer, TUnknown** pp);

// Texts of the default resource library.
inline constexpr UINT kIdsReportTitle = 3520;    // "Generating inspection report"
inline constexpr UINT kIdsReportFailed = 3521;   // the failure message shown to the user
inline constexpr UINT kIdsDays = 3522;           // "days"
inline constexpr UINT kIdsDeliveryFailed = 3523; // the event-log message of a failed delivery
inline constexpr const char16_t* kEventSource = u"InspectionReportDAO";

// The text of a unit type or a direction type in the reference data of the container, in the
// language of the default resource library: kind 0 the full name, 1 the short name, 2 the
// symbol. Empty when the type or the table is not there.
std::u16string UnitTypeText(IObjectContainer* container, LONG unitType, int kind);
std::u16string DirectionTypeText(IObjectContainer* container, LONG directionType, int kind);
// The unit text copied into buf (at most length - 1 characters and a zero); all zeros when empty.
void CopyUnitTypeText(IObjectContainer* container, LONG unitType, char16_t* buf, size_t length, int kind);

// The level text of one band of a region block, at most 31 characters: lower and upper level by
// "%.3G" (with "%" for the relative region), "|" between them, " / N days" with a time interval;
// "-" without a number. band: 0 the alarm levels, 1 the warning levels, 2 the alarm levels each
// replaced by its warning level when that is there.
std::u16string LevelText(const InspResultsValues::Region& region, int band, bool hideLower, bool percent);

// ---- the worker ----

// What a worker is made with; the service's locks and slot outlive the worker, because the
// worker holds a reference to the service.
struct WorkerParams {
  IObjectContainer* container = nullptr;
  IUnknownContainerObject* owner = nullptr;
  IInspRep_ReqPrms* request = nullptr;
  IUnknown* service = nullptr;  // the sender of every event
  IEventHandler* sink = nullptr;
  DWORD period = 0;             // ms between progress events; 0 none
  std::mutex* workerLock = nullptr;
  class InspResultsWorker** slot = nullptr;  // the service's running worker, under workerLock
  IWriteEventLog* eventLog = nullptr;
};

// One build on a thread of its own, which deletes the worker when it ends. The thread enters
// the multithreaded apartment, runs the progress thread beside Build, then sends the report
// (event 2) or the error (event 3). Events go through the link: after TellStop none is sent.
class InspResultsWorker {
 public:
  // Throws (TXCheck, ARV::TException, std::exception) when the link cannot register the sink.
  explicit InspResultsWorker(const WorkerParams& params);
  virtual ~InspResultsWorker();
  InspResultsWorker(const InspResultsWorker&) = delete;
  InspResultsWorker& operator=(const InspResultsWorker&) = delete;

  // Starts the thread; false when it cannot be started (the worker is then the caller's).
  bool StartThread();
  // The stop flags set and the link's cookie revoked: no event reaches the sink afterwards.
  void TellStop();
  bool StopRequested() const { return stop_.load(); }

  // The carrier of the events to the sink across threads: the sink registered in the process's
  // interface table, fetched for the thread that sends.
  class UpLink {
   public:
    UpLink(IUnknown* service, IEventHandler* sink, InspResultsWorker* worker);
    ~UpLink();
    // EvDataChanged(service, type, data) under the link lock; false when revoked or failing
    // (a failure writes one event-log record per worker).
    bool Send(DWORD type, IUnknown* data);
    // The error object (source 3520, description 3521, the code) as event 3.
    bool SendError(HRESULT hr);
    void Revoke();

   private:
    std::recursive_mutex lock_;
    qx::ComPtr<IUnknown> service_;
    DWORD cookie_ = 0;
    InspResultsWorker* worker_;
  };

  // Sends the percentage as an IIntScalar (event 3) at once and then every period.
  class ProgressThread {
   public:
    ProgressThread(UpLink* link, const InspResultsProgress* progress, DWORD period)
        : link_(link), progress_(progress), period_(period) {}
    ~ProgressThread() { Stop(); }
    void Start();
    // The stop flag set, the wait woken, the thread joined.
    void Stop();
    void RequestStop();

   private:
    void Run();
    UpLink* link_;
    const InspResultsProgress* progress_;
    DWORD period_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
  };

  // Writes the event-log record of a failed delivery once per worker.
  void LogDeliveryFailure(HRESULT hr, const std::u16string& text);

 protected:
  virtual qx::ComPtr<IInspRep_Machines> Build() = 0;

  qx::ComPtr<IObjectContainer> container_;
  qx::ComPtr<IUnknownContainerObject> owner_;
  qx::ComPtr<IInspRep_ReqPrms> request_;
  InspResultsProgress progress_;

 private:
  void Execute();
  void Finish();

  std::mutex* workerLock_;
  InspResultsWorker** slot_;
  qx::ComPtr<IWriteEventLog> eventLog_;
  std::atomic<bool> errorLogged_{false};
  std::atomic<bool> stop_{false};
  UpLink link_;
  ProgressThread progressThread_;
};

// ---- the builder ----

class TInspResultsBuilder : public InspResultsWorker {
 public:
  // Reads the request and binds the values store; every failure throws.
  explicit TInspResultsBuilder(const WorkerParams& params);
  ~TInspResultsBuilder() override;

  // The report of the owner object (the caller holds the reference); failures throw.
  qx::ComPtr<IInspRep_Machines> Build() override;

 private:
  void ReadRequest();
  void ProcessMachine(const OBJID& machine, IInspRep_Machines* report);
  void FillMachineRecord(const OBJID& machine, TInspRep_Machine_tag& rec);
  qx::ComPtr<IInspRep_RotItems> RotationItems(const OBJID& machine);
  qx::ComPtr<IInspRep_Points> Points(const OBJID& machine);
  qx::ComPtr<IInspRep_Elements> Elements(const OBJID& machine);
  qx::ComPtr<IInspRep_ParamItems> ParamItems(const std::vector<OBJID>& candidates, int level);
  bool ParamItem(const OBJID& candidate, TInspRep_ParamItem_tag& item);
  std::u16string PointCode(const OBJID& point);

  std::vector<OBJID> Below(const OBJID& start, const GUID& cls);
  bool HasAbove(const OBJID& object, const GUID& cls);
  int64_t TagOf(const OBJID& object);
  bool IsFrequency(const OBJID& parameter);
  LONG UnitOf(const OBJID& object);
  GUID ClassOf(const OBJID& object);
  std::u16string TreeName(const OBJID& object);

  qx::ComPtr<IODRefDataDescShortSymbol> frequencyUnits_;
  OBJID reportObject_{};
  GUID reportClass_{};
  FILETIME start_{}, end_{};
  LONG alarmFilter_ = 0;
  LONG dataType_ = 0;
  LONG composition_ = 0;
  InspResultsValues values_;
};

// Makes the worker of a Start: the builder; the tests give their own.
using WorkerFactory = InspResultsWorker* (*)(const WorkerParams& params);
extern WorkerFactory g_makeWorker;

}  // namespace qxreports
