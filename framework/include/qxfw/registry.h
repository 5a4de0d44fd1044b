// Registry keys, the cache of loaded resource libraries, the string loader with its choice of
// library and language, and the small settings readers of the product's work key.
#pragma once

#include <string>
#include <string_view>

#include "qx/module.h"
#include "qx/registry.h"
#include "qx/resource.h"
#include "qxfw/containers.h"
#include "qxfw/strings.h"

namespace tovik_win32 {

// An owning registry key. Every call keeps its Win32 result for the caller; nothing throws.
class TRegKey {
 public:
  // Around a key the wrapper does not close (a predefined root such as HKEY_CLASSES_ROOT).
  explicit TRegKey(HKEY root = nullptr) : m_hKey(root) {}
  // Opens (or with bCreate creates) pszName under hParent with the access mask.
  TRegKey(HKEY hParent, const char16_t* pszName, REGSAM access, bool bCreate);
  TRegKey(const TRegKey&) = delete;
  TRegKey& operator=(const TRegKey&) = delete;
  ~TRegKey() { Close(); }

  bool Open(HKEY hParent, const char16_t* pszName, REGSAM access, bool bCreate);
  void Close();

  bool SetValue(const char16_t* pszName, const BYTE* pData, DWORD cbData, DWORD type);
  bool SetString(const char16_t* pszName, const char16_t* pszText);  // REG_SZ in the ANSI code page
  bool SetDword(const char16_t* pszName, DWORD value);
  // Reads a REG_SZ or REG_EXPAND_SZ value (null name: the default value).
  bool GetString(const char16_t* pszName, wstrclass::wstring& out);
  bool GetDword(const char16_t* pszName, DWORD& out);
  bool DeleteValue(const char16_t* pszName);
  // Deletes the subkey with all its subkeys.
  bool DeleteKey(const char16_t* pszName);
  // Appends every subkey name (up to 255 characters) as a new wstring owned by the caller;
  // true when the enumeration ended normally.
  bool EnumSubKeys(tovik_container::TVector<wstrclass::wstring*>& names);

  HKEY Handle() const { return m_hKey; }
  bool IsOpen() const { return m_hKey != nullptr; }
  LONG Result() const { return m_lResult; }
  HRESULT ResultAsHResult() const { return m_lResult == 0 ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(m_lResult)); }

 private:
  HKEY m_hKey = nullptr;
  bool m_bOwned = false;
  LONG m_lResult = 0;
};

// Deletes pszName (ANSI) under hParent with its whole subtree; 0 or the Win32 error.
LONG RecursiveDeleteKey(HKEY hParent, const char* pszName);

// CRC-32 of ISO-HDLC (the zlib crc32): "123456789" gives 0xCBF43926.
DWORD Crc32(const void* data, size_t size);
DWORD Crc32Str(const char* text);  // 0 for null
// The same CRC-32 over the UTF-16LE bytes of the units (low byte first whatever the host's order).
DWORD Crc32Utf16(std::u16string_view units) noexcept;

// One cached library: the CRC-32 of its name as the fast key, the name itself, the module
// (freed with the entry).
struct TLibrary {
  DWORD dwKey;
  std::string name;
  HMODULE hModule;
};

// Resource libraries loaded by name, each once. The CRC-32 of the name as passed (case and path
// included) finds the candidates; the name itself decides, so two names with the same checksum
// never share a module.
class TLoadLibraryCash {
 public:
  TLoadLibraryCash() = default;
  TLoadLibraryCash(const TLoadLibraryCash&) = delete;
  TLoadLibraryCash& operator=(const TLoadLibraryCash&) = delete;
  ~TLoadLibraryCash();  // frees every cached module

  // The module of the name, loading it as a resource data file when not cached; null (and
  // nothing cached) when it cannot be loaded.
  HMODULE Load(const char* pszName);
  // Forgets every entry without freeing the modules.
  void Reset();
  ULONG Count() const { return m_entries.Count(); }

 private:
  tovik_container::TIVector<TLibrary*> m_entries{0, 1, true};
};

// The cache of the library the framework is compiled into.
TLoadLibraryCash& ModuleLibraryCache();

}  // namespace tovik_win32

// Loads strings by id from a resource library in one language.
class TResLoader {
 public:
  // The library: the given name, else the default resource library; through the given cache,
  // else the module's. The language: the given one, else the configured one, else the user's.
  explicit TResLoader(const char* pszLibrary = nullptr, LANGID lang = 0, tovik_win32::TLoadLibraryCash* cache = nullptr);

  // The string of the id in the loader's language only; empty when the block is missing in that
  // language or on any failure.
  wstrclass::wstring w(UINT id) const;
  std::string AnsiText(UINT id) const;

  // The system's text of a message id in the loader's language (then in the neutral one), with
  // trailing control characters and dots removed and the suffix appended.
  wstrclass::wstring SystemMessageText(DWORD id, const char16_t* pszSuffix = nullptr) const;

  HMODULE Module() const { return m_hModule; }
  LANGID Language() const { return m_lang; }

 private:
  HMODULE m_hModule;
  LANGID m_lang;
};

// "0x%08X (%d) - " with the code, then its system text (string 14023 of the default resource
// library when there is none), then the suffix.
wstrclass::wstring FormatHResultText(HRESULT hr, const char16_t* pszSuffix = nullptr);

// Form scaling: callers fill it with 100, 8, 8 before reading.
struct tagUIScale {
  int32_t nPercent;
  int32_t nScaledFontSize;
  int32_t nDesignFontSize;
};

// The product's settings under its work key.
namespace qx::fw {

inline constexpr size_t kResourceDllNameSize = 260;  // characters of the name buffer, terminator included
inline constexpr const char16_t* kDefaultWorkKey = u"SOFTWARE\\Kelvora\\QX-Standard";
// The registry class whose WorkKeyName names the product's work key.
DEFINE_GUID(CLSID_ArvRegistry, 0x45A39DE0, 0xFA92, 0x4A31, 0x83, 0xD4, 0x57, 0x56, 0x62, 0x72, 0xC3, 0xF5);

// The work key: HKCR\CLSID\{registry class}\WorkKeyName, else SOFTWARE\Kelvora\QX-Standard.
std::u16string WorkKeyName();

// Settles the default resource library name and the configured language from the registry.
// Runs once by itself before the first string is loaded; calling it again reads the settings anew.
// A configured language becomes the calling thread's UI language too (the standard boxes'
// buttons), so a program calls it first on its interface's thread.
void InitResourceDllSettings();
// The two settings as they stand, read without creating or writing any key (what a library reads
// when it loads): the name from the current user's work key, else from the default user's, else
// "zeltrsrc.dll"; a name that is not a plain file name (a path) counts as missing. The language as
// ConfiguredLanguage takes it, 0 when Setup\LangID cannot be read.
struct ResourceDllSettings {
  std::string resourceDll;
  LANGID language = 0;
};
ResourceDllSettings ReadResourceDllSettings();
// The default resource library name (ANSI), empty until settled.
std::string DefaultResourceDllName();
// The configured language, 0 when none is configured.
LANGID ConfiguredLanguage();
// The user's language: the language of the calling thread's resource lookups.
LANGID UserDefaultLanguage();
// The code page of the single-byte texts that the devices and their archives write:
// Setup\DeviceCodePage under HKLM\<work key>, read at each call; 1251 when it is not set or 0.
UINT DeviceCodePage();
// A device's 8-bit text field in the device code page: at most `size` bytes, ending at the first
// zero byte or at the end of the field.
std::u16string DeviceTextToWide(const char* field, size_t size);
std::u16string DeviceTextToWide(const char* field, size_t size, UINT codePage);
// A text for a device's 8-bit field in the device code page: at most maxBytes bytes, cut before a
// character that does not fit whole; characters the code page lacks become '?'.
std::string DeviceTextFromWide(std::u16string_view text, size_t maxBytes);
// The same in a code page read before (DeviceCodePage reads the registry at each call).
std::string DeviceTextFromWide(std::u16string_view text, size_t maxBytes, UINT codePage);

}  // namespace qx::fw

// HKLM\<work key>\UserInterface opened with the access (KEY_READ for the registry object).
HRESULT OpenUserInterfaceRegistry(REGSAM access, tovik_win32::TRegKey& key);
// ScalePercent: percent = the value, design font 8, scaled font value * 8 / 100. S_OK when read
// and non-zero; otherwise the open failure or E_FAIL, and the record is left as it was.
HRESULT ReadUIScale(tagUIScale& scale);
// HKLM\<work key>\Devices opened with the access.
bool OpenDevicesRegistry(REGSAM access, tovik_win32::TRegKey& key);
// DefaultDevice of that key, 1 (the default portable collector) when it cannot be read.
DWORD GetDefaultDevice();
