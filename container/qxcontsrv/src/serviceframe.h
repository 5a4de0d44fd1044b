// The service frame of the container server: a service's states and checkpoints while its start
// and stop work runs on a worker thread, reported to a sink (systemd's notify socket in the
// program). Only one frame exists in a process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qx::contsrv {

// The states of a service, with their classic numbers.
enum class ServiceState : uint32_t {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
  ContinuePending = 5,
  PausePending = 6,
  Paused = 7,
};

// Control codes a service accepts while running (the mask).
inline constexpr uint32_t kAcceptStop = 1;
// The exit code of a start that failed with a code of the service's own.
inline constexpr uint32_t kServiceSpecificError = 1066;

// One report of the service's status.
struct ServiceStatus {
  ServiceState state = ServiceState::Stopped;
  uint32_t controlsAccepted = 0;
  uint32_t exitCode = 0;
  uint32_t specificExitCode = 0;
  uint32_t checkpoint = 0;
  uint32_t waitHintMs = 0;
};

// The result of the start work: an error code (0: started) and whether it is a system code.
struct StartResult {
  bool systemCode = true;
  uint32_t error = 0;
};

class ServiceFrame {
 public:
  using Sink = std::function<void(const ServiceStatus&)>;

  // Throws std::logic_error when another frame exists in the process.
  ServiceFrame(std::string name, uint32_t acceptedMask, Sink sink);
  virtual ~ServiceFrame();
  ServiceFrame(const ServiceFrame&) = delete;
  ServiceFrame& operator=(const ServiceFrame&) = delete;

  const std::string& name() const { return name_; }
  ServiceStatus status() const;

  // Stores and reports a status: the controls accepted are the mask (of stop, pause, continue)
  // in the running and paused states and none otherwise; the checkpoint is 0 when running or
  // stopped.
  void reportStatus(ServiceState state, uint32_t exitCode = 0, uint32_t waitHintMs = 0, uint32_t specificExitCode = 0,
                    uint32_t checkpoint = 0);

  // Runs work on a worker thread, reporting the pending state with rising checkpoints every wait
  // hint while it runs, then the final state. timeoutMs < 0 waits without limit; false when the
  // timeout ran out first (the work then still runs and is waited for when the frame ends).
  bool runPending(const std::function<void()>& work, ServiceState pending, ServiceState final, int64_t timeoutMs = -1);

  // The start as pending work, then running; on failure reports stopped (never running) with the start's error (a system code
  // as the exit code, else kServiceSpecificError with the code as the service-specific one).
  // True when the service runs.
  bool start();
  // A control from outside (the stop signal): the stop as pending work, then stopped.
  void stop();

  // The wait hint of pending states (1000 ms).
  void setWaitHint(uint32_t ms) { waitHintMs_ = ms; }

 protected:
  virtual StartResult onStart() { return {}; }
  virtual void onStop() {}

 private:
  // The work on a worker thread with the pending reports; false on timeout.
  bool runWork(const std::function<void()>& work, ServiceState pending, int64_t timeoutMs);
  std::string name_;
  uint32_t accepted_;
  Sink sink_;
  mutable std::mutex lock_;
  ServiceStatus status_;
  uint32_t waitHintMs_ = 1000;
  std::vector<std::thread> late_;  // work that outlasted its timeout, joined when the frame ends
};

// systemd's notify protocol: sends the text to the datagram socket named by NOTIFY_SOCKET (a path,
// or "@name" for the abstract namespace). False when there is no such socket or the send failed.
bool notifySystemd(const std::string& text);
// The notify text of a status: "READY=1" once running, "STOPPING=1" on stop, the state and
// checkpoint in STATUS=, a pending state's wait hint as EXTEND_TIMEOUT_USEC.
std::string systemdText(const ServiceStatus& status);

}  // namespace qx::contsrv
