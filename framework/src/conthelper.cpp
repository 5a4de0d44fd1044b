// Holders of the container's bulk records.
#include "qxfw/conthelper.h"

#include <new>

#include "qx/com.h"

namespace mconthelper {
namespace {

// An index of count pointers into a multi-string of `length` characters. A text is taken only
// when its terminator lies within the length, so a short or unterminated list never makes the
// index point past the record; texts missing there read as empty.
LPCWSTR* indexMultiString(LPCWSTR p, DWORD length, DWORD count) {
  auto* index = new (std::nothrow) LPCWSTR[count ? count : 1];
  if (!index) return nullptr;
  DWORD pos = 0;
  for (DWORD i = 0; i < count; ++i) {
    DWORD end = pos;
    while (p && end < length && p[end] != u'\0') ++end;
    if (p && end < length) {
      index[i] = p + pos;
      pos = end + 1;
    } else {
      index[i] = u"";
      pos = length;
    }
  }
  return index;
}

}  // namespace

TObjectInfo::TObjectInfo(const OBJINFO_tag* source) : OBJINFO_tag{} {
  if (source) {
    static_cast<OBJINFO_tag&>(*this) = *source;
    m_bBorrowed = true;
  }
}

void TObjectInfo::Clear() {
  if (!m_bBorrowed) {
    CoTaskMemFree(aObjectId);
    CoTaskMemFree(aParentId);
    CoTaskMemFree(aClassId);
    CoTaskMemFree(aFlags);
    CoTaskMemFree(pszNames);
    CoTaskMemFree(pszNotes);
    CoTaskMemFree(aTag);
    CoTaskMemFree(aTypeTag);
    CoTaskMemFree(aState);
  }
  delete[] m_ppNames;
  delete[] m_ppNotes;
  static_cast<OBJINFO_tag&>(*this) = OBJINFO_tag{};
  m_ppNames = m_ppNotes = nullptr;
  m_bBorrowed = false;
}

HRESULT TObjectInfo::SplitStrings() {
  delete[] m_ppNames;
  delete[] m_ppNotes;
  m_ppNames = m_ppNotes = nullptr;
  if (pszNames && !(m_ppNames = indexMultiString(pszNames, nNamesLength, nCount))) return E_OUTOFMEMORY;
  if (pszNotes && !(m_ppNotes = indexMultiString(pszNotes, nNotesLength, nCount))) return E_OUTOFMEMORY;
  return S_OK;
}

TObjRefCollectionData::TObjRefCollectionData(const OBJREF_COLLECTION_DATA_tag* source)
    : OBJREF_COLLECTION_DATA_tag{} {
  if (source) {
    static_cast<OBJREF_COLLECTION_DATA_tag&>(*this) = *source;
    m_bBorrowed = true;
  }
}

void TObjRefCollectionData::Clear() {
  if (!m_bBorrowed) {
    CoTaskMemFree(pszNames);
    CoTaskMemFree(pszTexts);
    CoTaskMemFree(aFlags);
    CoTaskMemFree(aObjectId);
  }
  delete[] m_ppNames;
  delete[] m_ppTexts;
  static_cast<OBJREF_COLLECTION_DATA_tag&>(*this) = OBJREF_COLLECTION_DATA_tag{};
  m_ppNames = m_ppTexts = nullptr;
  m_bBorrowed = false;
}

HRESULT TObjRefCollectionData::SplitStrings() {
  delete[] m_ppNames;
  delete[] m_ppTexts;
  m_ppNames = m_ppTexts = nullptr;
  if (nCount && (!pszNames || !pszTexts)) return E_POINTER;
  m_ppNames = indexMultiString(pszNames, nNamesLength, nCount);
  m_ppTexts = indexMultiString(pszTexts, nTextsLength, nCount);
  return m_ppNames && m_ppTexts ? S_OK : E_OUTOFMEMORY;
}

}  // namespace mconthelper
