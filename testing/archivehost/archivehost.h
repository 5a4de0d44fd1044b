// A stand-in for the daily trend archive host on loopback: answers the two archive calls of
// POST /CurveArchiveUri from files below its roots. GetArchiveScheme gives the data source's
// "CurveArchive.xml" (text/xml), GetTrendData the named file below the data source
// (application/zip); a missing file is 404, a refused request 400. The data source must be an
// absolute path below a root; object names are relative; ".." and control characters are refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qx::testing {

class ArchiveStandIn {
 public:
  // Listens on 127.0.0.1 at the port, 0: a free one.
  explicit ArchiveStandIn(std::vector<std::filesystem::path> roots, uint16_t port = 0);
  ~ArchiveStandIn();
  ArchiveStandIn(const ArchiveStandIn&) = delete;
  ArchiveStandIn& operator=(const ArchiveStandIn&) = delete;

  uint16_t port() const { return port_; }
  // Every answer after this is these bytes as they stand (a wrong type, a bad head ...); none: served.
  void setRawAnswer(std::optional<std::string> raw);
  // Every answer waits this long first.
  void setDelayMs(int ms) { delayMs_ = ms; }
  // The bodies of the requests so far.
  std::vector<std::string> requests() const;

  // The file a request names, or none when it is refused (also used by the tests of the rules).
  std::optional<std::filesystem::path> resolve(const std::string& dataSource, const std::string* objectName) const;

 private:
  void run();
  void serve(int fd);
  std::string answer(const std::string& body);

  std::vector<std::filesystem::path> roots_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<int> delayMs_{0};
  mutable std::mutex mutex_;
  std::optional<std::string> raw_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace qx::testing
