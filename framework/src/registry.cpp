// Registry keys, CRC-32, the library cache, the string loader and the settings readers.
#include "qxfw/registry.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "qxfw/datafactory.h"
#include <vector>

#include "qx/com.h"
#include "qx/sync.h"
#include "qx/text.h"

namespace tovik_win32 {
namespace {

// Converts to the narrow form that the registry's A functions take; null becomes an empty string,
// which is why AnsiName remembers null separately.
std::string ansi(const char16_t* s) { return s ? std::string(strclass::string(s).c_str()) : std::string(); }

// A null name stays null (the default value), as the registry calls expect.
struct AnsiName {
  explicit AnsiName(const char16_t* s) : isNull(s == nullptr), text(ansi(s)) {}
  const char* get() const { return isNull ? nullptr : text.c_str(); }
  bool isNull;
  std::string text;
};

}  // namespace

// A constructor cannot return the outcome, so it stays in m_lResult; check IsOpen before using the
// key.
TRegKey::TRegKey(HKEY hParent, const char16_t* pszName, REGSAM access, bool bCreate) {
  m_bOwned = true;
  m_lResult = 0;
  Open(hParent, pszName, access, bCreate);
}

bool TRegKey::Open(HKEY hParent, const char16_t* pszName, REGSAM access, bool bCreate) {
  // The object can be reused for another key. Because the old handle is closed first, hParent must
  // not be the handle this object owns.
  Close();
  AnsiName name(pszName);
  HKEY h = nullptr;
  if (bCreate) {
    // The class parameter of RegCreateKeyExA is a non-const pointer, hence a local array and not a
    // literal.
    char cls[] = "REG_SZ";
    m_lResult = RegCreateKeyExA(hParent, name.get(), 0, cls, REG_OPTION_NON_VOLATILE, access, nullptr, &h, nullptr);
  } else {
    m_lResult = RegOpenKeyExA(hParent, name.get(), 0, access, &h);
  }
  if (m_lResult != 0) return false;
  m_hKey = h;
  m_bOwned = true;
  return true;
}

void TRegKey::Close() {
  // A handle that is merely borrowed is forgotten, not closed. m_lResult is left alone, so the
  // last error can still be read.
  if (m_hKey && m_bOwned) RegCloseKey(m_hKey);
  m_hKey = nullptr;
}

bool TRegKey::SetValue(const char16_t* pszName, const BYTE* pData, DWORD cbData, DWORD type) {
  AnsiName name(pszName);
  m_lResult = RegSetValueExA(m_hKey, name.get(), 0, type, pData, cbData);
  return m_lResult == 0;
}

bool TRegKey::SetString(const char16_t* pszName, const char16_t* pszText) {
  std::string text = ansi(pszText);
  // The stored size counts the terminator: "abc" is written as 4 bytes, and a null text as a
  // single zero byte.
  return SetValue(pszName, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1), REG_SZ);
}

bool TRegKey::SetDword(const char16_t* pszName, DWORD value) {
  // The bytes are laid out low byte first, matching GetDword: 0x01020304 is stored as 04 03 02 01.
  BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                   static_cast<BYTE>(value >> 24)};
  return SetValue(pszName, bytes, 4, REG_DWORD);
}

bool TRegKey::GetString(const char16_t* pszName, wstrclass::wstring& out) {
  AnsiName name(pszName);
  DWORD type = 0, cb = 0;
  // The first call asks only for type and size, the second fetches the data. If the value grows in
  // between, the second call fails and out keeps its old text.
  m_lResult = RegQueryValueExA(m_hKey, name.get(), nullptr, &type, nullptr, &cb);
  if (m_lResult != 0) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    m_lResult = static_cast<LONG>(ERROR_INVALID_DATA);
    return false;
  }
  // Registry strings may be stored without a terminator, so one zeroed byte more than reported is
  // reserved.
  std::vector<char> buf(cb + 1, '\0');
  m_lResult = RegQueryValueExA(m_hKey, name.get(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &cb);
  if (m_lResult != 0) return false;
  buf[std::min<size_t>(cb, buf.size() - 1)] = '\0';
  out = buf.data();
  return true;
}

bool TRegKey::GetDword(const char16_t* pszName, DWORD& out) {
  AnsiName name(pszName);
  // Four bytes are offered: a longer value makes the query fail, and a shorter one is caught by
  // the cb check below. out changes only on success.
  DWORD type = 0, cb = 4;
  BYTE bytes[4] = {};
  m_lResult = RegQueryValueExA(m_hKey, name.get(), nullptr, &type, bytes, &cb);
  if (m_lResult != 0) return false;
  if (type != REG_DWORD || cb != 4) {
    m_lResult = static_cast<LONG>(ERROR_INVALID_DATA);
    return false;
  }
  out = static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16 |
        static_cast<DWORD>(bytes[3]) << 24;
  return true;
}

bool TRegKey::DeleteValue(const char16_t* pszName) {
  AnsiName name(pszName);
  m_lResult = RegDeleteValueA(m_hKey, name.get());
  return m_lResult == 0;
}

bool TRegKey::DeleteKey(const char16_t* pszName) {
  m_lResult = RecursiveDeleteKey(m_hKey, ansi(pszName).c_str());
  return m_lResult == 0;
}

// A key name holds up to 255 UTF-16 units; in UTF-8 (the narrow form here) that is up to 765
// bytes, so the narrow buffers are sized for that rather than for 255 single-byte characters.
constexpr size_t kNarrowKeyNameBytes = 1024;

// Appends a new string for each direct subkey; names owns those it accepted, including the ones
// added before an error. After a full run m_lResult holds ERROR_NO_MORE_ITEMS, so judge success by
// the return value.
bool TRegKey::EnumSubKeys(tovik_container::TVector<wstrclass::wstring*>& names) {
  char name[kNarrowKeyNameBytes];
  LONG r = 0;
  for (DWORD i = 0;; ++i) {
    // The call overwrites cch with the name's length, so the full buffer size must be set again
    // for each key.
    DWORD cch = sizeof(name);
    r = RegEnumKeyExA(m_hKey, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (r != 0) break;
    auto* s = new wstrclass::wstring(static_cast<const char*>(name));
    if (names.Add(s) < 0) {
      delete s;
      r = static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
      break;
    }
  }
  m_lResult = r;
  return r == static_cast<LONG>(ERROR_NO_MORE_ITEMS) || r == 0;
}

LONG RecursiveDeleteKey(HKEY hParent, const char* pszName) {
  // RegDeleteKeyA refuses a key that has subkeys. A leaf therefore goes at once, and only a
  // refusal leads to the walk below.
  if (RegDeleteKeyA(hParent, pszName) == 0) return 0;
  HKEY h = nullptr;
  LONG r = RegOpenKeyExA(hParent, pszName, 0, KEY_ALL_ACCESS, &h);
  if (r != 0) return r;
  char sub[kNarrowKeyNameBytes];
  for (;;) {
    DWORD cch = sizeof(sub);
    // Index 0 is asked for each time, because deleting a subkey moves the next one into its place;
    // counting up would skip keys.
    if (RegEnumKeyExA(h, 0, sub, &cch, nullptr, nullptr, nullptr, nullptr) != 0) break;
    // Stopping at a child that will not go prevents an endless loop on index 0. The final delete
    // then fails too and its code reaches the caller.
    if (RecursiveDeleteKey(h, sub) != 0) break;
  }
  RegCloseKey(h);
  return RegDeleteKeyA(hParent, pszName);
}

namespace {
// Each entry is the effect of eight single-bit steps on one byte, low bit first. For 0x80, seven
// shifts leave 1 and the eighth step gives 0xEDB88320.
constexpr std::array<DWORD, 256> makeCrcTable() {
  std::array<DWORD, 256> t{};
  for (DWORD i = 0; i < 256; ++i) {
    DWORD c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<DWORD, 256> kCrcTable = makeCrcTable();
// The two-bytes-at-a-time form: the effect of a byte followed by a zero byte.
constexpr std::array<DWORD, 256> makeCrcTable2() {
  std::array<DWORD, 256> t{};
  // Runs the table step a second time with a zero byte: entry 0x80 is 0x00EDB883 ^
  // kCrcTable[0x20], or 0x3B83984B.
  for (DWORD i = 0; i < 256; ++i) t[i] = (kCrcTable[i] >> 8) ^ kCrcTable[kCrcTable[i] & 0xFF];
  return t;
}
constexpr std::array<DWORD, 256> kCrcTable2 = makeCrcTable2();
}  // namespace

// The usual CRC-32: it starts from all ones and inverts the result, so empty input gives 0.
DWORD Crc32(const void* data, size_t size) {
  const auto* p = static_cast<const BYTE*>(data);
  DWORD c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

DWORD Crc32Str(const char* text) { return text ? Crc32(text, std::strlen(text)) : 0; }

// Equals Crc32 over the same units stored low byte first, but takes one step per unit. The unit's
// low byte comes first and still has a byte to pass through, so it uses kCrcTable2; the high byte
// uses kCrcTable.
DWORD Crc32Utf16(std::u16string_view units) noexcept {
  DWORD c = 0xFFFFFFFFu;
  for (char16_t unit : units) {
    // The unit has 16 bits, so the upper half of c is untouched and is shifted in below.
    const DWORD x = c ^ unit;
    c = kCrcTable2[x & 0xFF] ^ kCrcTable[(x >> 8) & 0xFF] ^ (c >> 16);
  }
  return ~c;
}

// Handles given out by Load end here, so the cache must outlive the loaders that use it.
TLoadLibraryCash::~TLoadLibraryCash() {
  for (TLibrary* e : m_entries)
    if (e && e->hModule) FreeLibrary(e->hModule);
}

// Returns the module already loaded under the same spelling of the name, or loads and records it.
// The handle belongs to the cache and callers must not free it. A failed load is not remembered,
// so the next call tries again.
HMODULE TLoadLibraryCash::Load(const char* pszName) {
  if (!pszName) return nullptr;
  DWORD key = Crc32Str(pszName);
  // The checksum rules out most entries cheaply; comparing the names settles a chance match.
  for (TLibrary* e : m_entries)
    if (e->dwKey == key && e->name == pszName) return e->hModule;
  // A resource library is a data file of the installation's resource folder, never code.
  HMODULE h = LoadLibraryExA(pszName, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!h) return nullptr;
  auto* e = new TLibrary{key, pszName, h};
  if (m_entries.Add(e) < 0) {
    // A module that could not be recorded would have no owner to free it, so it is released at
    // once.
    FreeLibrary(h);
    delete e;
    return nullptr;
  }
  return h;
}

// Forgets the names but frees no module, so handles already held by loaders stay valid. A later
// Load of the same name opens the library afresh.
void TLoadLibraryCash::Reset() {
  for (TLibrary*& e : m_entries) e->hModule = nullptr;  // the modules stay loaded
  m_entries.Clear(true);
}

TLoadLibraryCash& ModuleLibraryCache() {
  static TLoadLibraryCash cache;
  return cache;
}

}  // namespace tovik_win32

// ---- Settings of the work key ----

namespace qx::fw {
namespace {

// Guards the module-wide default resource library name and configured language.
std::mutex g_settingsLock;
std::string g_resourceDll;
// 0 means that no language was configured; TResLoader then falls back to the thread's interface
// language.
LANGID g_language = 0;
std::once_flag g_settled;

// InitResourceDllSettings runs inside call_once, so it must not call DefaultResourceDllName or
// ConfiguredLanguage, nor build a TResLoader without a library: entering the same call_once again
// would deadlock.
void settleOnce() { std::call_once(g_settled, [] { InitResourceDllSettings(); }); }

// The DefaultResourceDll default value under root\<work key> (opened with full access, and
// created where the setting is kept). True when read and short enough for the name buffer.
bool readResourceDll(tovik_win32::TRegKey& dllKey, HKEY root, const std::u16string& workKey, bool create,
                     std::string& name, bool& refused, REGSAM access = KEY_ALL_ACCESS) {
  // dllKey belongs to the caller and stays open even when no value is read, so that a default can
  // be written through it. name changes only on success.
  tovik_win32::TRegKey work(root, workKey.c_str(), access, create);
  if (!work.IsOpen()) return false;
  dllKey.Open(work.Handle(), u"DefaultResourceDll", access, create);
  if (!dllKey.IsOpen()) return false;
  wstrclass::wstring value;
  if (!dllKey.GetString(nullptr, value)) return false;
  std::string text = wstrclass::WStringToAnsiString(value);
  // Equal length is refused too, since the buffer must also hold the terminator.
  if (text.size() >= kResourceDllNameSize) {
    refused = true;  // longer than the name buffer: never cut into another library's name
    return false;
  }
  name = text;
  return true;
}

// Setup\LangID under HKLM: 1049 and 1033 are taken, any other value means 1049.
bool readLanguage(const std::u16string& workKey, LANGID& lang) {
  // lang is left alone when the key or value is missing, so the caller can tell that from the 1049
  // given for an unknown number.
  tovik_win32::TRegKey work(HKEY_LOCAL_MACHINE, workKey.c_str(), KEY_READ, false);
  if (!work.IsOpen()) return false;
  tovik_win32::TRegKey setup(work.Handle(), u"Setup", KEY_READ, false);
  DWORD v = 0;
  if (!setup.IsOpen() || !setup.GetDword(u"LangID", v)) return false;
  lang = (v == 1049 || v == 1033) ? static_cast<LANGID>(v) : 1049;
  return true;
}

}  // namespace

// The registry can redirect the work key through the default value of this class key; a missing or
// empty value means kDefaultWorkKey. It is read anew on each call, so keep the result when several
// keys are needed.
std::u16string WorkKeyName() {
  std::u16string path = u"CLSID\\" + qx::guidToString(CLSID_ArvRegistry) + u"\\WorkKeyName";
  tovik_win32::TRegKey key(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ, false);
  wstrclass::wstring value;
  if (key.IsOpen() && key.GetString(nullptr, value) && !value.empty()) return std::u16string(value.view());
  return kDefaultWorkKey;
}

// Settles the library name and language for the whole module. The registry is read into locals
// first and the lock is taken only to publish them. Calling it again reads the settings anew.
void InitResourceDllSettings() {
  std::u16string workKey = WorkKeyName();
  std::string name;
  LANGID lang = 0;
  bool haveLang = false;
  {
    // The work key of the current user is where the setting is kept; without it nothing is set.
    tovik_win32::TRegKey probe(HKEY_CURRENT_USER, workKey.c_str(), KEY_ALL_ACCESS, true);
    if (!probe.IsOpen()) return;
  }
  tovik_win32::TRegKey userDll;
  bool refused = false;
  bool read = readResourceDll(userDll, HKEY_CURRENT_USER, workKey, true, name, refused);
  haveLang = readLanguage(workKey, lang);
  if (!read) {
    // The default user's setting, read only; then the built-in name, written back for the
    // current user unless a value is there that was refused (it is left for the user to mend).
    tovik_win32::TRegKey defaultDll;
    bool refusedDefault = false;
    std::u16string defaultUserKey = u".DEFAULT\\" + workKey;
    readResourceDll(defaultDll, HKEY_USERS, defaultUserKey, false, name, refusedDefault);
    if (name.empty()) name = "zeltrsrc.dll";
    if (userDll.IsOpen() && !refused) userDll.SetString(nullptr, qx::toUtf16(name).c_str());
  }
  {
    std::lock_guard lock(g_settingsLock);
    g_resourceDll = name;
    // Without a configured language the earlier value stays.
    if (haveLang) g_language = lang;
  }
  // The standard boxes' buttons speak the interface's language, not the desktop's.
  if (haveLang) SetThreadUILanguage(lang);
}

// Reads the settings as they stand now, creating and writing no keys and leaving the module-wide
// values alone. Unlike InitResourceDllSettings it also requires a plain resource name.
ResourceDllSettings ReadResourceDllSettings() {
  const std::u16string workKey = WorkKeyName();
  ResourceDllSettings s;
  bool refused = false;
  tovik_win32::TRegKey userDll;
  std::string name;
  if (!readResourceDll(userDll, HKEY_CURRENT_USER, workKey, false, name, refused, KEY_READ) ||
      !qx::isPlainResourceName(name)) {
    tovik_win32::TRegKey defaultDll;
    // A user name that failed the plain-name test must not survive when the default user has none.
    name.clear();
    readResourceDll(defaultDll, HKEY_USERS, u".DEFAULT\\" + workKey, false, name, refused, KEY_READ);
  }
  s.resourceDll = (!name.empty() && qx::isPlainResourceName(name)) ? name : "zeltrsrc.dll";
  LANGID lang = 0;
  if (readLanguage(workKey, lang)) s.language = lang;
  return s;
}

// Returns a copy made under the lock, so a later InitResourceDllSettings cannot change it in the
// caller's hands.
std::string DefaultResourceDllName() {
  settleOnce();
  std::lock_guard lock(g_settingsLock);
  return g_resourceDll;
}

LANGID ConfiguredLanguage() {
  settleOnce();
  std::lock_guard lock(g_settingsLock);
  return g_language;
}

LANGID UserDefaultLanguage() { return GetThreadUILanguage(); }

// A missing value and a stored 0 both mean 1251. Each call reads the registry, so when converting
// many fields fetch the code page once and use the overloads that take it.
UINT DeviceCodePage() {
  tovik_win32::TRegKey work(HKEY_LOCAL_MACHINE, WorkKeyName().c_str(), KEY_READ, false);
  DWORD v = 0;
  if (work.IsOpen()) {
    tovik_win32::TRegKey setup(work.Handle(), u"Setup", KEY_READ, false);
    if (!setup.IsOpen() || !setup.GetDword(u"DeviceCodePage", v)) v = 0;
  }
  return v ? static_cast<UINT>(v) : 1251;
}

std::u16string DeviceTextToWide(const char* field, size_t size) {
  return DeviceTextToWide(field, size, DeviceCodePage());
}

std::u16string DeviceTextToWide(const char* field, size_t size, UINT cp) {
  if (!field) return {};
  // The field has a fixed size and need not be terminated. In a 5-byte field holding A, B, 0, x,
  // y, only the first two bytes are converted.
  const size_t n = static_cast<size_t>(std::find(field, field + size, '\0') - field);
  if (n == 0) return {};
  const int cch = MultiByteToWideChar(cp, 0, field, static_cast<int>(n), nullptr, 0);
  if (cch <= 0) return {};
  std::u16string out(static_cast<size_t>(cch), u'\0');
  MultiByteToWideChar(cp, 0, field, static_cast<int>(n), out.data(), cch);
  return out;
}

std::string DeviceTextFromWide(std::u16string_view text, size_t maxBytes) {
  return DeviceTextFromWide(text, maxBytes, DeviceCodePage());
}

// Converts as much of the text as fits in maxBytes without splitting a character; the result may
// be shorter than the limit and carries no padding.
std::string DeviceTextFromWide(std::u16string_view text, size_t maxBytes, UINT cp) {
  if (text.empty()) return {};
  // A short text is converted once into a buffer that holds it in any code page (at most three
  // bytes per UTF-16 unit), not measured first.
  if (text.size() <= 128) {
    char buf[3 * 128];
    const int cb = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), buf, sizeof buf, nullptr,
                                       nullptr);
    // One byte per unit means that a cut between bytes is a cut between characters: five letters
    // in code page 1251 with maxBytes 3 give the first three. A longer encoding that does not fit
    // goes on to the loop below.
    if (cb > 0 && (static_cast<size_t>(cb) <= maxBytes || static_cast<size_t>(cb) == text.size()))
      return std::string(buf, std::min(static_cast<size_t>(cb), maxBytes));
  }
  // The whole text at once when it fits, or for a single-byte text (one byte per character).
  const int need = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (need > 0 && (static_cast<size_t>(need) <= maxBytes || static_cast<size_t>(need) == text.size())) {
    std::string whole(static_cast<size_t>(need), '\0');
    WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), whole.data(), need, nullptr, nullptr);
    if (whole.size() > maxBytes) whole.resize(maxBytes);
    return whole;
  }
  std::string out;
  char buf[16];
  for (size_t i = 0; i < text.size();) {
    // One character at a time, a surrogate pair together, so that none is split.
    size_t len = 1;
    if (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      len = 2;
    const int cb = WideCharToMultiByte(cp, 0, text.data() + i, static_cast<int>(len), buf, sizeof buf, nullptr,
                                       nullptr);
    // Stops at the first character that does not fit, so the result is a true beginning of the
    // text. In UTF-8 two Cyrillic letters need 4 bytes; with maxBytes 3 only the first, 2 bytes
    // long, is kept.
    if (cb <= 0 || out.size() + static_cast<size_t>(cb) > maxBytes) break;
    out.append(buf, static_cast<size_t>(cb));
    i += len;
  }
  return out;
}

}  // namespace qx::fw

// ---- TResLoader ----

TResLoader::TResLoader(const char* pszLibrary, LANGID lang, tovik_win32::TLoadLibraryCash* cache) {
  // The module stays the property of the cache, so a cache passed in must outlive this loader. A
  // null library means the configured one.
  tovik_win32::TLoadLibraryCash& c = cache ? *cache : tovik_win32::ModuleLibraryCache();
  std::string name = pszLibrary ? std::string(pszLibrary) : qx::fw::DefaultResourceDllName();
  m_hModule = name.empty() ? nullptr : c.Load(name.c_str());
  if (lang) {
    m_lang = lang;
  } else {
    // An explicit language wins, then the configured one, then that of the thread.
    LANGID configured = qx::fw::ConfiguredLanguage();
    m_lang = configured ? configured : qx::fw::UserDefaultLanguage();
  }
}

// Returns an empty string when the library, the block or the entry is missing, so callers need no
// error check.
wstrclass::wstring TResLoader::w(UINT id) const {
  wstrclass::wstring out;
  if (!m_hModule) return out;
  // String resources are stored in blocks of 16, numbered from 1. For id 3673, 3673 / 16 + 1 gives
  // block 230 and 3673 % 16 gives entry 9.
  HRSRC res = FindResourceExW(m_hModule, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), m_lang);
  if (!res) return out;
  HGLOBAL data = LoadResource(m_hModule, res);
  const auto* p = data ? static_cast<const BYTE*>(LockResource(data)) : nullptr;
  DWORD size = SizeofResource(m_hModule, res);
  if (!p) return out;
  // A block: 16 entries, each a 16-bit length and that many UTF-16 units, little-endian.
  size_t pos = 0;
  auto unitAt = [&](size_t i) { return static_cast<char16_t>(p[i] | p[i + 1] << 8); };
  // Entries vary in length, so the earlier ones must be stepped over. Both size checks keep a
  // truncated block from being read past its end.
  for (UINT k = 0; k <= id % 16; ++k) {
    if (pos + 2 > size) return out;
    size_t len = unitAt(pos);
    pos += 2;
    if (pos + len * 2 > size) return out;
    if (k == id % 16) {
      std::u16string text(len, u'\0');
      for (size_t i = 0; i < len; ++i) text[i] = unitAt(pos + i * 2);
      out = text.c_str();
      return out;
    }
    pos += len * 2;
  }
  return out;
}

std::string TResLoader::AnsiText(UINT id) const { return wstrclass::WStringToAnsiString(w(id)); }

wstrclass::wstring TResLoader::SystemMessageText(DWORD id, const char16_t* pszSuffix) const {
  char buf[1024];
  // No arguments are passed, so placeholders such as %1 must be left in the text and not filled
  // in.
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = FormatMessageA(flags, nullptr, id, m_lang, buf, sizeof(buf), nullptr);
  // Not every system has its messages in the chosen language; language 0 lets Windows pick one it
  // has.
  if (n == 0 && GetLastError() == ERROR_RESOURCE_LANG_NOT_FOUND)
    n = FormatMessageA(flags, nullptr, id, 0, buf, sizeof(buf), nullptr);
  // Trailing line ends and full stops are removed so that a suffix can follow: "Access is
  // denied.\r\n" becomes "Access is denied". If no message was found, only the suffix remains.
  std::string text(buf, n);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 31 || text.back() == '.')) text.pop_back();
  wstrclass::wstring out(text.c_str());
  if (pszSuffix) out += pszSuffix;
  return out;
}

wstrclass::wstring FormatHResultText(HRESULT hr, const char16_t* pszSuffix) {
  char head[64];
  // E_FAIL, for example, gives "0x80004005 (-2147467259) - ".
  std::snprintf(head, sizeof(head), "0x%08X (%d) - ", static_cast<unsigned>(hr), static_cast<int>(hr));
  TResLoader loader;
  wstrclass::wstring text(head);
  // The suffix is not passed on here; otherwise a missing message would not come back empty and
  // string 14023 would never stand in for it.
  wstrclass::wstring system = loader.SystemMessageText(static_cast<DWORD>(hr));
  text += system.empty() ? loader.w(14023) : system;
  if (pszSuffix) text += pszSuffix;
  return text;
}

// ---- User interface and collector settings ----

HRESULT OpenUserInterfaceRegistry(REGSAM access, tovik_win32::TRegKey& key) {
  // Opens an existing key only; a missing one comes back as a failure and is not created.
  std::u16string path = qx::fw::WorkKeyName() + u"\\UserInterface";
  key.Open(HKEY_LOCAL_MACHINE, path.c_str(), access, false);
  return key.ResultAsHResult();
}

HRESULT ReadUIScale(tagUIScale& scale) {
  tovik_win32::TRegKey key;
  HRESULT hr = OpenUserInterfaceRegistry(KEY_READ, key);
  if (FAILED(hr)) return hr;
  DWORD v = 0;
  // A percent whose font size (and the callers' percent * 8) would not fit 32 bits is no setting.
  if (!key.GetDword(u"ScalePercent", v) || v == 0 || v > static_cast<DWORD>(INT32_MAX / 8)) return E_FAIL;
  scale.nPercent = static_cast<int32_t>(v);
  scale.nDesignFontSize = 8;
  // Integer division drops the fraction: 150 percent of size 8 gives 12, and 110 percent gives 8.
  // scale is filled only after the percentage has passed the check above.
  scale.nScaledFontSize = static_cast<int32_t>(v * 8u / 100u);
  return S_OK;
}

bool OpenDevicesRegistry(REGSAM access, tovik_win32::TRegKey& key) {
  std::u16string path = qx::fw::WorkKeyName() + u"\\Devices";
  return key.Open(HKEY_LOCAL_MACHINE, path.c_str(), access, false);
}

// Device 1 stands in when the key or the value is missing.
DWORD GetDefaultDevice() {
  tovik_win32::TRegKey key;
  DWORD v = 0;
  if (OpenDevicesRegistry(KEY_READ, key) && key.GetDword(u"DefaultDevice", v)) return v;
  return 1;
}

// Null and empty text both give 0; the terminator is not part of the checksum.
DWORD Crc32WStringBytes(const char16_t* text) { return text ? tovik_win32::Crc32Utf16(text) : 0; }
