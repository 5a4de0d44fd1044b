// Wire forms of the container's records that hold task memory. A record travels as its counts,
// then each of its arrays in declaration order as a u32 presence (0: a null pointer, 1: present)
// followed, when present, by its elements (the record's counts say how many): identities as a
// GUID and a u32, GUIDs, u32 values, and texts as their UTF-16 units. Counts are checked against
// the bytes that remain before anything is allocated; a malformed record leaves nothing allocated.
#include "qxcontsrv/contwire.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "qx/com.h"

using qx::remote::WireReader;
using qx::remote::WireWriter;

namespace {

// Overloads of put, get and wireSize together define one element's wire form, and putArray and
// getArray pick them by element type. A new element type needs all three, with the fields in the
// same order in put and get.
void put(WireWriter& w, const OBJID& id) {
  w.guid(id.guid);
  w.u32(id.offset);
}
void put(WireWriter& w, const GUID& g) { w.guid(g); }
void put(WireWriter& w, DWORD v) { w.u32(v); }
void put(WireWriter& w, char16_t c) { w.u16(c); }

// A failure after the GUID leaves the identity half filled, so the caller has to discard it, as
// getArray does with its whole array.
bool get(WireReader& r, OBJID* id) { return r.guid(&id->guid) && r.u32(&id->offset); }
bool get(WireReader& r, GUID* g) { return r.guid(g); }
bool get(WireReader& r, DWORD* v) { return r.u32(v); }
bool get(WireReader& r, char16_t* c) {
  uint16_t u = 0;
  if (!r.u16(&u)) return false;
  *c = static_cast<char16_t>(u);
  return true;
}

// Bytes per element on the wire, which need not equal sizeof in memory: an identity is 16 for the
// GUID plus 4 for the offset. The pointer argument only selects the overload and is never read
// through.
constexpr size_t wireSize(const OBJID*) { return 20; }
constexpr size_t wireSize(const GUID*) { return 16; }
constexpr size_t wireSize(const DWORD*) { return 4; }
constexpr size_t wireSize(const char16_t*) { return 2; }

// An array of n elements: its presence, then the elements.
template <class T>
void putArray(WireWriter& w, const T* a, DWORD n) {
  // Presence follows the pointer, not the count: a null array with n = 3 sends just 0 and arrives
  // as null with its count still 3, while a non-null array with n = 0 sends 1 and no elements.
  w.u32(a ? 1u : 0u);
  if (!a) return;
  for (DWORD i = 0; i < n; ++i) put(w, a[i]);
}

// Reads an array of n elements into task memory (*out stays null when absent).
template <class T>
bool getArray(WireReader& r, DWORD n, T** out) {
  *out = nullptr;
  uint32_t present = 0;
  if (!r.u32(&present) || present > 1) return false;
  if (!present) return true;
  // Dividing the remaining bytes avoids the overflow that n times the size could cause. With 50
  // bytes left, 50 / 20 allows 2 identities, so n = 3 is refused before any allocation.
  if (n > r.remaining() / wireSize(static_cast<const T*>(nullptr))) return false;
  // At least one element is allocated, so an array that was present but empty arrives as non-null.
  auto* a = static_cast<T*>(CoTaskMemAlloc(sizeof(T) * std::max<size_t>(n, 1)));
  if (!a) return false;
  for (DWORD i = 0; i < n; ++i) {
    if (!get(r, &a[i])) {
      // *out is still null here, so the caller's cleanup of the whole record cannot free this
      // block a second time.
      CoTaskMemFree(a);
      return false;
    }
  }
  *out = a;
  return true;
}

}  // namespace

// ---- WSTRING_tag: a text (the characters before its terminator); a null text for no text ----

void qxWireWrite(WireWriter& w, const WSTRING_tag& v) {
  if (!v.pszText) return w.text(nullptr, 0);
  // nLength is only an upper bound: with nLength 5 and a terminator at index 2, two characters are
  // sent.
  uint32_t n = 0;
  while (n < v.nLength && v.pszText[n]) ++n;
  w.text(v.pszText, n);
}

bool qxWireRead(WireReader& r, WSTRING_tag* v) {
  *v = {};
  std::u16string text;
  bool isNull = false;
  if (!r.text(&text, &isNull)) return false;
  if (isNull) return true;
  // Allocation can fail even after a well-formed text, and that too is reported as a failed read.
  return SUCCEEDED(qx::allocWString(text, v));
}

void qxWireFree(WSTRING_tag* v) { qx::freeWString(v); }

// ---- OBJINFO_tag ----

void qxWireWrite(WireWriter& w, const OBJINFO_tag& v) {
  // The counts go first because the reader needs them to size the arrays. With nCount = 2, the
  // three counts take 12 bytes and a present aObjectId takes 4 + 40.
  w.u32(v.nCount);
  w.u32(v.nNamesLength);
  w.u32(v.nNotesLength);
  putArray(w, v.aObjectId, v.nCount);
  putArray(w, v.aParentId, v.nCount);
  putArray(w, v.aClassId, v.nCount);
  putArray(w, v.aFlags, v.nCount);
  putArray(w, v.pszNames, v.nNamesLength);
  putArray(w, v.pszNotes, v.nNotesLength);
  putArray(w, v.aTag, v.nCount);
  putArray(w, v.aTypeTag, v.nCount);
  putArray(w, v.aState, v.nCount);
}

bool qxWireRead(WireReader& r, OBJINFO_tag* v) {
  *v = {};
  OBJINFO_tag t{};
  // The && chain reads strictly left to right, so its order must match the writer's. It stops at
  // the first failure, leaving the later pointers null from the initialisation of t.
  bool ok = r.u32(&t.nCount) && r.u32(&t.nNamesLength) && r.u32(&t.nNotesLength) &&
            getArray(r, t.nCount, &t.aObjectId) && getArray(r, t.nCount, &t.aParentId) &&
            getArray(r, t.nCount, &t.aClassId) && getArray(r, t.nCount, &t.aFlags) &&
            getArray(r, t.nNamesLength, &t.pszNames) && getArray(r, t.nNotesLength, &t.pszNotes) &&
            getArray(r, t.nCount, &t.aTag) && getArray(r, t.nCount, &t.aTypeTag) && getArray(r, t.nCount, &t.aState);
  if (!ok) {
    // Only the local record owns memory at this point; *v stays zeroed, so the caller receives no
    // dangling pointers.
    qx::freeObjInfo(&t);
    return false;
  }
  *v = t;
  return true;
}

void qxWireFree(OBJINFO_tag* v) { qx::freeObjInfo(v); }

// ---- ENUMCLASSDATA_tag ----

void qxWireWrite(WireWriter& w, const ENUMCLASSDATA_tag& v) {
  // The three text lengths count UTF-16 units over a whole buffer and are independent of nCount,
  // which sizes only aClassId and aValue.
  w.u32(v.nCount);
  w.u32(v.nNamesLength);
  w.u32(v.nTextsLength);
  w.u32(v.nExtraLength);
  putArray(w, v.aClassId, v.nCount);
  putArray(w, v.pszNames, v.nNamesLength);
  putArray(w, v.pszTexts, v.nTextsLength);
  putArray(w, v.aValue, v.nCount);
  putArray(w, v.pszExtra, v.nExtraLength);
}

bool qxWireRead(WireReader& r, ENUMCLASSDATA_tag* v) {
  *v = {};
  ENUMCLASSDATA_tag t{};
  bool ok = r.u32(&t.nCount) && r.u32(&t.nNamesLength) && r.u32(&t.nTextsLength) && r.u32(&t.nExtraLength) &&
            getArray(r, t.nCount, &t.aClassId) && getArray(r, t.nNamesLength, &t.pszNames) &&
            getArray(r, t.nTextsLength, &t.pszTexts) && getArray(r, t.nCount, &t.aValue) &&
            getArray(r, t.nExtraLength, &t.pszExtra);
  if (!ok) {
    qx::freeEnumClassData(&t);
    return false;
  }
  *v = t;
  return true;
}

void qxWireFree(ENUMCLASSDATA_tag* v) { qx::freeEnumClassData(v); }

// ---- CLASSINFO_tag (lengths count each text's terminator) ----

void qxWireWrite(WireWriter& w, const CLASSINFO_tag& v) {
  w.u32(v.nNameLength);
  w.u32(v.nIconLength);
  w.u32(v.nLocaleDllLength);
  // A plain value, not a length: no array below is sized by it, but it holds its place among the
  // counts and the reader expects it there.
  w.u32(v.dwLocaleNameId);
  putArray(w, v.pszName, v.nNameLength);
  putArray(w, v.pszIcon, v.nIconLength);
  putArray(w, v.pszLocaleDll, v.nLocaleDllLength);
}

// Clearing the record after freeing makes a second call harmless, since CoTaskMemFree accepts
// null.
void qxWireFree(CLASSINFO_tag* v) {
  if (!v) return;
  CoTaskMemFree(v->pszName);
  CoTaskMemFree(v->pszIcon);
  CoTaskMemFree(v->pszLocaleDll);
  *v = {};
}

bool qxWireRead(WireReader& r, CLASSINFO_tag* v) {
  *v = {};
  CLASSINFO_tag t{};
  bool ok = r.u32(&t.nNameLength) && r.u32(&t.nIconLength) && r.u32(&t.nLocaleDllLength) &&
            r.u32(&t.dwLocaleNameId) && getArray(r, t.nNameLength, &t.pszName) &&
            getArray(r, t.nIconLength, &t.pszIcon) && getArray(r, t.nLocaleDllLength, &t.pszLocaleDll);
  if (!ok) {
    qxWireFree(&t);
    return false;
  }
  *v = t;
  return true;
}

// ---- OBJREF_COLLECTION_DATA_tag ----

void qxWireWrite(WireWriter& w, const OBJREF_COLLECTION_DATA_tag& v) {
  w.u32(v.nCount);
  w.u32(v.nNamesLength);
  w.u32(v.nTextsLength);
  // Here the text buffers precede the per-object arrays, unlike in OBJINFO_tag; the reader follows
  // the same order.
  putArray(w, v.pszNames, v.nNamesLength);
  putArray(w, v.pszTexts, v.nTextsLength);
  putArray(w, v.aFlags, v.nCount);
  putArray(w, v.aObjectId, v.nCount);
}

bool qxWireRead(WireReader& r, OBJREF_COLLECTION_DATA_tag* v) {
  *v = {};
  OBJREF_COLLECTION_DATA_tag t{};
  bool ok = r.u32(&t.nCount) && r.u32(&t.nNamesLength) && r.u32(&t.nTextsLength) &&
            getArray(r, t.nNamesLength, &t.pszNames) && getArray(r, t.nTextsLength, &t.pszTexts) &&
            getArray(r, t.nCount, &t.aFlags) && getArray(r, t.nCount, &t.aObjectId);
  if (!ok) {
    qx::freeObjRefCollectionData(&t);
    return false;
  }
  *v = t;
  return true;
}

void qxWireFree(OBJREF_COLLECTION_DATA_tag* v) { qx::freeObjRefCollectionData(v); }

// ---- GUID_BUFFER_tag ----

void qxWireWrite(WireWriter& w, const GUID_BUFFER_tag& v) {
  w.u32(v.nCount);
  putArray(w, v.aGuids, v.nCount);
}

void qxWireFree(GUID_BUFFER_tag* v) {
  if (!v) return;
  CoTaskMemFree(v->aGuids);
  *v = {};
}

bool qxWireRead(WireReader& r, GUID_BUFFER_tag* v) {
  *v = {};
  GUID_BUFFER_tag t{};
  // No cleanup is needed on failure because getArray frees its own block and this is the only
  // array. A second array would need the free step that the other readers have.
  if (!r.u32(&t.nCount) || !getArray(r, t.nCount, &t.aGuids)) return false;
  *v = t;
  return true;
}
