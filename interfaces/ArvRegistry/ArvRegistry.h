// The registry object of ArvRegistry: a registry key bound to a work key (the product's base key
// by default), with typed value access, enumerators of subkeys and values, and reopening under
// the current user, the local machine or the default user.
//
// Value names and texts are wide here and UTF-8 in the registry. Every method that touches the
// registry answers S_OK or the Win32 result as an HRESULT (0x8007xxxx).
//
// The enumerators' methods return their values directly (no HRESULT): they are used in process
// only. An index at or beyond Count() gives an empty text, type REG_NONE, size 0, a null data
// pointer and 0 for DwordValue.
#pragma once

#include "qx/guid.h"
#include "qx/types.h"
#include "qx/unknown.h"
#include "qxcont/records.h"

// The registry class that every library creates by CLSID; its work key is the default value of
// HKEY_CLASSES_ROOT\CLSID\{45A39DE0-FA92-4A31-83D4-57566272C3F5}\WorkKeyName.
DEFINE_GUID(CLSID_ArvRegistry, 0x45A39DE0, 0xFA92, 0x4A31, 0x83, 0xD4, 0x57, 0x56, 0x62, 0x72, 0xC3, 0xF5);

// A binary value read by IArvRegistry::GetBinary: pData is task memory freed by the receiver with
// CoTaskMemFree (never null when filled, even for a value of 0 bytes).
struct REGBINARY_tag {
  DWORD nSize;
  BYTE* pData;
};

struct IRegEnumSubkeys : IUnknown {
  virtual DWORD Count() = 0;                     // method 1
  virtual LPCWSTR Name(QX_IN DWORD index) = 0;  // method 2: never null

 protected:
  ~IRegEnumSubkeys() = default;
};
QX_DECLARE_IID(IRegEnumSubkeys, 0x4B561730, 0x2ED1, 0x11D3, 0x9F, 0x2C, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);

// One entry per value in enumeration order. Text values (REG_SZ, REG_EXPAND_SZ) are held as wide
// text with their terminator, and Size counts its bytes ((characters + 1) * 2); other values keep
// their bytes. Every data buffer is followed by two zero bytes that Size does not count, so
// StringValue of any entry is a terminated text. Pointers stay valid while the enumerator lives.
struct IRegEnumValues : IUnknown {
  virtual DWORD Count() = 0;                            // method 1
  virtual LPCWSTR Name(QX_IN DWORD index) = 0;         // method 2: never null
  virtual DWORD Type(QX_IN DWORD index) = 0;           // method 3
  virtual DWORD Size(QX_IN DWORD index) = 0;           // method 4
  virtual const BYTE* Data(QX_IN DWORD index) = 0;     // method 5
  virtual LPCWSTR StringValue(QX_IN DWORD index) = 0;  // method 6: the data as wide text; never null
  // method 7: the first 32 bits of the data, little-endian; bytes beyond Size read as zero.
  virtual DWORD DwordValue(QX_IN DWORD index) = 0;

 protected:
  ~IRegEnumValues() = default;
};
QX_DECLARE_IID(IRegEnumValues, 0x4C9A0AF0, 0x2ED1, 0x11D3, 0x9F, 0x2C, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);

struct IArvRegistry : IUnknown {
  // Fills the record on success (the bytes in task memory); otherwise leaves it as it was.
  virtual HRESULT GetBinary(QX_IN LPCWSTR pszName, QX_OUT REGBINARY_tag* pData) = 0;  // method 1
  // The value as text (nLength counts the terminator). A value that cannot be read gives the
  // empty text (nLength 1) with the error.
  virtual HRESULT GetString(QX_IN LPCWSTR pszName, QX_OUT WSTRING_tag* pText) = 0;  // method 2
  // A REG_DWORD value; otherwise the output is left as it was.
  virtual HRESULT GetDWORD(QX_IN LPCWSTR pszName, QX_OUT DWORD* pValue) = 0;  // method 3
  virtual HRESULT SetBinary(QX_IN LPCWSTR pszName, QX_IN QX_SIZE_IS(cbData) const BYTE* pData, QX_IN DWORD cbData,
                            QX_IN DWORD dwType) = 0;                             // method 4
  virtual HRESULT SetString(QX_IN LPCWSTR pszName, QX_IN LPCWSTR pszText) = 0;  // method 5: REG_SZ
  virtual HRESULT SetDWORD(QX_IN LPCWSTR pszName, QX_IN DWORD dwValue) = 0;     // method 6: REG_DWORD
  // A new enumerator holding every subkey name, null when the enumeration did not end normally.
  // After a complete enumeration the result is HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS) (0x80070103).
  virtual HRESULT EnumSubkeys(QX_OUT IRegEnumSubkeys** ppEnum) = 0;  // method 7
  // The same for the values.
  virtual HRESULT EnumValues(QX_OUT IRegEnumValues** ppEnum) = 0;  // method 8
  virtual HRESULT DeleteValue(QX_IN LPCWSTR pszName) = 0;           // method 9
  // Deletes the subkey with all its subkeys.
  virtual HRESULT DeleteKey(QX_IN LPCWSTR pszName) = 0;  // method 10
  // A new registry object on the subkey of this object's key, with the subkey name as its work
  // key name; the result of opening it. *ppKey is null on failure; without ppKey the new object is
  // released at once.
  virtual HRESULT OpenKey(QX_IN LPCWSTR pszSubkey, QX_IN DWORD dwAccess, QX_IN BOOL bCreate,
                          QX_OUT IArvRegistry** ppKey) = 0;  // method 11
  // Close the key and open the work key under HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or
  // HKEY_USERS\.DEFAULT with the stored access mask and create flag.
  virtual HRESULT OpenLocalMachine() = 0;  // method 12
  virtual HRESULT OpenCurrentUser() = 0;   // method 13
  virtual HRESULT OpenDefaultUser() = 0;   // method 14
  // Stores the access mask for later opens; the open key stays as it is.
  virtual HRESULT SetAccess(QX_IN DWORD dwAccess) = 0;  // method 15

 protected:
  ~IArvRegistry() = default;
};
QX_DECLARE_IID(IArvRegistry, 0x27BE2C20, 0x2ED1, 0x11D3, 0x9F, 0x2C, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);
