#include "bboxfiles.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "qx/hresult.h"
#include "qx/oleauto.h"
#include "qx/syserror.h"

namespace bbox {

namespace {

std::atomic<ULONG> g_nextEntryId{1};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string fileNamePart(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A wildcard match of '*' elements, in any case.
bool wildMatch(const char* name, const char* mask) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*mask == '*') {
      star = mask++;
      resume = name;
    } else if (lower(*mask) == lower(*name)) {
      ++mask;
      ++name;
    } else if (star) {
      mask = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*mask == '*') ++mask;
  return *mask == 0;
}

HRESULT hrFromError(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    // A folder that does not exist is reported as a missing path, as the folder's own error.
    if (ec.value() == ENOENT || ec.value() == ENOTDIR) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    return qx::hresultFromErrno(ec.value());
  }
  return E_FAIL;
}

}  // namespace

bool MatchesBBoxMask(const std::string& name) { return wildMatch(name.c_str(), "bbd-*_*_*_*.zip"); }
bool MatchesBBoxMask(const char* name) { return name && wildMatch(name, "bbd-*_*_*_*.zip"); }

namespace {

// The value of the count decimal digits at p; false when one is not a digit.
bool fixedDigits(const char* p, int count, int* value) {
  int v = 0;
  for (int i = 0; i < count; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  *value = v;
  return true;
}

}  // namespace

HRESULT ParseBBoxFileName(std::string_view name, BBoxFileName* out, FILETIME* time) {
  if (name.empty()) return S_FALSE;
  if (name.size() < 4 || lower(name[0]) != 'b' || lower(name[1]) != 'b' || lower(name[2]) != 'd' || name[3] != '-')
    return BBOX_E_FILE_NAME;
  // The third underscore from the end, not looking at the first character after the prefix.
  if (name.size() < 6) return BBOX_E_FILE_NAME;
  size_t found = 0;
  size_t pos = name.size();
  while (pos > 5) {
    --pos;
    if (name[pos] == '_' && ++found == 3) break;
  }
  if (found < 3) return BBOX_E_FILE_NAME;
  const std::string_view text = name.substr(pos + 1);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  size_t used = 0;
  // The usual form, all digits in place ("YYYYMMDD_HHMM_"), is read directly; any other text
  // goes through the pattern "%04d%02d%02d_%02d%02d_%n", which also takes signs, spaces and
  // shorter fields.
  const char* t = text.data();
  if (text.size() >= 14 && t[8] == '_' && t[13] == '_' && fixedDigits(t, 4, &year) && fixedDigits(t + 4, 2, &month) &&
      fixedDigits(t + 6, 2, &day) && fixedDigits(t + 9, 2, &hour) && fixedDigits(t + 11, 2, &minute)) {
    used = 14;
  } else {
    const std::string copy(text);
    int n = 0;
    if (std::sscanf(copy.c_str(), "%04d%02d%02d_%02d%02d_%n", &year, &month, &day, &hour, &minute, &n) != 5 || n == 0)
      return BBOX_E_FILE_NAME;
    used = static_cast<size_t>(n);
  }
  // The machine number: decimal digits that fit 32 bits.
  const std::string_view digits = text.substr(used);
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (digits.empty() || !isDigit(digits[0])) return BBOX_E_FILE_NAME;
  uint64_t machine = 0;
  for (size_t d = 0; d < digits.size() && isDigit(digits[d]); ++d) {
    machine = machine * 10 + static_cast<unsigned>(digits[d] - '0');
    if (machine > 0xFFFFFFFFull) return BBOX_E_FILE_NAME;
  }
  BBoxFileName parsed;
  auto field = [](int v) { return static_cast<uint16_t>(v < 0 || v > 0xFFFF ? 0xFFFF : v); };
  parsed.time.wYear = field(year);
  parsed.time.wMonth = field(month);
  parsed.time.wDay = field(day);
  parsed.time.wHour = field(hour);
  parsed.time.wMinute = field(minute);
  parsed.machine = static_cast<ULONG>(machine);
  FILETIME ft{};
  SetLastError(0);
  if (!SystemTimeToFileTime(&parsed.time, &ft)) {
    HRESULT hr = HrLastError();
    return FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
  }
  if (out) *out = parsed;
  if (time) *time = ft;
  return S_OK;
}

// ---- CBBoxFileEntry ----

CBBoxFileEntry::CBBoxFileEntry(const IBBoxMessageSource* owner) : id_(g_nextEntryId.fetch_add(1)), owner_(owner) {}

HRESULT CBBoxFileEntry::Init(const char* path) {
  if (!path) return E_INVALIDARG;
  const std::string_view whole(path);
  const size_t slash = whole.find_last_of('/');
  BBoxFileName parsed;
  FILETIME ft{};
  HRESULT hr = ParseBBoxFileName(slash == std::string_view::npos ? whole : whole.substr(slash + 1), &parsed, &ft);
  // A path without a file name leaves the entry invalid as well.
  if (hr != S_OK) return hr;
  recordTime_ = ft;
  machine_ = parsed.machine;
  path_.assign(whole);
  invalid_ = false;
  return S_OK;
}

bool CBBoxFileEntry::GetRecordTime(FILETIME* time) const {
  if (invalid_ || !time) return false;
  *time = recordTime_;
  return true;
}

bool CBBoxFileEntry::GetRecordSystemTime(SYSTEMTIME* time) const {
  if (invalid_ || !time) return false;
  return FileTimeToSystemTime(&recordTime_, time) != 0;
}

bool CBBoxFileEntry::GetMachineNumber(ULONG* number) const {
  if (invalid_ || !number) return false;
  *number = machine_;
  return true;
}

bool CBBoxFileEntry::SetLoaded(bool loaded) {
  if (invalid_) return false;
  loaded_ = loaded;
  return true;
}

bool CBBoxFileEntry::GetPath(std::string* path) const {
  if (invalid_ || !path) return false;
  *path = path_;
  return true;
}

bool CBBoxFileEntry::GetFileName(std::string* name) const {
  if (invalid_ || !name) return false;
  *name = fileNamePart(path_);
  return true;
}

void CBBoxFileEntry::SetResult(HRESULT hr, const char* text) {
  if (hr >= 0) {
    status_ = BBoxFile_OK;
  } else if (hr == BBOX_E_TAG_RANGE || hr == BBOX_E_TAG_MISSING || hr == BBOX_E_TAG_CORRUPTED ||
             hr == BBOX_E_NO_TAG_DATA) {
    status_ = BBoxFile_NoData;
  } else {
    status_ = BBoxFile_Unreadable;
  }
  errorText_ = text ? text : "";
  result_ = hr;
}

bool CBBoxFileEntry::GetErrorText(std::string* text) const {
  if (!text) return false;
  if (!errorText_.empty()) {
    *text = errorText_;
    return true;
  }
  if (result_ >= 0) return false;
  return owner_ && owner_->MessageText(result_, text);
}

// ---- CBBoxFileSearcher ----

HRESULT CBBoxFileSearcher::StartSearch(const char* folder, ULONG machine, ULONG* request) {
  if (!folder) return E_INVALIDARG;
  return QueueRequest([&] {
    folder_ = folder;
    machine_ = machine;
    if (++request_ == 0) request_ = 1;
    if (request) *request = request_;
  });
}

HRESULT CBBoxFileSearcher::Step() {
  std::string folder;
  ULONG machine = 0;
  ULONG request = 0;
  if (!TakeRequest([&] {
        folder = folder_;
        machine = machine_;
        request = request_;
      }))
    return 1;
  Notify([&] { sink_->SearchStarted(request); });
  HRESULT hr = SearchFolder(folder, machine, 0);
  LONG status = hr < 0 ? -1 : 0;
  if (TakeCancel()) status = 1;
  Notify([&] { sink_->SearchDone(status, hr, request); });
  return hr;
}

HRESULT CBBoxFileSearcher::SearchFolder(const std::string& folder, ULONG machine, int depth) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder), ec);
  if (ec) return hrFromError(ec);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (IsCancelled()) return BBOX_S_STOPPED;
    const fs::directory_entry& entry = *it;
    // The entry's type as the listing gave it; the file system is asked only for links (and
    // where the listing does not tell the type).
    std::error_code sec;
    const bool link = entry.is_symlink(sec);
    const bool folder = !sec && !link && entry.is_directory(sec);
    if (sec) continue;
    if (folder) {
      // Links to folders are never followed; folders below the depth limit are not entered.
      if (depth >= kBBoxSearchMaxDepth) continue;
      HRESULT hr = SearchFolder(entry.path().native(), machine, depth + 1);
      if (hr < 0 || hr == BBOX_S_STOPPED) return hr;
      continue;
    }
    // The file name, read in place in the path.
    const std::string& path = entry.path().native();
    const size_t slash = path.find_last_of('/');
    const char* name = path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    if (!MatchesBBoxMask(name)) continue;
    if (link && entry.is_directory(sec)) continue;
    // Names that do not parse and other machines' files are skipped before an entry is made.
    BBoxFileName parsed;
    if (ParseBBoxFileName(name, &parsed, nullptr) != S_OK || parsed.machine != machine) continue;
    CBBoxFileEntry file(owner_);
    ULONG number = 0;
    if (file.Init(path.c_str()) == S_OK && file.GetMachineNumber(&number) && number == machine)
      Notify([&] { sink_->FileFound(file); });
  }
  if (ec) return hrFromError(ec);
  return S_OK;
}

}  // namespace bbox
