// The task scheduler over cron.d files (see qx/scheduler.h).
#include "qx/scheduler.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

#include "qx/paths.h"
#include "qx/registry.h"
#include "qx/syserror.h"
#include "qx/text.h"

namespace qx::sched {

namespace {

constexpr const char16_t* kSchedulerKey = u"SOFTWARE\\Kelvora\\QX-Standard\\Scheduler";
// The program that stops a run after its maximum time (coreutils).
constexpr const char* kTimeoutProgram = "/usr/bin/timeout";

std::mutex g_probeLock;
std::function<bool()> g_probe;

std::u16string folderSetting() {
  HKEY k = nullptr;
  std::u16string out;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSchedulerKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return out;
  DWORD type = 0, cb = 0;
  if (RegQueryValueExW(k, u"Folder", nullptr, &type, nullptr, &cb) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    std::vector<BYTE> b(cb + 2, 0);
    if (RegQueryValueExW(k, u"Folder", nullptr, &type, b.data(), &cb) == ERROR_SUCCESS)
      for (DWORD i = 0; i + 1 < cb; i += 2) out.push_back(static_cast<char16_t>(b[i] | b[i + 1] << 8));
  }
  RegCloseKey(k);
  while (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}

bool hasControl(std::u16string_view s) {
  return std::any_of(s.begin(), s.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; });
}
bool hasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// One word for the shell that runs cron commands: in single quotes, a quote closed, escaped and
// reopened. A "%" is escaped for cron itself, which otherwise turns it into a line break (cron
// drops the backslash before the shell sees the command), and stands outside the quotes: a
// backslash of the word just before it would take cron's escape for itself and leave the "%"
// bare, so the quote ends first.
std::string shellWord(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else if (c == '%')
      out += "'\\%'";
    else
      out.push_back(c);
  }
  return out + "'";
}

std::string currentAccount() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
    return found->pw_name;
  return std::to_string(geteuid());
}

// The longest file name of an item: its temporary name ("." and ".XXXXXX" around it) must fit
// the 255 bytes of a file name too. A longer one is cut and ends in a mark of kLongMarkBytes.
constexpr size_t kLongestFile = 255 - 8;
constexpr size_t kLongMarkBytes = 18;

// The name an item's file holds in its first line ("# " and the name); empty when there is none.
std::u16string nameInFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || line.size() < 3 || line.compare(0, 2, "# ") != 0) return {};
  return toUtf16(std::string_view(line).substr(2));
}

// A running process named cron or crond (the daemons of Debian and of the cronie family).
bool cronDaemonRunning() {
  DIR* d = opendir("/proc");
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
    std::string name;
    if (!std::getline(comm, name)) continue;
    if (name == "cron" || name == "crond") {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

std::filesystem::path folder() {
  const std::u16string setting = folderSetting();
  return setting.empty() ? dataDir() / "cron.d" : std::filesystem::path(toUtf8(setting));
}

std::filesystem::path itemFile(std::u16string_view name) {
  std::string file;
  for (char16_t c : name) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-') {
      file.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "_%04X", static_cast<unsigned>(c));
      file += buf;
    }
  }
  if (file.size() > kLongestFile) {
    // Cut after a whole character (an escape is 5 bytes, so the cut steps back over a partial
    // one) and marked with the name's hash; "_Z" is no escape, so the name reads from the file.
    size_t cut = kLongestFile - kLongMarkBytes;
    const size_t escape = file.rfind('_', cut);
    if (escape != std::string::npos && cut < escape + 5) cut = escape;
    char mark[kLongMarkBytes + 1];
    std::snprintf(mark, sizeof mark, "_Z%016llX", static_cast<unsigned long long>(nameHash(name)));
    file = file.substr(0, cut) + mark;
  }
  return folder() / file;
}

bool itemName(std::string_view file, std::u16string& name) {
  std::u16string out;
  for (size_t i = 0; i < file.size(); ++i) {
    const char c = file[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      out.push_back(static_cast<char16_t>(c));
      continue;
    }
    if (c != '_' || file.size() - i < 5) return false;
    unsigned v = 0;
    for (size_t k = 1; k <= 4; ++k) {
      const char h = file[i + k];
      v <<= 4;
      if (h >= '0' && h <= '9')
        v |= static_cast<unsigned>(h - '0');
      else if (h >= 'A' && h <= 'F')
        v |= static_cast<unsigned>(h - 'A' + 10);
      else
        return false;
    }
    out.push_back(static_cast<char16_t>(v));
    i += 4;
  }
  if (out.empty()) return false;
  name = std::move(out);
  return true;
}

HRESULT cronText(const WorkItem& item, std::string* out) {
  if (!out) return E_POINTER;
  if (item.name.empty() || hasControl(item.name) || item.triggers.empty() || !item.program.is_absolute())
    return E_INVALIDARG;
  if (hasControl(item.program.native()) || hasControl(item.workingDirectory.native()) || hasControl(item.account))
    return E_INVALIDARG;
  for (const auto& a : item.arguments)
    if (hasControl(a)) return E_INVALIDARG;
  for (const auto& t : item.triggers)
    if (t.hour > 23 || t.minute > 59) return E_INVALIDARG;
  const std::string account = item.account.empty() ? currentAccount() : item.account;
  if (account.find_first_of(" \t") != std::string::npos) return E_INVALIDARG;

  std::string command;
  if (!item.workingDirectory.empty()) command = "cd " + shellWord(item.workingDirectory.native()) + " && ";
  command += "exec";
  if (item.maxRunTimeMs != 0) {
    const uint64_t seconds = (static_cast<uint64_t>(item.maxRunTimeMs) + 999) / 1000;
    command += " " + shellWord(kTimeoutProgram) + " " + std::to_string(seconds);
  }
  command += " " + shellWord(item.program.native());
  for (const auto& a : item.arguments) command += " " + shellWord(toUtf8(a));

  char date[48];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", item.beginYear, item.beginMonth, item.beginDay);
  std::string text = "# " + toUtf8(item.name) + "\n# begins " + date + "\n";
  for (const auto& t : item.triggers)
    text += std::to_string(t.minute) + " " + std::to_string(t.hour) + " * * * " + account + " " + command + "\n";
  *out = std::move(text);
  return S_OK;
}

HRESULT addWorkItem(const WorkItem& item) {
  std::string text;
  HRESULT hr = cronText(item, &text);
  if (FAILED(hr)) return hr;
  const std::filesystem::path file = itemFile(item.name);
  std::error_code made;
  if (!std::filesystem::exists(file.parent_path(), made)) {
    std::filesystem::create_directories(file.parent_path(), made);
    if (made) return hresultFromErrno(made.value());
    ::chmod(file.parent_path().c_str(), 0755);
  }
  // cron skips names with a dot, so the file is written under such a name and renamed whole.
  // A name of its own per writer, so two writers never share the file they are writing.
  std::string tempName = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
  if (fd < 0) return hresultFromErrno(errno);
  const std::filesystem::path temp = tempName;
  ::fchmod(fd, 0644);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return hresultFromErrno(e);
    }
    done += static_cast<size_t>(n);
  }
  // The descriptor is closed whether or not the flush worked.
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (synced != 0 || closed != 0) {
    ::unlink(temp.c_str());
    return hresultFromErrno(synced != 0 ? synced : closed);
  }
  // link() refuses an existing target, so an item of the same name is never replaced here.
  if (::link(temp.c_str(), file.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return e == EEXIST ? HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) : hresultFromErrno(e);
  }
  ::unlink(temp.c_str());
  return S_OK;
}

HRESULT deleteWorkItem(std::u16string_view name) {
  if (name.empty()) return E_INVALIDARG;
  const std::filesystem::path file = itemFile(name);
  if (::unlink(file.c_str()) == 0) return S_OK;
  return errno == ENOENT ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : hresultFromErrno(errno);
}

HRESULT enumWorkItems(std::vector<std::u16string>& names) {
  names.clear();
  const std::filesystem::path dir = folder();
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return S_OK;  // no folder yet: no items
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) files.push_back(e.path().filename().string());
  if (ec) return hresultFromErrno(ec.value());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::u16string n;
    if (itemName(f, n)) {
      names.push_back(std::move(n));
    } else if (f.find("_Z") != std::string::npos) {
      // A long name's file: the name is the one its first line gives, if that makes this file.
      n = nameInFile(dir / f);
      if (!n.empty() && itemFile(n).filename() == f) names.push_back(std::move(n));
    }
  }
  return S_OK;
}

bool serviceRunning() {
  std::function<bool()> probe;
  {
    std::lock_guard g(g_probeLock);
    probe = g_probe;
  }
  return probe ? probe() : cronDaemonRunning();
}

void setServiceProbe(std::function<bool()> probe) {
  std::lock_guard g(g_probeLock);
  g_probe = std::move(probe);
}

}  // namespace qx::sched
