// The registry object and its two enumerators.
#pragma once

#include <memory>
#include <vector>

#include "ArvRegistry/ArvRegistry.h"
#include "qxframework.h"

namespace arvreg {

// HRESULT of a Win32 result: S_OK for 0, else its low 16 bits with 0x80070000.
inline HRESULT resultOf(LONG r) {
  return r == 0 ? S_OK : static_cast<HRESULT>(0x80070000u | (static_cast<DWORD>(r) & 0xFFFFu));
}

}  // namespace arvreg

// A registry key bound to a work key name. Used by one thread at a time; it owns its open key.
class TArvRegistry : public TUnknownT<TUnknown, IArvRegistry> {
 public:
  // Init opens (or with bCreate creates) pszWorkKey under hParent with the access mask. hParent
  // must stay open until Init has run; the object keeps no reference to it.
  TArvRegistry(IUnknown* pUnkOuter, HKEY hParent, const char16_t* pszWorkKey, DWORD dwAccess, bool bCreate);

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT Init() override;

  HRESULT GetBinary(LPCWSTR pszName, REGBINARY_tag* pData) override;
  HRESULT GetString(LPCWSTR pszName, WSTRING_tag* pText) override;
  HRESULT GetDWORD(LPCWSTR pszName, DWORD* pValue) override;
  HRESULT SetBinary(LPCWSTR pszName, const BYTE* pData, DWORD cbData, DWORD dwType) override;
  HRESULT SetString(LPCWSTR pszName, LPCWSTR pszText) override;
  HRESULT SetDWORD(LPCWSTR pszName, DWORD dwValue) override;
  HRESULT EnumSubkeys(IRegEnumSubkeys** ppEnum) override;
  HRESULT EnumValues(IRegEnumValues** ppEnum) override;
  HRESULT DeleteValue(LPCWSTR pszName) override;
  HRESULT DeleteKey(LPCWSTR pszName) override;
  HRESULT OpenKey(LPCWSTR pszSubkey, DWORD dwAccess, BOOL bCreate, IArvRegistry** ppKey) override;
  HRESULT OpenLocalMachine() override;
  HRESULT OpenCurrentUser() override;
  HRESULT OpenDefaultUser() override;
  HRESULT SetAccess(DWORD dwAccess) override;

 private:
  // The result for a call made while no key is open: the error of the open that failed.
  HRESULT NoKeyResult() const;
  HRESULT Reopen(HKEY hRoot, const wstrclass::wstring& path);

  tovik_win32::TRegKey m_key;
  wstrclass::wstring m_workKeyName;
  DWORD m_dwAccess;
  bool m_bCreate;
  HKEY m_hInitParent;  // only until Init
};

// Subkey names copied at creation.
class TRegEnumSubkeys : public TUnknownT<TUnknown, IRegEnumSubkeys> {
 public:
  TRegEnumSubkeys() : TUnknownT(nullptr) {}
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Reads every subkey name of hKey; the Win32 result that ended the enumeration (ERROR_NO_MORE_ITEMS
  // when it ended normally).
  LONG Fill(HKEY hKey);

  DWORD Count() override;
  LPCWSTR Name(DWORD index) override;

 private:
  tovik_container::TIVector<wstrclass::wstring*> m_names{0, 16, true};
};

// Values copied at creation: name, type, size and data of each.
class TRegEnumValues : public TUnknownT<TUnknown, IRegEnumValues> {
 public:
  TRegEnumValues() : TUnknownT(nullptr) {}
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Reads every value of hKey; the Win32 result that ended the enumeration.
  LONG Fill(HKEY hKey);

  DWORD Count() override;
  LPCWSTR Name(DWORD index) override;
  DWORD Type(DWORD index) override;
  DWORD Size(DWORD index) override;
  const BYTE* Data(DWORD index) override;
  LPCWSTR StringValue(DWORD index) override;
  DWORD DwordValue(DWORD index) override;

 private:
  struct Entry {
    wstrclass::wstring name;
    DWORD type = REG_NONE;
    DWORD size = 0;
    // size bytes of data followed by at least two zero bytes, held in UTF-16 units so that the
    // data can be read as aligned wide text.
    std::unique_ptr<char16_t[]> data;
  };
  bool Append(const char* name, DWORD type, const BYTE* data, DWORD size);
  const Entry* At(DWORD index) const { return index < m_entries.size() ? &m_entries[index] : nullptr; }

  std::vector<Entry> m_entries;
};
