// The service frame: pending work with checkpoints, and its states told to systemd.
#include "serviceframe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

namespace qx::contsrv {

namespace {

// Runs a service's start and stop work on a worker thread while the calling thread keeps reporting
// progress, and turns each report into systemd's notify text. start() and stop() go through
// runWork, which sends pending reports until the work ends; every report passes through
// reportStatus, which stores it for status() and hands it to the sink. The notify functions stand
// apart from the frame and use none of its state. A process-wide flag admits one frame at a time.
std::atomic<bool> gFrameExists{false};

const char* stateName(ServiceState s) {
  switch (s) {
    case ServiceState::Stopped: return "stopped";
    case ServiceState::StartPending: return "starting";
    case ServiceState::StopPending: return "stopping";
    case ServiceState::Running: return "running";
    case ServiceState::ContinuePending: return "continuing";
    case ServiceState::PausePending: return "pausing";
    case ServiceState::Paused: return "paused";
  }
  return "unknown";
}

bool isPending(ServiceState s) {
  return s == ServiceState::StartPending || s == ServiceState::StopPending || s == ServiceState::ContinuePending ||
         s == ServiceState::PausePending;
}

}  // namespace

ServiceFrame::ServiceFrame(std::string name, uint32_t acceptedMask, Sink sink)
    : name_(std::move(name)), accepted_(acceptedMask), sink_(std::move(sink)) {
  // The exchange tests and claims the flag in one step, so of two racing constructors one throws.
  // A throwing constructor runs no destructor, so the first frame's claim stays.
  if (gFrameExists.exchange(true)) throw std::logic_error("only one service frame may exist in a process");
}

ServiceFrame::~ServiceFrame() {
  // Derived members are already destroyed here, so work that outlasted its timeout must not use
  // them. The flag is cleared after the joins, so no new frame starts beside old work.
  for (std::thread& t : late_) t.join();
  gFrameExists = false;
}

ServiceStatus ServiceFrame::status() const {
  std::lock_guard g(lock_);
  return status_;
}

void ServiceFrame::reportStatus(ServiceState state, uint32_t exitCode, uint32_t waitHintMs, uint32_t specificExitCode,
                                uint32_t checkpoint) {
  ServiceStatus s;
  s.state = state;
  s.controlsAccepted = (state == ServiceState::Running || state == ServiceState::Paused) ? (accepted_ & 7) : 0;
  s.exitCode = exitCode;
  s.specificExitCode = specificExitCode;
  s.waitHintMs = waitHintMs;
  s.checkpoint = (state == ServiceState::Running || state == ServiceState::Stopped) ? 0 : checkpoint;
  {
    std::lock_guard g(lock_);
    status_ = s;
  }
  // Called after the lock is released, so a sink may call status() without deadlock.
  if (sink_) sink_(s);
}

bool ServiceFrame::runPending(const std::function<void()>& work, ServiceState pending, ServiceState final,
                              int64_t timeoutMs) {
  if (!runWork(work, pending, timeoutMs)) return false;
  reportStatus(final);
  return true;
}

bool ServiceFrame::runWork(const std::function<void()>& work, ServiceState pending, int64_t timeoutMs) {
  // Shared with the worker and the work copied into it: work that outlasts its timeout goes on
  // after this returns.
  struct Signal {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto signal = std::make_shared<Signal>();
  std::thread worker([signal, work] {
    work();
    std::lock_guard g(signal->m);
    signal->done = true;
    signal->cv.notify_all();
  });
  const auto begin = std::chrono::steady_clock::now();
  uint32_t checkpoint = 0;
  bool ended = false;
  {
    std::unique_lock l(signal->m);
    while (!signal->done) {
      // The limit is checked between waits: with a hint of 1000 ms and a limit of 1500, the call
      // gives up at about 2000 ms.
      if (timeoutMs >= 0 && std::chrono::steady_clock::now() - begin >= std::chrono::milliseconds(timeoutMs)) break;
      // Reporting runs unlocked so the worker can finish meanwhile; the wait's predicate then sees
      // done even if the notification came before the wait.
      l.unlock();
      reportStatus(pending, 0, waitHintMs_, 0, ++checkpoint);
      l.lock();
      signal->cv.wait_for(l, std::chrono::milliseconds(waitHintMs_), [&] { return signal->done; });
    }
    ended = signal->done;
  }
  if (!ended) {
    // The work goes on; the frame waits for it before it ends.
    std::lock_guard g(lock_);
    // A joinable thread must not be destroyed, so it is kept for the destructor to join.
    late_.push_back(std::move(worker));
    return false;
  }
  worker.join();
  return true;
}

bool ServiceFrame::start() {
  StartResult result;
  // The work writes to a local by reference, so it must run without a timeout.
  runWork([&] { result = onStart(); }, ServiceState::StartPending, -1);
  // Running (systemd's readiness) only once the start succeeded: a failed start goes from
  // start pending straight to stopped.
  if (result.error == 0) {
    reportStatus(ServiceState::Running);
    return true;
  }
  // System code 5 is reported as exit code 5; the service's own code 98 becomes 1066 with 98 as
  // the specific code.
  if (result.systemCode)
    reportStatus(ServiceState::Stopped, result.error);
  else
    reportStatus(ServiceState::Stopped, kServiceSpecificError, 0, result.error);
  return false;
}

void ServiceFrame::stop() { runPending([&] { onStop(); }, ServiceState::StopPending, ServiceState::Stopped); }

bool notifySystemd(const std::string& text) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (!path || !*path) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t n = std::strlen(path);
  // Leaves room for the terminating zero, which the zeroed address supplies.
  if (n >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path, n);
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n);
  // An abstract name's length counts its exact bytes, so no terminator is added; a file path's
  // length includes it.
  if (path[0] == '@') addr.sun_path[0] = '\0';  // the abstract namespace
  else len += 1;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len) ==
                  static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

std::string systemdText(const ServiceStatus& s) {
  std::string text;
  if (s.state == ServiceState::Running) text += "READY=1\n";
  if (s.state == ServiceState::StopPending) text += "STOPPING=1\n";
  text += "STATUS=";
  text += stateName(s.state);
  if (isPending(s.state)) {
    text += " (checkpoint " + std::to_string(s.checkpoint) + ")";
    // Each checkpoint promises the next within the wait hint: systemd extends its timeout so.
    text += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t{s.waitHintMs} * 2000);
  }
  if (s.state == ServiceState::Stopped && s.exitCode != 0) {
    const uint32_t code = s.exitCode == kServiceSpecificError ? s.specificExitCode : s.exitCode;
    text += " (error " + std::to_string(code) + ")\nERRNO=" + std::to_string(code);
  }
  text += "\n";
  return text;
}

}  // namespace qx::contsrv
