// The Win32 registry calls over the store. Wide forms take and give the bytes the caller
// stored; narrow forms convert names and string-typed data (REG_SZ, REG_EXPAND_SZ,
// REG_MULTI_SZ) between UTF-8 and UTF-16 and count sizes in bytes of the UTF-8 form.
#include <algorithm>
#include <cstring>

#include "qx/registry.h"
#include "qx/text.h"
#include "registry/regstore.h"

using qx::reg::Call;
using qx::reg::KeyEntry;
using qx::reg::ValueRec;

namespace {

using Parts = std::vector<std::u16string_view>;

// These are the types whose data the narrow calls convert; data of other types passes through byte
// for byte.
bool isStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// A null name becomes an empty view, so the callers treat null and "" alike: the default value, or
// the handle's own key.
std::u16string_view view(const char16_t* s) { return s ? std::u16string_view(s, qx::strlen16(s)) : std::u16string_view(); }
std::u16string wide(const char* s) { return s ? qx::toUtf16(s) : std::u16string(); }

// The stored UTF-16LE bytes of a string value as UTF-8 (an odd last byte is dropped).
std::string narrowData(const std::vector<BYTE>& data) {
  return qx::toUtf8(qx::reg::fromLeBytes(data.data(), data.size()));
}

// The length is passed explicitly because the data may hold zeros, as between the strings of a
// REG_MULTI_SZ; stopping at the first zero would lose the rest.
std::vector<BYTE> wideData(const BYTE* p, DWORD n) {
  std::string b = qx::reg::leBytes(qx::toUtf16(std::string_view(reinterpret_cast<const char*>(p), n)));
  return std::vector<BYTE>(b.begin(), b.end());
}

// Splits the 64-bit time into halves: 0x100000002 gives low 2 and high 1. The cast to unsigned
// comes first so that the shift brings in zeros.
FILETIME toFiletime(int64_t t) {
  return FILETIME{static_cast<uint32_t>(static_cast<uint64_t>(t) & 0xFFFFFFFFu),
                  static_cast<uint32_t>(static_cast<uint64_t>(t) >> 32)};
}

// Common ending of the value reads. Without lpData it reports type and size and succeeds, which is
// how a caller asks for the size. With lpData, lpcbData must not be null, as it is read as the
// capacity; the callers check this before they start a call.
LSTATUS fill(DWORD type, const void* bytes, size_t n, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpType) *lpType = type;
  if (lpData) {
    // On a short buffer no data is copied, but the type is already set and *lpcbData takes the
    // size needed. With 4 bytes of room for a value of 6, the caller gets ERROR_MORE_DATA and 6.
    if (*lpcbData < n) {
      *lpcbData = static_cast<DWORD>(n);
      return ERROR_MORE_DATA;
    }
    // An empty value may come with a null source pointer, which memcpy must not be given even for
    // zero bytes.
    if (n) std::memcpy(lpData, bytes, n);
  }
  if (lpcbData) *lpcbData = static_cast<DWORD>(n);
  return ERROR_SUCCESS;
}

// Sizes are those of the form handed out: "é" with its terminator is stored as 4 bytes, but a
// narrow caller is told 3. The converted string s is a local, so fill has to copy from it before
// this returns.
LSTATUS fillValue(const ValueRec& v, bool narrow, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (narrow && isStringType(v.type)) {
    std::string s = narrowData(v.data);
    return fill(v.type, s.data(), s.size(), lpType, lpData, lpcbData);
  }
  return fill(v.type, v.data.data(), v.data.size(), lpType, lpData, lpcbData);
}

// Copies a name with its terminator; on a short buffer, ERROR_MORE_DATA and the size needed
// (terminator included) in *cch.
template <class Ch>
LSTATUS putName(std::basic_string_view<Ch> name, Ch* buf, LPDWORD cch) {
  // The size going in counts the terminator and the size coming out on success does not: a name of
  // 3 needs *cch of at least 4 and leaves 3 there. A caller looping over an enumeration has to
  // reset *cch before the next call.
  if (*cch < name.size() + 1) {
    *cch = static_cast<DWORD>(name.size() + 1);
    return ERROR_MORE_DATA;
  }
  std::copy(name.begin(), name.end(), buf);
  buf[name.size()] = 0;
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Keys carry no class here: an empty one (its terminator when a buffer is given).
LSTATUS putEmptyClass(void* cls, LPDWORD cchClass, bool narrow) {
  if (cls) {
    // Unlike a short name buffer, a class buffer of size 0 leaves *cchClass as it was.
    if (*cchClass < 1) return ERROR_MORE_DATA;
    if (narrow)
      static_cast<char*>(cls)[0] = 0;
    else
      static_cast<char16_t*>(cls)[0] = 0;
  }
  if (cchClass) *cchClass = 0;
  return ERROR_SUCCESS;
}

// The narrow form is converted before its length is tested, so *cch counts UTF-8 bytes there and
// UTF-16 units in the wide form.
LSTATUS putEnumName(const std::u16string& name, bool narrow, void* buf, LPDWORD cch) {
  if (narrow) {
    std::string n = qx::toUtf8(name);
    return putName<char>(n, static_cast<char*>(buf), cch);
  }
  return putName<char16_t>(name, static_cast<char16_t*>(buf), cch);
}

// Tries a plain lookup first and goes on to write only for a missing key, so opening an existing
// key through the create calls stays a read. The parts are views into subKey, which must therefore
// outlive them. *phkResult is null after a failure past the first check.
LSTATUS createKey(HKEY hKey, std::u16string_view subKey, REGSAM sam, PHKEY phkResult, LPDWORD disposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  Parts parts;
  if (LSTATUS rc = qx::reg::splitPath(subKey, parts)) return rc;
  Call c;
  int64_t parent = 0, id = 0;
  bool created = false;
  if (LSTATUS rc = c->beginCall()) return rc;
  if (LSTATUS rc = c->handleKey(hKey, parent)) return rc;
  if (LSTATUS rc = c->checkExists(parent)) return rc;
  // ERROR_FILE_NOT_FOUND is the one result that leads on to creation; other failures go back to
  // the caller. In the write branch the parent is checked again, since it may have been deleted
  // between the lookup and the start of the write.
  LSTATUS rc = c->lookup(parent, parts, id);
  if (rc == ERROR_FILE_NOT_FOUND) {
    // Only a key that is missing costs a write transaction.
    if ((rc = c->beginWrite()) || (rc = c->checkExists(parent)) || (rc = c->create(parent, parts, id, created)) ||
        (rc = c->commit()))
      return rc;
  } else if (rc) {
    return rc;
  }
  *phkResult = c->newHandle(id, sam);
  // Follows what create reported, not the failed lookup: if created is still false after the write
  // branch, the key counts as opened.
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

// The reading half of createKey: a missing key is an error and no write is begun. The sam given
// here goes with the handle, and setValue and deleteValue later test it for KEY_SET_VALUE.
LSTATUS openKey(HKEY hKey, std::u16string_view subKey, REGSAM sam, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  Parts parts;
  if (LSTATUS rc = qx::reg::splitPath(subKey, parts)) return rc;
  Call c;
  int64_t parent = 0, id = 0;
  if (LSTATUS rc = c->beginCall()) return rc;
  if (LSTATUS rc = c->handleKey(hKey, parent)) return rc;
  if (LSTATUS rc = c->checkExists(parent)) return rc;
  if (LSTATUS rc = c->lookup(parent, parts, id)) return rc;
  *phkResult = c->newHandle(id, sam);
  return ERROR_SUCCESS;
}

// The name length is checked before the store is touched, and the access right before a write is
// begun, so a refused call costs no write transaction. Returning before commit leaves the change
// uncommitted.
LSTATUS setValue(HKEY hKey, std::u16string_view name, DWORD type, std::span<const BYTE> data) {
  if (name.size() > qx::reg::kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
  Call c;
  int64_t id = 0;
  REGSAM sam = 0;
  if (LSTATUS rc = c->beginCall()) return rc;
  if (LSTATUS rc = c->handleKey(hKey, id, &sam)) return rc;
  if (!(sam & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (LSTATUS rc = c->beginWrite()) return rc;
  if (LSTATUS rc = c->setValue(id, name, type, data)) return rc;
  return c->commit();
}

// The data size may be left out only when no data is asked for, because fill reads *lpcbData as
// the capacity. A non-null lpReserved is refused.
LSTATUS queryValue(HKEY hKey, std::u16string_view name, bool narrow, LPDWORD lpReserved, LPDWORD lpType,
                   LPBYTE lpData, LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  Call c;
  int64_t id = 0;
  const ValueRec* v = nullptr;
  if (LSTATUS rc = c->beginCall()) return rc;
  if (LSTATUS rc = c->handleKey(hKey, id)) return rc;
  if (LSTATUS rc = c->findValue(id, name, v)) return rc;
  // v points to a record this function does not own, so it is copied out while c is still in
  // scope.
  return fillValue(*v, narrow, lpType, lpData, lpcbData);
}

LSTATUS deleteValue(HKEY hKey, std::u16string_view name) {
  Call c;
  int64_t id = 0;
  REGSAM sam = 0;
  if (LSTATUS rc = c->beginCall()) return rc;
  if (LSTATUS rc = c->handleKey(hKey, id, &sam)) return rc;
  // The right comes from the handle as it was opened, so a handle opened for reading cannot delete
  // values even where its key could be opened again with more access.
  if (!(sam & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (LSTATUS rc = c->beginWrite()) return rc;
  if (LSTATUS rc = c->deleteValue(id, name)) return rc;
  return c->commit();
}

// Serves both the single-key and the tree deletes. The write is begun before the lookup, unlike in
// createKey, so that the existence check, the test for subkeys and the deletion all belong to one
// transaction; a subkey added in between could otherwise be deleted unnoticed.
LSTATUS deleteKey(HKEY hKey, std::u16string_view subKey, bool tree) {
  Parts parts;
  if (LSTATUS rc = qx::reg::splitPath(subKey, parts)) return rc;
  Call c;
  int64_t parent = 0, id = 0;
  if (LSTATUS rc = c->beginCall()) return rc;
  if (LSTATUS rc = c->handleKey(hKey, parent)) return rc;
  if (LSTATUS rc = c->beginWrite()) return rc;
  if (LSTATUS rc = c->checkExists(parent)) return rc;
  if (LSTATUS rc = c->lookup(parent, parts, id)) return rc;
  if (!tree) {
    bool children = false;
    // Ids up to kRootUsers, the range that holds the root keys, are refused here before the subkey
    // test.
    if (id <= qx::reg::kRootUsers) return ERROR_ACCESS_DENIED;
    if (LSTATUS rc = c->hasSubkeys(id, children)) return rc;
    // A single-key delete refuses a key that still has subkeys; its values do not stand in the
    // way.
    if (children) return ERROR_ACCESS_DENIED;
  }
  // The flag is true only for a tree delete with an empty path, where the target is the handle's
  // own key and not one named below it.
  if (LSTATUS rc = c->deleteTree(id, tree && parts.empty())) return rc;
  return c->commit();
}

// A position in the current subkey list, not a lasting name: deleting or adding keys between calls
// can shift the indexes. A caller counts up from 0 until ERROR_NO_MORE_ITEMS.
LSTATUS enumKey(HKEY hKey, DWORD index, void* name, LPDWORD cchName, bool narrow, LPDWORD lpReserved, void* cls,
                LPDWORD cchClass, FILETIME* lastWrite) {
  if (!name || !cchName || lpReserved || (cls && !cchClass)) return ERROR_INVALID_PARAMETER;
  Call c;
  int64_t id = 0;
  const KeyEntry* e = nullptr;
  if (LSTATUS rc = c->beginCall()) return rc;
  if (LSTATUS rc = c->handleKey(hKey, id)) return rc;
  if (LSTATUS rc = c->subkeys(id, e)) return rc;
  if (index >= e->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  const auto& k = e->subkeys[index];
  // The name goes out first, so when the class buffer then proves too small, the name and *cchName
  // have already been written and *cchName must be reset for a retry.
  if (LSTATUS rc = putEnumName(k.name, narrow, name, cchName)) return rc;
  if (LSTATUS rc = putEmptyClass(cls, cchClass, narrow)) return rc;
  if (lastWrite) *lastWrite = toFiletime(k.mtime);
  return ERROR_SUCCESS;
}

// Works like enumKey, with the data of the value in place of the class and the time.
LSTATUS enumValue(HKEY hKey, DWORD index, void* name, LPDWORD cchName, bool narrow, LPDWORD lpReserved,
                  LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!name || !cchName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  Call c;
  int64_t id = 0;
  const KeyEntry* e = nullptr;
  if (LSTATUS rc = c->beginCall()) return rc;
  if (LSTATUS rc = c->handleKey(hKey, id)) return rc;
  if (LSTATUS rc = c->values(id, e)) return rc;
  if (index >= e->values.size()) return ERROR_NO_MORE_ITEMS;
  const ValueRec& v = e->values[index];
  // ERROR_MORE_DATA can come from either buffer. If the name is too long, type and data are
  // untouched; if the data is too long, the name is already written and *cchName holds its length
  // without the terminator.
  if (LSTATUS rc = putEnumName(v.name, narrow, name, cchName)) return rc;
  return fillValue(v, narrow, lpType, lpData, lpcbData);
}

// Gathers counts and longest lengths so that a caller can size its buffers once before
// enumerating. Each output is optional.
LSTATUS queryInfo(HKEY hKey, void* cls, LPDWORD cchClass, bool narrow, LPDWORD lpReserved, LPDWORD cSubKeys,
                  LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD cValues, LPDWORD maxValueNameLen,
                  LPDWORD maxValueLen, LPDWORD cbSecurityDescriptor, FILETIME* lastWrite) {
  if (lpReserved || (cls && !cchClass)) return ERROR_INVALID_PARAMETER;
  Call c;
  int64_t id = 0;
  const KeyEntry* e = nullptr;
  if (LSTATUS rc = c->beginCall()) return rc;
  if (LSTATUS rc = c->handleKey(hKey, id)) return rc;
  if (LSTATUS rc = c->subkeys(id, e)) return rc;
  // e is set by both calls, and the code below reads both lists from the entry the second one
  // leaves.
  if (LSTATUS rc = c->values(id, e)) return rc;
  // Lengths leave out the terminator, so a buffer for enumKey or enumValue needs one more. "é"
  // counts 1 for a wide caller and 2 for a narrow one.
  auto nameLen = [narrow](const std::u16string& n) { return narrow ? qx::toUtf8(n).size() : n.size(); };
  size_t maxKey = 0, maxName = 0, maxData = 0;
  for (const auto& k : e->subkeys) maxKey = std::max(maxKey, nameLen(k.name));
  for (const auto& v : e->values) {
    maxName = std::max(maxName, nameLen(v.name));
    // Measured the same way as fillValue hands data out, so a buffer of this size holds the data
    // of each value in the list.
    maxData = std::max(maxData, narrow && isStringType(v.type) ? narrowData(v.data).size() : v.data.size());
  }
  // Done before the other outputs, so a class buffer that is too small leaves the counts and
  // lengths unset.
  if (LSTATUS rc = putEmptyClass(cls, cchClass, narrow)) return rc;
  if (cSubKeys) *cSubKeys = static_cast<DWORD>(e->subkeys.size());
  if (maxSubKeyLen) *maxSubKeyLen = static_cast<DWORD>(maxKey);
  if (maxClassLen) *maxClassLen = 0;
  if (cValues) *cValues = static_cast<DWORD>(e->values.size());
  if (maxValueNameLen) *maxValueNameLen = static_cast<DWORD>(maxName);
  if (maxValueLen) *maxValueLen = static_cast<DWORD>(maxData);
  if (cbSecurityDescriptor) *cbSecurityDescriptor = 0;
  if (lastWrite) *lastWrite = toFiletime(e->mtime);
  return ERROR_SUCCESS;
}

// RegSetValue: the default value of a subkey (created when missing) as REG_SZ.
LSTATUS setDefault(HKEY hKey, std::u16string_view subKey, std::u16string_view text) {
  Parts parts;
  if (LSTATUS rc = qx::reg::splitPath(subKey, parts)) return rc;
  std::string bytes = qx::reg::leBytes(text);
  // The terminator is stored as part of the data: "ab" becomes 4 bytes of text and 2 of zero, 6 in
  // all.
  bytes.append(2, '\0');
  Call c;
  int64_t parent = 0, id = 0;
  bool created = false;
  if (LSTATUS rc = c->beginCall()) return rc;
  if (LSTATUS rc = c->handleKey(hKey, parent)) return rc;
  // A value is written in any case, so there is no read-only attempt first as in createKey.
  if (LSTATUS rc = c->beginWrite()) return rc;
  if (LSTATUS rc = c->checkExists(parent)) return rc;
  if (LSTATUS rc = c->create(parent, parts, id, created)) return rc;
  // The span only borrows from bytes, which has to stay alive and unchanged until setValue
  // returns.
  auto span = std::span<const BYTE>(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
  if (LSTATUS rc = c->setValue(id, u"", REG_SZ, span)) return rc;
  return c->commit();
}

// RegQueryValue: the default value of a subkey; a key without one gives an empty string.
LSTATUS queryDefault(HKEY hKey, std::u16string_view subKey, bool narrow, void* data, LONG* cbData) {
  if (data && !cbData) return ERROR_INVALID_PARAMETER;
  Parts parts;
  if (LSTATUS rc = qx::reg::splitPath(subKey, parts)) return rc;
  Call c;
  int64_t parent = 0, id = 0;
  const ValueRec* v = nullptr;
  if (LSTATUS rc = c->beginCall()) return rc;
  if (LSTATUS rc = c->handleKey(hKey, parent)) return rc;
  if (LSTATUS rc = c->checkExists(parent)) return rc;
  if (LSTATUS rc = c->lookup(parent, parts, id)) return rc;
  LSTATUS rc = c->findValue(id, u"", v);
  // Two zero bytes are one UTF-16 terminator, so a wide caller gets 2 bytes and a narrow one 1. It
  // is declared at function level because v may point to it until fillValue is done.
  ValueRec empty{u"", REG_SZ, {0, 0}};
  if (rc == ERROR_FILE_NOT_FOUND)
    v = &empty;
  else if (rc)
    return rc;
  // This call has no way to report a type, so data that is not a single string is refused.
  if (v->type != REG_SZ && v->type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  // The size is signed in this old interface; a negative one counts as 0 and does not turn into a
  // huge capacity. With no cbData, data is null too and cb merely receives the size.
  DWORD cb = cbData ? static_cast<DWORD>(std::max<LONG>(*cbData, 0)) : 0;
  rc = fillValue(*v, narrow, nullptr, static_cast<LPBYTE>(data), &cb);
  // Written after ERROR_MORE_DATA as well, so the caller learns the size needed.
  if (cbData) *cbData = static_cast<LONG>(cb);
  return rc;
}

}  // namespace

// The reserved number, class, options and security attributes are accepted and ignored.
LSTATUS RegCreateKeyExW(HKEY hKey, const char16_t* lpSubKey, DWORD, char16_t*, DWORD, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  return createKey(hKey, view(lpSubKey), samDesired, phkResult, lpdwDisposition);
}
LSTATUS RegCreateKeyExA(HKEY hKey, const char* lpSubKey, DWORD, char*, DWORD, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  // The converted string is a temporary that lives until createKey returns, long enough for the
  // views taken from it.
  return createKey(hKey, wide(lpSubKey), samDesired, phkResult, lpdwDisposition);
}
LSTATUS RegCreateKeyW(HKEY hKey, const char16_t* lpSubKey, PHKEY phkResult) {
  // The short form has no access argument, so the handle gets full access and can be used to set
  // values.
  return createKey(hKey, view(lpSubKey), KEY_ALL_ACCESS, phkResult, nullptr);
}
LSTATUS RegCreateKeyA(HKEY hKey, const char* lpSubKey, PHKEY phkResult) {
  return createKey(hKey, wide(lpSubKey), KEY_ALL_ACCESS, phkResult, nullptr);
}
LSTATUS RegOpenKeyExW(HKEY hKey, const char16_t* lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return openKey(hKey, view(lpSubKey), samDesired, phkResult);
}
LSTATUS RegOpenKeyExA(HKEY hKey, const char* lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return openKey(hKey, wide(lpSubKey), samDesired, phkResult);
}
LSTATUS RegOpenKeyW(HKEY hKey, const char16_t* lpSubKey, PHKEY phkResult) {
  return openKey(hKey, view(lpSubKey), KEY_ALL_ACCESS, phkResult);
}
LSTATUS RegOpenKeyA(HKEY hKey, const char* lpSubKey, PHKEY phkResult) {
  return openKey(hKey, wide(lpSubKey), KEY_ALL_ACCESS, phkResult);
}

// Goes straight to closeHandle without beginCall, so a failure to begin a call cannot keep a
// handle from being closed.
LSTATUS RegCloseKey(HKEY hKey) {
  Call c;
  return c->closeHandle(hKey);
}

LSTATUS RegSetValueExW(HKEY hKey, const char16_t* lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
  // A null pointer with a size of 0 is accepted and stores an empty value.
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  return setValue(hKey, view(lpValueName), dwType, std::span<const BYTE>(lpData, lpData ? cbData : 0));
}
LSTATUS RegSetValueExA(HKEY hKey, const char* lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  // The caller's byte count is converted as it stands: a terminator is stored if the caller
  // counted it, and none is added.
  if (isStringType(dwType) && lpData) return setValue(hKey, wide(lpValueName), dwType, wideData(lpData, cbData));
  return setValue(hKey, wide(lpValueName), dwType, std::span<const BYTE>(lpData, lpData ? cbData : 0));
}

LSTATUS RegSetValueW(HKEY hKey, const char16_t* lpSubKey, DWORD dwType, const char16_t* lpData, DWORD) {
  // This form stores REG_SZ alone. Its size argument is ignored, since the text is measured up to
  // its terminator.
  if (dwType != REG_SZ || !lpData) return ERROR_INVALID_PARAMETER;
  return setDefault(hKey, view(lpSubKey), view(lpData));
}
LSTATUS RegSetValueA(HKEY hKey, const char* lpSubKey, DWORD dwType, const char* lpData, DWORD) {
  if (dwType != REG_SZ || !lpData) return ERROR_INVALID_PARAMETER;
  return setDefault(hKey, wide(lpSubKey), wide(lpData));
}

LSTATUS RegQueryValueExW(HKEY hKey, const char16_t* lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  return queryValue(hKey, view(lpValueName), false, lpReserved, lpType, lpData, lpcbData);
}
LSTATUS RegQueryValueExA(HKEY hKey, const char* lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  return queryValue(hKey, wide(lpValueName), true, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS RegQueryValueW(HKEY hKey, const char16_t* lpSubKey, char16_t* lpData, LONG* lpcbData) {
  return queryDefault(hKey, view(lpSubKey), false, lpData, lpcbData);
}
LSTATUS RegQueryValueA(HKEY hKey, const char* lpSubKey, char* lpData, LONG* lpcbData) {
  return queryDefault(hKey, wide(lpSubKey), true, lpData, lpcbData);
}

LSTATUS RegDeleteValueW(HKEY hKey, const char16_t* lpValueName) { return deleteValue(hKey, view(lpValueName)); }
LSTATUS RegDeleteValueA(HKEY hKey, const char* lpValueName) { return deleteValue(hKey, wide(lpValueName)); }

LSTATUS RegDeleteKeyW(HKEY hKey, const char16_t* lpSubKey) {
  // Null is refused here, whereas the tree deletes take it as the handle's own key.
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return deleteKey(hKey, view(lpSubKey), false);
}
LSTATUS RegDeleteKeyA(HKEY hKey, const char* lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return deleteKey(hKey, wide(lpSubKey), false);
}
// A null subkey turns into an empty path, which deleteKey passes on to deleteTree as its flag.
LSTATUS RegDeleteTreeW(HKEY hKey, const char16_t* lpSubKey) { return deleteKey(hKey, view(lpSubKey), true); }
LSTATUS RegDeleteTreeA(HKEY hKey, const char* lpSubKey) { return deleteKey(hKey, wide(lpSubKey), true); }

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, char16_t* lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      char16_t* lpClass, LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
  return enumKey(hKey, dwIndex, lpName, lpcchName, false, lpReserved, lpClass, lpcchClass, lpftLastWriteTime);
}
LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, char* lpName, LPDWORD lpcchName, LPDWORD lpReserved, char* lpClass,
                      LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
  return enumKey(hKey, dwIndex, lpName, lpcchName, true, lpReserved, lpClass, lpcchClass, lpftLastWriteTime);
}
LSTATUS RegEnumKeyW(HKEY hKey, DWORD dwIndex, char16_t* lpName, DWORD cchName) {
  // cchName is a copy of the argument, so on ERROR_MORE_DATA the size needed does not reach the
  // caller, who has to try a larger buffer.
  return enumKey(hKey, dwIndex, lpName, &cchName, false, nullptr, nullptr, nullptr, nullptr);
}
LSTATUS RegEnumKeyA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD cchName) {
  return enumKey(hKey, dwIndex, lpName, &cchName, true, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, char16_t* lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return enumValue(hKey, dwIndex, lpValueName, lpcchValueName, false, lpReserved, lpType, lpData, lpcbData);
}
LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, char* lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return enumValue(hKey, dwIndex, lpValueName, lpcchValueName, true, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, char16_t* lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         FILETIME* lpftLastWriteTime) {
  return queryInfo(hKey, lpClass, lpcchClass, false, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen,
                   lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
}
LSTATUS RegQueryInfoKeyA(HKEY hKey, char* lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         FILETIME* lpftLastWriteTime) {
  return queryInfo(hKey, lpClass, lpcchClass, true, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen,
                   lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
}

// The handle only has to be valid and its key present; flush itself is not told which key was
// meant.
LSTATUS RegFlushKey(HKEY hKey) {
  Call c;
  int64_t id = 0;
  if (LSTATUS rc = c->beginCall()) return rc;
  if (LSTATUS rc = c->handleKey(hKey, id)) return rc;
  if (LSTATUS rc = c->checkExists(id)) return rc;
  return c->flush();
}

namespace qx {
// The lock covers the switch into the batch, not the batch itself, so it is free again before
// endRegistryBatch takes it.
void beginRegistryBatch() {
  reg::Store& s = reg::Store::instance();
  std::lock_guard<std::mutex> lock(s.mutex());
  s.beginBatch();
}

// Must take the same lock as beginRegistryBatch, since both change the batch state of the one
// shared store. The result is that of endBatch, so a caller should look at it before relying on
// kept changes.
LSTATUS endRegistryBatch(bool keep) {
  reg::Store& s = reg::Store::instance();
  std::lock_guard<std::mutex> lock(s.mutex());
  return s.endBatch(keep);
}

uint64_t registryGeneration() {
  // Hot path of every cache check: no lock, no environment lookups. A change of QX_HOME within
  // the process is noticed at the next registry call, which reopens and bumps the epoch.
  uint64_t g;
  // The slow path is taken only when the store has no generation ready to hand out without a lock.
  if (reg::Store::instance().fastGeneration(&g)) return g;
  return registryGenerationNow();
}

// Starting a call first lets the store notice changes before the number is read. The result of
// beginCall is not passed on, as the return type has no room for an error.
uint64_t registryGenerationNow() {
  Call c;
  c->beginCall();
  return c->generation();
}
}  // namespace qx
