// The reference lists of trend families as rows (see refrows.h).
#include "refrows.h"

#include "qx/com.h"
#include "qxbasecf/objref.h"
#include "qxcont/objcont.h"

namespace curveviewer {
namespace {

// Turns a reference collection's packed block of data into rows and back, so that callers handle
// whole lists as vectors. Reading copies the strings out before the block is freed. Replacing
// reads the former rows first, so that they can be written again when the new ones are refused,
// and a target's row is built from the object's name and path.
constexpr DWORD kRowNameLength = 294;

std::vector<qx::ObjRefRow> RowsOf(const OBJREF_COLLECTION_DATA_tag& d) {
  std::vector<qx::ObjRefRow> rows(d.nCount);
  const char16_t* names = reinterpret_cast<const char16_t*>(d.pszNames);
  const char16_t* texts = reinterpret_cast<const char16_t*>(d.pszTexts);
  const char16_t* namesEnd = names ? names + d.nNamesLength : nullptr;
  const char16_t* textsEnd = texts ? texts + d.nTextsLength : nullptr;
  for (DWORD i = 0; i < d.nCount; ++i) {
    // The names lie end to end, each closed by a zero, so the next one starts size() + 1 further
    // on: with "A", zero, "BC", zero and a length of 5, row 0 takes A, row 1 takes BC, and later
    // rows keep an empty name.
    if (names && names < namesEnd) {
      rows[i].name = names;
      names += rows[i].name.size() + 1;
    }
    if (texts && texts < textsEnd) {
      rows[i].text = texts;
      texts += rows[i].text.size() + 1;
    }
    if (d.aFlags) rows[i].flags = d.aFlags[i];
    if (d.aObjectId) rows[i].id = d.aObjectId[i];
  }
  return rows;
}

HRESULT WriteRows(IObjectRefCollectionInit* refs, const std::vector<qx::ObjRefRow>& rows) {
  OBJREF_COLLECTION_DATA_tag d{};
  HRESULT hr = qx::fillObjRefCollectionData(rows, true, &d);
  if (FAILED(hr)) return hr;
  hr = refs->SetData(&d);
  qx::freeObjRefCollectionData(&d);
  return hr;
}

}  // namespace

HRESULT ReadRefRows(IObjectRefCollectionInit* refs, std::vector<qx::ObjRefRow>& rows) {
  if (!refs) return E_POINTER;
  OBJREF_COLLECTION_DATA_tag d{};
  const HRESULT hr = refs->GetData(&d);
  if (FAILED(hr)) return hr;
  rows = RowsOf(d);
  qx::freeObjRefCollectionData(&d);
  return S_OK;
}

HRESULT ReplaceRefRows(IObjectRefCollectionInit* refs, const std::vector<qx::ObjRefRow>& rows) {
  std::vector<qx::ObjRefRow> before;
  HRESULT hr = ReadRefRows(refs, before);
  if (FAILED(hr)) return hr;
  hr = WriteRows(refs, rows);
  // The first write's error is returned, whatever comes of putting the former rows back.
  if (FAILED(hr)) WriteRows(refs, before);
  return hr;
}

HRESULT TargetRow(IObjectContainer* c, const OBJID& id, qx::ObjRefRow& row) {
  char16_t buffer[kRowNameLength + 1] = {};
  DWORD length = kRowNameLength + 1;
  HRESULT hr = c->GetObjectName(&id, kRowNameLength + 1, reinterpret_cast<LPWSTR>(buffer), &length);
  if (FAILED(hr)) return hr;
  buffer[kRowNameLength] = 0;
  row.name = buffer;
  qx::WStringHolder path;
  if (FAILED(hr = c->GetPathToSubParent(&id, nullptr, nullptr, path.get()))) return hr;
  row.text = path.text();
  row.flags = F_OBJREF_RELATIVE;
  row.id = id;
  return S_OK;
}

}  // namespace curveviewer
