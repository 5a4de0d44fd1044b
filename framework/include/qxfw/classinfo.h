// The class table of an object container: every installed container object class with its
// name, icon text and localised name, as the class enumerator lists them, with lookups by class
// and by name (without regard to case).
#pragma once

#include <string>
#include <vector>

#include "qxcont/objcont.h"
#include "qxcont/records.h"

namespace mconthelper {

class TClassInfoList {
 public:
  TClassInfoList() = default;
  TClassInfoList(const TClassInfoList&) = delete;
  TClassInfoList& operator=(const TClassInfoList&) = delete;
  ~TClassInfoList() { Clear(); }

  // Replaces the table with the enumerator's answer for all classes (mask 15). On failure the
  // table is left empty and the enumerator's result is returned.
  HRESULT Fill(IClassEnumerator* pEnum);
  // Takes over a filled record (its buffers are freed by the list).
  HRESULT Attach(ENUMCLASSDATA_tag* pData);
  void Clear();

  DWORD Count() const { return m_data.nCount; }
  // The first class with that identifier (16-byte comparison); -1 when absent.
  int IndexOfClsid(REFCLSID clsid) const;
  // The first class whose name equals the given one after both are upper-cased; the CRC-32 of
  // the upper-cased name is only the fast filter, so two names with one checksum never match
  // unless they are equal. -1 when absent or for a null name.
  int FindByName(LPCWSTR pszName) const;

  const CLSID& Clsid(int i) const;
  LPCWSTR Name(int i) const;
  LPCWSTR Icon(int i) const;
  LPCWSTR LocaleDll(int i) const;
  DWORD LocaleNameId(int i) const;
  DWORD NameCrc(int i) const;

  // The upper-cased form of a name that lookups compare.
  static std::u16string UpperName(LPCWSTR pszName);

 private:
  ENUMCLASSDATA_tag m_data{};
  std::vector<LPCWSTR> m_names, m_icons, m_extras;
  std::vector<std::u16string> m_upper;
  std::vector<DWORD> m_crc;
};

}  // namespace mconthelper
