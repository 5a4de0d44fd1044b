// TMemoryHeapStorage: the structured storage part of the heap file object (its IUnknown is the
// heap file object's), and THeapStorage / THeapStream, the IStorage and IStream objects it hands
// out over its elements.
//
// Rules the part keeps so that a damaged or hostile file gives errors, never a crash:
// - An address names an element only when the heap directory maps its GUID to its handle, the
//   block holds at least 68 bytes and exactly one kind bit is set. A freed element whose block
//   was reused by something else is therefore never taken for the element.
// - Children arrays must have 24-byte items, names must be well-formed heap strings, a stream's
//   data handle must name an allocated block other than the element's own and its length must
//   fit that block; anything else is STG_E_DOCFILECORRUPT.
// - Nothing keeps a pointer into the mapped file across a call: descriptors, children and data
//   are copied in and out through the heap's checked Read and Write.
// - Walks over the tree (deletion, copies) refuse cycles and nesting deeper than kMaxTreeDepth.
// - Every operation holds the heap's recursive Lock for its whole run, notifications included.
// - Lookups by name in a storage with many children go through an in-memory child index (see
//   ChildIndex); the stored layout knows nothing of it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "heap/heapengine.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qxutilcls/heapstorage.h"

namespace qx::heapstg {

inline constexpr uint32_t kElementSize = 68;
inline constexpr uint32_t kDescriptorSize = 64;
inline constexpr uint32_t kChildItemSize = 24;
// Offset 40 of a stream element holds the stream's exact length in bytes (a storage keeps its
// children array handle there). Stream elements written before the length was kept carry this
// value at offset 40 instead; their length is taken to be the usable size of the data block,
// as it was then, until the next change of size writes the exact length.
inline constexpr uint32_t kUnknownStreamLength = 0xFFFFFFFF;
// Deeper nesting than this is taken as a damaged (cyclic) tree.
inline constexpr int kMaxTreeDepth = 512;
// Storages with fewer children are searched item by item: an index would not be faster.
inline constexpr uint32_t kChildIndexMin = 8;

// One item of a storage's children array.
struct ChildItem {
  HEAPENTRY address;
  uint32_t link = 0;  // 0: owned by the storage; otherwise a link to an element owned elsewhere
};

// An element as read from its block.
struct Element {
  HEAPENTRY address = HEAP_INVALID_ENTRY;
  HEAPSTG_DESCRIPTOR d{};
  uint32_t word64 = 0;  // storage: state bits; stream: data block handle
  bool isStorage() const { return (d.flags & HEAPSTG_F_KIND_MASK) == HEAPSTG_F_STORAGE; }
  bool isStream() const { return (d.flags & HEAPSTG_F_KIND_MASK) == HEAPSTG_F_STREAM; }
};

// The stored forms, field by field.
void encodeElement(const HEAPSTG_DESCRIPTOR& d, uint32_t word64, uint8_t* out /*68 bytes*/);
void decodeElement(const uint8_t* in /*68 bytes*/, HEAPSTG_DESCRIPTOR& d, uint32_t& word64);
void encodeChildItem(const ChildItem& item, uint8_t* out /*24 bytes*/);
ChildItem decodeChildItem(const uint8_t* in /*24 bytes*/);
// CRC-32 of the name's UTF-16LE bytes without terminator (0 for an empty name).
uint32_t nameCrc(std::u16string_view name);
bool sameAddress(const HEAPENTRY& a, const HEAPENTRY& b);

class TMemoryHeapStorage final : public IHeapStorage, public IHeapStorageExt {
 public:
  // owner: the controlling unknown of the heap file object, to which IUnknown is forwarded.
  TMemoryHeapStorage(qx::heap::HeapFile& heap, IUnknown* owner) : heap_(heap), owner_(owner) {}
  TMemoryHeapStorage(const TMemoryHeapStorage&) = delete;
  TMemoryHeapStorage& operator=(const TMemoryHeapStorage&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return owner_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return owner_->AddRef(); }
  ULONG Release() override { return owner_->Release(); }

  // IHeapStorage
  HEAPENTRY_tag CreateStorage(DWORD flags, LPCWSTR name, IStorage** storage, const HEAPENTRY_tag* parent,
                              const CLSID* clsid, DWORD mode, HRESULT* result) override;
  HRESULT OpenStorage(HEAPENTRY_tag address, DWORD mode, IStorage** storage) override;
  HEAPENTRY_tag CreateStream(DWORD flags, LPCWSTR name, IStream** stream, const HEAPENTRY_tag* parent, DWORD mode,
                             HRESULT* result) override;
  HRESULT OpenStream(HEAPENTRY_tag address, DWORD mode, IStream** stream) override;
  HRESULT FindChild(HEAPENTRY_tag storage, LPCWSTR name, HEAPENTRY_tag* child, DWORD* linkWord,
                    DWORD* index) override;
  HEAPENTRY_tag CopyElement(HEAPENTRY_tag source, const HEAPENTRY_tag* destination, LPCWSTR newName,
                            DWORD excludeMask, DWORD linkMode, HRESULT* result) override;
  HRESULT MaterializeLinks(HEAPENTRY_tag storage, DWORD flagMask) override;
  HRESULT DeleteElement(HEAPENTRY_tag address, BOOL removeFromParent) override;
  HRESULT RenameElement(HEAPENTRY_tag address, LPCWSTR newName) override;
  HRESULT GetDescriptor(HEAPENTRY_tag address, HEAPSTG_DESCRIPTOR_tag* descriptor) override;
  void* DescriptorPointer(HEAPENTRY_tag address) override;
  HRESULT SetFlags(HEAPENTRY_tag address, DWORD flags) override;
  HRESULT SetClass(HEAPENTRY_tag address, REFCLSID clsid) override;
  HRESULT SetNotifySink(IHeapStorageNotify* sink) override;
  HRESULT SetUserValue1(HEAPENTRY_tag address, DWORD value) override;
  HRESULT SetUserValue2(HEAPENTRY_tag address, DWORD value) override;
  HRESULT SetUserValue3(HEAPENTRY_tag address, DWORD value) override;
  // IHeapStorage and IHeapStorageExt
  HEAPENTRY_tag CreateStorageWithId(DWORD flags, LPCWSTR name, IStorage** storage, const HEAPENTRY_tag* parent,
                                    const CLSID* clsid, DWORD mode, HRESULT* result, REFGUID id) override;

  // ---- used by THeapStorage and THeapStream ----
  // Holds the heap's Lock for a scope.
  class Locked {
   public:
    explicit Locked(TMemoryHeapStorage& s) : heap_(s.heap_) { heap_.lock(true); }
    ~Locked() { heap_.lock(false); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    qx::heap::HeapFile& heap_;
  };
  qx::heap::HeapFile& heap() { return heap_; }
  IUnknown* owner() const { return owner_; }

  // The helpers below expect the Lock to be held.
  // STG_E_ACCESSDENIED when the address names no element.
  HRESULT loadElement(const HEAPENTRY& a, Element& e);
  HRESULT readName(uint32_t handle, std::u16string& out);
  HRESULT readChildren(const Element& storage, std::vector<ChildItem>& out);
  // S_OK with the item, its index and the child; STG_E_FILENOTFOUND; or the damage found.
  HRESULT findChildLocked(const Element& storage, std::u16string_view name, ChildItem* item, uint32_t* index,
                          Element* child);
  // A new element (Algorithm of creation: before-event, entry, rename to id, item in the parent,
  // after-event). hr receives the result; the invalid entry on failure.
  HEAPENTRY createLocked(DWORD kind, DWORD flags, std::u16string_view name, const Element* parent,
                         const CLSID* clsid, const GUID* id, HRESULT& hr);
  // Deletes an element with its owned subtree; removeFrom names the storage whose item for it
  // is removed (or null).
  HRESULT deleteLocked(const HEAPENTRY& a, const HEAPENTRY* removeFrom);
  // Removes a child of a storage: a link (or an item the child does not belong to) loses only
  // its item (S_FALSE); an owned child is deleted with its subtree.
  HRESULT destroyChildLocked(const Element& storage, const ChildItem& item);
  HRESULT renameLocked(const Element& e, std::u16string_view newName);
  HRESULT removeChildItem(const HEAPENTRY& storage, const HEAPENTRY& child);
  HRESULT writeWord(const HEAPENTRY& a, uint32_t offset, uint32_t value);
  HRESULT writeElement(const Element& e);
  // The stream's size: 0 without a data block, else the length at offset 40 (the block's usable
  // size for kUnknownStreamLength); STG_E_DOCFILECORRUPT when the length exceeds the block.
  HRESULT streamSize(const Element& e, uint32_t* size);
  // Resizes a stream's data block and stores the exact length; bytes beyond the old size read
  // as zeros.
  HRESULT setStreamSize(Element& e, uint64_t size);
  // Hands out an IStorage or IStream object on an element of the matching kind.
  HRESULT makeObject(const Element& e, bool readOnly, void** out);

 private:
  // The child index of one storage, kept per heap file object and keyed by the storage's handle:
  // the positions of its items by the stored name checksum of their elements. Only a filter: a
  // lookup still checks each candidate's item, element, hidden flag and name against the heap,
  // in array order, so the first match is the one a scan of the array finds.
  // It stays correct through the heap's change watches (the tag is the storage's handle): the
  // children array and its elements block are watched whole, each indexed child's element over
  // its name checksum. A watched change drops the index, except the appends, removals and
  // renames this part makes itself, which update it. Opening, closing or replacing the file
  // drops them all.
  // Items whose element did not load when indexed are checked on every lookup, since such an
  // element may come back (a new entry under the same GUID and block).
  //
  // Items are kept by slot: a slot is given to an item when it is indexed and keeps its number
  // while items before it are removed, so a removal touches only its own item's entries. An
  // item's position in the array is its slot less the removed slots before it (a Fenwick tree
  // over the slots counts them). Removed slots are dropped when they outnumber the items.
  struct ChildIndex {
    enum SlotState : uint8_t { kIndexed, kDead, kRemoved };
    GUID storage{};
    uint32_t array = qx::heap::kNone;  // the children array it describes
    uint32_t elems = qx::heap::kNone;  // that array's elements block
    std::vector<ChildItem> items;      // by slot
    std::vector<uint32_t> crc;         // by slot: the bucket of an indexed item
    std::vector<SlotState> state;      // by slot
    std::vector<uint32_t> removedTree; // Fenwick tree (1-based) of the removed slots
    uint32_t count = 0;                // items in the array
    uint32_t removed = 0;              // removed slots
    std::unordered_map<uint32_t, std::vector<uint32_t>> byCrc;     // ascending slots
    std::vector<uint32_t> dead;                                     // ascending slots
    std::unordered_multimap<uint32_t, uint32_t> byHandle;           // element handle to slots

    // The array position of a slot that is not removed.
    uint32_t position(uint32_t slot) const;
    // Adds an item in a new slot after all others.
    uint32_t append(const ChildItem& item, SlotState st, uint32_t nameCrc);
    // Marks a slot removed and takes it out of its lists; true when no other item names its
    // element's handle.
    bool remove(uint32_t slot);
    // The first slot of an item for the address, or kNone.
    uint32_t find(const HEAPENTRY& address) const;
    // Renumbers the slots without the removed ones.
    void compact();
  };
  // The storage's index when it is intact, else null (a stale one is dropped).
  ChildIndex* intactChildIndex(const Element& storage);
  ChildIndex* buildChildIndex(const Element& storage);
  void dropChildIndex(uint32_t storageHandle);
  // Bring an intact index up to date after this part appended or removed an item itself.
  void childIndexAppended(const Element& storage, ChildIndex& ix, const ChildItem& item);
  void childIndexRemoved(const Element& storage, ChildIndex& ix, uint32_t slot);
  void childIndexRenamed(const Element& storage, ChildIndex& ix, const HEAPENTRY& child, uint32_t oldCrc,
                         uint32_t newCrc);
  // Whether the array's elements block moved somewhere the index can follow.
  bool followElements(const Element& storage, ChildIndex& ix);
  HRESULT findChildScan(const Element& storage, std::u16string_view name, ChildItem* item, uint32_t* index,
                        Element* child);

  struct CopyContext {
    DWORD exclude = 0;
    std::vector<uint32_t> sourceStack;       // handles of the sources being copied, outermost first
    std::unordered_set<uint32_t> created;    // handles of the copies made by this operation
  };

  HEAPENTRY createOrOpen(DWORD kind, DWORD flags, LPCWSTR name, void** out, const HEAPENTRY* parent,
                         const CLSID* clsid, DWORD mode, const GUID* id, HRESULT* result);
  HRESULT notify(DWORD event, const HEAPENTRY* element, const HEAPENTRY* parent, const HEAPENTRY* newParent,
                 const char16_t* oldName, const char16_t* newName, const HEAPSTG_DESCRIPTOR* d);
  HRESULT deleteWalk(const HEAPENTRY& a, const HEAPENTRY* removeFrom, int depth, std::vector<uint32_t>& stack);
  HRESULT deleteChildren(const HEAPENTRY& storage, bool flaggedOnly, int depth, std::vector<uint32_t>& stack);
  HRESULT copyLocked(const Element& src, const Element* dest, std::u16string_view name, DWORD linkMode,
                     CopyContext& ctx, int depth, bool append, HEAPENTRY* out, bool* cancelled);
  HRESULT copyChildren(const std::vector<ChildItem>& items, bool afterPass, const HEAPENTRY& copy, DWORD linkMode,
                       CopyContext& ctx, int depth);
  HRESULT appendItem(const HEAPENTRY& storage, const ChildItem& item);
  HRESULT setWord(HEAPENTRY_tag address, uint32_t offset, DWORD value);

  qx::heap::HeapFile& heap_;
  IUnknown* owner_;
  IHeapStorageNotify* sink_ = nullptr;  // no reference; guarded by the heap's Lock
  // Guarded by the heap's Lock.
  std::unordered_map<uint32_t, ChildIndex> childIndex_;
  uint64_t indexGeneration_ = 0;  // the heap's open generation the indexes belong to
};

// What the storage and stream objects share: a reference to the heap file object, the part,
// the element's address and the read-only mark.
class THeapStgBase {
 protected:
  THeapStgBase(TMemoryHeapStorage* part, const HEAPENTRY& address, bool readOnly)
      : part_(part), ownerRef_(part->owner()), address_(address), readOnly_(readOnly) {}

  TMemoryHeapStorage* part_;
  qx::ComPtr<IUnknown> ownerRef_;  // keeps the heap file object (and so the part) alive
  HEAPENTRY address_;
  bool readOnly_;
};

class THeapStorage final : public qx::ComObject<THeapStorage, IStorage>, public THeapStgBase {
 public:
  THeapStorage(TMemoryHeapStorage* part, const HEAPENTRY& address, bool readOnly)
      : THeapStgBase(part, address, readOnly) {}

  HRESULT CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                       IStream** ppstm) override;
  HRESULT OpenStream(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2,
                     IStream** ppstm) override;
  HRESULT CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                        IStorage** ppstg) override;
  HRESULT OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                      DWORD reserved, IStorage** ppstg) override;
  HRESULT CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* pstgDest) override;
  HRESULT MoveElementTo(const OLECHAR* pwcsName, IStorage* pstgDest, const OLECHAR* pwcsNewName,
                        DWORD grfFlags) override;
  HRESULT Commit(DWORD grfCommitFlags) override;
  HRESULT Revert() override;
  HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum) override;
  HRESULT DestroyElement(const OLECHAR* pwcsName) override;
  HRESULT RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) override;
  HRESULT SetElementTimes(const OLECHAR* pwcsName, const FILETIME* pctime, const FILETIME* patime,
                          const FILETIME* pmtime) override;
  HRESULT SetClass(REFCLSID clsid) override;
  HRESULT SetStateBits(DWORD grfStateBits, DWORD grfMask) override;
  HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;

 private:
  HRESULT self(Element& e);
  HRESULT createChild(DWORD kind, const OLECHAR* name, DWORD grfMode, void** out);
  HRESULT openChild(DWORD kind, const OLECHAR* name, void** out);
};

class THeapStream final : public qx::ComObject<THeapStream, IStream>, public THeapStgBase {
 public:
  THeapStream(TMemoryHeapStorage* part, const HEAPENTRY& address, bool readOnly, uint64_t position = 0)
      : THeapStgBase(part, address, readOnly), pos_(position) {}

  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
  HRESULT SetSize(ULARGE_INTEGER libNewSize) override;
  HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
  HRESULT Commit(DWORD grfCommitFlags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
  HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
  HRESULT Clone(IStream** ppstm) override;

 private:
  HRESULT self(Element& e, uint32_t* size);
  uint64_t pos_;  // guarded by the heap's Lock
};

}  // namespace qx::heapstg
