// SurveyGatherTasks: the client side of a collector manager, compiled into the collector control
// library and the scheduled collection program.
//
// CTaskProcessor drives one collector manager: every command is posted to its own worker thread
// and runs there as a step; it keeps the connection state (0 not initialised, 1 initialised,
// 2 connecting, 3 connected, 4 setting the clock, 5 collecting an inspection, 6 reading an
// orbit, 7 reading trends) and reports through the callbacks a user class overrides.
// CCollectorEventHandler receives the manager's events on a thread of its own and posts them to
// the task processor, so that every reaction to an event runs on the worker too. CfgProcessor
// holds the program's and the device's channel configuration side by side for the comparison.
//
// Locks: the state lock (recursive: a step runs another step or sets the state) is taken before
// the queue lock, never after; it is released before the manager's command calls and held
// through the disconnect and cancel steps.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "SurveyGather/SurveyGather.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/marshal.h"
#include "qx/module.h"
#include "qx/sync.h"
#include "qx/types.h"
#include "qxcontsup/qxcontsup.h"

struct IZeltDict_SystemOfUnitsDiff;

namespace surveygathertasks {

// Codes of the collector control library's message table (SurveyGatherX.qxres).
inline constexpr HRESULT SGX_E_MISUSE = static_cast<HRESULT>(0xEF010001);
inline constexpr HRESULT SGX_E_PROGRAM_UNITS = static_cast<HRESULT>(0xEF010002);
inline constexpr HRESULT SGX_E_DEVICE_UNITS = static_cast<HRESULT>(0xEF010003);
inline constexpr HRESULT SGX_E_CHANNELS = static_cast<HRESULT>(0xEF010004);
// The string of an error without description: "Error code: 0x%08X ..." (the control library's).
inline constexpr UINT kErrorCodeString = 145;

// Task states.
enum TaskState : LONG {
  kNotInitialized = 0,
  kInitialized = 1,
  kConnecting = 2,
  kConnected = 3,
  kSyncTime = 4,
  kInspect = 5,
  kGettingOrbit = 6,
  kGettingTrend = 7,
};

// The module whose string kErrorCodeString formats the text of an error without description
// (the collector control library's resource library); null (the default, the scheduled
// program): none, the text stays empty. The module is kept, not freed.
void SetStringModule(HMODULE module);

// A thread that runs Run once per Start. The thread id is also the running marker: non-zero
// from Start until Run has returned.
class CWorkerThread {
 public:
  CWorkerThread() = default;
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;
  // Closes the handle; the thread must have ended.
  virtual ~CWorkerThread();

  // Starts the thread: the handle (non-zero); 0 when it runs already, or on a failure (then
  // GetLastError tells why).
  uintptr_t Start();
  bool Running() const { return threadId_.load() != 0; }
  HANDLE Handle() const { return handle_; }
  DWORD ThreadId() const { return threadId_.load(); }
  bool StopRequested() const { return stopRequest_.load() != 0; }
  void RequestStop() { stopRequest_.store(1); }
  // Closes the handle of a thread that has ended.
  void CloseThreadHandle();

 protected:
  virtual void Run() = 0;
  bool deleteOnExit_ = false;  // the object deletes itself when Run returns

 private:
  static unsigned Entry(void* self);

  HANDLE handle_ = nullptr;
  std::atomic<DWORD> threadId_{0};
  std::atomic<LONG> stopRequest_{0};
};

// ---- Configuration comparison ----

// A small map in insertion order, searched linearly.
template <class K, class V>
class OrderedMap {
 public:
  using Entry = std::pair<K, V>;
  const V* find(const K& k) const {
    for (const Entry& e : entries_)
      if (e.first == k) return &e.second;
    return nullptr;
  }
  bool contains(const K& k) const { return find(k) != nullptr; }
  void add(K k, V v) { entries_.emplace_back(std::move(k), std::move(v)); }
  void clear() { std::vector<Entry>().swap(entries_); }  // frees the storage
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

struct ProgramVibrationChannel {
  LONG unit = 0;
  float highFrequency = 0;
  LONG samples = 0;
  std::u16string pointCode, pointName;
};
struct DeviceVibrationChannel {
  LONG unit = 0;
  float highFrequency = 0;
  ULONG samples = 0;
};
struct ProgramTachoChannel {
  LONG unit = 0;
  std::u16string pointCode, pointName;
};

struct ConfigurationSet {
  std::u16string deviceModel;
  ULONG serialNumber = 0;
  ULONG firmwareVersion = 0;  // major << 16 | minor
  OrderedMap<ULONG, std::u16string> unitNames;
  OrderedMap<ULONG, ProgramVibrationChannel> programVibration;  // channels 1..16
  OrderedMap<ULONG, DeviceVibrationChannel> deviceVibration;    // channels 1..16
  OrderedMap<ULONG, ProgramTachoChannel> programTacho;          // channels 1..3
  OrderedMap<ULONG, LONG> deviceTacho;                          // channels 1..3: the unit
};

// The program's side (the system configuration of the device object's linked channels, with
// the unit names and the container's unit conversion rules) and the device's side (the
// stationary configuration read from the monitor). Not thread-safe: the task processor fills it
// on one thread at a time.
class CfgProcessor {
 public:
  CfgProcessor() = default;
  CfgProcessor(const CfgProcessor&) = delete;
  CfgProcessor& operator=(const CfgProcessor&) = delete;
  virtual ~CfgProcessor();

  // An IEnumArray of unit ids with their names.
  virtual HRESULT SetUnitTypes(IUnknown* list);
  // An ISurveyGather_SysCfg; channels the program does not have are left out; a failing channel
  // stops it with the channels before it kept.
  virtual HRESULT SetProgramConfiguration(IUnknown* config);
  // An IZeltDev_StationaryCfg: model, serial, firmware and the configured channels.
  virtual HRESULT SetDeviceConfiguration(IUnknown* device);
  // The IZeltDict_SystemOfUnitsDiff kept for CompareUnits (E_POINTER for null).
  virtual HRESULT SetUnitsDiff(IUnknown* unitsDiff);
  virtual const ConfigurationSet& GetConfiguration() const;
  // IsUnitsConvertable from the program's unit to the device's; E_FAIL without units-difference.
  virtual HRESULT CompareUnits(LONG programUnit, LONG deviceUnit);
  virtual void ClearUnits();
  virtual void ClearProgram();
  virtual void ClearDevice();
  virtual void ReleaseUnitsDiff();

  // The records of one program channel (a vibration channel's ISurveyGather_WavePoint_Settings,
  // a tacho channel's ISurveyGather_Point_Settings); 0xEF010004 for a point of two channels.
  static HRESULT ProcessProgramVChannelCfg(IUnknown* channel, ProgramVibrationChannel* out);
  static HRESULT ProcessProgramTChannelCfg(IUnknown* channel, ProgramTachoChannel* out);

 private:
  ConfigurationSet set_;
  IZeltDict_SystemOfUnitsDiff* unitsDiff_ = nullptr;
};

// ---- The comparison of the two sides ----

// Row flags of the comparison.
inline constexpr ULONG kRowProgramOnly = 0x1;    // the program configures the channel, the device does not
inline constexpr ULONG kRowUnits = 0x2;          // a unit is not convertible or has no name
inline constexpr ULONG kRowSamples = 0x4;        // the sample counts differ
inline constexpr ULONG kRowHighFrequency = 0x8;  // the Fhigh values differ

struct VibrationRow {
  ULONG flags = 0;
  std::u16string deviceSamples, deviceUnit, deviceHighFrequency, pointCode, programUnit, programHighFrequency,
      programSamples, pointName;
};
struct TachoRow {
  ULONG flags = 0;
  std::u16string deviceUnit, pointCode, pointName, programUnit;
};
// Bit (channel - 1) of each.
struct ConfigMasks {
  ULONG vibrationConfigured = 0, vibrationValid = 0, tachoConfigured = 0, tachoValid = 0;
  bool operator==(const ConfigMasks&) const = default;
};

// Told by every comparison whether the configurations match (on the comparing
// thread).
class IConfigurationMatchOwner {
 public:
  virtual void SetConfigurationMatch(bool match) = 0;

 protected:
  ~IConfigurationMatchOwner() = default;
};

// The comparison's rows (16 vibration, 3 tacho) and masks, rebuilt by every
// comparison. The comparison runs on the task processor's worker and the
// display reads on its own thread: the accessors give copies taken under the
// lock.
class CConfigComparison {
 public:
  void SetOwner(IConfigurationMatchOwner* owner);
  // E_POINTER without a processor (nothing changes); the failure of a unit test
  // (the rows built so far stay and the owner is told "no match"); S_OK after
  // the owner was told the result.
  HRESULT CompareConfigurations(CfgProcessor* cfg);
  std::vector<VibrationRow> VibrationRows() const;
  std::vector<TachoRow> TachoRows() const;
  ConfigMasks Masks() const;

 private:
  mutable std::mutex lock_;
  IConfigurationMatchOwner* owner_ = nullptr;
  std::vector<VibrationRow> vibration_;
  std::vector<TachoRow> tacho_;
  ConfigMasks masks_;
};

// ---- Task processor ----

// What OnStatus gets: the manager's event kind (1 as well for a failed step), its text and the
// task state when it arrived.
struct TaskStatus {
  LONG code = 0;
  std::u16string text;
  LONG state = 0;
};

// The monitor's current state from a ParamsED object.
struct DeviceState {
  FILETIME time{0, 0};
  LONG machineMode = 0;
  LONG protection = 0;
  ULONG inoperative = 0;
};

class CTaskProcessor;
struct TaskProcessorProbe;  // runs steps directly (the benchmark's baseline)

// The manager's client handler (kind 1): subscribes on its own thread and posts every event to
// the task processor. Reference-counted; its task processor is not referenced (it outlives the
// handler and detaches itself before the handler is dropped).
class CCollectorEventHandler final : public IEventHandler, public CWorkerThread {
 public:
  explicit CCollectorEventHandler(CTaskProcessor* owner);

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT EvDataChanged(IUnknown* sender, DWORD type, IUnknown* data) override;
  HRESULT EvSourceTerminated(IUnknown* sender) override;

  // Subscribes to the event source (answering ISurveyGather_EventSource) on the handler's thread
  // and returns when it has: its result, with the thread's error information made current.
  HRESULT Advise(IUnknown* eventSource);
  // Unsubscribes and ends the thread: the result the thread ended with (0 when none runs).
  HRESULT Stop();
  // No event reaches the task processor any more.
  void Detach();

 protected:
  void Run() override;

 private:
  ~CCollectorEventHandler() override;
  void fail(HRESULT hr);

  std::mutex lock_;       // held by the thread for its whole life
  std::mutex ownerLock_;  // guards owner_ while an event is posted
  CTaskProcessor* owner_;
  DWORD sourceCookie_ = 0;         // the event source in the global interface table
  HANDLE advisedEvent_ = nullptr;  // manual reset
  HANDLE stopEvent_ = nullptr;     // manual reset
  IErrorInfo* savedError_ = nullptr;
  std::atomic<HRESULT> threadResult_{S_OK};
  std::atomic<ULONG> refs_{0};
};

class CTaskProcessor : public CWorkerThread {
 public:
  CTaskProcessor();
  // Stops a worker still running (pending entries are dropped, no callback is raised) and
  // releases everything; users call Finalize first.
  ~CTaskProcessor() override;

  // The collector manager (ISurveyGather_EventSource and ISurveyGather_Control2), the
  // units-difference object, the unit types list and the program configuration.
  HRESULT Initialize(IUnknown* manager, IUnknown* unitsDiff, IUnknown* unitTypes, IUnknown* programConfig);
  // Stops the worker (after it ran what was queued), waiting while the calling thread's events
  // are handled, then cleans up (state 0).
  void Finalize();

  // Posting: S_OK, also when no worker runs (nothing is queued then); the failure of an
  // argument that cannot be marshalled (nothing is queued).
  virtual HRESULT Connect();
  virtual HRESULT SetupTime();
  virtual HRESULT CollectInspection();
  virtual HRESULT ReadOrbit(IUnknown* target);
  virtual HRESULT ReadTrend(IUnknown* target);
  virtual HRESULT Disconnect();
  virtual HRESULT Cancel();
  virtual HRESULT SetDeviceConfiguration(IUnknown* config);  // E_INVALIDARG for null
  virtual HRESULT PutData(IUnknown* data);                   // E_INVALIDARG for null
  virtual HRESULT PutEvent(IUnknown* event);
  virtual CfgProcessor* GetCfgProcessor();

  // Callbacks (on the worker; those of Initialize and Finalize on the calling thread).
  virtual void OnStateChanged(LONG state) = 0;
  virtual void OnConfigurationRead() = 0;
  virtual void OnTaskCanceled() = 0;
  virtual void OnConnectAvailable() = 0;
  virtual void OnCommandsAvailable() = 0;
  virtual void OnConnected() = 0;
  virtual void OnDisconnected() = 0;
  virtual void OnDataReceived(LONG type, IUnknown* data) = 0;  // 1 device state, 2 orbit, 3 trends
  virtual void OnDeviceState(const DeviceState& state) = 0;
  virtual void OnStatus(const TaskStatus& status) = 0;
  virtual void OnProgress(LONG percent) = 0;
  virtual void OnConnectError(const std::u16string& text) = 0;
  virtual void OnTaskError(const std::u16string& text) = 0;
  virtual void OnFinalized() = 0;

  LONG State();
  HRESULT LastWorkerError() const { return lastWorkerError_.load(); }

 protected:
  void Run() override;

 private:
  friend struct TaskProcessorProbe;
  using Step = void (CTaskProcessor::*)(IUnknown*);
  struct TaskQueueEntry {
    IStream* stream = nullptr;  // the marshalled argument, or null
    Step step = nullptr;
  };

  HRESULT Post(Step step, IUnknown* argument);
  void SetState(LONG state);
  void StopWorker();
  void CleanUp();
  void DropQueue();
  void WorkerError(HRESULT hr);
  template <class I>
  qx::ComPtr<I> Fetch(DWORD cookie);

  void ConnectStep(IUnknown*);
  void SetupTimeStep(IUnknown*);
  void InspectionStep(IUnknown*);
  void OrbitStep(IUnknown* target);
  void TrendStep(IUnknown* target);
  void CommandStep(LONG next, IUnknown* target, HRESULT (*command)(ISurveyGather_Control2*, IUnknown*));
  void ConfigurationStep(IUnknown* config);
  void PostConnectStep(IUnknown*);
  void DisconnectStep(IUnknown*);
  void CancelStep(IUnknown*);
  void DataStep(IUnknown* data);
  void EventStep(IUnknown* event);
  void StatusHandling(ISurveyGather_Event* event);
  void ProgressHandling(IIntScalar* value);
  void DropHandler();

  LONG state_ = kNotInitialized;
  CfgProcessor cfg_;
  std::recursive_mutex stateLock_;
  std::atomic<HRESULT> lastWorkerError_{S_OK};
  DWORD configCookie_ = 0;
  DWORD eventSourceCookie_ = 0;
  DWORD controlCookie_ = 0;
  CCollectorEventHandler* eventHandler_ = nullptr;
  std::deque<TaskQueueEntry> queue_;  // first in, first out
  std::mutex queueLock_;
  bool accepting_ = false;          // the worker takes entries (under the queue lock)
  bool signalled_ = false;          // workEvent_ is set (under the queue lock)
  HANDLE workEvent_ = nullptr;      // manual reset
  HANDLE stopEvent_ = nullptr;      // manual reset
  LANGID language_ = 0;             // of the thread that called Initialize, for the worker's texts
  std::atomic<bool> muted_{false};  // the destructor runs: no callback is raised
};

}  // namespace surveygathertasks
