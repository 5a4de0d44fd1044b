/*
 * Serves archive files over a small HTTP subset on loopback, from one background thread that takes
 * connections in turn. The constructor has the socket listening before the thread starts, so a
 * client may connect at once; the destructor wakes the thread through a pipe and joins it. For
 * each connection, serve reads and records one request, then sends either the preset raw bytes or
 * what answer builds from the form fields and the path that resolve allows. The mutex guards the
 * preset answer and the recorded requests, which the owner's thread also uses.
 */
#include "archivehost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace qx::testing {

namespace {

bool hasControl(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// Compares whole path parts, so "a/../b" is found while a name such as "a..b" passes.
bool hasDotDot(const std::filesystem::path& p) {
  for (const auto& part : p)
    if (part == "..") return true;
  return false;
}

std::string formDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // Two digits must follow: "%4" has i + 2 equal to the size and is refused, "%41" fits and
      // gives "A".
      if (i + 2 >= s.size()) throw std::invalid_argument("bad escape");
      const std::string hex(s.substr(i + 1, 2));
      // stoi alone would be too lenient: it skips a leading space, takes a sign and stops quietly
      // at a bad second digit.
      if ( !std::isxdigit(static_cast<unsigned char>(hex[0])) ||
          !std::isxdigit(static_cast<unsigned char>(hex[1])))
        throw std::invalid_argument("bad escape");
      out += static_cast<char>(std::stoi(hex, nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::map<std::string, std::string> parseForm(const std::string& body) {
  std::map<std::string, std::string> form;
  size_t pos = 0;
  while (pos <= body.size()) {
    size_t amp = body.find('&', pos);
    if (amp == std::string::npos) amp = body.size();
    const std::string_view field(body.data() + pos, amp - pos);
    const size_t eq = field.find('=');
    // Split first and decoded afterwards, so an encoded "&" or "=" stays part of its value. A
    // field without "=" is skipped, and a repeated name keeps its last value.
    if (eq != std::string_view::npos) form[formDecode(field.substr(0, eq))] = formDecode(field.substr(eq + 1));
    pos = amp + 1;
  }
  return form;
}

std::string response(int status, const char* reason, const std::string& type, const std::string& body) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  if (!type.empty()) r += "Content-Type: " + type + "\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return r;
}

}  // namespace

ArchiveStandIn::ArchiveStandIn(std::vector<std::filesystem::path> roots, uint16_t port) : roots_(std::move(roots)) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The order matters: getsockname fills in the port that bind picked when 0 was asked for.
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::pipe(wake_) != 0)
    throw std::runtime_error("the archive stand-in cannot listen");
  port_ = ntohs(a.sin_port);
  // Started last, since run uses the descriptors set up above.
  thread_ = std::thread([this] { run(); });
}

ArchiveStandIn::~ArchiveStandIn() {
  const char c = 0;
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
  // The descriptors are closed only after the join, as the thread may still be using them; a
  // request in progress, with its delay, is waited for.
  thread_.join();
  ::close(listen_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void ArchiveStandIn::setRawAnswer(std::optional<std::string> raw) {
  std::lock_guard lock(mutex_);
  raw_ = std::move(raw);
}

std::vector<std::string> ArchiveStandIn::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ArchiveStandIn::run() {
  for (;;) {
    pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    // Looked at before the listening socket, so stopping wins over a connection that is waiting.
    if (p[1].revents) return;
    if (p[0].revents & POLLIN) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        serve(fd);
        ::close(fd);
      }
    }
  }
}

void ArchiveStandIn::serve(int fd) {
  std::string in;
  char buf[8192];
  size_t bodyAt = std::string::npos, length = 0;
  // Until the head is complete bodyAt is npos; after that the loop goes on until the announced
  // body length has arrived.
  while (bodyAt == std::string::npos || in.size() < bodyAt + length) {
    pollfd p{fd, POLLIN, 0};
    // Two seconds for each wait, not for the whole request. A silent client is dropped unanswered,
    // so it cannot hold up the next one for good.
    if (::poll(&p, 1, 2000) <= 0) return;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    in.append(buf, static_cast<size_t>(n));
    if (bodyAt == std::string::npos) {
      const size_t end = in.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (in.size() > 16384) return;
        continue;
      }
      bodyAt = end + 4;
      std::string head = in.substr(0, end);
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const size_t cl = head.find("\r\ncontent-length:");
      if (cl == std::string::npos) return;
      // 17 is the length of the searched text with its line break and colon; stoul skips the space
      // after it.
      length = std::stoul(head.substr(cl + 17));
      if (length > 65536 || head.rfind("post /curvearchiveuri http/1.1", 0) != 0) return;
    }
  }
  const std::string body = in.substr(bodyAt, length);
  std::optional<std::string> raw;
  {
    std::lock_guard lock(mutex_);
    // Recorded before any answer is chosen, so refused requests are listed too. The lock ends
    // before the delay and the sending, which keeps the owner's calls from waiting on them.
    requests_.push_back(body);
    raw = raw_;
  }
  if (const int ms = delayMs_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  const std::string out = raw ? *raw : answer(body);
  for (size_t sent = 0; sent < out.size();) {
    // May send only a part, hence the loop. MSG_NOSIGNAL turns a client that has gone into an
    // error here instead of a SIGPIPE that ends the process.
    const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

std::optional<std::filesystem::path> ArchiveStandIn::resolve(const std::string& dataSource,
                                                             const std::string* objectName) const {
  if (hasControl(dataSource)) return std::nullopt;
  const std::filesystem::path source(dataSource);
  if (!source.is_absolute() || hasDotDot(source)) return std::nullopt;
  const std::filesystem::path normal = source.lexically_normal();
  bool below = false;
  for (const auto& root : roots_) {
    // With root /data, /data/a gives "a" and the root itself ".", both accepted; /database gives
    // "../database" and is refused, which a plain prefix comparison would let through.
    const auto rel = normal.lexically_relative(root.lexically_normal());
    if (!rel.empty() && !hasDotDot(rel)) below = true;
  }
  if (!below) return std::nullopt;
  if (!objectName) return normal / "CurveArchive.xml";
  const std::filesystem::path name(*objectName);
  // An empty name would otherwise resolve to the data source folder itself.
  if (objectName->empty() || hasControl(*objectName) || name.is_absolute() || hasDotDot(name)) return std::nullopt;
  return (normal / name).lexically_normal();
}

std::string ArchiveStandIn::answer(const std::string& body) {
  std::map<std::string, std::string> form;
  try {
    form = parseForm(body);
  } catch (const std::exception&) {
    return response(400, "Bad Request", "", "");
  }
  const std::string op = form["op"];
  const bool scheme = op == "GetArchiveScheme";
  if (!scheme && op != "GetTrendData") return response(400, "Bad Request", "", "");
  // Uses find so that a missing name differs from an empty one. The iterator stays valid when the
  // lookup of dataSource below inserts an empty entry, which resolve then refuses as not absolute.
  const auto object = form.find("trendObjectName");
  if (!scheme && object == form.end()) return response(400, "Bad Request", "", "");
  const auto path = resolve(form["dataSource"], scheme ? nullptr : &object->second);
  if (!path) return response(400, "Bad Request", "", "");
  std::ifstream file(*path, std::ios::binary);
  // A folder can be opened as a stream on Linux and fails only on reading, so it needs its own
  // test to become a 404.
  if (!file || std::filesystem::is_directory(*path)) return response(404, "Not Found", "", "");
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return response(200, "OK", scheme ? "text/xml; charset=utf-8" : "application/zip", bytes.str());
}

}  // namespace qx::testing
