/*
 * Keeps a tree of named storages and streams inside a qx heap and serves it both by element
 * address and through COM IStorage and IStream objects. An element is a fixed-size descriptor
 * block; a storage's descriptor leads to an array of child items, a stream's to one data block.
 * The COM objects hold an address instead of a descriptor, so a call takes the Lock, loads the
 * element afresh and then works on it. Lookups by name use an in-memory child index that heap
 * watches keep honest, with a scan of the array as the fallback. The notification sink runs in the
 * middle of operations, so elements are loaded again after it has been told.
 */
#include "heapstg/heapstg.h"

#include <algorithm>
#include <cstring>

#include "qx/bytes.h"
#include "qx/com.h"
#include "qxfw/registry.h"

namespace qx::heapstg {

using qx::heap::kNone;

namespace {

// The largest stream: a stream lives in one heap block, which 32-bit handles bound. It stays
// below kUnknownStreamLength, so that value never names a real length.
constexpr uint64_t kMaxStreamSize = qx::heap::kMaxHeapSize - qx::heap::kBlockHeader;
static_assert(kMaxStreamSize < kUnknownStreamLength);

// Descriptor field offsets.
constexpr uint32_t kOffClass = 0;
constexpr uint32_t kOffFlags = 16;
// Offsets 40 and 64 change meaning with the kind bits, so the flags must be looked at before
// either word is used.
constexpr uint32_t kOffStreamLength = 40;  // storage: children array handle; stream: byte length
constexpr uint32_t kOffUser1 = 48;
constexpr uint32_t kOffUser2 = 52;
constexpr uint32_t kOffUser3 = 56;
// The child index watches just these four bytes of each child it could load, so that changes to
// other fields leave the index valid.
constexpr uint32_t kOffNameCrc = 60;
// For a stream this is the handle of the data block, kNone while the stream is empty. For a
// storage it holds the state bits that SetStateBits changes and Stat reports.
constexpr uint32_t kOffWord64 = 64;

// Walks pop the handle they pushed whatever way they leave.
class StackEntry {
 public:
  // The destructor pops whatever is last, so entries must end in the reverse order of their
  // creation. Local variables in nested walks give that order.
  StackEntry(std::vector<uint32_t>& stack, uint32_t h) : stack_(stack) { stack_.push_back(h); }
  ~StackEntry() { stack_.pop_back(); }
  // A copy would pop a second time and take an ancestor's handle off the stack.
  StackEntry(const StackEntry&) = delete;
  StackEntry& operator=(const StackEntry&) = delete;

 private:
  std::vector<uint32_t>& stack_;
};

// Finds cycles: a handle met again while it is still on the stack is its own ancestor. The linear
// search stays short because the walks also refuse depths above kMaxTreeDepth.
bool onStack(const std::vector<uint32_t>& stack, uint32_t h) {
  return std::find(stack.begin(), stack.end(), h) != stack.end();
}

// A null name counts as the empty name.
std::u16string_view nameOf(LPCWSTR name) { return name ? std::u16string_view(name) : std::u16string_view(); }

// The text goes to a COM caller, who releases it with CoTaskMemFree, so it must come from the task
// allocator. One extra unit holds the terminator: a name of 5 units takes 12 bytes. Null means the
// allocation failed.
LPOLESTR taskCopy(const std::u16string& s) {
  auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(char16_t)));
  if (!p) return nullptr;
  std::copy(s.begin(), s.end(), p);
  p[s.size()] = 0;
  return p;
}

}  // namespace

// ---- stored forms ----

void encodeElement(const HEAPSTG_DESCRIPTOR& d, uint32_t word64, uint8_t* out) {
  // The layout is written field by field, so it does not depend on how the compiler lays out the
  // struct. It fills bytes 0 to 67, and the offsets must agree with the kOff constants, through
  // which single fields are rewritten in place.
  putGuid(out + 0, d.clsid);
  putU32(out + 16, d.flags);
  putGuid(out + 20, d.parent.guid);
  putU32(out + 36, d.parent.handle);
  // For a stream this same word is the byte length, not a handle.
  putU32(out + 40, d.children);
  putU32(out + 44, d.name);
  putU32(out + 48, d.userValue1);
  putU32(out + 52, d.userValue2);
  putU32(out + 56, d.userValue3);
  putU32(out + 60, d.nameCrc);
  putU32(out + 64, word64);
}

// The reverse of encodeElement, field for field. Nothing is checked here: loadElement decides
// whether the bytes are an element at all.
void decodeElement(const uint8_t* in, HEAPSTG_DESCRIPTOR& d, uint32_t& word64) {
  d.clsid = getGuid(in + 0);
  d.flags = getU32(in + 16);
  d.parent.guid = getGuid(in + 20);
  d.parent.handle = getU32(in + 36);
  d.children = getU32(in + 40);
  d.name = getU32(in + 44);
  d.userValue1 = getU32(in + 48);
  d.userValue2 = getU32(in + 52);
  d.userValue3 = getU32(in + 56);
  d.nameCrc = getU32(in + 60);
  word64 = getU32(in + 64);
}

// An item takes 24 bytes: 16 of GUID, 4 of handle and 4 of link word. A nonzero link word marks an
// item that refers to an element without owning it.
void encodeChildItem(const ChildItem& item, uint8_t* out) {
  putGuid(out, item.address.guid);
  putU32(out + 16, item.address.handle);
  putU32(out + 20, item.link);
}

ChildItem decodeChildItem(const uint8_t* in) { return ChildItem{HEAPENTRY{getGuid(in), getU32(in + 16)}, getU32(in + 20)}; }

// The checksum runs over the UTF-16 units as putU16 lays them out, without the terminator. There
// is no case folding, so "A" and "a" are summed as different bytes. The empty name gives 0.
uint32_t nameCrc(std::u16string_view name) {
  if (name.empty()) return 0;
  // Short names (nearly all) need no allocation: the checksum is taken on every lookup.
  uint8_t local[256];
  // Declared outside the branch so that the bytes stay alive until the checksum is taken.
  std::vector<uint8_t> big;
  uint8_t* bytes = local;
  // The local buffer holds 128 units; a name of 129 needs 258 bytes and goes to the vector.
  if (name.size() * 2 > sizeof local) {
    big.resize(name.size() * 2);
    bytes = big.data();
  }
  for (size_t i = 0; i < name.size(); ++i) putU16(bytes + 2 * i, name[i]);
  return tovik_win32::Crc32(bytes, name.size() * 2);
}

// Both halves count: a handle can be reused for another block, and then just the GUID tells the
// two elements apart.
bool sameAddress(const HEAPENTRY& a, const HEAPENTRY& b) { return a.guid == b.guid && a.handle == b.handle; }

// ---- element access (Lock held) ----

HRESULT TMemoryHeapStorage::loadElement(const HEAPENTRY& a, Element& e) {
  // A parentless element stores HEAP_INVALID_ENTRY as its parent, so loading that parent fails
  // here. renameLocked relies on this to skip the name check for such elements.
  if (a.handle == kNone || a.guid == HEAP_INVALID_ENTRY.guid) return STG_E_ACCESSDENIED;
  // The directory must map this GUID to this block: a stale address whose block was freed and
  // reused is not an element.
  uint8_t raw[kElementSize];
  if (!heap_.readMappedEntry(a, kElementSize, raw)) return STG_E_ACCESSDENIED;
  decodeElement(raw, e.d, e.word64);
  e.address = a;
  // A mapped block with neither kind is refused as well. The output is already filled by then, so
  // callers must not use it after a failure.
  if (!e.isStorage() && !e.isStream()) return STG_E_ACCESSDENIED;
  return S_OK;
}

// Rewrites the whole descriptor, the name checksum included, and so marks the watch of any index
// that lists the element. It serves new elements and renames; changes to one field go through
// writeWord.
HRESULT TMemoryHeapStorage::writeElement(const Element& e) {
  uint8_t raw[kElementSize];
  encodeElement(e.d, e.word64, raw);
  return heap_.writeEntry(&e.address, 0, kElementSize, raw);
}

HRESULT TMemoryHeapStorage::writeWord(const HEAPENTRY& a, uint32_t offset, uint32_t value) {
  uint8_t raw[4];
  putU32(raw, value);
  return heap_.writeEntry(&a, offset, 4, raw);
}

// A name is a small descriptor, holding a byte length with terminator and a text handle, plus a
// separate text block. Both come from the heap and are checked before use. On failure the output
// stays empty.
HRESULT TMemoryHeapStorage::readName(uint32_t handle, std::u16string& out) {
  out.clear();
  uint8_t desc[qx::heap::kStringDescSize];
  if (FAILED(heap_.read(handle, 0, sizeof desc, desc))) return STG_E_DOCFILECORRUPT;
  uint32_t len = getU32(desc), text = getU32(desc + 4);
  if (len == 0) return S_OK;
  // An odd length cannot be UTF-16, and one larger than the text block would read past it. After
  // these checks the length is at least 2, so the terminator's offset len - 2 cannot wrap.
  if (len % 2 || len > heap_.handleSize(text)) return STG_E_DOCFILECORRUPT;
  std::vector<uint8_t> bytes(len);
  if (FAILED(heap_.read(text, 0, len, bytes.data())) || getU16(bytes.data() + len - 2) != 0) {
    return STG_E_DOCFILECORRUPT;
  }
  // The bound leaves out the terminator: "ab" is stored as 6 bytes, units are taken at 0 and 2,
  // and the loop ends at 4. A zero unit inside the text ends the name there.
  for (uint32_t i = 0; i + 2 < len; i += 2) {
    char16_t c = getU16(bytes.data() + i);
    if (!c) break;
    out.push_back(c);
  }
  return S_OK;
}

// Takes a copy of the whole array, which callers can walk while deletions, copies or the sink
// change the stored one. One unreadable item fails the call, and the output may then hold the
// items before it.
HRESULT TMemoryHeapStorage::readChildren(const Element& storage, std::vector<ChildItem>& out) {
  out.clear();
  uint32_t h = storage.d.children;
  // The raw buffer below has room for one item of exactly this size, so an array with another
  // element size must not be read.
  if (heap_.arrayElementSize(h) != kChildItemSize) return STG_E_DOCFILECORRUPT;
  uint32_t count = heap_.arrayCount(h);
  out.reserve(count);
  uint8_t raw[kChildItemSize];
  for (uint32_t i = 0; i < count; ++i) {
    if (FAILED(heap_.readElement(h, i, raw))) return STG_E_DOCFILECORRUPT;
    out.push_back(decodeChildItem(raw));
  }
  return S_OK;
}

// The link word counts too: an owned item and a link to the same element are different items.
bool sameItem(const ChildItem& a, const ChildItem& b) { return sameAddress(a.address, b.address) && a.link == b.link; }

// ---- child index (Lock held) ----

namespace {

// The lists are kept in ascending order, which allows a binary search. A value that is not there
// leaves the list as it is.
void eraseSorted(std::vector<uint32_t>& v, uint32_t x) {
  auto at = std::lower_bound(v.begin(), v.end(), x);
  if (at != v.end() && *at == x) v.erase(at);
}

}  // namespace

// Turns a slot into the item's present array position by subtracting the removed slots before it.
// removedTree is a Fenwick tree, so this takes a logarithmic number of steps. With slots 0 to 4 of
// which 1 and 2 are removed, position(4) reads node 4, which covers slots 0 to 3 and holds 2, and
// returns 2. The slot itself must not be a removed one.
uint32_t TMemoryHeapStorage::ChildIndex::position(uint32_t slot) const {
  uint32_t before = 0;
  for (uint32_t i = slot; i > 0; i &= i - 1) before += removedTree[i - 1];
  return slot - before;
}

// Slots are handed out in array order and are not reused until compact() renumbers them. A removal
// therefore leaves the other slots alone, and the lists built from them stay sorted.
uint32_t TMemoryHeapStorage::ChildIndex::append(const ChildItem& item, SlotState st, uint32_t nameCrc) {
  const uint32_t slot = static_cast<uint32_t>(items.size());
  items.push_back(item);
  crc.push_back(nameCrc);
  state.push_back(st);
  // The new node counts the removed slots it covers: the ones before the new slot down to the
  // node's lower bound, which the nodes below it already hold.
  const uint32_t node = slot + 1, low = node & (0u - node);
  uint32_t covered = 0;
  for (uint32_t i = node - 1; i > node - low; i &= i - 1) covered += removedTree[i - 1];
  removedTree.push_back(covered);
  if (st == kIndexed) {
    // The new slot is the highest so far, so adding it at the end keeps the bucket sorted.
    byCrc[nameCrc].push_back(slot);
  } else {
    // An item whose element could not be loaded has no known checksum. It still takes up an array
    // position, and lookups try it again, so it is kept in a list of its own.
    dead.push_back(slot);
  }
  byHandle.emplace(item.address.handle, slot);
  ++count;
  return slot;
}

// Takes a slot out without moving the others, and returns true when no other slot uses the same
// handle, which tells the caller that its watch can go. The slot number must not be used
// afterwards, since the call may end in compact().
bool TMemoryHeapStorage::ChildIndex::remove(uint32_t slot) {
  if (state[slot] == kIndexed) {
    auto bucket = byCrc.find(crc[slot]);
    if (bucket != byCrc.end()) {
      eraseSorted(bucket->second, slot);
      if (bucket->second.empty()) byCrc.erase(bucket);
    }
  } else {
    eraseSorted(dead, slot);
  }
  state[slot] = kRemoved;
  // Adds one to each tree node that covers the slot. With 8 slots, removing slot 2 starts at node
  // 3 and goes on to nodes 4 and 8.
  for (uint32_t i = slot + 1; i <= removedTree.size(); i += i & (0u - i)) ++removedTree[i - 1];
  --count;
  ++removed;
  auto [from, to] = byHandle.equal_range(items[slot].address.handle);
  for (auto it = from; it != to; ++it) {
    // The same handle can be listed several times, so the entry of this very slot must be picked
    // out.
    if (it->second != slot) continue;
    byHandle.erase(it);
    break;
  }
  // Worked out before compact(), which renumbers the items and would make this slot number point
  // elsewhere.
  const bool last = byHandle.count(items[slot].address.handle) == 0;
  // Rebuilding waits until removed slots outnumber the live ones, which spreads its cost over many
  // removals. From 100 children it happens at the 65th removal, with 35 left; from 1000 at the
  // 501st, with 499 left.
  if (removed > 64 && removed > count) compact();
  return last;
}

// Returns the lowest slot with this address, which is the first such item in the array, as the
// scan in removeChildItem would find. The map promises no order, so all entries of the handle are
// looked at. kNone means the address is not listed.
uint32_t TMemoryHeapStorage::ChildIndex::find(const HEAPENTRY& address) const {
  uint32_t first = kNone;
  auto [from, to] = byHandle.equal_range(address.handle);
  for (auto it = from; it != to; ++it) {
    if (it->second < first && sameAddress(items[it->second].address, address)) first = it->second;
  }
  return first;
}

// Appends the live items again in their old order, after which slot and array position are equal.
// The storage, array and elems fields are not touched, so the heap watches still fit the index.
void TMemoryHeapStorage::ChildIndex::compact() {
  std::vector<ChildItem> oldItems = std::move(items);
  std::vector<uint32_t> oldCrc = std::move(crc);
  std::vector<SlotState> oldState = std::move(state);
  items.clear();
  crc.clear();
  state.clear();
  removedTree.clear();
  byCrc.clear();
  dead.clear();
  byHandle.clear();
  // append() counts the items up again, so the counters have to start from zero.
  count = 0;
  removed = 0;
  for (size_t i = 0; i < oldItems.size(); ++i) {
    if (oldState[i] != kRemoved) append(oldItems[i], oldState[i], oldCrc[i]);
  }
}

// Returns the storage's index if it still describes the stored array, otherwise null after
// dropping it. The pointer is valid until that index is dropped, and callers that change the array
// must ask for it before the change, because the change itself marks the watch.
TMemoryHeapStorage::ChildIndex* TMemoryHeapStorage::intactChildIndex(const Element& storage) {
  const uint64_t generation = heap_.openGeneration();
  if (generation != indexGeneration_) {
    // The heap dropped every watch with the file they were on.
    childIndex_.clear();
    indexGeneration_ = generation;
  }
  const uint32_t tag = storage.address.handle;
  auto it = childIndex_.find(tag);
  if (it == childIndex_.end()) return nullptr;
  ChildIndex& ix = it->second;
  // The handle alone does not identify the storage, since its block may have been reused. The GUID
  // and the children array must match too, and no watched range may have been touched.
  if (ix.storage == storage.address.guid && ix.array == storage.d.children && heap_.watchIntact(tag)) return &ix;
  dropChildIndex(tag);
  return nullptr;
}

// Watches and index go together. A watch left behind would carry this tag into the next index
// built for the same handle.
void TMemoryHeapStorage::dropChildIndex(uint32_t storageHandle) {
  heap_.unwatch(storageHandle);
  childIndex_.erase(storageHandle);
}

TMemoryHeapStorage::ChildIndex* TMemoryHeapStorage::buildChildIndex(const Element& storage) {
  const uint32_t tag = storage.address.handle;
  // Clears leftovers first, so the watches set below start from nothing. A null result from this
  // method is not an error: the caller then scans the array.
  dropChildIndex(tag);
  // A storage of few children gets no index: its lookups scan the array, which is not read here
  // first only to be found too short.
  if (heap_.arrayCount(storage.d.children) < kChildIndexMin) return nullptr;
  std::vector<ChildItem> items;
  if (FAILED(readChildren(storage, items)) || items.size() < kChildIndexMin) return nullptr;
  ChildIndex ix;
  ix.storage = storage.address.guid;
  ix.array = storage.d.children;
  ix.elems = heap_.arrayElements(ix.array);
  // The array's own block and its elements block are both watched whole, so a change of count, of
  // items or of the elements handle is noticed.
  heap_.watch(tag, ix.array, 0, kNone);
  heap_.watch(tag, ix.elems, 0, kNone);
  ix.items.reserve(items.size());
  ix.byHandle.reserve(items.size());
  ix.byCrc.reserve(items.size());
  for (const ChildItem& item : items) {
    Element c;
    if (FAILED(loadElement(item.address, c))) {
      // The checksum of a dead slot is not used for lookups, and with no element loaded there is
      // no checksum field to watch.
      ix.append(item, ChildIndex::kDead, 0);
      continue;
    }
    ix.append(item, ChildIndex::kIndexed, c.d.nameCrc);
    // Flags are left unwatched on purpose: findChildLocked loads the element and tests the hidden
    // flag on what is stored at that moment.
    heap_.watch(tag, c.address.handle, kOffNameCrc, 4);
  }
  return &(childIndex_[tag] = std::move(ix));
}

// Brings the index in line with the elements block after an insertion or removal, which may have
// moved it. False means the index no longer fits and must be dropped. The index must already hold
// the change, because its count is compared with the array's.
bool TMemoryHeapStorage::followElements(const Element& storage, ChildIndex& ix) {
  const uint32_t elems = heap_.arrayElements(storage.d.children);
  if (heap_.arrayCount(storage.d.children) != ix.count) return false;
  if (elems == ix.elems) return true;
  // A block that was watched as an element (a child freed since) may have become the elements
  // block: its allocation marked the watch, and the rearm below would hide that.
  if (ix.byHandle.count(elems)) return false;
  const uint32_t tag = storage.address.handle;
  // The watch moves with the block; the old block may soon be reused for something else.
  heap_.unwatch(tag, ix.elems);
  heap_.watch(tag, elems, 0, kNone);
  ix.elems = elems;
  return true;
}

// Follows an insertion at the end of the array, which avoids a rebuild for each new child. The
// index must have been intact just before the insertion, so that the marks on its watches come
// from that insertion and can be cleared.
void TMemoryHeapStorage::childIndexAppended(const Element& storage, ChildIndex& ix, const ChildItem& item) {
  const uint32_t tag = storage.address.handle;
  Element c;
  const bool loaded = SUCCEEDED(loadElement(item.address, c));
  ix.append(item, loaded ? ChildIndex::kIndexed : ChildIndex::kDead, loaded ? c.d.nameCrc : 0);
  if (!followElements(storage, ix)) {
    dropChildIndex(tag);
    return;
  }
  if (loaded) heap_.watch(tag, c.address.handle, kOffNameCrc, 4);
  // Comes last: clearing the marks is right once the index agrees with the array again.
  heap_.rearmWatch(tag);
}

void TMemoryHeapStorage::childIndexRemoved(const Element& storage, ChildIndex& ix, uint32_t slot) {
  const uint32_t tag = storage.address.handle;
  // Read before the removal, which may compact the index and give the slot number to another item.
  const uint32_t goneHandle = ix.items[slot].address.handle;
  const bool lastOfHandle = ix.remove(slot);
  if (!followElements(storage, ix)) {
    dropChildIndex(tag);
    return;
  }
  // The element's block is usually freed now; left watched, its reuse would drop the index.
  if (lastOfHandle) heap_.unwatch(tag, goneHandle);
  heap_.rearmWatch(tag);
}

void TMemoryHeapStorage::childIndexRenamed(const Element& storage, ChildIndex& ix, const HEAPENTRY& child,
                                           uint32_t oldCrc, uint32_t newCrc) {
  // The element's positions move from the old checksum's bucket to the new one's. A position
  // missing from the old bucket means the index no longer knew the element's checksum.
  std::vector<uint32_t> moved;
  auto [lo, hi] = ix.byHandle.equal_range(child.handle);
  for (auto it = lo; it != hi; ++it) {
    // An element can stand in the array more than once, for example owned and linked, and each of
    // its slots has to change bucket.
    if (sameAddress(ix.items[it->second].address, child)) moved.push_back(it->second);
  }
  std::sort(moved.begin(), moved.end());
  if (oldCrc != newCrc && !moved.empty()) {
    // If the old checksum has no bucket, this makes an empty one. The search below then finds
    // nothing and the index is dropped.
    std::vector<uint32_t>& from = ix.byCrc[oldCrc];
    std::vector<uint32_t>& to = ix.byCrc[newCrc];  // references survive the map's rehashing
    for (uint32_t p : moved) {
      auto at = std::lower_bound(from.begin(), from.end(), p);
      if (at == from.end() || *at != p) {
        // This destroys the index and with it both bucket references, so the method must return at
        // once. A slot held as dead is in no bucket and leads here too.
        dropChildIndex(storage.address.handle);
        return;
      }
      from.erase(at);
      to.insert(std::lower_bound(to.begin(), to.end(), p), p);
      ix.crc[p] = newCrc;
    }
    if (from.empty()) ix.byCrc.erase(oldCrc);
  }
  // The rename rewrote the checksum field and so marked the watch. With the buckets corrected the
  // mark can be cleared, also when both names have the same checksum and nothing had to move.
  heap_.rearmWatch(storage.address.handle);
}

// Finds the first child with this name that is not hidden, in array order. The index supplies the
// candidates by checksum, and each one is checked against the heap before it counts. The output
// pointers may be null and are written on a match alone.
HRESULT TMemoryHeapStorage::findChildLocked(const Element& storage, std::u16string_view name, ChildItem* item,
                                            uint32_t* index, Element* child) {
  ChildIndex* ix = intactChildIndex(storage);
  if (!ix) ix = buildChildIndex(storage);
  if (!ix) return findChildScan(storage, name, item, index, child);
  const uint32_t crc = nameCrc(name);
  // Stands in for a missing bucket, so the loop needs no special case when dead slots are all
  // there is to try.
  static const std::vector<uint32_t> kNoPositions;
  auto bucket = ix->byCrc.find(crc);
  const std::vector<uint32_t>& live = bucket == ix->byCrc.end() ? kNoPositions : bucket->second;
  const std::vector<uint32_t>& dead = ix->dead;
  for (size_t li = 0, di = 0; li < live.size() || di < dead.size();) {
    // Merges two ascending lists so that candidates come in array order, as in the scan. Live
    // slots 2 and 7 with dead slot 4 are tried as 2, 4, 7. When the dead list is used up, the loop
    // condition guarantees that a live slot remains.
    const bool indexed = di == dead.size() || (li < live.size() && live[li] < dead[di]);
    const uint32_t slot = indexed ? live[li++] : dead[di++];
    const uint32_t i = ix->position(slot);
    // The watches see every change made through the heap's calls. One made through a raw pointer
    // shows here as another item or checksum: the index is dropped and the array scanned.
    uint8_t raw[kChildItemSize];
    if (FAILED(heap_.readElement(storage.d.children, i, raw)) || !sameItem(decodeChildItem(raw), ix->items[slot])) {
      dropChildIndex(storage.address.handle);
      return findChildScan(storage, name, item, index, child);
    }
    Element c;
    // A dead slot's element may still be gone; it is passed over, as the scan does.
    if (FAILED(loadElement(ix->items[slot].address, c))) continue;
    if (c.d.nameCrc != crc) {
      // A dead slot was never matched by checksum, so a difference just means another name. For an
      // indexed slot it proves the index wrong.
      if (!indexed) continue;
      dropChildIndex(storage.address.handle);
      return findChildScan(storage, name, item, index, child);
    }
    if (c.d.flags & HEAPSTG_F_HIDDEN) continue;
    // Compared in place (a damaged name matches nothing, as readName's error does in the scan).
    if (!heap_.stringEquals(c.d.name, name)) continue;
    if (item) *item = ix->items[slot];
    // Callers get the array position, not the slot number, which is private to the index.
    if (index) *index = i;
    if (child) *child = c;
    return S_OK;
  }
  return STG_E_FILENOTFOUND;
}

// Gives the same answer as the index without needing one. It serves storages with few children and
// is the way out when the index turns out to disagree with the heap.
HRESULT TMemoryHeapStorage::findChildScan(const Element& storage, std::u16string_view name, ChildItem* item,
                                          uint32_t* index, Element* child) {
  // The items are read one by one up to the match. The Lock is held, so the array that passes
  // the checks here stays readable to its end: a damaged array fails before any item is looked at.
  const uint32_t h = storage.d.children;
  if (heap_.arrayElementSize(h) != kChildItemSize) return STG_E_DOCFILECORRUPT;
  const uint32_t count = heap_.arrayCount(h);
  const uint32_t crc = nameCrc(name);
  uint8_t raw[kChildItemSize];
  for (uint32_t i = 0; i < count; ++i) {
    if (FAILED(heap_.readElement(h, i, raw))) return STG_E_DOCFILECORRUPT;
    const ChildItem found = decodeChildItem(raw);
    Element c;
    // An item whose element is gone is passed over: the children after it stay reachable.
    if (FAILED(loadElement(found.address, c))) continue;
    if ((c.d.flags & HEAPSTG_F_HIDDEN) || c.d.nameCrc != crc) continue;
    // The checksum only filters: two names with the same checksum are different children. The
    // name is compared in place (a damaged name matches nothing).
    if (!heap_.stringEquals(c.d.name, name)) continue;
    if (item) *item = found;
    if (index) *index = i;
    if (child) *child = c;
    return S_OK;
  }
  return STG_E_FILENOTFOUND;
}

// Adds an item at the end of a storage's array and keeps the index in step. The storage is loaded
// again because the caller's copy may be older than the last notification.
HRESULT TMemoryHeapStorage::appendItem(const HEAPENTRY& storage, const ChildItem& item) {
  Element s;
  HRESULT hr = loadElement(storage, s);
  if (FAILED(hr)) return hr;
  if (!s.isStorage() || heap_.arrayElementSize(s.d.children) != kChildItemSize) return STG_E_DOCFILECORRUPT;
  uint8_t raw[kChildItemSize];
  encodeChildItem(item, raw);
  // Asked for before the insertion, which marks the watches itself and would make a good index
  // look broken.
  ChildIndex* ix = intactChildIndex(s);
  hr = heap_.insertElement(s.d.children, raw, kNone);
  if (ix) {
    if (SUCCEEDED(hr)) {
      childIndexAppended(s, *ix, item);
    } else {
      // After a failed insertion it is not known what state the array is in, so the index is given
      // up.
      dropChildIndex(storage.handle);
    }
  }
  return hr == E_OUTOFMEMORY ? STG_E_MEDIUMFULL : hr;
}

// Removes the first item with this address. S_FALSE, a success code, means there was nothing to
// remove: the storage is gone, is no storage, or does not list the child. The child is not loaded,
// so its item can be removed after the element itself was deleted.
HRESULT TMemoryHeapStorage::removeChildItem(const HEAPENTRY& storage, const HEAPENTRY& child) {
  Element s;
  if (FAILED(loadElement(storage, s)) || !s.isStorage()) return S_FALSE;
  // An intact index holds the array as it is stored: the position is found in memory (and the
  // item there read back, in case a raw pointer changed the array).
  if (ChildIndex* ix = intactChildIndex(s)) {
    const uint32_t slot = ix->find(child);
    if (slot == kNone) return S_FALSE;
    const uint32_t i = ix->position(slot);
    uint8_t raw[kChildItemSize];
    if (SUCCEEDED(heap_.readElement(s.d.children, i, raw)) && sameItem(decodeChildItem(raw), ix->items[slot])) {
      HRESULT hr = heap_.removeElement(s.d.children, i);
      if (SUCCEEDED(hr)) {
        childIndexRemoved(s, *ix, slot);
      } else {
        dropChildIndex(storage.handle);
      }
      return hr;
    }
    // The stored item differs from the index, so the index is dropped and the array itself is
    // searched.
    dropChildIndex(storage.handle);
  }
  std::vector<ChildItem> items;
  HRESULT hr = readChildren(s, items);
  if (FAILED(hr)) return hr;
  for (uint32_t i = 0; i < items.size(); ++i) {
    // On this path the storage has no index, so none needs to be updated after the removal.
    if (sameAddress(items[i].address, child)) return heap_.removeElement(s.d.children, i);
  }
  return S_FALSE;
}

// Tells the sink, if there is one. Callers treat a failure from a before-event as a refusal and
// ignore the result of an after-event, since the change is then already made.
HRESULT TMemoryHeapStorage::notify(DWORD event, const HEAPENTRY* element, const HEAPENTRY* parent,
                                   const HEAPENTRY* newParent, const char16_t* oldName, const char16_t* newName,
                                   const HEAPSTG_DESCRIPTOR* d) {
  if (!sink_) return S_OK;
  // The sink gets its own copy: it may change the element while it runs.
  HEAPSTG_DESCRIPTOR copy{};
  if (d) copy = *d;
  return sink_->OnHeapStorageEvent(static_cast<IHeapStorage*>(this), element, parent, newParent, oldName, newName,
                                   d ? &copy : nullptr, event);
}

HRESULT TMemoryHeapStorage::makeObject(const Element& e, bool readOnly, void** out) {
  // A caller that passes no place for the object just wants the element, which is a success.
  if (!out) return S_OK;
  // The pointer is stored as the exact interface the caller's variable has, since callers pass
  // their IStorage** or IStream** cast to void**. The reference passes to the caller.
  if (e.isStorage()) {
    auto obj = qx::makeObject<THeapStorage>(this, e.address, readOnly);
    if (!obj) return E_OUTOFMEMORY;
    *out = static_cast<IStorage*>(obj.detach());
  } else {
    auto obj = qx::makeObject<THeapStream>(this, e.address, readOnly);
    if (!obj) return E_OUTOFMEMORY;
    *out = static_cast<IStream*>(obj.detach());
  }
  return S_OK;
}

// ---- creation ----

HEAPENTRY TMemoryHeapStorage::createLocked(DWORD kind, DWORD flags, std::u16string_view name, const Element* parent,
                                           const CLSID* clsid, const GUID* id, HRESULT& hr) {
  // Makes an element and lists it in its parent: the before-event, the block, name and child
  // array, the stored descriptor, the parent's item, then the after-event. The caller holds the
  // Lock and has checked that the name is free. The name is copied because the heap and the sink
  // need a terminated string.
  const std::u16string n(name);
  const HEAPENTRY parentAddr = parent ? parent->address : HEAP_INVALID_ENTRY;
  if ((flags & HEAPSTG_F_NOTIFY_BEFORE_CREATE) && sink_) {
    hr = notify(HEAPSTG_EV_BEFORE_CREATE, nullptr, &parentAddr, &parentAddr, n.c_str(), n.c_str(),
                parent ? &parent->d : nullptr);
    // The sink refused before anything was allocated, so there is nothing to undo, and its code is
    // passed on.
    if (FAILED(hr)) return HEAP_INVALID_ENTRY;
  }
  Element e;
  e.address = heap_.newEntry(kElementSize);
  if (e.address.handle == kNone) {
    hr = E_FAIL;
    return HEAP_INVALID_ENTRY;
  }
  e.d.clsid = clsid ? *clsid : GUID_NULL;
  // The kind bits are the element's own: the caller's flags cannot add the other kind.
  e.d.flags = (flags & ~HEAPSTG_F_KIND_MASK) | kind;
  e.d.parent = parentAddr;
  e.d.name = heap_.newString(n.c_str());
  e.d.nameCrc = nameCrc(n);
  // A new stream is empty: no data block, length 0.
  e.d.children = 0;
  // For a stream kNone means no data block. For a storage the same word holds state bits, so it is
  // set to 0 below.
  e.word64 = kNone;
  if (kind == HEAPSTG_F_STORAGE) {
    e.d.children = heap_.newArray(nullptr, kChildItemSize, 0);
    e.word64 = 0;
  }
  // Releases what was made so far and skips a name or array that could not be allocated.
  auto undo = [&] {
    if (kind == HEAPSTG_F_STORAGE && e.d.children != kNone) heap_.freeArray(e.d.children);
    if (e.d.name != kNone) heap_.freeString(e.d.name);
    heap_.deleteEntry(e.address);
  };
  if (e.d.name == kNone || (kind == HEAPSTG_F_STORAGE && e.d.children == kNone)) {
    undo();
    hr = E_FAIL;
    return HEAP_INVALID_ENTRY;
  }
  hr = writeElement(e);
  // The caller's GUID is put in place before the parent's item is written, because that item
  // stores the GUID.
  if (SUCCEEDED(hr) && id) hr = heap_.renameEntry(&e.address, id);
  // The item goes into the parent before the after-event, so the sink sees the element in the
  // tree (and a failure here needs no second notification).
  if (SUCCEEDED(hr) && parent) hr = appendItem(parent->address, ChildItem{e.address, 0});
  if (FAILED(hr)) {
    undo();
    return HEAP_INVALID_ENTRY;
  }
  if ((flags & HEAPSTG_F_NOTIFY_AFTER_CREATE) && sink_) {
    notify(HEAPSTG_EV_AFTER_CREATE, &e.address, &parentAddr, &parentAddr, n.c_str(), n.c_str(), &e.d);
  }
  hr = S_OK;
  return e.address;
}

// Looks the name up in the parent and opens, refuses or creates. An existing name is refused
// unless the mode has OPEN_EXISTING or MUST_EXIST; a missing one is created unless it has
// MUST_EXIST. Without a parent there is nothing to look the name up in, so a new element is made
// each time.
HEAPENTRY TMemoryHeapStorage::createOrOpen(DWORD kind, DWORD flags, LPCWSTR name, void** out,
                                           const HEAPENTRY* parent, const CLSID* clsid, DWORD mode, const GUID* id,
                                           HRESULT* result) {
  if (out) *out = nullptr;
  HRESULT hr = S_OK;
  HEAPENTRY addr = HEAP_INVALID_ENTRY;
  Locked lock(*this);
  const bool readOnly = (mode & HEAPSTG_MODE_READONLY) != 0;
  if (!parent) {
    addr = createLocked(kind, flags, nameOf(name), nullptr, clsid, id, hr);
    if (SUCCEEDED(hr) && !(mode & HEAPSTG_MODE_NO_OBJECT)) {
      Element e;
      // Loaded again rather than taken from the creation, because the sink may have changed or
      // deleted the element in the after-event.
      hr = loadElement(addr, e);
      if (SUCCEEDED(hr)) hr = makeObject(e, readOnly, out);
    }
  } else {
    Element p, child;
    ChildItem item;
    hr = loadElement(*parent, p);
    if (SUCCEEDED(hr) && !p.isStorage()) hr = STG_E_FILENOTFOUND;
    if (SUCCEEDED(hr)) {
      hr = findChildLocked(p, nameOf(name), &item, nullptr, &child);
      if (hr == S_OK) {
        if (!(mode & (HEAPSTG_MODE_OPEN_EXISTING | HEAPSTG_MODE_MUST_EXIST))) {
          hr = STG_E_FILEALREADYEXISTS;
        } else if (mode & HEAPSTG_MODE_NO_OBJECT) {
          // With NO_OBJECT the kind is not compared: the caller gets the address of whatever has
          // the name.
          addr = child.address;
        } else if ((child.d.flags & HEAPSTG_F_KIND_MASK) != kind) {
          hr = STG_E_FILENOTFOUND;
        } else {
          addr = child.address;
          // A child reached through a link is opened read-only, whatever the mode says, because
          // another storage owns it.
          hr = makeObject(child, item.link != 0 || readOnly, out);
        }
      } else if (hr == STG_E_FILENOTFOUND && !(mode & HEAPSTG_MODE_MUST_EXIST)) {
        addr = createLocked(kind, flags, nameOf(name), &p, clsid, id, hr);
        if (SUCCEEDED(hr) && !(mode & HEAPSTG_MODE_NO_OBJECT)) {
          Element e;
          hr = loadElement(addr, e);
          if (SUCCEEDED(hr)) hr = makeObject(e, readOnly, out);
        }
      }
    }
  }
  // If the element exists but its object could not be made, the address is still returned along
  // with the failure.
  if (FAILED(hr) && addr.handle == kNone) addr = HEAP_INVALID_ENTRY;
  if (result) *result = hr;
  return addr;
}

HEAPENTRY_tag TMemoryHeapStorage::CreateStorage(DWORD flags, LPCWSTR name, IStorage** storage,
                                                const HEAPENTRY_tag* parent, const CLSID* clsid, DWORD mode,
                                                HRESULT* result) {
  return createOrOpen(HEAPSTG_F_STORAGE, flags, name, reinterpret_cast<void**>(storage), parent, clsid, mode,
                      nullptr, result);
}

HEAPENTRY_tag TMemoryHeapStorage::CreateStorageWithId(DWORD flags, LPCWSTR name, IStorage** storage,
                                                      const HEAPENTRY_tag* parent, const CLSID* clsid, DWORD mode,
                                                      HRESULT* result, REFGUID id) {
  // The id is used when an element is created. An existing child that is opened keeps its own
  // GUID.
  return createOrOpen(HEAPSTG_F_STORAGE, flags, name, reinterpret_cast<void**>(storage), parent, clsid, mode, &id,
                      result);
}

HEAPENTRY_tag TMemoryHeapStorage::CreateStream(DWORD flags, LPCWSTR name, IStream** stream,
                                               const HEAPENTRY_tag* parent, DWORD mode, HRESULT* result) {
  return createOrOpen(HEAPSTG_F_STREAM, flags, name, reinterpret_cast<void**>(stream), parent, nullptr, mode,
                      nullptr, result);
}

HRESULT TMemoryHeapStorage::OpenStorage(HEAPENTRY_tag address, DWORD mode, IStorage** storage) {
  if (!storage) return E_POINTER;
  *storage = nullptr;
  Locked lock(*this);
  Element e;
  HRESULT hr = loadElement(address, e);
  if (FAILED(hr)) return hr;
  // A wrong kind is reported as not found, while an address that leads to no element gives
  // loadElement's access error.
  if (!e.isStorage()) return STG_E_FILENOTFOUND;
  return makeObject(e, (mode & HEAPSTG_MODE_READONLY) != 0, reinterpret_cast<void**>(storage));
}

HRESULT TMemoryHeapStorage::OpenStream(HEAPENTRY_tag address, DWORD mode, IStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  Locked lock(*this);
  Element e;
  HRESULT hr = loadElement(address, e);
  if (FAILED(hr)) return hr;
  if (!e.isStream()) return STG_E_FILENOTFOUND;
  return makeObject(e, (mode & HEAPSTG_MODE_READONLY) != 0, reinterpret_cast<void**>(stream));
}

HRESULT TMemoryHeapStorage::FindChild(HEAPENTRY_tag storage, LPCWSTR name, HEAPENTRY_tag* child, DWORD* linkWord,
                                      DWORD* index) {
  // The outputs are reset before the checks, so a failed call leaves kNone, 0 and the invalid
  // address and no old values.
  if (index) *index = kNone;
  if (linkWord) *linkWord = 0;
  if (!child) return E_POINTER;
  *child = HEAP_INVALID_ENTRY;
  Locked lock(*this);
  Element s;
  HRESULT hr = loadElement(storage, s);
  if (FAILED(hr)) return hr;
  if (!s.isStorage()) return STG_E_FILENOTFOUND;
  ChildItem item;
  uint32_t i = kNone;
  hr = findChildLocked(s, nameOf(name), &item, &i, nullptr);
  if (FAILED(hr)) return hr;
  *child = item.address;
  if (linkWord) *linkWord = item.link;
  if (index) *index = i;
  return S_OK;
}

// ---- deletion ----

HRESULT TMemoryHeapStorage::deleteLocked(const HEAPENTRY& a, const HEAPENTRY* removeFrom) {
  // Each top-level deletion starts with an empty stack, which then holds the handles from this
  // element down to the one being deleted.
  std::vector<uint32_t> stack;
  return deleteWalk(a, removeFrom, 0, stack);
}

// With flaggedOnly set it deletes the children that want a before-event, otherwise all the owned
// ones that remain. deleteWalk calls it once each way, before and after it announces the storage
// itself.
HRESULT TMemoryHeapStorage::deleteChildren(const HEAPENTRY& storage, bool flaggedOnly, int depth,
                                           std::vector<uint32_t>& stack) {
  // Each pass works on a copy of the children: deleting a child removes its item, and the sink
  // may change the array while it is told. Passes repeat until one deletes nothing.
  for (;;) {
    Element s;
    HRESULT hr = loadElement(storage, s);
    if (FAILED(hr)) return hr;
    std::vector<ChildItem> items;
    hr = readChildren(s, items);
    if (FAILED(hr)) return hr;
    bool deleted = false;
    for (const ChildItem& item : items) {
      if (item.link) continue;  // links are never followed
      Element c;
      if (FAILED(loadElement(item.address, c))) continue;  // gone: dropped with the array
      // An "owned" item of an element that names another parent is not this storage's to delete.
      if (!sameAddress(c.d.parent, storage)) continue;
      if (flaggedOnly && !(c.d.flags & HEAPSTG_F_NOTIFY_BEFORE_DELETE)) continue;
      hr = deleteWalk(item.address, &storage, depth + 1, stack);
      // Siblings deleted earlier stay deleted and the rest stay in place, so a refused deletion
      // can leave a storage with some of its children gone.
      if (FAILED(hr)) return hr;
      deleted = true;
    }
    if (!deleted) return S_OK;
  }
}

HRESULT TMemoryHeapStorage::deleteWalk(const HEAPENTRY& a, const HEAPENTRY* removeFrom, int depth,
                                       std::vector<uint32_t>& stack) {
  // A handle already on the stack means that a storage contains itself. Such a tree is reported as
  // damaged and not followed without end.
  if (depth > kMaxTreeDepth || onStack(stack, a.handle)) return STG_E_DOCFILECORRUPT;
  Element e;
  HRESULT hr = loadElement(a, e);
  if (FAILED(hr)) return hr;
  StackEntry on(stack, a.handle);
  // Kept apart because the after-event needs it when the element no longer exists.
  const HEAPENTRY parent = e.d.parent;
  if (e.isStorage()) {
    // Children flagged for it go first, so that they are announced before their parent. A
    // child's failure (a cancelled deletion among them) stops the deletion of its ancestors.
    hr = deleteChildren(a, true, depth, stack);
    if (FAILED(hr)) return hr;
    if (e.d.flags & HEAPSTG_F_NOTIFY_BEFORE_DELETE) {
      hr = notify(HEAPSTG_EV_BEFORE_DELETE, &a, &parent, &parent, nullptr, nullptr, &e.d);
      if (FAILED(hr)) return hr;
    }
    hr = deleteChildren(a, false, depth, stack);
    if (FAILED(hr)) return hr;
    hr = loadElement(a, e);  // the sink may have changed it
    if (FAILED(hr)) return hr;
    // Links and items of elements already gone leave with the array.
    heap_.freeArray(e.d.children);
    // The storage's handle may be reused, and the watches would lie on freed blocks.
    dropChildIndex(a.handle);
  } else {
    if (e.d.flags & HEAPSTG_F_NOTIFY_BEFORE_DELETE) {
      hr = notify(HEAPSTG_EV_BEFORE_DELETE, &a, &parent, &parent, nullptr, nullptr, &e.d);
      if (FAILED(hr)) return hr;
      hr = loadElement(a, e);
      if (FAILED(hr)) return hr;
    }
    // A data handle that names the element's own block is not freed here, because deleteEntry
    // below releases that block.
    if (e.word64 != kNone && e.word64 != a.handle) heap_.free(e.word64);
  }
  heap_.freeString(e.d.name);
  hr = heap_.deleteEntry(a);
  if (FAILED(hr)) return hr;
  // Without removeFrom the parent's item is left behind. Lookups pass over it, because its element
  // can no longer be loaded.
  if (removeFrom) {
    hr = removeChildItem(*removeFrom, a);
    if (FAILED(hr)) return hr;
  }
  if (e.d.flags & HEAPSTG_F_NOTIFY_AFTER_DELETE) {
    // The sink gets the descriptor as last loaded, from before the element was deleted.
    notify(HEAPSTG_EV_AFTER_DELETE, &a, &parent, &parent, nullptr, nullptr, &e.d);
  }
  return S_OK;
}

// A link, an item whose element is gone, or an element that names another parent loses just its
// item here, and the result is S_FALSE. The element itself is deleted when this storage owns it.
HRESULT TMemoryHeapStorage::destroyChildLocked(const Element& storage, const ChildItem& item) {
  Element c;
  if (item.link || FAILED(loadElement(item.address, c)) || !sameAddress(c.d.parent, storage.address)) {
    HRESULT hr = removeChildItem(storage.address, item.address);
    return FAILED(hr) ? hr : S_FALSE;
  }
  return deleteLocked(item.address, &storage.address);
}

HRESULT TMemoryHeapStorage::DeleteElement(HEAPENTRY_tag address, BOOL removeFromParent) {
  Locked lock(*this);
  Element e;
  HRESULT hr = loadElement(address, e);
  if (FAILED(hr)) return hr;
  // The parent is the one named in the element's own descriptor, copied so that it outlives the
  // element.
  const HEAPENTRY parent = e.d.parent;
  return deleteLocked(address, removeFromParent ? &parent : nullptr);
}

// ---- renaming ----

HRESULT TMemoryHeapStorage::renameLocked(const Element& e0, std::u16string_view newName) {
  // Works on its own copy, because the element is loaded again after the before-event. Renaming to
  // the name it already has in its parent succeeds without any event.
  Element e = e0;
  Element p, other;
  if (SUCCEEDED(loadElement(e.d.parent, p)) && p.isStorage()) {
    HRESULT hr = findChildLocked(p, newName, nullptr, nullptr, &other);
    if (hr == S_OK) return sameAddress(other.address, e.address) ? S_OK : STG_E_FILEALREADYEXISTS;
    if (hr != STG_E_FILENOTFOUND) return hr;
  }
  const std::u16string nn(newName);
  std::u16string old;
  // A damaged old name must not prevent the rename that would replace it; the sink is then shown
  // an empty old name.
  if (FAILED(readName(e.d.name, old))) old.clear();
  const HEAPENTRY parent = e.d.parent;
  const bool tell = (e.d.flags & HEAPSTG_F_NOTIFY_RENAME) != 0;
  if (tell) {
    HRESULT hr = notify(HEAPSTG_EV_BEFORE_RENAME, &e.address, &parent, &parent, old.c_str(), nn.c_str(), &e.d);
    if (FAILED(hr)) return hr;
    // The sink may have changed the element, its name handle included. Going on with the old copy
    // would write the earlier state back.
    hr = loadElement(e.address, e);
    if (FAILED(hr)) return hr;
  }
  if (FAILED(heap_.setString(e.d.name, nn.c_str()))) {
    // A damaged name descriptor is replaced by a new one.
    uint32_t h = heap_.newString(nn.c_str());
    if (h == kNone) return STG_E_MEDIUMFULL;
    e.d.name = h;
  }
  // Taken after the reload, so it is the stored checksum that the parent's index should know.
  const uint32_t oldCrc = e.d.nameCrc;
  e.d.nameCrc = nameCrc(nn);
  // The parent's index follows the rename instead of being rebuilt (other storages that list
  // the element see the change through their watches).
  Element owner;
  // The index must be asked for before writeElement, whose write marks the watch on the checksum
  // field.
  ChildIndex* ix = nullptr;
  if (SUCCEEDED(loadElement(parent, owner)) && owner.isStorage()) ix = intactChildIndex(owner);
  HRESULT hr = writeElement(e);
  if (ix) {
    if (SUCCEEDED(hr)) {
      childIndexRenamed(owner, *ix, e.address, oldCrc, e.d.nameCrc);
    } else {
      dropChildIndex(owner.address.handle);
    }
  }
  if (FAILED(hr)) return hr;
  if (tell) notify(HEAPSTG_EV_AFTER_RENAME, &e.address, &parent, &parent, old.c_str(), nn.c_str(), &e.d);
  return S_OK;
}

HRESULT TMemoryHeapStorage::RenameElement(HEAPENTRY_tag address, LPCWSTR newName) {
  Locked lock(*this);
  Element e;
  HRESULT hr = loadElement(address, e);
  if (FAILED(hr)) return hr;
  return renameLocked(e, nameOf(newName));
}

// ---- copies ----

HRESULT TMemoryHeapStorage::copyLocked(const Element& src0, const Element* dest, std::u16string_view name,
                                       DWORD linkMode, CopyContext& ctx, int depth, bool append, HEAPENTRY* out,
                                       bool* cancelled) {
  *out = HEAP_INVALID_ENTRY;
  *cancelled = false;
  // Copies one element and, for a storage, its subtree. The out address is set once the copy is
  // complete in itself, and cancelled just when the sink refused the copy before it was begun. The
  // stack holds source handles, so a source that contains itself is refused.
  if (depth > kMaxTreeDepth || onStack(ctx.sourceStack, src0.address.handle)) return STG_E_DOCFILECORRUPT;
  const std::u16string target(name);
  std::u16string srcName;
  HRESULT hr = readName(src0.d.name, srcName);
  if (FAILED(hr)) return hr;
  const HEAPENTRY newParent = dest ? dest->address : HEAP_INVALID_ENTRY;
  Element s = src0;
  if (s.d.flags & HEAPSTG_F_NOTIFY_BEFORE_COPY) {
    hr = notify(HEAPSTG_EV_BEFORE_COPY, &s.address, &s.d.parent, &newParent, srcName.c_str(), target.c_str(), &s.d);
    if (FAILED(hr)) {
      *cancelled = true;
      return hr;
    }
    // The copy is made from the state the sink left behind, not from the one it was shown.
    hr = loadElement(src0.address, s);
    if (FAILED(hr)) return hr;
  }
  // The children are taken before the copy exists, so a copy into the source's own subtree
  // does not copy itself.
  std::vector<ChildItem> items;
  if (s.isStorage()) {
    hr = readChildren(s, items);
    if (FAILED(hr)) return hr;
  }
  uint32_t dataSize = 0;
  if (s.isStream()) {
    // The length is checked before anything is allocated, so a damaged stream fails without
    // leaving a partial copy.
    hr = streamSize(s, &dataSize);
    if (FAILED(hr)) return hr;
  }

  // Starts as the source, so class, flags, user values and state bits carry over. The address,
  // parent, name and contents are replaced below; otherwise both elements would share a name and a
  // child array or data block.
  Element c = s;
  c.address = heap_.copyEntry(s.address);
  if (c.address.handle == kNone) return E_FAIL;
  // copyChildren skips these handles. Without that, copying a storage into itself could pick up
  // the new copies as further sources.
  ctx.created.insert(c.address.handle);
  c.d.parent = newParent;
  c.d.name = heap_.newString(target.c_str());
  c.d.nameCrc = nameCrc(target);
  if (s.isStorage()) {
    c.d.children = heap_.newArray(nullptr, kChildItemSize, 0);
  } else {
    // The copy carries the exact length, also when the source still has the unknown mark.
    c.d.children = dataSize;
    // An empty stream has no block to duplicate and keeps kNone.
    if (s.word64 != kNone) c.word64 = heap_.duplicate(s.word64);
  }
  bool ok = c.d.name != kNone && (s.isStorage() ? c.d.children != kNone : (s.word64 == kNone || c.word64 != kNone));
  hr = ok ? writeElement(c) : STG_E_MEDIUMFULL;
  // MaterializeLinks passes false for append, because it puts the copy into the array itself, in
  // the link's place.
  if (SUCCEEDED(hr) && append && dest) hr = appendItem(dest->address, ChildItem{c.address, 0});
  if (FAILED(hr)) {
    if (c.d.name != kNone) heap_.freeString(c.d.name);
    if (s.isStorage() && c.d.children != kNone) heap_.freeArray(c.d.children);
    // The copy's data handle began as the source's, and the comparison makes sure the source's
    // block is not freed.
    if (s.isStream() && c.word64 != kNone && c.word64 != s.word64) heap_.free(c.word64);
    heap_.deleteEntry(c.address);
    return hr;
  }
  // From here the copy exists; on failure the caller deletes it with what was copied into it.
  *out = c.address;
  StackEntry on(ctx.sourceStack, s.address.handle);
  if (s.isStorage()) {
    // Children without the after-copy flag are copied before this element's after-event, and the
    // flagged ones follow it, so that a parent is announced ahead of them.
    hr = copyChildren(items, false, c.address, linkMode, ctx, depth);
    if (FAILED(hr)) return hr;
  }
  if (s.d.flags & HEAPSTG_F_NOTIFY_AFTER_COPY) {
    // The event shows the copy as it is now. If it can no longer be loaded, there is nothing to
    // announce.
    Element now;
    if (SUCCEEDED(loadElement(c.address, now))) {
      notify(HEAPSTG_EV_AFTER_COPY, &c.address, &s.d.parent, &newParent, srcName.c_str(), target.c_str(), &now.d);
    }
  }
  if (s.isStorage()) {
    hr = copyChildren(items, true, c.address, linkMode, ctx, depth);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Copies the items of one pass into the new storage. afterPass picks the children by their
// after-copy flag, so over the two calls a child belongs to one of them.
HRESULT TMemoryHeapStorage::copyChildren(const std::vector<ChildItem>& items, bool afterPass, const HEAPENTRY& copy,
                                         DWORD linkMode, CopyContext& ctx, int depth) {
  for (const ChildItem& item : items) {
    Element ch;
    if (FAILED(loadElement(item.address, ch))) continue;  // an item whose element is gone
    if (ctx.created.count(ch.address.handle)) continue;   // made by this copy
    // One matching bit is enough to leave a child out, together with its subtree.
    if (ch.d.flags & ctx.exclude) continue;
    if (((ch.d.flags & HEAPSTG_F_NOTIFY_AFTER_COPY) != 0) != afterPass) continue;
    HRESULT hr;
    // With HEAPSTG_LINK_NONE existing links are turned into real copies. Otherwise a child stays a
    // link if it was one, or becomes one if its flags share a bit with linkMode.
    if (linkMode != HEAPSTG_LINK_NONE && (item.link || (ch.d.flags & linkMode))) {
      // The new link leads to the original element, not to a copy of it.
      hr = appendItem(copy, ChildItem{ch.address, 1});
      if (FAILED(hr)) return hr;
      continue;
    }
    std::u16string childName;
    hr = readName(ch.d.name, childName);
    if (FAILED(hr)) return hr;
    Element dest;
    // The new storage is loaded for each child, since the copies made before and the sink may have
    // changed it.
    hr = loadElement(copy, dest);
    if (FAILED(hr)) return hr;
    HEAPENTRY sub;
    bool cancelled = false;
    // Below the first level only existing links stay links.
    hr = copyLocked(ch, &dest, childName, linkMode == HEAPSTG_LINK_NONE ? HEAPSTG_LINK_NONE : 0, ctx, depth + 1, true,
                    &sub, &cancelled);
    // A child whose copy the sink refused is left out with its subtree.
    if (FAILED(hr) && !cancelled) return hr;
  }
  return S_OK;
}

HEAPENTRY_tag TMemoryHeapStorage::CopyElement(HEAPENTRY_tag source, const HEAPENTRY_tag* destination,
                                              LPCWSTR newName, DWORD excludeMask, DWORD linkMode,
                                              HRESULT* result) {
  Locked lock(*this);
  HEAPENTRY out = HEAP_INVALID_ENTRY;
  // A failed call returns the invalid address, whatever was made before the failure.
  auto done = [&](HRESULT hr) {
    if (result) *result = hr;
    return SUCCEEDED(hr) ? out : HEAP_INVALID_ENTRY;
  };
  Element s, d;
  HRESULT hr = loadElement(source, s);
  if (FAILED(hr)) return done(hr);
  if (destination) {
    hr = loadElement(*destination, d);
    if (FAILED(hr)) return done(hr);
    if (!d.isStorage()) return done(STG_E_FILENOTFOUND);
  }
  std::u16string name;
  // A null name keeps the source's own. The name must be free in the destination; without a
  // destination there is nothing to compare it with.
  if (newName) {
    name = newName;
  } else {
    hr = readName(s.d.name, name);
    if (FAILED(hr)) return done(hr);
  }
  if (destination) {
    hr = findChildLocked(d, name, nullptr, nullptr, nullptr);
    if (hr == S_OK) return done(STG_E_FILEALREADYEXISTS);
    if (hr != STG_E_FILENOTFOUND) return done(hr);
  }
  CopyContext ctx;
  ctx.exclude = excludeMask;
  bool cancelled = false;
  hr = copyLocked(s, destination ? &d : nullptr, name, linkMode, ctx, 0, true, &out, &cancelled);
  // copyLocked leaves a partly filled copy when it fails below the first level. It is deleted here
  // and taken out of the destination, and the first error is the one reported.
  if (FAILED(hr) && out.handle != kNone) {
    deleteLocked(out, destination);
    out = HEAP_INVALID_ENTRY;
  }
  return done(hr);
}

// Replaces links in one storage with owned copies of their elements, for elements that share a bit
// with flagMask. It works from a copy of the items, and links replaced before a failure stay
// replaced.
HRESULT TMemoryHeapStorage::MaterializeLinks(HEAPENTRY_tag storage, DWORD flagMask) {
  Locked lock(*this);
  Element s;
  HRESULT hr = loadElement(storage, s);
  if (FAILED(hr)) return hr;
  if (!s.isStorage()) return STG_E_FILENOTFOUND;
  std::vector<ChildItem> items;
  hr = readChildren(s, items);
  if (FAILED(hr)) return hr;
  for (const ChildItem& item : items) {
    if (!item.link) continue;
    Element l;
    if (FAILED(loadElement(item.address, l)) || !(l.d.flags & flagMask)) continue;
    std::u16string name;
    hr = readName(l.d.name, name);
    if (FAILED(hr)) return hr;
    hr = loadElement(storage, s);
    if (FAILED(hr)) return hr;
    CopyContext ctx;
    HEAPENTRY copy;
    bool cancelled = false;
    // Link mode 0 matches no child flag, so links inside the copied subtree stay links. The copy
    // is not listed in the storage yet.
    hr = copyLocked(l, &s, name, 0, ctx, 0, false, &copy, &cancelled);
    if (FAILED(hr)) {
      if (copy.handle != kNone) deleteLocked(copy, nullptr);
      // A copy that the sink refused leaves the link as it was, and the others are still handled.
      if (cancelled) continue;
      return hr;
    }
    // The owned copy takes the link's place (found again: the sink may have moved it).
    hr = loadElement(storage, s);
    std::vector<ChildItem> now;
    if (SUCCEEDED(hr)) hr = readChildren(s, now);
    if (FAILED(hr)) {
      // The copy is in no child array yet, so there is no item to remove with it.
      deleteLocked(copy, nullptr);
      return hr;
    }
    auto at = std::find_if(now.begin(), now.end(),
                           [&](const ChildItem& i) { return i.link && sameAddress(i.address, item.address); });
    if (at == now.end()) {
      // The link vanished while the sink was running, so the finished copy is added at the end
      // instead.
      hr = appendItem(storage, ChildItem{copy, 0});
    } else {
      uint8_t raw[kChildItemSize];
      encodeChildItem(ChildItem{copy, 0}, raw);
      // Overwrites the item in place, so the child keeps its position. The write goes through the
      // heap and marks the watch, and the next lookup rebuilds the index.
      hr = heap_.writeElement(s.d.children, static_cast<uint32_t>(at - now.begin()), raw);
    }
    if (FAILED(hr)) {
      deleteLocked(copy, nullptr);
      return hr;
    }
  }
  return S_OK;
}

// ---- descriptors and fields ----

HRESULT TMemoryHeapStorage::GetDescriptor(HEAPENTRY_tag address, HEAPSTG_DESCRIPTOR_tag* descriptor) {
  if (!descriptor) return E_POINTER;
  Locked lock(*this);
  Element e;
  // An address that leads to no element gives E_HANDLE here and in the field setters, not the
  // storage error that loadElement returns.
  if (FAILED(loadElement(address, e))) return E_HANDLE;
  *descriptor = e.d;
  return S_OK;
}

// Gives the stored bytes themselves, and the Lock is released on return. Writes through this
// pointer mark no watch, which is why findChildLocked compares items and checksums with the heap.
void* TMemoryHeapStorage::DescriptorPointer(HEAPENTRY_tag address) {
  Locked lock(*this);
  Element e;
  if (FAILED(loadElement(address, e))) return nullptr;
  return heap_.entryData(&address);
}

// The load is a check that the address leads to an element; the write then touches just the four
// bytes at the offset.
HRESULT TMemoryHeapStorage::setWord(HEAPENTRY_tag address, uint32_t offset, DWORD value) {
  Locked lock(*this);
  Element e;
  if (FAILED(loadElement(address, e))) return E_HANDLE;
  return writeWord(address, offset, value);
}

HRESULT TMemoryHeapStorage::SetFlags(HEAPENTRY_tag address, DWORD flags) {
  Locked lock(*this);
  Element e;
  if (FAILED(loadElement(address, e))) return E_HANDLE;
  // The kind bits come from the stored flags, whatever the caller passes. They decide how the
  // words at 40 and 64 are read, so a change would turn a length into a handle.
  return writeWord(address, kOffFlags, (flags & ~HEAPSTG_F_KIND_MASK) | (e.d.flags & HEAPSTG_F_KIND_MASK));
}

HRESULT TMemoryHeapStorage::SetClass(HEAPENTRY_tag address, REFCLSID clsid) {
  Locked lock(*this);
  Element e;
  if (FAILED(loadElement(address, e))) return E_HANDLE;
  uint8_t raw[16];
  putGuid(raw, clsid);
  return heap_.writeEntry(&address, kOffClass, 16, raw);
}

HRESULT TMemoryHeapStorage::SetNotifySink(IHeapStorageNotify* sink) {
  Locked lock(*this);
  // A null sink turns notifications off, since notify() tests for it.
  sink_ = sink;
  return S_OK;
}

HRESULT TMemoryHeapStorage::SetUserValue1(HEAPENTRY_tag address, DWORD value) {
  return setWord(address, kOffUser1, value);
}
HRESULT TMemoryHeapStorage::SetUserValue2(HEAPENTRY_tag address, DWORD value) {
  return setWord(address, kOffUser2, value);
}
HRESULT TMemoryHeapStorage::SetUserValue3(HEAPENTRY_tag address, DWORD value) {
  return setWord(address, kOffUser3, value);
}

// ---- stream data ----

HRESULT TMemoryHeapStorage::streamSize(const Element& e, uint32_t* size) {
  *size = 0;
  // Without a block the size is 0, and the length word is not looked at.
  if (e.word64 == kNone) return S_OK;
  // The data block must be a block of its own, never the element's.
  uint32_t block = e.word64 == e.address.handle ? 0 : heap_.handleSize(e.word64);
  if (block == 0) return STG_E_DOCFILECORRUPT;
  // Streams written before the length was kept have the unknown mark: their size is the whole
  // block, as it was then.
  const uint32_t length = e.d.children;
  if (length == kUnknownStreamLength) {
    *size = block;
    return S_OK;
  }
  // The block may be larger than the stream but not smaller: length 10 in a block of 16 gives 10,
  // while length 20 in the same block is damage.
  if (length > block) return STG_E_DOCFILECORRUPT;
  *size = length;
  return S_OK;
}

// Resizes a stream and keeps the caller's Element in step with the heap, so that Write can use its
// data handle straight afterwards.
HRESULT TMemoryHeapStorage::setStreamSize(Element& e, uint64_t size) {
  uint32_t old = 0;
  HRESULT hr = streamSize(e, &old);
  if (FAILED(hr)) return hr;
  // Checked in 64 bits, before the size is narrowed to the 32 bits that are stored.
  if (size > kMaxStreamSize) return STG_E_MEDIUMFULL;
  if (size == 0) {
    if (e.word64 != kNone) heap_.free(e.word64);
    e.word64 = kNone;
    // The handle is cleared before the length: with kNone stored, streamSize gives 0 even if the
    // old length is still there.
    hr = writeWord(e.address, kOffWord64, kNone);
    if (FAILED(hr)) return hr;
    e.d.children = 0;
    return writeWord(e.address, kOffStreamLength, 0);
  }
  const uint32_t length = static_cast<uint32_t>(size);
  // A shorter length is written before the block shrinks, a longer one after the block has
  // grown and the gain is zeroed: the stored length never exceeds the stored block.
  if (length < old) {
    hr = writeWord(e.address, kOffStreamLength, length);
    if (FAILED(hr)) return hr;
    e.d.children = length;
  }
  // The block may move, so the returned handle is stored even when the stream shrinks. An empty
  // stream passes kNone and gets its first block.
  uint32_t h = heap_.realloc(length, e.word64);
  if (h == kNone) return STG_E_MEDIUMFULL;
  hr = writeWord(e.address, kOffWord64, h);
  if (FAILED(hr)) return hr;
  e.word64 = h;
  // What the stream gains reads as zeros: the block may be a reused one, and bytes past an
  // earlier, shorter length keep what was written there before the stream shrank.
  static const uint8_t kZeros[4096] = {};
  // Runs just when the stream grows. From 10 to 5000 it writes 4096 zeros at 10 and 894 at 4106;
  // from 100 to 40 it does nothing.
  for (uint32_t at = old; at < length;) {
    uint32_t n = std::min<uint32_t>(sizeof kZeros, length - at);
    hr = heap_.write(h, at, n, kZeros);
    if (FAILED(hr)) return hr;
    at += n;
  }
  hr = writeWord(e.address, kOffStreamLength, length);
  if (FAILED(hr)) return hr;
  e.d.children = length;
  return S_OK;
}

// ---- THeapStorage ----

HRESULT THeapStorage::self(Element& e) {
  // Loads the storage for each call, so an object whose element was deleted in the meantime fails
  // with STG_E_ACCESSDENIED and does not use a reused block. The Lock must be held.
  if (FAILED(part_->loadElement(address_, e)) || !e.isStorage()) return STG_E_ACCESSDENIED;
  return S_OK;
}

HRESULT THeapStorage::createChild(DWORD kind, const OLECHAR* name, DWORD grfMode, void** out) {
  if (!out) return STG_E_INVALIDPOINTER;
  *out = nullptr;
  if (!name) return STG_E_INVALIDPOINTER;
  // An empty name is refused here, although createOrOpen accepts one.
  if (!*name) return STG_E_INVALIDNAME;
  TMemoryHeapStorage::Locked lock(*part_);
  Element e, child;
  HRESULT hr = self(e);
  if (FAILED(hr)) return hr;
  ChildItem item;
  hr = part_->findChildLocked(e, name, &item, nullptr, &child);
  if (hr == S_OK) {
    // STGM_CREATE replaces an element of that name; without it the name is refused.
    if (!(grfMode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
    if (readOnly_) return E_ACCESSDENIED;
    hr = part_->destroyChildLocked(e, item);
    if (FAILED(hr)) return hr;
    // The deletion changed the child array and may have run the sink, so the storage is loaded
    // again before it gets the new child.
    hr = self(e);
    if (FAILED(hr)) return hr;
  } else if (hr != STG_E_FILENOTFOUND) {
    return hr;
  }
  // The flags are 0, so children made through the COM interface send no create events.
  HEAPENTRY a = part_->createLocked(kind, 0, name, &e, nullptr, nullptr, hr);
  if (FAILED(hr)) return hr;
  hr = part_->loadElement(a, child);
  if (FAILED(hr)) return hr;
  return part_->makeObject(child, false, out);
}

// The child is read-only if this storage object is, or if it was reached through a link. A child
// of the other kind counts as not found.
HRESULT THeapStorage::openChild(DWORD kind, const OLECHAR* name, void** out) {
  if (!out) return STG_E_INVALIDPOINTER;
  *out = nullptr;
  if (!name) return STG_E_INVALIDPOINTER;
  TMemoryHeapStorage::Locked lock(*part_);
  Element e, child;
  HRESULT hr = self(e);
  if (FAILED(hr)) return hr;
  ChildItem item;
  hr = part_->findChildLocked(e, name, &item, nullptr, &child);
  if (FAILED(hr)) return hr;
  if ((child.d.flags & HEAPSTG_F_KIND_MASK) != kind) return STG_E_FILENOTFOUND;
  return part_->makeObject(child, readOnly_ || item.link != 0, out);
}

HRESULT THeapStorage::CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD, DWORD, IStream** ppstm) {
  return createChild(HEAPSTG_F_STREAM, pwcsName, grfMode, reinterpret_cast<void**>(ppstm));
}

// The requested access mode is ignored: the access follows from this storage object and from the
// item's link word.
HRESULT THeapStorage::OpenStream(const OLECHAR* pwcsName, void*, DWORD, DWORD, IStream** ppstm) {
  return openChild(HEAPSTG_F_STREAM, pwcsName, reinterpret_cast<void**>(ppstm));
}

HRESULT THeapStorage::CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD, DWORD, IStorage** ppstg) {
  return createChild(HEAPSTG_F_STORAGE, pwcsName, grfMode, reinterpret_cast<void**>(ppstg));
}

HRESULT THeapStorage::OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD, SNB, DWORD,
                                  IStorage** ppstg) {
  if (ppstg) *ppstg = nullptr;
  // Opening through a priority storage is not supported and is refused.
  if (pstgPriority) return STG_E_INVALIDPARAMETER;
  return openChild(HEAPSTG_F_STORAGE, pwcsName, reinterpret_cast<void**>(ppstg));
}

HRESULT THeapStorage::CopyTo(DWORD, const IID*, SNB, IStorage*) { return E_NOTIMPL; }
HRESULT THeapStorage::MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) { return E_NOTIMPL; }
HRESULT THeapStorage::Commit(DWORD) { return E_NOTIMPL; }
HRESULT THeapStorage::Revert() { return E_NOTIMPL; }
HRESULT THeapStorage::EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** ppenum) {
  // The output is cleared even though nothing is enumerated, so a caller that releases it finds
  // null.
  if (ppenum) *ppenum = nullptr;
  return E_NOTIMPL;
}
HRESULT THeapStorage::SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*, const FILETIME*) {
  return E_NOTIMPL;
}

HRESULT THeapStorage::DestroyElement(const OLECHAR* pwcsName) {
  if (!pwcsName) return STG_E_INVALIDPOINTER;
  TMemoryHeapStorage::Locked lock(*part_);
  Element e;
  HRESULT hr = self(e);
  if (FAILED(hr)) return hr;
  if (readOnly_) return E_ACCESSDENIED;
  ChildItem item;
  hr = part_->findChildLocked(e, pwcsName, &item, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  // For a link the element itself survives: its item alone is removed and the result is S_FALSE.
  return part_->destroyChildLocked(e, item);
}

HRESULT THeapStorage::RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) {
  if (!pwcsOldName || !pwcsNewName) return STG_E_INVALIDPOINTER;
  if (!*pwcsNewName) return STG_E_INVALIDNAME;
  TMemoryHeapStorage::Locked lock(*part_);
  Element e, child, other;
  HRESULT hr = self(e);
  if (FAILED(hr)) return hr;
  if (readOnly_) return E_ACCESSDENIED;
  hr = part_->findChildLocked(e, pwcsOldName, nullptr, nullptr, &child);
  if (FAILED(hr)) return hr;
  // The name must be free in this storage (a linked child's owner is checked as well).
  hr = part_->findChildLocked(e, pwcsNewName, nullptr, nullptr, &other);
  // The name belongs to this same child, so nothing changes and no rename event is sent.
  if (hr == S_OK) return sameAddress(other.address, child.address) ? S_OK : STG_E_FILEALREADYEXISTS;
  if (hr != STG_E_FILENOTFOUND) return hr;
  return part_->renameLocked(child, pwcsNewName);
}

HRESULT THeapStorage::SetClass(REFCLSID clsid) {
  TMemoryHeapStorage::Locked lock(*part_);
  Element e;
  HRESULT hr = self(e);
  if (FAILED(hr)) return hr;
  if (readOnly_) return E_ACCESSDENIED;
  // The class field alone: rewriting the whole element would look like a rename to the parent's
  // child index.
  uint8_t raw[16];
  putGuid(raw, clsid);
  return part_->heap().writeEntry(&address_, kOffClass, 16, raw);
}

HRESULT THeapStorage::SetStateBits(DWORD grfStateBits, DWORD grfMask) {
  TMemoryHeapStorage::Locked lock(*part_);
  Element e;
  HRESULT hr = self(e);
  if (FAILED(hr)) return hr;
  if (readOnly_) return E_ACCESSDENIED;
  // Bits outside the mask keep their value: a stored 1100 with mask 0110 and new bits 0011 becomes
  // 1010.
  return part_->writeWord(address_, kOffWord64, (e.word64 & ~grfMask) | (grfStateBits & grfMask));
}

HRESULT THeapStorage::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
  if (!pstatstg) return STG_E_INVALIDPOINTER;
  *pstatstg = STATSTG{};
  TMemoryHeapStorage::Locked lock(*part_);
  Element e;
  HRESULT hr = self(e);
  if (FAILED(hr)) return hr;
  std::u16string name;
  // Without STATFLAG_NONAME the caller receives a name that it must free; with the flag the
  // pointer stays null from the reset above.
  if (!(grfStatFlag & STATFLAG_NONAME)) {
    hr = part_->readName(e.d.name, name);
    if (FAILED(hr)) return hr;
    pstatstg->pwcsName = taskCopy(name);
    if (!pstatstg->pwcsName) return STG_E_INSUFFICIENTMEMORY;
  }
  pstatstg->type = STGTY_STORAGE;
  pstatstg->clsid = e.d.clsid;
  pstatstg->grfStateBits = e.word64;
  return S_OK;
}

// ---- THeapStream ----

HRESULT THeapStream::self(Element& e, uint32_t* size) {
  // Also works out the current size, since another object on the same stream may have changed it
  // since this one's last call.
  if (FAILED(part_->loadElement(address_, e)) || !e.isStream()) return STG_E_ACCESSDENIED;
  return part_->streamSize(e, size);
}

HRESULT THeapStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (pcbRead) *pcbRead = 0;
  if (!pv && cb) return STG_E_INVALIDPOINTER;
  TMemoryHeapStorage::Locked lock(*part_);
  Element e;
  uint32_t size;
  HRESULT hr = self(e, &size);
  if (FAILED(hr)) return hr;
  // Reading at or past the end gives 0 bytes and S_OK. With size 10, position 7 and 8 bytes asked
  // for, 3 are read. When anything is read the position is below the size, so it fits in 32 bits.
  ULONG n = pos_ >= size ? 0 : static_cast<ULONG>(std::min<uint64_t>(cb, size - pos_));
  if (n) {
    hr = part_->heap().read(e.word64, static_cast<uint32_t>(pos_), n, pv);
    if (FAILED(hr)) return STG_E_READFAULT;
  }
  // Moved after the read has worked, so a failed read can be repeated from the same place.
  pos_ += n;
  if (pcbRead) *pcbRead = n;
  return S_OK;
}

HRESULT THeapStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  if (pcbWritten) *pcbWritten = 0;
  if (!pv && cb) return STG_E_INVALIDPOINTER;
  if (readOnly_) return E_ACCESSDENIED;
  TMemoryHeapStorage::Locked lock(*part_);
  Element e;
  uint32_t size;
  HRESULT hr = self(e, &size);
  if (FAILED(hr)) return hr;
  if (!cb) return S_OK;
  uint64_t end = pos_ + cb;
  // The stream grows first, and e then holds the block it ended up in. With size 10, position 8
  // and 5 bytes, it becomes 13 long. If another object shortened the stream below this position,
  // the gap is filled with zeros.
  if (end > size) {
    hr = part_->setStreamSize(e, end);
    if (FAILED(hr)) return hr;
  }
  hr = part_->heap().write(e.word64, static_cast<uint32_t>(pos_), cb, pv);
  if (FAILED(hr)) return STG_E_WRITEFAULT;
  // The position moves after the write has worked. If the write fails, a stream that has already
  // grown keeps its new length.
  pos_ = end;
  if (pcbWritten) *pcbWritten = cb;
  return S_OK;
}

HRESULT THeapStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
  TMemoryHeapStorage::Locked lock(*part_);
  Element e;
  uint32_t size;
  HRESULT hr = self(e, &size);
  if (FAILED(hr)) return hr;
  int64_t base;
  switch (dwOrigin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = static_cast<int64_t>(pos_); break;
    case STREAM_SEEK_END: base = size; break;
    default: return STG_E_INVALIDFUNCTION;
  }
  int64_t np;
  // Refuses a sum that overflows 64 bits and a position before the start; this object's position
  // stays as it was.
  if (__builtin_add_overflow(base, dlibMove.QuadPart, &np) || np < 0) return STG_E_ACCESSDENIED;
  // Seeking past the end makes the stream longer at once: with size 100, moving 20 from the end
  // gives a stream of 120 bytes, the last 20 zero. A read-only object cannot do this.
  if (static_cast<uint64_t>(np) > size) {
    if (readOnly_) return E_ACCESSDENIED;
    hr = part_->setStreamSize(e, static_cast<uint64_t>(np));
    if (FAILED(hr)) return hr;
  }
  pos_ = static_cast<uint64_t>(np);
  if (plibNewPosition) plibNewPosition->QuadPart = pos_;
  return S_OK;
}

HRESULT THeapStream::SetSize(ULARGE_INTEGER libNewSize) {
  if (readOnly_) return E_ACCESSDENIED;
  TMemoryHeapStorage::Locked lock(*part_);
  Element e;
  uint32_t size;
  HRESULT hr = self(e, &size);
  if (FAILED(hr)) return hr;
  // The position is not moved, so after a cut it may lie past the end. Read then returns 0 bytes,
  // and Write fills the gap.
  return part_->setStreamSize(e, libNewSize.QuadPart);
}

HRESULT THeapStream::CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) {
  if (pcbRead) pcbRead->QuadPart = 0;
  if (pcbWritten) pcbWritten->QuadPart = 0;
  if (!pstm) return STG_E_INVALIDPOINTER;
  // The bytes are copied out first: the target may be a stream of the same heap whose growth
  // moves or reuses the blocks read from.
  std::vector<uint8_t> bytes;
  {
    TMemoryHeapStorage::Locked lock(*part_);
    Element e;
    uint32_t size;
    HRESULT hr = self(e, &size);
    if (FAILED(hr)) return hr;
    // The request is cut to what is left, so a very large count simply means the rest of the
    // stream. The buffer holds all of that at once.
    uint64_t n = pos_ >= size ? 0 : std::min<uint64_t>(cb.QuadPart, size - pos_);
    bytes.resize(n);
    if (n && FAILED(part_->heap().read(e.word64, static_cast<uint32_t>(pos_), static_cast<uint32_t>(n),
                                       bytes.data()))) {
      return STG_E_READFAULT;
    }
    // This stream's position moves by what was read, also when the target later fails to take it.
    pos_ += n;
  }
  if (pcbRead) pcbRead->QuadPart = bytes.size();
  ULONG written = 0;
  // The Lock taken above is released by now, since the block has ended, so the target's code does
  // not run under it. Its result is returned as it is, with the count it reports.
  HRESULT hr = pstm->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (pcbWritten) pcbWritten->QuadPart = written;
  return hr;
}

HRESULT THeapStream::Commit(DWORD) { return E_NOTIMPL; }
HRESULT THeapStream::Revert() { return E_NOTIMPL; }
HRESULT THeapStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }
HRESULT THeapStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }

// Like the storage's Stat, but it reports the stream's byte length, and neither class nor state
// bits.
HRESULT THeapStream::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
  if (!pstatstg) return STG_E_INVALIDPOINTER;
  *pstatstg = STATSTG{};
  TMemoryHeapStorage::Locked lock(*part_);
  Element e;
  uint32_t size;
  HRESULT hr = self(e, &size);
  if (FAILED(hr)) return hr;
  if (!(grfStatFlag & STATFLAG_NONAME)) {
    std::u16string name;
    hr = part_->readName(e.d.name, name);
    if (FAILED(hr)) return hr;
    pstatstg->pwcsName = taskCopy(name);
    if (!pstatstg->pwcsName) return STG_E_INSUFFICIENTMEMORY;
  }
  pstatstg->type = STGTY_STREAM;
  pstatstg->cbSize.QuadPart = size;
  return S_OK;
}

HRESULT THeapStream::Clone(IStream** ppstm) {
  if (!ppstm) return STG_E_INVALIDPOINTER;
  *ppstm = nullptr;
  TMemoryHeapStorage::Locked lock(*part_);
  Element e;
  uint32_t size;
  HRESULT hr = self(e, &size);
  if (FAILED(hr)) return hr;
  // The clone starts at this object's position and moves on its own from there. Both use the same
  // element, so what one writes the other reads.
  auto obj = qx::makeObject<THeapStream>(part_, address_, readOnly_, pos_);
  if (!obj) return E_OUTOFMEMORY;
  *ppstm = obj.detach();
  return S_OK;
}

}  // namespace qx::heapstg
