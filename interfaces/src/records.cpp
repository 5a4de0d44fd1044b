// Task-memory helpers of the container records.
#include <cstring>

#include "qxcont/records.h"

namespace qx {
namespace {

// Returns null for a zero count as well as for a failed or oversized request, so callers that
// accept zero elements test "n && !a" to tell the two apart. The division check keeps n *
// sizeof(T) from wrapping round to a small block that the filling loops would overrun.
template <class T>
T* allocArray(size_t n) {
  if (n == 0) return nullptr;
  if (n > SIZE_MAX / sizeof(T)) return nullptr;
  return static_cast<T*>(CoTaskMemAlloc(n * sizeof(T)));
}

// Sum of (length + 1) over the texts plus the closing zero, or 0 when it does not fit a DWORD.
template <class Get>
size_t multiStringLength(size_t count, Get get) {
  // Starting at 1 counts the closing zero: "P1" and "P2" give 1 + 3 + 3 = 7. An empty list gives
  // 1, which leaves 0 free to mean failure.
  size_t total = 1;
  for (size_t i = 0; i < count; ++i) {
    total += get(i).size() + 1;
    if (total > 0xFFFFFFFFu) return 0;
  }
  return total;
}

// Measures first and copies second, so get must yield the same texts in both passes. The length
// stays 0 whenever null is returned.
template <class Get>
LPWSTR allocMultiStringOf(size_t count, Get get, DWORD* length) {
  *length = 0;
  size_t total = multiStringLength(count, get);
  if (total == 0) return nullptr;
  LPWSTR buf = allocArray<char16_t>(total);
  if (!buf) return nullptr;
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::u16string& s = get(i);
    if (!s.empty()) std::memcpy(buf + at, s.data(), s.size() * sizeof(char16_t));
    at += s.size();
    buf[at++] = 0;
  }
  // Here at equals total - 1. "P1" and "P2" are stored as P 1 0 P 2 0 0 with length 7; an empty
  // list is a single zero with length 1, so a null result means failure even when there are no
  // texts.
  buf[at] = 0;
  *length = static_cast<DWORD>(total);
  return buf;
}

}  // namespace

// The length is optional. The block comes from the task allocator, and the caller releases it with
// CoTaskMemFree.
LPWSTR allocMultiString(std::span<const std::u16string> texts, DWORD* length) {
  DWORD dummy;
  if (!length) length = &dummy;
  return allocMultiStringOf(texts.size(), [&](size_t i) -> const std::u16string& { return texts[i]; }, length);
}

// For lists whose number of texts is unknown. An empty text cannot be told from the closing zero
// and ends the list: a 0 0 b 0 0 gives only "a". Reading never passes length, so a last text
// without its zero ends there.
std::vector<std::u16string> splitMultiString(LPCWSTR p, DWORD length) {
  std::vector<std::u16string> out;
  if (!p) return out;
  size_t at = 0;
  while (at < length) {
    if (p[at] == 0) break;  // the closing extra zero
    size_t end = at;
    while (end < length && p[end] != 0) ++end;
    out.emplace_back(p + at, end - at);
    at = end + 1;
  }
  return out;
}

// Returns exactly count texts, so positions stay aligned with parallel arrays. Empty texts are
// kept: a 0 0 b 0 0 with count 3 gives "a", "" and "b". Entries the buffer does not reach stay
// empty.
std::vector<std::u16string> splitMultiString(LPCWSTR p, DWORD length, size_t count) {
  std::vector<std::u16string> out(count);
  if (!p) return out;
  size_t at = 0;
  for (size_t i = 0; i < count && at < length; ++i) {
    size_t end = at;
    while (end < length && p[end] != 0) ++end;
    out[i].assign(p + at, end - at);
    at = end + 1;
  }
  return out;
}

HRESULT allocWString(std::u16string_view text, WSTRING_tag* out) {
  if (!out) return E_POINTER;
  *out = {};
  // Keeps size + 1 within a DWORD, since nLength includes the closing zero: "P1" is stored with
  // length 3.
  if (text.size() >= 0xFFFFFFFFu) return E_INVALIDARG;
  LPWSTR buf = allocArray<char16_t>(text.size() + 1);
  if (!buf) return E_OUTOFMEMORY;
  if (!text.empty()) std::memcpy(buf, text.data(), text.size() * sizeof(char16_t));
  buf[text.size()] = 0;
  out->nLength = static_cast<DWORD>(text.size() + 1);
  out->pszText = buf;
  return S_OK;
}

// Stops at the first zero or at nLength, whichever comes first, so the buffer need not be
// terminated.
std::u16string wstringText(const WSTRING_tag& s) {
  if (!s.pszText || s.nLength == 0) return {};
  size_t n = 0;
  while (n < s.nLength && s.pszText[n] != 0) ++n;
  return std::u16string(s.pszText, n);
}

// An array missing from the record leaves the row's default value, except for the class, which
// becomes noClass. The names and notes are split by nCount, so an unnamed object does not shift
// the names of the rows after it.
std::vector<ObjInfoRow> objInfoRows(const OBJINFO_tag& info, const CLSID& noClass) {
  std::vector<ObjInfoRow> rows(info.nCount);
  const auto names = splitMultiString(info.pszNames, info.nNamesLength, info.nCount);
  const auto notes = splitMultiString(info.pszNotes, info.nNotesLength, info.nCount);
  for (DWORD i = 0; i < info.nCount; ++i) {
    ObjInfoRow& r = rows[i];
    if (info.aObjectId) r.id = info.aObjectId[i];
    if (info.aParentId) r.parent = info.aParentId[i];
    r.clsid = info.aClassId ? info.aClassId[i] : noClass;
    if (info.aFlags) r.flags = info.aFlags[i];
    if (info.aState) r.state = info.aState[i];
    if (i < names.size()) r.name = names[i];
    if (i < notes.size()) r.note = notes[i];
  }
  return rows;
}

// Builds the record in a local copy and hands it over only when every requested column was
// allocated; on any error out stays zeroed and owns nothing. With no rows the arrays are null and
// the call still succeeds.
HRESULT fillObjInfo(std::span<const ObjInfoRow> rows, DWORD mask, OBJINFO_tag* out) {
  if (!out) return E_POINTER;
  *out = {};
  OBJINFO_tag t{};
  const size_t n = rows.size();
  if (n > 0xFFFFFFFFu) return E_INVALIDARG;
  t.nCount = static_cast<DWORD>(n);
  bool failed = false;
  // The column helpers note a failure instead of returning, so that a single place below releases
  // what was already allocated.
  auto ids = [&](auto field) -> OBJID* {
    OBJID* a = allocArray<OBJID>(n);
    if (n && !a) failed = true;
    for (size_t i = 0; a && i < n; ++i) a[i] = rows[i].*field;
    return a;
  };
  auto words = [&](DWORD ObjInfoRow::*field) -> DWORD* {
    DWORD* a = allocArray<DWORD>(n);
    if (n && !a) failed = true;
    for (size_t i = 0; a && i < n; ++i) a[i] = rows[i].*field;
    return a;
  };
  if (mask & F_OBJINFO_OBJID) t.aObjectId = ids(&ObjInfoRow::id);
  if (mask & F_OBJINFO_PARENT) t.aParentId = ids(&ObjInfoRow::parent);
  if (mask & F_OBJINFO_CLSID) {
    t.aClassId = allocArray<GUID>(n);
    if (n && !t.aClassId) failed = true;
    for (size_t i = 0; t.aClassId && i < n; ++i) t.aClassId[i] = rows[i].clsid;
  }
  if (mask & F_OBJINFO_FLAGS) t.aFlags = words(&ObjInfoRow::flags);
  if (mask & F_OBJINFO_TAG) t.aTag = words(&ObjInfoRow::tag);
  if (mask & F_OBJINFO_TYPETAG) t.aTypeTag = words(&ObjInfoRow::typeTag);
  if (mask & F_OBJINFO_STATE) t.aState = words(&ObjInfoRow::state);
  // Names and paths share one column. The row's name is copied as it is, so a caller that wants
  // paths must already have put them there.
  if (mask & (F_OBJINFO_NAME | F_OBJINFO_PATH)) {
    t.pszNames = allocMultiStringOf(n, [&](size_t i) -> const std::u16string& { return rows[i].name; },
                                    &t.nNamesLength);
    if (!t.pszNames) failed = true;
  }
  if (mask & F_OBJINFO_NOTE) {
    t.pszNotes = allocMultiStringOf(n, [&](size_t i) -> const std::u16string& { return rows[i].note; },
                                    &t.nNotesLength);
    if (!t.pszNotes) failed = true;
  }
  if (failed) {
    // Works on a half-filled record, because t started zeroed and CoTaskMemFree ignores null.
    freeObjInfo(&t);
    return E_OUTOFMEMORY;
  }
  *out = t;
  return S_OK;
}

// Frees the columns, not the record itself, and zeroes the record so that a second call has
// nothing left to free.
void freeObjInfo(OBJINFO_tag* info) {
  if (!info) return;
  CoTaskMemFree(info->aObjectId);
  CoTaskMemFree(info->aParentId);
  CoTaskMemFree(info->aClassId);
  CoTaskMemFree(info->aFlags);
  CoTaskMemFree(info->pszNames);
  CoTaskMemFree(info->pszNotes);
  CoTaskMemFree(info->aTag);
  CoTaskMemFree(info->aTypeTag);
  CoTaskMemFree(info->aState);
  *info = {};
}

// Names, texts and flags are filled in every time; without withIds the identity array stays null.
// As in fillObjInfo, out receives the record only on success.
HRESULT fillObjRefCollectionData(std::span<const ObjRefRow> rows, bool withIds, OBJREF_COLLECTION_DATA_tag* out) {
  if (!out) return E_POINTER;
  *out = {};
  const size_t n = rows.size();
  if (n > 0xFFFFFFFFu) return E_INVALIDARG;
  OBJREF_COLLECTION_DATA_tag t{};
  t.nCount = static_cast<DWORD>(n);
  bool failed = false;
  t.pszNames = allocMultiStringOf(n, [&](size_t i) -> const std::u16string& { return rows[i].name; },
                                  &t.nNamesLength);
  t.pszTexts = allocMultiStringOf(n, [&](size_t i) -> const std::u16string& { return rows[i].text; },
                                  &t.nTextsLength);
  // No test for zero rows is needed here: even an empty list allocates its closing zero.
  if (!t.pszNames || !t.pszTexts) failed = true;
  t.aFlags = allocArray<DWORD>(n);
  if (n && !t.aFlags) failed = true;
  for (size_t i = 0; t.aFlags && i < n; ++i) t.aFlags[i] = rows[i].flags;
  if (withIds) {
    t.aObjectId = allocArray<OBJID>(n);
    if (n && !t.aObjectId) failed = true;
    for (size_t i = 0; t.aObjectId && i < n; ++i) t.aObjectId[i] = rows[i].id;
  }
  if (failed) {
    freeObjRefCollectionData(&t);
    return E_OUTOFMEMORY;
  }
  *out = t;
  return S_OK;
}

void freeObjRefCollectionData(OBJREF_COLLECTION_DATA_tag* data) {
  if (!data) return;
  CoTaskMemFree(data->pszNames);
  CoTaskMemFree(data->pszTexts);
  CoTaskMemFree(data->aFlags);
  CoTaskMemFree(data->aObjectId);
  *data = {};
}

void freeEnumClassData(ENUMCLASSDATA_tag* data) {
  if (!data) return;
  CoTaskMemFree(data->aClassId);
  CoTaskMemFree(data->pszNames);
  CoTaskMemFree(data->pszTexts);
  CoTaskMemFree(data->aValue);
  CoTaskMemFree(data->pszExtra);
  *data = {};
}

void freeWString(WSTRING_tag* s) {
  if (!s) return;
  CoTaskMemFree(s->pszText);
  *s = {};
}

}  // namespace qx
