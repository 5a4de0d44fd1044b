// The HGLOBAL table. Every call looks its handle up here first, so stale and foreign handles
// are refused. Moveable handles are tokens in the kernel half of the address space (never a
// user-space address, so they cannot collide with a fixed block's address) and never reused.
#include <cstdlib>
#include <unordered_map>

#include "qx/oleauto.h"
#include "storage/internal.h"

namespace qx::storage {
namespace {

struct HandleTable {
  std::mutex mutex;  // guards blocks and nextToken; taken before a block's own mutex
  std::unordered_map<HGLOBAL, std::shared_ptr<GlobalBlock>> blocks;
  uint64_t nextToken = 1;
};

HandleTable& table() {
  static HandleTable* t = new HandleTable;  // never destroyed: handles may be freed during exit
  return *t;
}

HGLOBAL newToken(HandleTable& t) {
  return reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(0xFFF0000000000000ull | (t.nextToken++ << 4)));
}

// Capacity for a block that must hold n bytes: geometric growth keeps repeated appends linear.
size_t grownCapacity(size_t current, size_t n) {
  size_t c = current + current / 2;
  if (c < n) c = n;
  if (c < 64) c = 64;
  if (c > kMaxStreamBytes) c = kMaxStreamBytes;
  return c;
}

}  // namespace

bool GlobalBlock::reserve(size_t n, bool mayMove) {
  if (n <= capacity) return true;
  if (n > kMaxStreamBytes || (fixed && !mayMove)) return false;
  size_t c = grownCapacity(capacity, n);
  auto* p = static_cast<uint8_t*>(std::realloc(data, c));
  if (!p) return false;
  data = p;
  capacity = c;
  return true;
}

bool GlobalBlock::resize(size_t newSize, bool mayMove) {
  if (!reserve(newSize, mayMove)) return false;
  if (newSize > size) std::memset(data + size, 0, newSize - size);
  size = newSize;
  return true;
}

std::shared_ptr<GlobalBlock> findGlobal(HGLOBAL h) {
  if (!h) return nullptr;
  HandleTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.blocks.find(h);
  return it == t.blocks.end() ? nullptr : it->second;
}

void freeGlobalBlock(const std::shared_ptr<GlobalBlock>& block) {
  HandleTable& t = table();
  std::shared_ptr<GlobalBlock> victim;  // released after the table lock
  std::lock_guard lock(t.mutex);
  HGLOBAL h;
  {
    std::lock_guard blockLock(block->mutex);
    h = block->handle;
  }
  auto it = t.blocks.find(h);
  if (it != t.blocks.end() && it->second == block) {
    victim = std::move(it->second);
    t.blocks.erase(it);
  }
}

FILETIME nowFileTime() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return now;
}

char16_t* dupTaskString(std::u16string_view s) {
  auto* p = static_cast<char16_t*>(CoTaskMemAlloc((s.size() + 1) * sizeof(char16_t)));
  if (!p) return nullptr;
  if (!s.empty()) std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
  p[s.size()] = 0;
  return p;
}

}  // namespace qx::storage

using namespace qx::storage;

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  if (dwBytes > qx::kMaxStreamBytes) return nullptr;
  auto block = std::make_shared<GlobalBlock>();
  block->fixed = !(uFlags & GMEM_MOVEABLE);
  // At least one byte, so that GlobalLock of an empty block still gives a usable pointer.
  size_t cap = dwBytes ? dwBytes : 1;
  block->data = static_cast<uint8_t*>(std::calloc(cap, 1));  // always zeroed: no stale bytes leak out
  if (!block->data) return nullptr;
  block->size = dwBytes;
  block->capacity = cap;
  HandleTable& t = table();
  std::lock_guard lock(t.mutex);
  HGLOBAL h = block->fixed ? static_cast<HGLOBAL>(block->data) : newToken(t);
  block->handle = h;
  t.blocks.emplace(h, std::move(block));
  return h;
}

void* GlobalLock(HGLOBAL hMem) {
  auto block = findGlobal(hMem);
  if (!block) return nullptr;
  std::lock_guard lock(block->mutex);
  if (!block->fixed && block->lockCount < GMEM_LOCKCOUNT) ++block->lockCount;
  return block->data;
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  auto block = findGlobal(hMem);
  if (!block) return FALSE;
  std::lock_guard lock(block->mutex);
  if (block->fixed || block->lockCount == 0) return FALSE;
  return --block->lockCount > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL hMem) {
  auto block = findGlobal(hMem);
  if (!block) return 0;
  std::lock_guard lock(block->mutex);
  return block->size;
}

UINT GlobalFlags(HGLOBAL hMem) {
  auto block = findGlobal(hMem);
  if (!block) return GMEM_INVALID_HANDLE;
  std::lock_guard lock(block->mutex);
  return block->lockCount & GMEM_LOCKCOUNT;
}

HGLOBAL GlobalHandle(const void* pMem) {
  if (!pMem) return nullptr;
  HandleTable& t = table();
  std::lock_guard lock(t.mutex);
  for (auto& [h, block] : t.blocks) {
    std::lock_guard blockLock(block->mutex);
    if (block->data == pMem) return h;
  }
  return nullptr;
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
  if (!hMem) return nullptr;
  HandleTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.blocks.find(hMem);
  if (it == t.blocks.end()) return nullptr;
  std::shared_ptr<GlobalBlock> block = it->second;
  if (uFlags & GMEM_MODIFY) return hMem;
  std::lock_guard blockLock(block->mutex);
  if (!block->fixed || dwBytes <= block->capacity) return block->resize(dwBytes, false) ? hMem : nullptr;
  // A fixed block's handle is its address: growing it moves it, which needs GMEM_MOVEABLE.
  if (!(uFlags & GMEM_MOVEABLE)) return nullptr;
  if (!block->resize(dwBytes, true)) return nullptr;
  t.blocks.erase(it);
  block->handle = static_cast<HGLOBAL>(block->data);
  t.blocks.emplace(block->handle, block);
  return block->handle;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  if (!hMem) return nullptr;
  std::shared_ptr<GlobalBlock> victim;  // released after the table lock
  HandleTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.blocks.find(hMem);
  if (it == t.blocks.end()) return hMem;
  victim = std::move(it->second);
  t.blocks.erase(it);
  return nullptr;
}
