// Text: UTF-16 <-> UTF-8, the system's one case mapping (Unicode simple case mapping for Latin,
// Greek and Cyrillic), and the Windows text calls that the system's code makes. The "ANSI code
// page" is UTF-8 here.
#pragma once

#include <string>
#include <string_view>

#include "qx/types.h"

namespace qx {

// Invalid input (lone surrogates, bad UTF-8) becomes U+FFFD; nothing is dropped silently.
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);
// Whether a byte string is valid UTF-8.
bool isValidUtf8(std::string_view s);

// Length of a null-terminated UTF-16 string (0 for null).
size_t strlen16(const char16_t* s) noexcept;

char16_t toUpper(char16_t c) noexcept;
char16_t toLower(char16_t c) noexcept;
std::u16string toUpper(std::u16string_view s);
std::u16string toLower(std::u16string_view s);
std::string toUpperUtf8(std::string_view s);

// Case-insensitive three-way comparison by upper-cased code units: <0, 0 or >0.
int compareNoCase(std::u16string_view a, std::u16string_view b) noexcept;
inline bool equalNoCase(std::u16string_view a, std::u16string_view b) noexcept { return compareNoCase(a, b) == 0; }
int compareNoCaseUtf8(std::string_view a, std::string_view b);

// A 64-bit hash of a name for file names made from it (FNV-1a over the UTF-16 units, low byte
// first): names that map to the same characters of a file name still differ. Kept as it is:
// files already made carry it.
uint64_t nameHash(std::u16string_view name) noexcept;

}  // namespace qx

// Windows text calls.
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_UTF8 = 65001;
// The ANSI code page of the process: UTF-8 here, as CP_ACP is.
inline UINT GetACP() { return CP_UTF8; }
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr DWORD NORM_IGNORECASE = 0x00000001;
inline constexpr int CSTR_LESS_THAN = 1;
inline constexpr int CSTR_EQUAL = 2;
inline constexpr int CSTR_GREATER_THAN = 3;

// Both take cchSrc == -1 for a null-terminated source (the terminator is then converted and
// counted) and a destination size of 0 to ask for the size needed. CP_ACP and CP_OEMCP are UTF-8;
// the single-byte code pages 1251 (Cyrillic), 866 (Cyrillic DOS) and 1252 (Western) are converted
// with iconv's tables.
// A byte the code page does not define, or bad UTF-8, becomes U+FFFD, or fails the call with
// ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS. A character a single-byte code page
// lacks becomes the default character ('?' unless given) and sets *usedDefaultChar; the UTF-8
// code pages ignore both. Failures return 0 with GetLastError: ERROR_INVALID_PARAMETER (another
// code page, bad arguments) or ERROR_INSUFFICIENT_BUFFER.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int cbSrc, char16_t* dst, int cchDst);
int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t* src, int cchSrc, char* dst, int cbDst,
                        const char* defaultChar, BOOL* usedDefaultChar);

char16_t* CharUpperW(char16_t* s);
char16_t* CharLowerW(char16_t* s);
DWORD CharUpperBuffW(char16_t* s, DWORD cch);
DWORD CharLowerBuffW(char16_t* s, DWORD cch);
char* CharUpperA(char* s);
int lstrlenW(const char16_t* s);
int lstrcmpW(const char16_t* a, const char16_t* b);
int lstrcmpiW(const char16_t* a, const char16_t* b);
int lstrcmpiA(const char* a, const char* b);
// Returns CSTR_* or 0 on bad arguments; cch == -1 means null-terminated.
int CompareStringW(LCID locale, DWORD flags, const char16_t* a, int cchA, const char16_t* b, int cchB);
int CompareStringA(LCID locale, DWORD flags, const char* a, int cchA, const char* b, int cchB);
