// Resource libraries: strings by id and language, message texts with inserts, images by name.
// A resource library is a data file (<Name>.qxres, compiled by qxrc from text sources; layout in
// docs/resource-format.md) loaded with LoadLibraryExW like a module. String tables keep the
// Windows block rule: 16 ids per block per language (block = id / 16 + 1), and a block missing
// in the asked language is missing, with no fallback to another language.
#pragma once

#include <cstdarg>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "qx/module.h"

struct HRSRC__;  // never defined: handles are opaque
using HRSRC = HRSRC__*;
using HGLOBAL = void*;
using HLOCAL = void*;

namespace qx {
// An integer resource id usable where either a narrow or a wide resource name is expected.
struct IntResource {
  ULONG_PTR value;
  operator LPCSTR() const { return reinterpret_cast<LPCSTR>(value); }
  operator LPCWSTR() const { return reinterpret_cast<LPCWSTR>(value); }
  operator LPSTR() const { return reinterpret_cast<LPSTR>(value); }
  operator LPWSTR() const { return reinterpret_cast<LPWSTR>(value); }
};
}  // namespace qx

#define MAKEINTRESOURCE(i) (qx::IntResource{static_cast<ULONG_PTR>(static_cast<WORD>(i))})
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)

#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_RCDATA MAKEINTRESOURCE(10)
#define RT_MESSAGETABLE MAKEINTRESOURCE(11)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)

// RT_STRING with an integer name (the block number) gives the block in the Windows layout:
// 16 entries, each a 16-bit length followed by that many UTF-16 units. RT_RCDATA, RT_BITMAP,
// RT_ICON or RT_GROUP_ICON with a text name gives the file bytes of the image of that name
// (images have no language: wLanguage is ignored). Message texts are reached through
// FormatMessage only. Not found: nullptr with ERROR_RESOURCE_TYPE_NOT_FOUND,
// ERROR_RESOURCE_NAME_NOT_FOUND or ERROR_RESOURCE_LANG_NOT_FOUND.
HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage);
HRSRC FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
// The data stays valid until the module is freed; it is read-only.
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
BOOL FreeResource(HGLOBAL hResData);

// In the language of the calling thread (qx::resourceLanguage()). Returns the number of
// characters copied without the terminator, cutting the text to cchBufferMax - 1; 0 when the
// string is missing or empty. LoadStringW with cchBufferMax 0 stores a read-only pointer to the
// text (not terminated) in *(const WCHAR**)lpBuffer and returns its length. LoadStringA counts
// UTF-8 bytes and never cuts a character in two.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);

LANGID GetThreadUILanguage();
LANGID SetThreadUILanguage(LANGID langId);

// Local memory, as FormatMessage with FORMAT_MESSAGE_ALLOCATE_BUFFER hands it out.
inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
// Returns nullptr on success.
HLOCAL LocalFree(HLOCAL hMem);

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

// Message sources: a string, a module's message texts, the system table (texts of the Win32
// errors and HRESULTs the system uses, in English 1033 and Russian 1049; an HRESULT
// 0x8007xxxx gives the text of Win32 error xxxx), or a module then the system.
// Languages: dwLanguageId 0 tries the thread's language then 1033; a given language that the
// message lacks gives ERROR_RESOURCE_LANG_NOT_FOUND; an unknown id ERROR_MR_MID_NOT_FOUND.
// Inserts: %1..%99 with an optional printf-style format between '!' (default !s!; s, c, d, i,
// u, x, X, o, p with the size prefixes h, l, ll, I64, w; "s" means wide text in the W call and
// narrow UTF-8 text in the A call, "ls"/"ws" always wide, "hs" always narrow; "*" widths are
// not supported). %n gives "\r\n", %r "\r", %t a tab, %b a space, %% %. %! the character, and
// %0 ends the text without a line break. Arguments come only as an array of DWORD_PTR with
// FORMAT_MESSAGE_ARGUMENT_ARRAY (a string argument is a pointer, a number its value); a
// va_list is not supported (ERROR_INVALID_PARAMETER when inserts need one). With
// FORMAT_MESSAGE_IGNORE_INSERTS the %1-style inserts are copied unchanged while the other
// escapes are still applied. Width: 0 keeps the text's line breaks, FORMAT_MESSAGE_MAX_WIDTH_MASK
// turns each of them into one space (only %n breaks the line); other widths act like the mask.
// With FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer receives a LocalAlloc block (free it with
// LocalFree). Returns the length without the terminator, 0 on failure (ERROR_INSUFFICIENT_BUFFER
// when nSize is too small; nSize counts characters in the W call and bytes in the A call).
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);

namespace qx {

// The language of the calling thread's resource lookups; 1049 until set.
void setResourceLanguage(LANGID lang);
LANGID resourceLanguage();

// The file bytes (PNG, BMP, ICO, as compiled) of an image of a resource library; the name is
// compared without case. Empty when missing (GetLastError tells why).
std::vector<uint8_t> loadResourceImage(HMODULE hModule, std::u16string_view name);

// The content of a resource library, and its file form (the layout is in
// docs/resource-format.md). The decoder checks every field and refuses damaged input.
struct ResourceData {
  std::map<std::pair<LANGID, uint16_t>, std::u16string> strings;   // (language, id) -> text
  std::map<std::pair<LANGID, uint32_t>, std::u16string> messages;  // (language, id) -> text
  std::map<std::string, std::vector<uint8_t>> images;              // UTF-8 name -> file bytes
};
std::vector<uint8_t> encodeResourceFile(const ResourceData& data);
bool decodeResourceFile(std::span<const uint8_t> bytes, ResourceData& out, std::string* error = nullptr);

}  // namespace qx
