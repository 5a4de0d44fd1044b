// String tables, resource lookups by type and name, images, the thread's resource language.
#include <cstdlib>
#include <cstring>

#include "module/module_internal.h"
#include "qx/resource.h"
#include "qx/text.h"
#include "qx/textfit.h"

namespace {

// Serves resources from the table that moduleResources gives for a module, and holds the language
// each thread uses for strings and messages. A lookup by type and name yields an HRSRC, which is
// the address of an entry in that table; LoadResource and SizeofResource check it against the
// table before reading it. Strings take a shorter way: LoadStringW and LoadStringA go through
// findString, which uses the thread's language. Failed lookups report through the last error.
// LocalAlloc and LocalFree are thin covers over the C heap.
thread_local LANGID t_language = LANG_RUSSIAN_RUSSIA;

using qx::detail::ResourceBytes;
using qx::detail::ResourceTable;

std::shared_ptr<const ResourceTable> tableOf(HMODULE h) {
  DWORD err = 0;
  auto t = qx::detail::moduleResources(h, err);
  if (!t) SetLastError(err);
  return t;
}

ULONG_PTR intId(const void* p) { return reinterpret_cast<ULONG_PTR>(p); }

// These types share one image table that is searched by name alone, so a name found under one of
// them is found under the others too.
bool isImageType(ULONG_PTR type) { return type == 2 || type == 3 || type == 10 || type == 14; }

// Exactly one form of the name counts: name for text, or nameId when name is null. The result
// points into the module's table and is not owned by the caller.
HRSRC findResource(HMODULE h, const void* type, const std::u16string* name, ULONG_PTR nameId, WORD lang) {
  auto table = tableOf(h);
  if (!table) return nullptr;
  if (!type || !IS_INTRESOURCE(type)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  const ULONG_PTR t = intId(type);
  if (t == 6) {  // RT_STRING: an integer block number
    // String ids go up to 65535, which lies in block 65535 / 16 + 1 = 4096. The bound also keeps
    // the cast to 16 bits below from losing anything.
    if (name || nameId == 0 || nameId > 4096) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    auto it = table->stringBlocks.find({lang, static_cast<uint16_t>(nameId)});
    if (it == table->stringBlocks.end()) {
      bool anyLanguage = false;
      // Runs only after a miss, to tell a block that exists in another language from one that does
      // not exist at all.
      for (const auto& [key, block] : table->stringBlocks) anyLanguage |= key.second == nameId;
      SetLastError(anyLanguage ? ERROR_RESOURCE_LANG_NOT_FOUND : ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    return reinterpret_cast<HRSRC>(const_cast<ResourceBytes*>(&it->second));
  }
  if (isImageType(t)) {
    // Integer names find nothing here, and the language is not looked at. The name is upper-cased,
    // so the table's keys must be upper case to match.
    auto it = name ? table->images.find(qx::toUpper(*name)) : table->images.end();
    if (it == table->images.end()) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    return reinterpret_cast<HRSRC>(const_cast<ResourceBytes*>(&it->second));
  }
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

// The entry an HRSRC of this module stands for, or nullptr.
const ResourceBytes* entryOf(HMODULE h, HRSRC r, std::shared_ptr<const ResourceTable>& keep) {
  keep = tableOf(h);
  if (!keep) return nullptr;
  auto* e = reinterpret_cast<const ResourceBytes*>(r);
  // The pointer is looked up among the table's entries before anyone dereferences it, so an HRSRC
  // from another module is refused. The caller's keep holds the table while the entry is read.
  if (!r || !keep->entries.count(e)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return e;
}

// Finds string `id` in the thread's language: a pointer into the block and its length.
bool findString(HINSTANCE h, UINT id, const char16_t*& text, size_t& len) {
  auto table = tableOf(h);
  if (!table) return false;
  if (id > 0xFFFF) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  // Each block holds 16 strings and blocks count from 1: id 37 is in block 37 / 16 + 1 = 3, at
  // position 37 % 16 = 5.
  auto it = table->stringBlocks.find({t_language, static_cast<uint16_t>(id / 16 + 1)});
  if (it == table->stringBlocks.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  // Walk the block; its layout was built and checked when the library was loaded. The table
  // lives as long as the module, which the caller keeps loaded while it uses the text.
  const uint8_t* p = it->second.data();
  const uint8_t* end = p + it->second.size();
  // Each string is a 16-bit length in UTF-16 units followed by its text, so a string of 3 units
  // takes 2 + 6 = 8 bytes. An absent one is a length of 0.
  for (UINT k = 0; k < id % 16 && p + 2 <= end; ++k) p += 2 + 2 * static_cast<size_t>(p[0] | (p[1] << 8));
  if (p + 2 > end) return false;
  len = static_cast<size_t>(p[0] | (p[1] << 8));
  text = reinterpret_cast<const char16_t*>(p + 2);  // little-endian host
  if (len == 0) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return len > 0;
}

}  // namespace

HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) {
  if (lpName && !IS_INTRESOURCE(lpName)) {
    std::u16string n(lpName);
    return findResource(hModule, lpType, &n, 0, wLanguage);
  }
  return findResource(hModule, lpType, nullptr, intId(lpName), wLanguage);
}

HRSRC FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage) {
  if (lpName && !IS_INTRESOURCE(lpName)) {
    std::u16string n = qx::toUtf16(lpName);
    return findResource(hModule, lpType, &n, 0, wLanguage);
  }
  return findResource(hModule, lpType, nullptr, intId(lpName), wLanguage);
}

HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) {
  std::shared_ptr<const ResourceTable> keep;
  const ResourceBytes* e = entryOf(hModule, hResInfo, keep);
  return e ? const_cast<uint8_t*>(e->data()) : nullptr;
}

// LoadResource already returned the address of the bytes, so there is nothing left to resolve.
LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  std::shared_ptr<const ResourceTable> keep;
  const ResourceBytes* e = entryOf(hModule, hResInfo, keep);
  return e ? static_cast<DWORD>(e->size()) : 0;
}

// Nothing is released, since LoadResource lends bytes that belong to the module's table.
BOOL FreeResource(HGLOBAL) { return FALSE; }

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char16_t* text = nullptr;
  size_t len = 0;
  bool found = findString(hInstance, uID, text, len);
  if (cchBufferMax == 0) {
    const char16_t* ptr = found ? text : nullptr;
    // The caller gets a pointer into the resource itself. No terminator follows the text there, so
    // the returned length must be used.
    std::memcpy(lpBuffer, &ptr, sizeof ptr);  // the buffer is really a const WCHAR**
    return found ? static_cast<int>(len) : 0;
  }
  // Surrogate pairs are kept whole.
  size_t n = found ? qx::fittingLength(std::u16string_view(text, len), static_cast<size_t>(cchBufferMax - 1)) : 0;
  // When nothing was found n is 0, the copy does nothing and the caller gets an empty string.
  std::copy(text, text + n, lpBuffer);
  lpBuffer[n] = 0;
  return static_cast<int>(n);
}

int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char16_t* text = nullptr;
  size_t len = 0;
  std::string s = findString(hInstance, uID, text, len) ? qx::toUtf8(std::u16string_view(text, len)) : std::string();
  const size_t n = qx::utf8FittingLength(s, static_cast<size_t>(cchBufferMax - 1));
  std::memcpy(lpBuffer, s.data(), n);
  lpBuffer[n] = 0;
  return static_cast<int>(n);
}

LANGID GetThreadUILanguage() { return t_language; }
LANGID SetThreadUILanguage(LANGID langId) {
  // Zero leaves the language as it is, and the call then just reports it. setResourceLanguage
  // below stores any value, zero included.
  if (langId != 0) t_language = langId;
  return t_language;
}

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  // A request for 0 bytes takes 1, so that a null result means failure and nothing else.
  void* p = (uFlags & LMEM_ZEROINIT) ? std::calloc(uBytes ? uBytes : 1, 1) : std::malloc(uBytes ? uBytes : 1);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

HLOCAL LocalFree(HLOCAL hMem) {
  std::free(hMem);
  return nullptr;
}

namespace qx {

void setResourceLanguage(LANGID lang) { t_language = lang; }
LANGID resourceLanguage() { return t_language; }

std::vector<uint8_t> loadResourceImage(HMODULE hModule, std::u16string_view name) {
  auto table = tableOf(hModule);
  if (!table) return {};
  auto it = table->images.find(toUpper(name));
  if (it == table->images.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return {};
  }
  // Returns a copy that stays valid after the module is gone.
  return it->second;
}

}  // namespace qx
