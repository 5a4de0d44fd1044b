// Structured storage on the heap file: a tree of named storages and streams kept in the blocks
// of a heap file, handed out as IStorage and IStream objects. Answered by the heap file object
// (CLSID_HeapDbOnFile) through QueryInterface; its IUnknown is the heap file object's.
//
// Every element is a heap entry of 68 bytes (little-endian):
//   0  16  class identity (null GUID unless given)
//   16  4  flags (HEAPSTG_F_*): bit 0 storage, bit 1 stream, the rest the caller's
//   20 20  address of the parent storage element (20 bytes of 0xFF for a root element)
//   40  4  storage: handle of the children array (heap array of 24-byte items);
//          stream: its length in bytes (0 while empty). 0xFFFFFFFF in a stream written before
//          the length was kept: its length is then the usable size of the data block.
//   44  4  handle of the name (heap string descriptor)
//   48  4  user value 1
//   52  4  user value 2
//   56  4  user value 3
//   60  4  CRC-32 (ISO-HDLC) of the name's UTF-16LE bytes without terminator, 0 for no name
//   64  4  storage: state bits; stream: handle of the data block (0xFFFFFFFF while empty)
// The first 64 bytes are the descriptor (HEAPSTG_DESCRIPTOR_tag). A children item is the
// child's address (20 bytes) and a link word: 0 for a child owned by the storage, not 0 for a
// link to an element owned elsewhere (opened read-only, never deleted with the storage).
//
// A child is found by name when its name equals the asked name exactly (the checksum is the
// fast filter) and its flags lack HEAPSTG_F_HIDDEN.
#pragma once

#include "qx/storage.h"
#include "qxutilcls/heapfile.h"

// Element flags.
inline constexpr DWORD HEAPSTG_F_STORAGE = 0x001;
inline constexpr DWORD HEAPSTG_F_STREAM = 0x002;
// Notify before deleting (event 4); on a child also: deleted before the parent is announced.
inline constexpr DWORD HEAPSTG_F_NOTIFY_BEFORE_DELETE = 0x004;
inline constexpr DWORD HEAPSTG_F_NOTIFY_AFTER_DELETE = 0x008;
inline constexpr DWORD HEAPSTG_F_NOTIFY_RENAME = 0x010;  // events 16 and 32
inline constexpr DWORD HEAPSTG_F_NOTIFY_BEFORE_CREATE = 0x040;
inline constexpr DWORD HEAPSTG_F_NOTIFY_AFTER_CREATE = 0x080;
inline constexpr DWORD HEAPSTG_F_NOTIFY_BEFORE_COPY = 0x100;
inline constexpr DWORD HEAPSTG_F_NOTIFY_AFTER_COPY = 0x200;
inline constexpr DWORD HEAPSTG_F_HIDDEN = 0x400;  // not found by name
inline constexpr DWORD HEAPSTG_F_KIND_MASK = HEAPSTG_F_STORAGE | HEAPSTG_F_STREAM;

// Mode bits of the IHeapStorage create and open methods.
inline constexpr DWORD HEAPSTG_MODE_OPEN_EXISTING = 1;  // open an element of that name instead of failing
inline constexpr DWORD HEAPSTG_MODE_NO_OBJECT = 2;      // succeed without an object when it exists
inline constexpr DWORD HEAPSTG_MODE_MUST_EXIST = 4;     // fail with STG_E_FILENOTFOUND when absent
inline constexpr DWORD HEAPSTG_MODE_READONLY = 8;

// Event codes of IHeapStorageNotify. A failure answered to a before-event cancels the operation
// with that result; the answers to after-events are ignored.
inline constexpr DWORD HEAPSTG_EV_BEFORE_DELETE = 4;
inline constexpr DWORD HEAPSTG_EV_AFTER_DELETE = 8;
inline constexpr DWORD HEAPSTG_EV_BEFORE_RENAME = 16;
inline constexpr DWORD HEAPSTG_EV_AFTER_RENAME = 32;
inline constexpr DWORD HEAPSTG_EV_BEFORE_CREATE = 64;
inline constexpr DWORD HEAPSTG_EV_AFTER_CREATE = 128;
inline constexpr DWORD HEAPSTG_EV_BEFORE_COPY = 256;
inline constexpr DWORD HEAPSTG_EV_AFTER_COPY = 512;

// Link mode of CopyElement that copies everything (no child becomes a link).
inline constexpr DWORD HEAPSTG_LINK_NONE = 0xFFFFFFFFu;

// The descriptor of an element in memory (the stored form is the 64 bytes above, written field
// by field).
struct HEAPSTG_DESCRIPTOR_tag {
  CLSID clsid;
  DWORD flags;
  HEAPENTRY_tag parent;
  DWORD children;  // storage: children array handle; stream: length in bytes (see offset 40)
  DWORD name;
  DWORD userValue1;
  DWORD userValue2;
  DWORD userValue3;
  DWORD nameCrc;
};
using HEAPSTG_DESCRIPTOR = HEAPSTG_DESCRIPTOR_tag;
static_assert(sizeof(HEAPSTG_DESCRIPTOR_tag) == 64);

struct IHeapStorage;

// The sink told of creations, deletions, renames and copies of elements whose flags ask for it.
// Held by the storage without a reference. Arguments: the storage; the element's address (null
// before a creation; the copy's address after a copy); its parent and its new parent (the same
// except for copies, where the new parent is the destination; the invalid address stands for
// no parent); the old and the new name (both the element's name where nothing is renamed, null
// for deletions); a copy of the element's descriptor (the parent's before a creation, null when
// there is none; the copy's after a copy); the event code. The storage's Lock is held during
// the call, and an element created is already in its parent's children when event 128 comes.
struct IHeapStorageNotify : IUnknown {
  virtual HRESULT OnHeapStorageEvent(QX_IN IHeapStorage* storage, QX_IN QX_UNIQUE const HEAPENTRY_tag* element,
                                     QX_IN QX_UNIQUE const HEAPENTRY_tag* parent,
                                     QX_IN QX_UNIQUE const HEAPENTRY_tag* newParent,
                                     QX_IN QX_UNIQUE LPCWSTR oldName, QX_IN QX_UNIQUE LPCWSTR newName,
                                     QX_IN QX_UNIQUE const HEAPSTG_DESCRIPTOR_tag* descriptor,
                                     QX_IN DWORD event) = 0;

 protected:
  ~IHeapStorageNotify() = default;
};
QX_DECLARE_IID(IHeapStorageNotify, 0xEB4672F1, 0x32A0, 0x11D3, 0xAD, 0x05, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// Every method holds the heap file's Lock for its whole run (sink calls included). Methods that
// return an address give the invalid entry on failure and the result code through *result when
// result is not null.
struct IHeapStorage : IUnknown {
  // Without a parent a new root storage; with one, a child of that storage, looked up by name
  // first (mode bits HEAPSTG_MODE_*). storage may be null: then no object is handed out.
  virtual HEAPENTRY_tag CreateStorage(QX_IN DWORD flags, QX_IN QX_UNIQUE LPCWSTR name,
                                      QX_OUT QX_UNIQUE IStorage** storage, QX_IN QX_UNIQUE const HEAPENTRY_tag* parent,
                                      QX_IN QX_UNIQUE const CLSID* clsid, QX_IN DWORD mode,
                                      QX_OUT QX_UNIQUE HRESULT* result) = 0;
  // STG_E_ACCESSDENIED when the address names no element, STG_E_FILENOTFOUND when it is not a
  // storage; HEAPSTG_MODE_READONLY opens read-only.
  virtual HRESULT OpenStorage(QX_IN HEAPENTRY_tag address, QX_IN DWORD mode, QX_OUT IStorage** storage) = 0;
  virtual HEAPENTRY_tag CreateStream(QX_IN DWORD flags, QX_IN QX_UNIQUE LPCWSTR name,
                                     QX_OUT QX_UNIQUE IStream** stream, QX_IN QX_UNIQUE const HEAPENTRY_tag* parent,
                                     QX_IN DWORD mode, QX_OUT QX_UNIQUE HRESULT* result) = 0;
  virtual HRESULT OpenStream(QX_IN HEAPENTRY_tag address, QX_IN DWORD mode, QX_OUT IStream** stream) = 0;
  // S_OK, or STG_E_FILENOTFOUND (index 0xFFFFFFFF, child the invalid entry).
  virtual HRESULT FindChild(QX_IN HEAPENTRY_tag storage, QX_IN QX_UNIQUE LPCWSTR name, QX_OUT HEAPENTRY_tag* child,
                            QX_OUT QX_UNIQUE DWORD* linkWord, QX_OUT QX_UNIQUE DWORD* index) = 0;
  // Copies an element (with its subtree) into a storage, or as a new root element when
  // destination is null. Children whose flags meet excludeMask are left out; with a link mode
  // other than HEAPSTG_LINK_NONE, children that are links or whose flags meet the link mode are
  // taken along as links.
  virtual HEAPENTRY_tag CopyElement(QX_IN HEAPENTRY_tag source, QX_IN QX_UNIQUE const HEAPENTRY_tag* destination,
                                    QX_IN QX_UNIQUE LPCWSTR newName, QX_IN DWORD excludeMask, QX_IN DWORD linkMode,
                                    QX_OUT QX_UNIQUE HRESULT* result) = 0;
  // Replaces every link child whose flags meet flagMask by an owned copy, in the link's place.
  virtual HRESULT MaterializeLinks(QX_IN HEAPENTRY_tag storage, QX_IN DWORD flagMask) = 0;
  virtual HRESULT DeleteElement(QX_IN HEAPENTRY_tag address, QX_IN BOOL removeFromParent) = 0;
  virtual HRESULT RenameElement(QX_IN HEAPENTRY_tag address, QX_IN QX_UNIQUE LPCWSTR newName) = 0;
  // E_HANDLE for an address that names no element.
  virtual HRESULT GetDescriptor(QX_IN HEAPENTRY_tag address, QX_OUT HEAPSTG_DESCRIPTOR_tag* descriptor) = 0;
  // The stored descriptor (64 bytes, the layout above) inside the mapped file, or null. Valid
  // while the caller holds the heap's Lock and the element exists.
  virtual void* DescriptorPointer(QX_IN HEAPENTRY_tag address) = 0;
  // Replaces the flags, keeping the two kind bits.
  virtual HRESULT SetFlags(QX_IN HEAPENTRY_tag address, QX_IN DWORD flags) = 0;
  virtual HRESULT SetClass(QX_IN HEAPENTRY_tag address, QX_IN REFCLSID clsid) = 0;
  virtual HRESULT SetNotifySink(QX_IN QX_UNIQUE IHeapStorageNotify* sink) = 0;
  virtual HRESULT SetUserValue1(QX_IN HEAPENTRY_tag address, QX_IN DWORD value) = 0;
  virtual HRESULT SetUserValue2(QX_IN HEAPENTRY_tag address, QX_IN DWORD value) = 0;
  virtual HRESULT SetUserValue3(QX_IN HEAPENTRY_tag address, QX_IN DWORD value) = 0;
  // As CreateStorage; a newly created element gets id as the GUID of its address.
  virtual HEAPENTRY_tag CreateStorageWithId(QX_IN DWORD flags, QX_IN QX_UNIQUE LPCWSTR name,
                                            QX_OUT QX_UNIQUE IStorage** storage,
                                            QX_IN QX_UNIQUE const HEAPENTRY_tag* parent,
                                            QX_IN QX_UNIQUE const CLSID* clsid, QX_IN DWORD mode,
                                            QX_OUT QX_UNIQUE HRESULT* result, QX_IN REFGUID id) = 0;

 protected:
  ~IHeapStorage() = default;
};
QX_DECLARE_IID(IHeapStorage, 0xA5B35164, 0x2F82, 0x11D3, 0xAD, 0x03, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

struct IHeapStorageExt : IUnknown {
  virtual HEAPENTRY_tag CreateStorageWithId(QX_IN DWORD flags, QX_IN QX_UNIQUE LPCWSTR name,
                                            QX_OUT QX_UNIQUE IStorage** storage,
                                            QX_IN QX_UNIQUE const HEAPENTRY_tag* parent,
                                            QX_IN QX_UNIQUE const CLSID* clsid, QX_IN DWORD mode,
                                            QX_OUT QX_UNIQUE HRESULT* result, QX_IN REFGUID id) = 0;

 protected:
  ~IHeapStorageExt() = default;
};
QX_DECLARE_IID(IHeapStorageExt, 0x53CCB154, 0xF9BF, 0x4319, 0x8B, 0xB0, 0x7F, 0xD1, 0x61, 0x83, 0x78, 0xF5);
