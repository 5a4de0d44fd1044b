// Records exchanged with the object container: object identities, the bulk answers about
// several objects, the record a class factory receives, counted wide strings, reference
// collection contents, the class enumerator's answer and the rollback journal head.
//
// In memory the records hold native pointers; their stored (wire) forms are the 32-bit layouts
// written by the functions below, field by field, little-endian, with every pointer slot written
// as four zero bytes (a reader gets null pointers back). Arrays and texts inside a record that
// the container fills are allocated with CoTaskMemAlloc and freed by the receiver; a null array
// means not requested or empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arvdb/records.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/unknown.h"

struct IObjectContainer;

// ---- Object identity ----

// A global address in a heap file: the GUID of a record block and its 32-bit offset. Used as the
// identity of every container object (OBJID). Identities are compared as 20 raw bytes.
struct GADDRESS_tag {
  GUID guid;
  DWORD offset;
};
using OBJID = GADDRESS_tag;

inline constexpr OBJID INVALID_OBJID = {{0xFFFFFFFFu, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                                        0xFFFFFFFFu};
// Passed as a rollback group: no rollback entry is recorded for the change.
inline constexpr GUID INVALID_GUID = {0xFFFFFFFFu, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

constexpr bool operator==(const GADDRESS_tag& a, const GADDRESS_tag& b) {
  return a.offset == b.offset && a.guid == b.guid;
}
constexpr bool operator!=(const GADDRESS_tag& a, const GADDRESS_tag& b) { return !(a == b); }

namespace qx {
// An identity designates an object only when its offset is not 0xFFFFFFFF and its GUID is not
// all 0xFF bytes.
constexpr bool isValidObjid(const OBJID& id) { return id.offset != 0xFFFFFFFFu && id.guid != INVALID_GUID; }
// Orders identities (for maps); no meaning beyond stability.
constexpr bool objidLess(const OBJID& a, const OBJID& b) {
  if (a.guid != b.guid) return a.guid < b.guid;
  return a.offset < b.offset;
}
// Hashes identities (for unordered maps and sets): the GUID's two halves and the offset mixed.
struct ObjidHash {
  size_t operator()(const OBJID& a) const noexcept {
    const uint64_t head = a.guid.Data1 | (uint64_t{a.guid.Data2} << 32) | (uint64_t{a.guid.Data3} << 48);
    uint64_t tail = 0;
    for (int i = 7; i >= 0; --i) tail = (tail << 8) | a.guid.Data4[i];
    const uint64_t h = (head ^ (tail * 0x9E3779B97F4A7C15ull) ^ (uint64_t{a.offset} << 17)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(h ^ (h >> 31));
  }
};
}  // namespace qx

// ---- Object flags (the 32-bit flags word of every object record) ----
inline constexpr DWORD F_OBJ_NODE = 0x00000001;
inline constexpr DWORD F_OBJ_NOTIFY_BEFORE_DELETE = 0x00000004;
inline constexpr DWORD F_OBJ_NOTIFY_AFTER_DELETE = 0x00000008;
inline constexpr DWORD F_OBJ_NOTIFY_BEFORE_RENAME = 0x00000010;
inline constexpr DWORD F_OBJ_NOTIFY_AFTER_RENAME = 0x00000020;
inline constexpr DWORD F_OBJ_NOTIFY_BEFORE_CREATE = 0x00000040;
inline constexpr DWORD F_OBJ_NOTIFY_AFTER_CREATE = 0x00000080;
inline constexpr DWORD F_OBJ_NOTIFY_BEFORE_COPY = 0x00000100;
inline constexpr DWORD F_OBJ_NOTIFY_AFTER_COPY = 0x00000200;
inline constexpr DWORD F_OBJ_DELETED = 0x00000400;
inline constexpr DWORD F_OBJ_EXISTS = 0x00010000;
inline constexpr DWORD F_OBJ_RUNNING = 0x00020000;
inline constexpr DWORD F_OBJ_SHORTCUT = 0x00040000;
inline constexpr DWORD F_OBJ_LINKED = 0x00080000;
inline constexpr DWORD F_OBJ_SHARED_STORAGE = 0x00200000;
inline constexpr DWORD F_OBJ_PRIVATE_STORAGE = 0x00400000;
inline constexpr DWORD F_OBJ_LINK_ROOT = 0x00800000;
inline constexpr DWORD F_OBJ_HAS_NOTE = 0x02000000;
inline constexpr DWORD F_OBJ_REFCOLLECTION = 0x04000000;
inline constexpr DWORD F_OBJ_DATA_DEFINED = 0x08000000;
// Only in the creation data of the copies MoveObject makes of the objects it moves and of the
// deletion of their sources (ObjectDeleted), never in a record: what a class resets for a copy of
// its own, a moved object keeps, and what the copy took over its source does not delete.
inline constexpr DWORD F_OBJ_MOVING = 0x00001000;
// The flags of every object made by CreateObject.
inline constexpr DWORD F_OBJ_CREATED = F_OBJ_EXISTS | F_OBJ_NOTIFY_AFTER_COPY | F_OBJ_NOTIFY_BEFORE_COPY |
                                       F_OBJ_NOTIFY_AFTER_CREATE | F_OBJ_NOTIFY_AFTER_RENAME |
                                       F_OBJ_NOTIFY_BEFORE_DELETE;  // 0x000103A4

// ---- Open modes (CREATEDATA_tag::dwMode and the mode of OpenObject) ----
inline constexpr DWORD F_OPEN_CREATE = 1;
inline constexpr DWORD F_OPEN_NORMAL = 2;
inline constexpr DWORD F_OPEN_DELETE = 3;
// Open only when the object is already open: the factory answers S_FALSE and creates nothing
// otherwise.
inline constexpr DWORD F_OPEN_IF_OPEN = 4;
inline constexpr DWORD F_OPEN_COPY = 5;  // also the mode of objects re-created after a restore
inline constexpr DWORD F_OPEN_REORDER = 7;
inline constexpr DWORD F_OPEN_NO_SHORTCUT = 0x100;

// ---- Information mask bits (methods that return an OBJINFO_tag) ----
inline constexpr DWORD F_OBJINFO_OBJID = 0x1;
inline constexpr DWORD F_OBJINFO_CLSID = 0x2;
inline constexpr DWORD F_OBJINFO_NAME = 0x4;
inline constexpr DWORD F_OBJINFO_PATH = 0x8;
inline constexpr DWORD F_OBJINFO_NEAR_FIRST = 0x10;
inline constexpr DWORD F_OBJINFO_OWN_CLASS = 0x20;
inline constexpr DWORD F_OBJINFO_FLAGS = 0x40;
inline constexpr DWORD F_OBJINFO_PARENT = 0x80;
inline constexpr DWORD F_OBJINFO_NOTE = 0x100;
inline constexpr DWORD F_OBJINFO_TAG = 0x200;
inline constexpr DWORD F_OBJINFO_TYPETAG = 0x400;
inline constexpr DWORD F_OBJINFO_STATE = 0x800;

// ---- Records ----

// The container's answer about a list of objects: parallel arrays of nCount entries. Name and
// note lists are multi-strings: zero-terminated texts one after another and one more zero; their
// lengths count every character including that last zero.
struct OBJINFO_tag {
  DWORD nCount;
  DWORD nNamesLength;
  DWORD nNotesLength;
  OBJID* aObjectId;
  OBJID* aParentId;
  GUID* aClassId;
  DWORD* aFlags;
  LPWSTR pszNames;
  LPWSTR pszNotes;
  DWORD* aTag;
  DWORD* aTypeTag;
  DWORD* aState;
};

// What the container hands a class factory for one object. pContainer holds no reference.
struct CREATEDATA_tag {
  IObjectContainer* pContainer;
  OBJID objid;
  OBJID parentId;
  CLSID clsid;
  DWORD dwFlags;
  DWORD dwMode;
  DWORD dwTag;
  DWORD dwTypeTag;
  DWORD dwState;
};

// WSTRING_tag (a counted wide string in task memory) is in arvdb/records.h.

// The bulk content of a reference collection. aObjectId may be null on input (the names then
// identify the objects).
struct OBJREF_COLLECTION_DATA_tag {
  DWORD nCount;
  DWORD nNamesLength;
  DWORD nTextsLength;
  LPWSTR pszNames;
  LPWSTR pszTexts;
  DWORD* aFlags;
  OBJID* aObjectId;
};

// The class enumerator's answer (mask bits 0x1 classes, 0x2 names, 0x4 icon texts, 0x8 locale
// name ids and libraries).
struct ENUMCLASSDATA_tag {
  DWORD nCount;
  DWORD nNamesLength;
  DWORD nTextsLength;
  DWORD nExtraLength;
  GUID* aClassId;
  LPWSTR pszNames;
  LPWSTR pszTexts;
  DWORD* aValue;
  LPWSTR pszExtra;
};

// A counted list of GUIDs (class identities, categories): the filler allocates aGuids with
// CoTaskMemAlloc, the receiver frees it with CoTaskMemFree; aGuids is null when nCount is 0.
struct GUID_BUFFER_tag {
  DWORD nCount;
  GUID* aGuids;
};

// The head of one rollback journal entry: a kind, a second word (0 in the container's own
// entries) and the object whose IRollbackClient undoes it (INVALID_OBJID: the container).
struct ROLLBACKDATA_tag {
  DWORD dwKind;
  DWORD dwData;
  OBJID objid;
};

// ---- Stored forms ----
namespace qx {

inline constexpr size_t kObjidSize = 20;
inline constexpr size_t kObjInfoSize = 48;
inline constexpr size_t kCreateDataSize = 80;
inline constexpr size_t kWStringSize = 8;
inline constexpr size_t kObjRefCollectionDataSize = 28;
inline constexpr size_t kEnumClassDataSize = 36;
inline constexpr size_t kRollbackDataSize = 28;

inline void writeObjid(ByteWriter& w, const OBJID& id) {
  w.guid(id.guid);
  w.u32(id.offset);
}
inline bool readObjid(ByteReader& r, OBJID& id) {
  OBJID t;
  if (!r.guid(t.guid) || !r.u32(t.offset)) return false;
  id = t;
  return true;
}

namespace detail {
// A pointer slot of a 32-bit layout: always written as zero, skipped when read.
inline void putPointerSlot(ByteWriter& w) { w.u32(0); }
}  // namespace detail

inline void writeCreateData(ByteWriter& w, const CREATEDATA_tag& d) {
  detail::putPointerSlot(w);
  writeObjid(w, d.objid);
  writeObjid(w, d.parentId);
  w.guid(d.clsid);
  w.u32(d.dwFlags);
  w.u32(d.dwMode);
  w.u32(d.dwTag);
  w.u32(d.dwTypeTag);
  w.u32(d.dwState);
}
// pContainer comes back null: the stored form does not carry the pointer.
inline bool readCreateData(ByteReader& r, CREATEDATA_tag& d) {
  if (r.remaining() < kCreateDataSize) return false;
  CREATEDATA_tag t{};
  r.skip(4);
  readObjid(r, t.objid);
  readObjid(r, t.parentId);
  r.guid(t.clsid);
  r.u32(t.dwFlags);
  r.u32(t.dwMode);
  r.u32(t.dwTag);
  r.u32(t.dwTypeTag);
  r.u32(t.dwState);
  d = t;
  return true;
}

inline void writeRollbackData(ByteWriter& w, const ROLLBACKDATA_tag& d) {
  w.u32(d.dwKind);
  w.u32(d.dwData);
  writeObjid(w, d.objid);
}
inline bool readRollbackData(ByteReader& r, ROLLBACKDATA_tag& d) {
  if (r.remaining() < kRollbackDataSize) return false;
  ROLLBACKDATA_tag t{};
  r.u32(t.dwKind);
  r.u32(t.dwData);
  readObjid(r, t.objid);
  d = t;
  return true;
}

// The fixed heads of the records that carry task-memory arrays: counts and lengths as they
// stand, pointer slots as zero. The arrays travel separately (see the remoting layer).
inline void writeObjInfoHead(ByteWriter& w, const OBJINFO_tag& d) {
  w.u32(d.nCount);
  w.u32(d.nNamesLength);
  w.u32(d.nNotesLength);
  for (int i = 0; i < 9; ++i) detail::putPointerSlot(w);
}
inline bool readObjInfoHead(ByteReader& r, OBJINFO_tag& d) {
  if (r.remaining() < kObjInfoSize) return false;
  OBJINFO_tag t{};
  r.u32(t.nCount);
  r.u32(t.nNamesLength);
  r.u32(t.nNotesLength);
  r.skip(36);
  d = t;
  return true;
}
inline void writeWStringHead(ByteWriter& w, const WSTRING_tag& d) {
  w.u32(d.nLength);
  detail::putPointerSlot(w);
}
inline bool readWStringHead(ByteReader& r, WSTRING_tag& d) {
  if (r.remaining() < kWStringSize) return false;
  WSTRING_tag t{};
  r.u32(t.nLength);
  r.skip(4);
  d = t;
  return true;
}
inline void writeObjRefCollectionDataHead(ByteWriter& w, const OBJREF_COLLECTION_DATA_tag& d) {
  w.u32(d.nCount);
  w.u32(d.nNamesLength);
  w.u32(d.nTextsLength);
  for (int i = 0; i < 4; ++i) detail::putPointerSlot(w);
}
inline bool readObjRefCollectionDataHead(ByteReader& r, OBJREF_COLLECTION_DATA_tag& d) {
  if (r.remaining() < kObjRefCollectionDataSize) return false;
  OBJREF_COLLECTION_DATA_tag t{};
  r.u32(t.nCount);
  r.u32(t.nNamesLength);
  r.u32(t.nTextsLength);
  r.skip(16);
  d = t;
  return true;
}
inline void writeEnumClassDataHead(ByteWriter& w, const ENUMCLASSDATA_tag& d) {
  w.u32(d.nCount);
  w.u32(d.nNamesLength);
  w.u32(d.nTextsLength);
  w.u32(d.nExtraLength);
  for (int i = 0; i < 5; ++i) detail::putPointerSlot(w);
}
inline bool readEnumClassDataHead(ByteReader& r, ENUMCLASSDATA_tag& d) {
  if (r.remaining() < kEnumClassDataSize) return false;
  ENUMCLASSDATA_tag t{};
  r.u32(t.nCount);
  r.u32(t.nNamesLength);
  r.u32(t.nTextsLength);
  r.u32(t.nExtraLength);
  r.skip(20);
  d = t;
  return true;
}

// ---- Task-memory helpers (qxrecords) ----

// A multi-string in task memory: every text with its zero, then one more zero. *length receives
// the number of characters including that last zero (1 for an empty list). Null when out of
// memory (then *length is 0).
LPWSTR allocMultiString(std::span<const std::u16string> texts, DWORD* length);
// The texts of a multi-string of `length` characters. Reads nothing beyond `length`; a text
// that runs to the end without its zero is taken as it stands; the closing extra zero ends the
// list. Null or length 0 gives an empty list.
std::vector<std::u16string> splitMultiString(LPCWSTR p, DWORD length);
// Exactly `count` texts (lists whose texts may be empty, such as the names of an OBJINFO_tag
// that holds unknown objects); texts missing within `length` come back empty.
std::vector<std::u16string> splitMultiString(LPCWSTR p, DWORD length, size_t count);

// Fills a WSTRING_tag with a copy of the text (nLength counts the terminating zero). E_OUTOFMEMORY
// leaves it zeroed.
HRESULT allocWString(std::u16string_view text, WSTRING_tag* out);
// The text of a WSTRING_tag without its terminator; bounded by nLength.
std::u16string wstringText(const WSTRING_tag& s);

// One object's row for fillObjInfo.
struct ObjInfoRow {
  OBJID id = INVALID_OBJID;
  OBJID parent = INVALID_OBJID;
  CLSID clsid = GUID_NULL;
  DWORD flags = 0;
  std::u16string name;  // the name, or the full path when the mask asks for paths
  std::u16string note;
  DWORD tag = 0;
  DWORD typeTag = 0;
  DWORD state = 0;
};
// The rows of a container's answer (its nCount rows; a missing array leaves its field as a new
// row has it, the class `noClass`).
std::vector<ObjInfoRow> objInfoRows(const OBJINFO_tag& info, const CLSID& noClass = GUID_NULL);
// Fills *out for the rows with the arrays that `mask` asks for (arrays of bits not set are null,
// their lengths 0). *out is overwritten, not freed first. On E_OUTOFMEMORY nothing stays
// allocated and *out is zeroed.
HRESULT fillObjInfo(std::span<const ObjInfoRow> rows, DWORD mask, OBJINFO_tag* out);
// Frees every array of the record and zeroes it. Null is accepted.
void freeObjInfo(OBJINFO_tag* info);

struct ObjRefRow {
  std::u16string name;
  std::u16string text;
  DWORD flags = 0;
  OBJID id = INVALID_OBJID;
};
// withIds false leaves aObjectId null (the names identify the objects).
HRESULT fillObjRefCollectionData(std::span<const ObjRefRow> rows, bool withIds, OBJREF_COLLECTION_DATA_tag* out);
void freeObjRefCollectionData(OBJREF_COLLECTION_DATA_tag* data);

void freeEnumClassData(ENUMCLASSDATA_tag* data);
// Frees the text and zeroes the record.
void freeWString(WSTRING_tag* s);

// Owns an OBJINFO_tag filled by a callee and frees it when it goes out of scope.
class ObjInfoHolder {
 public:
  ObjInfoHolder() : info_{} {}
  ~ObjInfoHolder() { freeObjInfo(&info_); }
  ObjInfoHolder(const ObjInfoHolder&) = delete;
  ObjInfoHolder& operator=(const ObjInfoHolder&) = delete;
  OBJINFO_tag* get() { return &info_; }
  const OBJINFO_tag* operator->() const { return &info_; }
  std::vector<std::u16string> names() const { return splitMultiString(info_.pszNames, info_.nNamesLength, info_.nCount); }

 private:
  OBJINFO_tag info_;
};

// Owns a WSTRING_tag filled by a callee.
class WStringHolder {
 public:
  WStringHolder() : s_{} {}
  ~WStringHolder() { freeWString(&s_); }
  WStringHolder(const WStringHolder&) = delete;
  WStringHolder& operator=(const WStringHolder&) = delete;
  WSTRING_tag* get() { return &s_; }
  const WSTRING_tag* operator->() const { return &s_; }
  std::u16string text() const { return wstringText(s_); }

 private:
  WSTRING_tag s_;
};

}  // namespace qx

// One pending container event: the code and the object (24 bytes).
struct CONTAINER_NOTIFY_DATA {
  DWORD dwCode;
  OBJID objid;
};
