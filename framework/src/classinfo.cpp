/*
 * Takes over the bulk record that an IClassEnumerator returns and answers lookups by class id,
 * name and index from it. Fill fetches the record and hands it to Attach, which moves it into
 * m_data, builds pointer tables into its multi-strings and prepares upper-cased names with their
 * CRCs for FindByName. The tables point into the record's own buffers, so Clear drops both
 * together, and a text got from Name, Icon or LocaleDll lasts only until the next Clear, Fill or
 * Attach. The tables run parallel to the class ids, with m_data.nCount as the common bound.
 */
#include "qxfw/classinfo.h"

#include "qx/com.h"
#include "qx/text.h"
#include "qxfw/registry.h"

namespace mconthelper {

namespace {

const CLSID kNullClsid{};

// Pointers to the texts of a multi-string of `length` characters: exactly `count` entries,
// texts missing within the length read as empty.
std::vector<LPCWSTR> index(LPCWSTR p, DWORD length, DWORD count) {
  std::vector<LPCWSTR> out(count, u"");
  if (!p) return out;
  DWORD pos = 0;
  for (DWORD i = 0; i < count && pos < length; ++i) {
    out[i] = p + pos;
    while (pos < length && p[pos] != 0) ++pos;
    if (pos >= length) {
      // A text that runs to the end without its zero is not taken.
      out[i] = u"";
      break;
    }
    ++pos;
  }
  return out;
}

}  // namespace

std::u16string TClassInfoList::UpperName(LPCWSTR pszName) {
  std::u16string s = pszName ? pszName : u"";
  if (!s.empty()) CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
  return s;
}

HRESULT TClassInfoList::Fill(IClassEnumerator* pEnum) {
  Clear();
  if (!pEnum) return E_POINTER;
  ENUMCLASSDATA_tag data{};
  HRESULT hr = pEnum->EnumClasses(F_ENUMCLASS_CLSID | F_ENUMCLASS_NAME | F_ENUMCLASS_ICON | F_ENUMCLASS_LOCALE, &data);
  if (FAILED(hr)) return hr;
  return Attach(&data);
}

HRESULT TClassInfoList::Attach(ENUMCLASSDATA_tag* pData) {
  Clear();
  if (!pData) return E_POINTER;
  // The struct copy takes over the buffers and the caller's record is then zeroed, which leaves
  // Clear as their one owner.
  m_data = *pData;
  *pData = {};
  // Without class ids the count drops to 0, so no lookup reads a null aClassId.
  const DWORD n = m_data.aClassId ? m_data.nCount : 0;
  m_data.nCount = n;
  m_names = index(m_data.pszNames, m_data.nNamesLength, n);
  m_icons = index(m_data.pszTexts, m_data.nTextsLength, n);
  m_extras = index(m_data.pszExtra, m_data.nExtraLength, n);
  m_upper.resize(n);
  m_crc.resize(n);
  for (DWORD i = 0; i < n; ++i) {
    m_upper[i] = UpperName(m_names[i]);
    m_crc[i] = tovik_win32::Crc32(m_upper[i].data(), m_upper[i].size() * sizeof(char16_t));
  }
  return S_OK;
}

void TClassInfoList::Clear() {
  CoTaskMemFree(m_data.aClassId);
  CoTaskMemFree(m_data.pszNames);
  CoTaskMemFree(m_data.pszTexts);
  CoTaskMemFree(m_data.aValue);
  CoTaskMemFree(m_data.pszExtra);
  m_data = {};
  m_names.clear();
  m_icons.clear();
  m_extras.clear();
  m_upper.clear();
  m_crc.clear();
}

int TClassInfoList::IndexOfClsid(REFCLSID clsid) const {
  for (DWORD i = 0; i < m_data.nCount; ++i)
    if (m_data.aClassId[i] == clsid) return static_cast<int>(i);
  return -1;
}

int TClassInfoList::FindByName(LPCWSTR pszName) const {
  if (!pszName) return -1;
  const std::u16string upper = UpperName(pszName);
  const DWORD crc = tovik_win32::Crc32(upper.data(), upper.size() * sizeof(char16_t));
  // The CRC only filters; the text comparison decides, so names with colliding CRCs stay apart. Of
  // equal names the lowest index wins.
  for (DWORD i = 0; i < m_data.nCount; ++i)
    if (m_crc[i] == crc && m_upper[i] == upper) return static_cast<int>(i);
  return -1;
}

const CLSID& TClassInfoList::Clsid(int i) const {
  return i >= 0 && static_cast<DWORD>(i) < m_data.nCount ? m_data.aClassId[i] : kNullClsid;
}
LPCWSTR TClassInfoList::Name(int i) const {
  return i >= 0 && static_cast<DWORD>(i) < m_data.nCount ? m_names[i] : u"";
}
LPCWSTR TClassInfoList::Icon(int i) const {
  return i >= 0 && static_cast<DWORD>(i) < m_data.nCount ? m_icons[i] : u"";
}
LPCWSTR TClassInfoList::LocaleDll(int i) const {
  return i >= 0 && static_cast<DWORD>(i) < m_data.nCount ? m_extras[i] : u"";
}
DWORD TClassInfoList::LocaleNameId(int i) const {
  return i >= 0 && static_cast<DWORD>(i) < m_data.nCount && m_data.aValue ? m_data.aValue[i] : 0;
}
DWORD TClassInfoList::NameCrc(int i) const {
  return i >= 0 && static_cast<DWORD>(i) < m_data.nCount ? m_crc[i] : 0;
}

}  // namespace mconthelper
