// Holders of the bulk records that the object container hands out in task memory: they free the
// arrays (unless they only borrow them) and index the multi-strings.
#pragma once

#include "qxcont/records.h"

namespace mconthelper {

// A copy of an OBJINFO_tag. Built over a source record it borrows the arrays (the source keeps
// them); filled by a callee through the OBJINFO_tag* it owns and frees them.
class TObjectInfo : public OBJINFO_tag {
 public:
  explicit TObjectInfo(const OBJINFO_tag* source = nullptr);
  TObjectInfo(const TObjectInfo&) = delete;
  TObjectInfo& operator=(const TObjectInfo&) = delete;
  ~TObjectInfo() { Clear(); }

  // Frees the arrays unless borrowed, frees the indexes and zeroes everything.
  void Clear();
  // Indexes the names and the notes (each only when present): entry i points at the i-th text.
  // Texts are looked for within the record's lengths only; one missing there reads as empty.
  // E_OUTOFMEMORY when an index cannot be allocated.
  HRESULT SplitStrings();

  bool IsBorrowed() const { return m_bBorrowed; }
  // The i-th name or note after SplitStrings; "" when out of range or not indexed.
  LPCWSTR Name(DWORD i) const { return i < nCount && m_ppNames ? m_ppNames[i] : u""; }
  LPCWSTR Note(DWORD i) const { return i < nCount && m_ppNotes ? m_ppNotes[i] : u""; }

 private:
  LPCWSTR* m_ppNames = nullptr;
  LPCWSTR* m_ppNotes = nullptr;
  bool m_bBorrowed = false;
};

// A copy of an OBJREF_COLLECTION_DATA_tag, with the same ownership rule as TObjectInfo.
class TObjRefCollectionData : public OBJREF_COLLECTION_DATA_tag {
 public:
  explicit TObjRefCollectionData(const OBJREF_COLLECTION_DATA_tag* source = nullptr);
  TObjRefCollectionData(const TObjRefCollectionData&) = delete;
  TObjRefCollectionData& operator=(const TObjRefCollectionData&) = delete;
  ~TObjRefCollectionData() { Clear(); }

  void Clear();
  // Indexes the names and the texts; both must be present when the count is not 0
  // (E_POINTER otherwise, and nothing is indexed).
  HRESULT SplitStrings();

  bool IsBorrowed() const { return m_bBorrowed; }
  LPCWSTR Name(DWORD i) const { return i < nCount && m_ppNames ? m_ppNames[i] : u""; }
  LPCWSTR Text(DWORD i) const { return i < nCount && m_ppTexts ? m_ppTexts[i] : u""; }

 private:
  LPCWSTR* m_ppNames = nullptr;
  LPCWSTR* m_ppTexts = nullptr;
  bool m_bBorrowed = false;
};

}  // namespace mconthelper
