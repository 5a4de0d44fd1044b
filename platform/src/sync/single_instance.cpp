// One running instance per name: a lock file says who is first, a local socket carries the
// arguments of later starts to it.
//
// Wire message from a later start (all little-endian): u32 payload size (bytes after this
// field, at most kMaxMessage), u32 argument count (at most kMaxArgs), then for each argument
// u32 byte length and the UTF-8 bytes. The first instance answers with one byte, 1, after its
// callback has run.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "qx/bytes.h"
#include "qx/localsocket.h"
#include "qx/paths.h"
#include "qx/sync.h"
#include "qx/text.h"

namespace qx {

namespace {

constexpr uint32_t kMaxMessage = 1u << 20;
constexpr uint32_t kMaxArgs = 4096;
constexpr int kIoTimeoutSeconds = 10;  // a peer that stops talking is given up on

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool readAll(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void setIoTimeout(int fd) {
  timeval tv{kIoTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads one forwarded start; false on a malformed or truncated message.
bool readMessage(int fd, std::vector<std::string>& args) {
  uint8_t head[4];
  if (!readAll(fd, reinterpret_cast<char*>(head), sizeof head)) return false;
  uint32_t size = getU32(head);
  if (size > kMaxMessage || size < 4) return false;
  std::vector<uint8_t> body(size);
  if (!readAll(fd, reinterpret_cast<char*>(body.data()), size)) return false;
  ByteReader r(body);
  uint32_t count = 0;
  if (!r.u32(count) || count > kMaxArgs) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = 0;
    const uint8_t* text = nullptr;
    if (!r.u32(len) || !(text = r.take(len))) return false;
    args.emplace_back(reinterpret_cast<const char*>(text), len);
  }
  return r.atEnd();
}

}  // namespace

struct SingleInstance::State {
  std::string base;  // runDir()/<safe name>, without extension
  std::string socketPath;
  int lockFd = -1;
  int listenFd = -1;
  int stopPipe[2] = {-1, -1};
  bool primary = false;
  DWORD error = 0;
  Callback callback;
  std::thread listener;

  void listen() {
    for (;;) {
      pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      setIoTimeout(c);
      std::vector<std::string> args;
      if (readMessage(c, args)) {
        try {
          if (callback) callback(args);
        } catch (...) {
          // A failing callback must not take the listener down with it.
        }
        char ack = 1;
        writeAll(c, &ack, 1);
      }
      ::close(c);
    }
  }

  ~State() {
    if (listener.joinable()) {
      char b = 0;
      if (::write(stopPipe[1], &b, 1) < 0) {
        // The pipe cannot be full or closed here; nothing else to do.
      }
      listener.join();
    }
    if (listenFd >= 0) {
      ::close(listenFd);
      ::unlink(socketPath.c_str());  // still ours: the lock is released only below
    }
    for (int fd : stopPipe)
      if (fd >= 0) ::close(fd);
    if (lockFd >= 0) ::close(lockFd);
  }
};

SingleInstance::SingleInstance(const std::string& name) : state_(std::make_unique<State>()) {
  std::filesystem::path dir = runDir();
  if (dir.empty()) {
    state_->error = ERROR_ACCESS_DENIED;
    return;
  }
  state_->base = (dir / safeObjectFileName(toUtf16(name))).string();
  state_->socketPath = state_->base + ".sock";
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::isPrimary() const { return state_->primary; }
DWORD SingleInstance::error() const { return state_->error; }

bool SingleInstance::start(const std::vector<std::string>& args, Callback onForward) {
  State& s = *state_;
  if (s.base.empty() || s.primary) return s.primary;
  s.error = 0;
  const LocalSocketAddress addr(s.socketPath);
  if (!addr.valid()) {
    s.error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  // The guard makes "take the lock and start listening" one step for every other starter: a
  // later start never sees the lock taken but the socket not yet there.
  int guard = ::open((s.base + ".guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (guard < 0) {
    s.error = ERROR_ACCESS_DENIED;
    return false;
  }
  while (::flock(guard, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct GuardCloser {
    int fd;
    ~GuardCloser() {
      if (fd >= 0) ::close(fd);
    }
  } guardCloser{guard};

  int lockFd = ::open((s.base + ".instance").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) {
    s.error = ERROR_ACCESS_DENIED;
    return false;
  }
  if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
    s.lockFd = lockFd;
    ::unlink(s.socketPath.c_str());  // left behind by a crashed first instance, if any
    s.listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.listenFd < 0 || ::bind(s.listenFd, addr.get(), addr.size()) != 0 ||
        ::listen(s.listenFd, 16) != 0 || ::pipe2(s.stopPipe, O_CLOEXEC) != 0) {
      s.error = ERROR_GEN_FAILURE;
      return false;
    }
    s.callback = std::move(onForward);
    s.listener = std::thread([&s] { s.listen(); });
    s.primary = true;
    return true;
  }
  ::close(lockFd);

  int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c < 0) {
    s.error = ERROR_GEN_FAILURE;
    return false;
  }
  setIoTimeout(c);
  if (::connect(c, addr.get(), addr.size()) != 0) {
    ::close(c);
    s.error = ERROR_BROKEN_PIPE;
    return false;
  }
  ::close(guard);  // connected: the first instance is there, the others may look now
  guardCloser.fd = -1;
  std::vector<uint8_t> msg;
  ByteWriter w(msg);
  w.u32(0);  // the payload size, known at the end
  w.u32(static_cast<uint32_t>(args.size()));
  for (const auto& a : args) {
    w.u32(static_cast<uint32_t>(a.size()));
    w.bytes(a.data(), a.size());
  }
  const size_t payload = msg.size() - 4;
  w.patchU32(0, static_cast<uint32_t>(payload));
  char ack = 0;
  bool ok = args.size() <= kMaxArgs && payload <= kMaxMessage &&
            writeAll(c, reinterpret_cast<const char*>(msg.data()), msg.size()) && readAll(c, &ack, 1) && ack == 1;
  ::close(c);
  if (!ok) s.error = ERROR_BROKEN_PIPE;
  return false;
}

}  // namespace qx
