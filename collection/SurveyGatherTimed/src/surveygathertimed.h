// SurveyGatherTimed: the scheduled collection program. Started by the plants root's cron entry
// with a container's name, it collects one inspection from every online device of that container
// through the device's collector manager, one device after another, and writes a start and an end
// record (and one record per device that could not be collected) into the container's event log.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "qx/comptr.h"
#include "qx/types.h"
#include "qxcont/manager.h"
#include "qxcont/objcont.h"
#include "qxbasecf/qxbasecf.h"
#include "SurveyGather/SurveyGather.h"
#include "surveygathertasks.h"

namespace sgtimed {

// The single-instance mutex of every scheduled run (of any container).
inline constexpr const char16_t* kMutexName = u"scheduled surveygather";

// Event log records: type, message and category ids of the default resource library.
inline constexpr DWORD kEventInformation = 0x2100;
inline constexpr DWORD kEventConfigurationMode = 0x1400;
inline constexpr DWORD kEventDeviceError = 0x2400;
inline constexpr DWORD kMsgDeviceError = 3870;
inline constexpr DWORD kMsgStarting = 3871;
inline constexpr DWORD kMsgCompleting = 3872;
inline constexpr DWORD kMsgConfigurationMode = 3873;
inline constexpr DWORD kCategoryError = 3301;
inline constexpr DWORD kCategoryInformation = 3303;

// Exit codes of the program (fit for the 8 bits of a process status; -1 is 255). A run that
// cannot collect says why on standard error, with the failure's code where there is one.
inline constexpr int kExitCollected = 0;           // every device taken was collected (or none was found)
inline constexpr int kExitNoContainer = 1;         // the container cannot be opened: nothing is recorded
inline constexpr int kExitNotCollected = 2;        // opened, but the collection did not start (no plants
                                                   // root, the configuration mode: its record)
inline constexpr int kExitDeviceNotCollected = 3;  // a device or more was not collected (their records)
inline constexpr int kExitRefused = -1;            // no container name, or another run holds the mutex

// The container name: the arguments after the program's name joined with single blanks, every
// double quote removed.
std::u16string ContainerName(const std::vector<std::u16string>& args);

// The program language: Setup\LangID when it is 1049 or 1033 (another stored value gives 1049),
// otherwise the user's default language.
LANGID ProgramLanguage();

// One online device found: the device object, its collector manager, the program configuration
// of its channels, and its id in the container (its path is read only for a record).
struct OnlineDeviceEntry {
  qx::ComPtr<IUnknownContainerObject> device;
  qx::ComPtr<ISurveyGather_Mgr> manager;
  qx::ComPtr<IUnknown> programConfig;
  OBJID id{};
};

// One scheduled run over one container (on a single-threaded apartment thread).
class CScheduledRun final : public surveygathertasks::CTaskProcessor,
                            public surveygathertasks::IConfigurationMatchOwner {
 public:
  explicit CScheduledRun(LANGID language);
  ~CScheduledRun() override;

  // Opens the container through the container server (in this process without one) and collects
  // from every online device:
  // S_OK after the end record; the failure that ended the run early otherwise (no container, no
  // plants root, configuration mode), told on standard error.
  HRESULT Collect(const std::u16string& containerName);
  // The same on a container opened by the caller, which stays open.
  HRESULT Collect(IObjectContainer* container);
  // The program's exit code for the result of Collect.
  int ExitCode(HRESULT result) const;

  // The online devices of the open container in discovery order (at most one per machine), and
  // the shared units-difference object and unit types list.
  HRESULT FindOnlineDevices();
  // The same on a container opened by the caller, which the run holds from then on.
  HRESULT FindOnlineDevices(IObjectContainer* container);
  const std::vector<OnlineDeviceEntry>& Devices() const { return devices_; }
  // One device; false when it was not collected (then one error record is written).
  bool CollectDevice(const OnlineDeviceEntry& entry);

  // A record through the plants root's event log; E_INVALIDARG without the plants root.
  HRESULT WriteRecord(DWORD type, DWORD message, DWORD category, const std::u16string& text,
                      const std::u16string& source);
  HRESULT WriteRecord(DWORD type, DWORD message, DWORD category);

  // IConfigurationMatchOwner (the comparison on the worker).
  void SetConfigurationMatch(bool match) override { match_ = match; }

  void OnStateChanged(LONG) override {}
  void OnConfigurationRead() override;
  void OnTaskCanceled() override {}
  void OnConnectAvailable() override;
  void OnCommandsAvailable() override;
  void OnConnected() override {}
  void OnDisconnected() override;
  void OnDataReceived(LONG, IUnknown*) override {}
  void OnDeviceState(const surveygathertasks::DeviceState&) override {}
  void OnStatus(const surveygathertasks::TaskStatus& status) override;
  void OnProgress(LONG) override {}
  void OnConnectError(const std::u16string& text) override { NoteError(text); }
  void OnTaskError(const std::u16string& text) override { NoteError(text); }
  void OnFinalized() override {}

 private:
  // The container manager of the container server class in the context.
  HRESULT OpenManager(DWORD context);
  HRESULT OpenPlantsRoot();
  HRESULT CollectOpen();
  std::u16string PathOf(IUnknownContainerObject* object);
  std::u16string PathOf(const OBJID& id);
  void NoteError(const std::u16string& text);
  void Done();
  void CloseContainer();

  LANGID language_;
  qx::ComPtr<IContainerManager2> manager_;
  qx::ComPtr<IObjectContainer> container_;
  qx::ComPtr<IUnknown> unitsDiff_;
  qx::ComPtr<IUnknown> unitTypes_;
  qx::ComPtr<IUnknownContainerObject> plantsRoot_;
  std::vector<OnlineDeviceEntry> devices_;
  surveygathertasks::CConfigComparison comparison_;
  HANDLE deviceDone_ = nullptr;  // manual reset, one per device
  // Of the device being collected (written on the worker, read after the wait).
  std::atomic<bool> match_{true};
  std::atomic<bool> collected_{false};
  std::mutex errorLock_;
  std::u16string errorText_;
  bool opened_ = false;      // the container was opened
  size_t notCollected_ = 0;  // devices taken but not collected
};

// The whole program (argc and argv for the notice's application) on the arguments after the
// program's name: its exit code (above).
int RunProgram(int argc, char** argv, const std::vector<std::u16string>& args);

}  // namespace sgtimed
