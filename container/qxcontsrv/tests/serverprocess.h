// The container server program as a child process of a test: started with the test's QX_HOME and
// a notify socket of its own (systemd's protocol), so that the test waits for its readiness and
// its stop without sleeping.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qx/testing.h"

extern char** environ;

namespace qx::contsrv::test {

class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
    if (notify_ >= 0) ::close(notify_);
    if (err_ >= 0) ::close(err_);
  }

  // Starts bin/qxcontsrv with the arguments; false when it could not be started.
  bool start(const std::vector<std::string>& args = {}) {
    if (notify_ < 0 && !makeNotifySocket()) return false;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    const std::string program = qx::test::programPath("qxcontsrv").string();
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0) envStore.emplace_back(*e);
    envStore.push_back("NOTIFY_SOCKET=" + notifyPath_.string());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (err_ >= 0) ::close(err_);
    err_ = pipeFds[0];
    stderr_.clear();
    messages_.clear();
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  // Waits for a notify message holding `text` (all received ones are kept); false when the
  // program ended or nothing came within the timeout.
  bool waitFor(const std::string& text, int timeoutMs = 30000) {
    for (const auto& m : messages_)
      if (m.find(text) != std::string::npos) return true;
    while (true) {
      pollfd p{notify_, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return false;
      char buf[4096];
      const ssize_t n = recv(notify_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      messages_.emplace_back(buf, static_cast<size_t>(n));
      if (messages_.back().find(text) != std::string::npos) return true;
    }
  }
  bool waitReady() { return waitFor("READY=1"); }

  // Waits for the end; the exit status (128 + signal for a signal, -1 when not running).
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    readStderr();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void signal(int sig) { kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  const std::vector<std::string>& messages() const { return messages_; }
  const std::string& standardError() const { return stderr_; }

 private:
  bool makeNotifySocket() {
    notifyPath_ = qx::test::makeTempDir("notify") / "n.sock";
    notify_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (notify_ < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (notifyPath_.native().size() >= sizeof addr.sun_path) return false;
    std::strncpy(addr.sun_path, notifyPath_.c_str(), sizeof addr.sun_path - 1);
    return bind(notify_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  void readStderr() {
    if (err_ < 0) return;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err_, buf, sizeof buf)) > 0) stderr_.append(buf, static_cast<size_t>(n));
    ::close(err_);
    err_ = -1;
  }
  pid_t pid_ = -1;
  int notify_ = -1;
  int err_ = -1;
  std::filesystem::path notifyPath_;
  std::vector<std::string> messages_;
  std::string stderr_;
};

// Runs the program to its end (registration and the like); its exit status and standard error.
inline int runServerProgram(const std::vector<std::string>& args, std::string* err = nullptr) {
  ServerProcess p;
  if (!p.start(args)) return -1;
  const int rc = p.wait();
  if (err) *err = p.standardError();
  return rc;
}

// Certificates made with the openssl program in `dir`: an authority "ca" and "host", signed by
// it, naming the given computers; both sides of a connection present "host".
inline bool makeHostCertificate(const std::filesystem::path& dir, const std::vector<std::string>& names) {
  std::string san;
  for (const auto& n : names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
  const std::string command =
      "cd '" + dir.string() +
      "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout ca.key "
      "-out ca.pem -subj /CN=qx-test-ca && printf 'subjectAltName=" + san +
      "\\n' > host.ext && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout host.key "
      "-out host.csr -subj /CN=" + names.front() +
      " && openssl x509 -req -days 2 -in host.csr -CA ca.pem -CAkey ca.key -CAcreateserial -extfile host.ext "
      "-out host.pem >/dev/null 2>&1";
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace qx::contsrv::test
