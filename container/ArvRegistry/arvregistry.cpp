// The registry object and its enumerators. Names and texts go to the registry in the ANSI code
// page (UTF-8) through the narrow registry calls.
#include "arvregistry.h"

#include <cstring>
#include <new>
#include <string>

#include "qx/com.h"
#include "qx/text.h"

using arvreg::resultOf;

namespace {

// A null name stays null (the default value).
struct Narrow {
  explicit Narrow(const char16_t* s) : isNull(s == nullptr), text(s ? qx::toUtf8(std::u16string_view(s)) : "") {}
  const char* get() const { return isNull ? nullptr : text.c_str(); }
  bool isNull;
  std::string text;
};

// The name buffer of the enumerations: 256 characters, grown when the registry asks for more
// (a name of 255 characters takes up to 765 bytes in UTF-8).
constexpr DWORD kNameChars = 256;
// How many times a value's data buffer is made again, larger each time, while the value keeps
// growing under the enumeration.
constexpr DWORD kMaxDataAttempts = 8;

// A fresh enumerator filled with the key's entries; the caller gets it (with the creation
// reference) only when the whole key was read.
template <class Enum, class Itf>
HRESULT newFilledEnum(HKEY key, Itf** ppEnum) {
  auto* e = new (std::nothrow) Enum();
  if (!e) return E_OUTOFMEMORY;
  LONG r = e->Fill(key);
  if (r == static_cast<LONG>(ERROR_NO_MORE_ITEMS))
    *ppEnum = e;
  else
    e->NondelegatingRelease();
  return resultOf(r);
}

}  // namespace

// ---- TArvRegistry ----

TArvRegistry::TArvRegistry(IUnknown* pUnkOuter, HKEY hParent, const char16_t* pszWorkKey, DWORD dwAccess,
                           bool bCreate)
    : TUnknownT(pUnkOuter), m_workKeyName(pszWorkKey), m_dwAccess(dwAccess), m_bCreate(bCreate),
      m_hInitParent(hParent) {}

HRESULT TArvRegistry::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IArvRegistry) return ReturnInterface(static_cast<IArvRegistry*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TArvRegistry::Init() {
  HKEY parent = m_hInitParent;
  m_hInitParent = nullptr;
  m_key.Open(parent, m_workKeyName.c_str(), m_dwAccess, m_bCreate);
  return m_key.ResultAsHResult();
}

HRESULT TArvRegistry::NoKeyResult() const {
  HRESULT hr = m_key.ResultAsHResult();
  return FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
}

HRESULT TArvRegistry::Reopen(HKEY hRoot, const wstrclass::wstring& path) {
  m_key.Open(hRoot, path.c_str(), m_dwAccess, m_bCreate);  // closes the current key first
  return m_key.ResultAsHResult();
}

HRESULT TArvRegistry::GetBinary(LPCWSTR pszName, REGBINARY_tag* pData) {
  if (!pData) return E_POINTER;
  if (!m_key.IsOpen()) return NoKeyResult();
  Narrow name(pszName);
  DWORD type = 0, cb = 0;
  LONG r = RegQueryValueExA(m_key.Handle(), name.get(), nullptr, &type, nullptr, &cb);
  if (r != 0) return resultOf(r);
  // At least one byte, so that a value of 0 bytes still hands over a buffer to free.
  auto* buf = static_cast<BYTE*>(CoTaskMemAlloc(cb ? cb : 1));
  if (!buf) return E_OUTOFMEMORY;
  DWORD got = cb;
  r = RegQueryValueExA(m_key.Handle(), name.get(), nullptr, &type, buf, &got);
  if (r != 0) {
    CoTaskMemFree(buf);  // the value changed between the two reads: nothing is handed over
    return resultOf(r);
  }
  pData->nSize = got;
  pData->pData = buf;
  return S_OK;
}

HRESULT TArvRegistry::GetString(LPCWSTR pszName, WSTRING_tag* pText) {
  if (!pText) return E_POINTER;
  wstrclass::wstring value;
  HRESULT hr;
  if (!m_key.IsOpen()) {
    hr = NoKeyResult();
  } else {
    m_key.GetString(pszName, value);
    hr = m_key.ResultAsHResult();
  }
  if (FAILED(hr)) value = u"";
  HRESULT alloc = qx::allocWString(value.view(), pText);
  return FAILED(alloc) ? alloc : hr;
}

HRESULT TArvRegistry::GetDWORD(LPCWSTR pszName, DWORD* pValue) {
  if (!pValue) return E_POINTER;
  if (!m_key.IsOpen()) return NoKeyResult();
  m_key.GetDword(pszName, *pValue);  // leaves the output as it was on failure
  return m_key.ResultAsHResult();
}

HRESULT TArvRegistry::SetBinary(LPCWSTR pszName, const BYTE* pData, DWORD cbData, DWORD dwType) {
  if (!pData && cbData) return E_POINTER;
  if (!m_key.IsOpen()) return NoKeyResult();
  m_key.SetValue(pszName, pData, cbData, dwType);
  return m_key.ResultAsHResult();
}

HRESULT TArvRegistry::SetString(LPCWSTR pszName, LPCWSTR pszText) {
  if (!m_key.IsOpen()) return NoKeyResult();
  m_key.SetString(pszName, pszText ? pszText : u"");
  return m_key.ResultAsHResult();
}

HRESULT TArvRegistry::SetDWORD(LPCWSTR pszName, DWORD dwValue) {
  if (!m_key.IsOpen()) return NoKeyResult();
  m_key.SetDword(pszName, dwValue);
  return m_key.ResultAsHResult();
}

HRESULT TArvRegistry::EnumSubkeys(IRegEnumSubkeys** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  if (!m_key.IsOpen()) return NoKeyResult();
  return newFilledEnum<TRegEnumSubkeys>(m_key.Handle(), ppEnum);
}

HRESULT TArvRegistry::EnumValues(IRegEnumValues** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  if (!m_key.IsOpen()) return NoKeyResult();
  return newFilledEnum<TRegEnumValues>(m_key.Handle(), ppEnum);
}

HRESULT TArvRegistry::DeleteValue(LPCWSTR pszName) {
  if (!m_key.IsOpen()) return NoKeyResult();
  m_key.DeleteValue(pszName);
  return m_key.ResultAsHResult();
}

HRESULT TArvRegistry::DeleteKey(LPCWSTR pszName) {
  if (!m_key.IsOpen()) return NoKeyResult();
  // A null or empty name would name this key itself: refused rather than emptying the work key.
  if (!pszName || !*pszName) return E_INVALIDARG;
  m_key.DeleteKey(pszName);
  return m_key.ResultAsHResult();
}

HRESULT TArvRegistry::OpenKey(LPCWSTR pszSubkey, DWORD dwAccess, BOOL bCreate, IArvRegistry** ppKey) {
  if (ppKey) *ppKey = nullptr;
  if (!m_key.IsOpen()) return NoKeyResult();
  auto* key = new (std::nothrow) TArvRegistry(nullptr, m_key.Handle(), pszSubkey, dwAccess, bCreate != 0);
  if (!key) return E_OUTOFMEMORY;
  HRESULT hr = key->Init();
  if (FAILED(hr) || !ppKey) {
    key->NondelegatingRelease();
    return hr;
  }
  *ppKey = key;
  return hr;
}

HRESULT TArvRegistry::OpenLocalMachine() { return Reopen(HKEY_LOCAL_MACHINE, m_workKeyName); }
HRESULT TArvRegistry::OpenCurrentUser() { return Reopen(HKEY_CURRENT_USER, m_workKeyName); }
HRESULT TArvRegistry::OpenDefaultUser() {
  return Reopen(HKEY_USERS, wstrclass::wstring(u".DEFAULT\\") + m_workKeyName);
}

HRESULT TArvRegistry::SetAccess(DWORD dwAccess) {
  m_dwAccess = dwAccess;
  return S_OK;
}

// ---- TRegEnumSubkeys ----

HRESULT TRegEnumSubkeys::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IRegEnumSubkeys) return ReturnInterface(static_cast<IRegEnumSubkeys*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

LONG TRegEnumSubkeys::Fill(HKEY hKey) {
  std::string name(kNameChars, '\0');
  for (DWORD i = 0;;) {
    DWORD cch = static_cast<DWORD>(name.size());
    LONG r = RegEnumKeyExA(hKey, i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr);
    if (r == static_cast<LONG>(ERROR_MORE_DATA) && cch > name.size()) {
      name.resize(cch);  // the size needed, terminator included
      continue;
    }
    if (r != 0) return r;
    auto* s = new (std::nothrow) wstrclass::wstring(qx::toUtf16(std::string_view(name.data(), cch)).c_str());
    if (!s) return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
    if (m_names.Add(s) < 0) {
      delete s;
      return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
    }
    ++i;
  }
}

DWORD TRegEnumSubkeys::Count() { return m_names.Count(); }

LPCWSTR TRegEnumSubkeys::Name(DWORD index) {
  if (index >= m_names.Count() || !m_names[index]) return u"";
  return m_names[index]->c_str();
}

// ---- TRegEnumValues ----

HRESULT TRegEnumValues::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IRegEnumValues) return ReturnInterface(static_cast<IRegEnumValues*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

bool TRegEnumValues::Append(const char* name, DWORD type, const BYTE* data, DWORD size) {
  Entry e;
  e.name = wstrclass::AnsiToWString(name);
  e.type = type;
  std::u16string text;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    // Held as wide text up to its first zero; the size counts the terminator.
    const char* p = reinterpret_cast<const char*>(data);
    size_t n = 0;
    while (n < size && p[n]) ++n;
    text = qx::toUtf16(std::string_view(p, n));
    data = reinterpret_cast<const BYTE*>(text.c_str());
    size = static_cast<DWORD>(text.size() * 2 + 2);
  }
  size_t units = size / 2 + 2;  // the data, then at least two zero bytes
  e.data.reset(new (std::nothrow) char16_t[units]());
  if (!e.data) return false;
  if (size) std::memcpy(e.data.get(), data, size);
  e.size = size;
  try {
    m_entries.push_back(std::move(e));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

LONG TRegEnumValues::Fill(HKEY hKey) {
  std::string name(kNameChars, '\0');
  std::vector<BYTE> data;
  for (DWORD i = 0;;) {
    // The size of the data first, then a buffer of that size; a value that grows meanwhile is
    // read again into a buffer two, three ... times the size reported.
    DWORD cch = static_cast<DWORD>(name.size()), type = 0, reported = 0;
    LONG r = RegEnumValueA(hKey, i, name.data(), &cch, nullptr, &type, nullptr, &reported);
    if (r == static_cast<LONG>(ERROR_MORE_DATA) && cch > name.size()) {
      name.resize(cch);
      continue;
    }
    if (r != 0) return r;
    DWORD cb = 0;
    for (DWORD attempt = 1;; ++attempt) {
      if (attempt > kMaxDataAttempts) return static_cast<LONG>(ERROR_MORE_DATA);
      cb = reported * attempt;
      if (reported && cb / attempt != reported) return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
      try {
        data.resize(cb ? cb : 1);
      } catch (const std::bad_alloc&) {
        return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
      }
      cch = static_cast<DWORD>(name.size());
      r = RegEnumValueA(hKey, i, name.data(), &cch, nullptr, &type, data.data(), &cb);
      if (r == static_cast<LONG>(ERROR_MORE_DATA) && cch > name.size()) {
        name.resize(cch);  // renamed meanwhile: start this value again
        --attempt;
        continue;
      }
      if (r != static_cast<LONG>(ERROR_MORE_DATA)) break;
      if (cb > reported) reported = cb;
    }
    if (r != 0) return r;
    if (!Append(name.c_str(), type, data.data(), cb)) return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
    ++i;
  }
}

DWORD TRegEnumValues::Count() { return static_cast<DWORD>(m_entries.size()); }

LPCWSTR TRegEnumValues::Name(DWORD index) {
  const Entry* e = At(index);
  return e ? e->name.c_str() : u"";
}

DWORD TRegEnumValues::Type(DWORD index) {
  const Entry* e = At(index);
  return e ? e->type : REG_NONE;
}

DWORD TRegEnumValues::Size(DWORD index) {
  const Entry* e = At(index);
  return e ? e->size : 0;
}

const BYTE* TRegEnumValues::Data(DWORD index) {
  const Entry* e = At(index);
  return e ? reinterpret_cast<const BYTE*>(e->data.get()) : nullptr;
}

LPCWSTR TRegEnumValues::StringValue(DWORD index) {
  const Entry* e = At(index);
  return e ? e->data.get() : u"";
}

DWORD TRegEnumValues::DwordValue(DWORD index) {
  const Entry* e = At(index);
  if (!e) return 0;
  const BYTE* p = reinterpret_cast<const BYTE*>(e->data.get());
  DWORD v = 0;
  for (DWORD b = 0; b < 4 && b < e->size; ++b) v |= static_cast<DWORD>(p[b]) << (8 * b);
  return v;
}
