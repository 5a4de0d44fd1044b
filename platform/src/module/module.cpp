// Module records over dlopen and resource tables.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "module/module_internal.h"
#include "qx/paths.h"
#include "qx/text.h"
#include "qx/textfit.h"

namespace {

constexpr uint32_t kModuleMagic = 0x4D4F444Cu;  // "MODL"
constexpr size_t kMaxName = 260;

// What an HMODULE points to. There is one record per kind and canonical path, so a file loaded
// both as code and as data has two handles with separate counts.
struct ModuleRecord {
  uint32_t magic = kModuleMagic;
  std::string key;   // cache key: "code:" or "data:" + canonical path
  std::string path;  // canonical absolute path
  // Null for a data module, which is why GetProcAddress finds nothing in one. Otherwise the record
  // owns one dlopen reference, given back by FreeLibrary.
  void* dl = nullptr;
  // Shared, so a caller that got the table from moduleResources can go on using it after the
  // record is deleted.
  std::shared_ptr<const qx::detail::ResourceTable> resources;
  uint32_t refs = 1;
  bool pinned = false;  // the program itself, or pinned by GetModuleHandleEx
};

// The lock guards the record set, the cache and every record's reference count.
struct Modules {
  std::mutex lock;
  std::unordered_set<ModuleRecord*> live;
  std::map<std::string, ModuleRecord*> byKey;
  ModuleRecord* program = nullptr;
};

Modules& mods() {
  static Modules* m = new Modules;  // never destroyed: modules outlive static destructors
  return *m;
}

HMODULE toHandle(ModuleRecord* r) { return reinterpret_cast<HMODULE>(r); }

// Caller holds the lock.
ModuleRecord* programLocked() {
  Modules& m = mods();
  if (!m.program) {
    auto* r = new ModuleRecord;
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    r->path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    r->key = "program";
    r->dl = ::dlopen(nullptr, RTLD_NOW);
    r->pinned = true;
    m.live.insert(r);
    m.program = r;
  }
  return m.program;
}

// Caller holds the lock. nullptr names the program.
ModuleRecord* resolveLocked(HMODULE h) {
  if (!h) return programLocked();
  auto* r = reinterpret_cast<ModuleRecord*>(h);
  // The order matters: r is dereferenced only once the set has shown that it is a live record.
  if (!mods().live.count(r) || r->magic != kModuleMagic) return nullptr;
  return r;
}

bool endsWithNoCase(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && qx::compareNoCaseUtf8(s.substr(s.size() - suffix.size()), suffix) == 0;
}

struct Resolved {
  std::string path;  // absolute, not yet canonical
  bool data = false;
};

// Applies the name rules of LoadLibraryExW; returns 0 or a Win32 error.
DWORD resolveName(const std::string& name, DWORD flags, Resolved& out) {
  if (name.empty()) return ERROR_INVALID_PARAMETER;
  if (name.size() > kMaxName) return ERROR_INVALID_NAME;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return ERROR_INVALID_NAME;
  const bool dataFlag =
      (flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) != 0;
  if (name.front() == '/') {
    out.path = name;
    // With no data flag, /a/b.qxres is data and /a/b.so is code; with one, any absolute path is
    // data.
    out.data = dataFlag || endsWithNoCase(name, ".qxres");
    return 0;
  }
  if (name.find('\\') != std::string::npos || name == "." || name == "..") return ERROR_INVALID_NAME;
  if (name.find('/') != std::string::npos) return ERROR_MOD_NOT_FOUND;  // relative paths are never searched
  std::string stem;
  // A bare name leads only to a resource library, never to dlopen: Strings.DLL gives the stem
  // Strings and then Strings.qxres in resourceDir(). A name without either ending is accepted only
  // with a data flag.
  if (endsWithNoCase(name, ".dll"))
    stem = name.substr(0, name.size() - 4);
  else if (endsWithNoCase(name, ".qxres"))
    stem = name.substr(0, name.size() - 6);
  else if (dataFlag)
    stem = name;
  else
    return ERROR_MOD_NOT_FOUND;
  // Names such as .dll or ...dll pass the checks above and are caught here, once the ending is cut
  // off.
  if (stem.empty() || stem == "." || stem == "..") return ERROR_INVALID_NAME;
  std::filesystem::path dir = qx::resourceDir();
  if (dir.empty()) return ERROR_MOD_NOT_FOUND;
  out.path = (dir / (stem + ".qxres")).string();
  out.data = true;
  std::error_code ec;
  if (!std::filesystem::exists(out.path, ec)) {
    // Resource library names are compared without case, as the settings that name them expect.
    const std::string want = stem + ".qxres";
    // If dir cannot be opened, ec takes the error and the loop has no entries. Without a match
    // out.path keeps the exact spelling, and canonical() then reports ERROR_MOD_NOT_FOUND.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (qx::compareNoCaseUtf8(entry.path().filename().string(), want) == 0) {
        out.path = entry.path().string();
        break;
      }
    }
  }
  return 0;
}

// Resolves symbolic links, so that different paths to one file give the same cache key.
// Directories and other non-regular files count as not found.
DWORD canonical(const std::string& path, std::string& out) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) {
    if (errno == EACCES) return ERROR_ACCESS_DENIED;
    return ERROR_MOD_NOT_FOUND;
  }
  struct stat st {};
  if (::stat(buf, &st) != 0 || !S_ISREG(st.st_mode)) return ERROR_MOD_NOT_FOUND;
  out = buf;
  return 0;
}

HMODULE failModule(DWORD err) {
  SetLastError(err);
  return nullptr;
}

// The resource library that goes with a shared library: resourceDir()/<stem>.qxres.
std::string companionResources(const std::string& soPath) {
  std::filesystem::path p(soPath);
  std::filesystem::path dir = qx::resourceDir();
  if (dir.empty()) return {};
  // Only the last extension is dropped: libfoo.so pairs with libfoo.qxres, but libfoo.so.1 with
  // libfoo.so.qxres.
  std::filesystem::path res = dir / (p.stem().string() + ".qxres");
  std::error_code ec;
  return std::filesystem::is_regular_file(res, ec) ? res.string() : std::string();
}

// Looks in the cache, loads without the lock, then looks again before it adds the record. dlopen
// runs the library's constructors, and one that called back into these functions would deadlock on
// the non-recursive mutex if it were held. Each success adds one reference, which the caller gives
// back with FreeLibrary.
HMODULE loadModule(const std::string& name, DWORD flags) {
  Resolved r;
  if (DWORD err = resolveName(name, flags, r)) return failModule(err);
  std::string path;
  if (DWORD err = canonical(r.path, path)) return failModule(err);
  const std::string key = (r.data ? "data:" : "code:") + path;
  {
    std::lock_guard lk(mods().lock);
    if (auto it = mods().byKey.find(key); it != mods().byKey.end()) {
      ++it->second->refs;
      SetLastError(ERROR_SUCCESS);
      return toHandle(it->second);
    }
  }
  auto rec = std::make_unique<ModuleRecord>();
  rec->key = key;
  rec->path = path;
  DWORD err = 0;
  if (r.data) {
    rec->resources = qx::detail::loadResourceTable(path, err);
    if (!rec->resources) return failModule(err);
  } else {
    rec->dl = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!rec->dl) return failModule(ERROR_BAD_EXE_FORMAT);
    // A library with no companion still loads and has no resources, but a companion that cannot be
    // read fails the whole load and closes the library again.
    if (std::string res = companionResources(path); !res.empty()) {
      rec->resources = qx::detail::loadResourceTable(res, err);
      if (!rec->resources) {
        ::dlclose(rec->dl);
        return failModule(err);
      }
    }
  }
  std::lock_guard lk(mods().lock);
  if (auto it = mods().byKey.find(key); it != mods().byKey.end()) {  // another thread was quicker
    ++it->second->refs;
    if (rec->dl) ::dlclose(rec->dl);
    SetLastError(ERROR_SUCCESS);
    return toHandle(it->second);
  }
  ModuleRecord* raw = rec.release();
  mods().live.insert(raw);
  mods().byKey[key] = raw;
  SetLastError(ERROR_SUCCESS);
  return toHandle(raw);
}

// Copies text with the Windows truncation rule of GetModuleFileName.
template <class Ch>
DWORD copyOut(const std::basic_string<Ch>& s, Ch* buf, DWORD n) {
  if (!buf || n == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Strictly less, to leave room for the terminator: for abcd, n = 5 copies all and returns 4,
  // while n = 4 stores abc and a zero, and returns 4 with ERROR_INSUFFICIENT_BUFFER. The two
  // results differ only in the last error.
  if (s.size() < n) {
    std::copy(s.begin(), s.end(), buf);
    buf[s.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(s.size());
  }
  size_t cut = n - 1;
  if constexpr (sizeof(Ch) == 1) {
    cut = qx::utf8FittingLength(std::string_view(s.data(), s.size()), cut);  // keep UTF-8 whole
  } else {
    if (cut > 0 && s[cut - 1] >= 0xD800 && s[cut - 1] < 0xDC00) --cut;  // keep surrogate pairs whole
  }
  std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(cut), buf);
  buf[cut] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return n;
}

bool modulePath(HMODULE h, std::string& out) {
  std::lock_guard lk(mods().lock);
  ModuleRecord* r = resolveLocked(h);
  if (!r) return false;
  // Copied under the lock, as another thread's FreeLibrary may delete the record once it is
  // released.
  out = r->path;
  return true;
}

// Finds a module without adding a reference, so the handle lasts only as long as the references
// already held, or a pin, keep the record.
HMODULE findLoaded(const std::string& name) {
  Resolved r;
  if (DWORD err = resolveName(name, 0, r)) return failModule(err);
  std::string path;
  if (DWORD err = canonical(r.path, path)) return failModule(err);
  std::lock_guard lk(mods().lock);
  for (const char* kind : {"code:", "data:"}) {
    if (auto it = mods().byKey.find(kind + path); it != mods().byKey.end()) {
      SetLastError(ERROR_SUCCESS);
      return toHandle(it->second);
    }
  }
  return failModule(ERROR_MOD_NOT_FOUND);
}

}  // namespace

namespace qx::detail {

std::shared_ptr<const ResourceTable> moduleResources(HMODULE hModule, DWORD& err) {
  std::lock_guard lk(mods().lock);
  ModuleRecord* r = resolveLocked(hModule);
  if (!r) {
    err = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if (!r->resources) err = ERROR_RESOURCE_DATA_NOT_FOUND;
  return r->resources;
}

}  // namespace qx::detail

namespace {

// Accepts a name that can stand as one path component: not empty, not . or .., and free of
// separators and control characters. The cast to unsigned is needed where char is signed: a UTF-8
// byte such as 0xC3 would be negative there and count as below 0x20.
template <class Ch>
bool plainName(std::basic_string_view<Ch> name) {
  constexpr Ch kDot[] = {Ch('.'), Ch('.')};
  if (name.empty() || name == std::basic_string_view<Ch>(kDot, 1) || name == std::basic_string_view<Ch>(kDot, 2))
    return false;
  // Every unit of a multi-unit character is 0x80 or above, so units are checked one by one.
  for (Ch c : name)
    if (c == Ch('/') || c == Ch('\\') || static_cast<std::make_unsigned_t<Ch>>(c) < 0x20 || c == Ch(0x7F)) return false;
  return true;
}

}  // namespace

namespace qx {

bool isPlainResourceName(std::u16string_view name) { return plainName(name); }
bool isPlainResourceName(std::string_view utf8) { return plainName(utf8); }

}  // namespace qx

HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  if (!lpLibFileName || hFile) return failModule(ERROR_INVALID_PARAMETER);
  return loadModule(qx::toUtf8(lpLibFileName), dwFlags);
}

HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  if (!lpLibFileName || hFile) return failModule(ERROR_INVALID_PARAMETER);
  return loadModule(lpLibFileName, dwFlags);
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) { return LoadLibraryExW(lpLibFileName, nullptr, 0); }
HMODULE LoadLibraryA(LPCSTR lpLibFileName) { return LoadLibraryExA(lpLibFileName, nullptr, 0); }

BOOL FreeLibrary(HMODULE hModule) {
  ModuleRecord* dead = nullptr;
  {
    std::lock_guard lk(mods().lock);
    // resolveLocked takes null as the program, so null has to be ruled out here to be an invalid
    // handle.
    ModuleRecord* r = hModule ? resolveLocked(hModule) : nullptr;
    if (!r) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // A pinned record is left before its count is touched. Otherwise the record dies when the
    // count goes from 1 to 0.
    if (r->pinned || --r->refs > 0) return TRUE;
    mods().live.erase(r);
    mods().byKey.erase(r->key);
    r->magic = 0;
    dead = r;
  }
  // Done after the lock is released, because dlclose may run destructors that call back into these
  // functions. The record is already out of both tables, so no lookup can reach it.
  if (dead->dl) ::dlclose(dead->dl);
  delete dead;
  return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  void* dl = nullptr;
  {
    std::lock_guard lk(mods().lock);
    ModuleRecord* r = resolveLocked(hModule);
    if (!r) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    dl = r->dl;
  }
  // Win32 passes an ordinal as a pointer value up to 0xFFFF. dlsym looks up by name only, so
  // ordinals, like a null name, are reported as not found instead of being read as a string.
  if (!dl || reinterpret_cast<uintptr_t>(lpProcName) <= 0xFFFF) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* sym = ::dlsym(dl, lpProcName);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::string path;
  if (!modulePath(hModule, path)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return copyOut(qx::toUtf16(path), lpFilename, nSize);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::string path;
  if (!modulePath(hModule, path)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return copyOut(path, lpFilename, nSize);
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName) {
    std::lock_guard lk(mods().lock);
    return toHandle(programLocked());
  }
  return findLoaded(qx::toUtf8(lpModuleName));
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  if (!lpModuleName) return GetModuleHandleW(nullptr);
  return findLoaded(lpModuleName);
}

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
  if (!phModule) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phModule = nullptr;
  if (!(dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
    HMODULE h = GetModuleHandleW(lpModuleName);
    if (!h) return FALSE;
    std::lock_guard lk(mods().lock);
    if (ModuleRecord* r = resolveLocked(h)) {
      // Pinning takes precedence: with both flags set the record is pinned and its count stays as
      // it is.
      if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) r->pinned = true;
      else if (!(dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) ++r->refs;
    }
    *phModule = h;
    return TRUE;
  }
  Dl_info info{};
  // With the FROM_ADDRESS flag lpModuleName is no string but an address inside a module, and
  // dladdr names the file mapped there.
  if (!lpModuleName || ::dladdr(reinterpret_cast<const void*>(lpModuleName), &info) == 0 || !info.dli_fname) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  std::string path;
  if (DWORD err = canonical(info.dli_fname, path)) {
    SetLastError(err);
    return FALSE;
  }
  // Held from the lookup to the insertion, so two threads cannot both make a record for one
  // library. Calling dlopen under the lock is possible here because RTLD_NOLOAD loads nothing new
  // and so runs no constructors.
  std::lock_guard lk(mods().lock);
  ModuleRecord* prog = programLocked();
  if (path == prog->path) {
    *phModule = toHandle(prog);
    return TRUE;
  }
  const std::string key = "code:" + path;
  ModuleRecord* r = nullptr;
  if (auto it = mods().byKey.find(key); it != mods().byKey.end()) {
    r = it->second;
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) r->pinned = true;
    else if (!(dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) ++r->refs;
  } else {
    // Loaded by other means (linked, or opened by dlopen directly): take a record of it. The
    // record holds a dlopen reference of its own, so it stays valid until FreeLibrary.
    void* dl = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!dl) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    r = new ModuleRecord;
    r->key = key;
    r->path = path;
    r->dl = dl;
    if (std::string res = companionResources(path); !res.empty()) {
      DWORD err = 0;
      r->resources = qx::detail::loadResourceTable(res, err);  // a damaged one is left off
    }
    // A caller that asked for an unchanged count will not call FreeLibrary, so the first reference
    // would have no owner; pinning keeps the record alive instead.
    r->pinned = (dwFlags & (GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) != 0;
    mods().live.insert(r);
    mods().byKey[key] = r;
  }
  *phModule = toHandle(r);
  return TRUE;
}
