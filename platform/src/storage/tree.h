// The in-memory tree of an open storage and its stored form (docs/storage-format.md).
#pragma once

#include <functional>
#include <map>
#include <string>

#include "qx/text.h"
#include "storage/internal.h"

namespace qx::storage {

struct NoCaseLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const { return compareNoCase(a, b) < 0; }
};

struct Node {
  std::u16string name;  // empty for a root
  DWORD type = STGTY_STORAGE;
  CLSID clsid = CLSID_NULL;
  DWORD stateBits = 0;
  FILETIME ctime{}, mtime{}, atime{};
  std::vector<uint8_t> data;                                              // a stream's bytes
  std::map<std::u16string, std::shared_ptr<Node>, NoCaseLess> children;  // a storage's elements
  // Set when the element left the tree (destroyed, replaced, reverted): objects still open on it
  // answer STG_E_REVERTED.
  bool dead = false;
};

std::shared_ptr<Node> deepCopy(const Node& n);
void markDead(Node& n);

// 1..31 units, without NUL and the characters / \ : !
bool validElementName(std::u16string_view name);

inline constexpr size_t kHeaderSize = 40;
// Largest image a reader accepts (the body is read into memory).
inline constexpr uint64_t kMaxImageBytes = uint64_t{1} << 36;

std::vector<uint8_t> serialiseImage(const Node& root);  // may throw std::bad_alloc

// Checks the first bytes of a medium; on success bodySize is the body's length.
HRESULT checkHeader(const uint8_t* p, size_t n, uint64_t& bodySize);

// Reads up to n bytes at offset into buf; got is how many came (short only at the end).
using ReadAtFn = std::function<HRESULT(uint64_t offset, uint8_t* buf, size_t n, size_t& got)>;
// Loads and checks a whole image. mediumSize is the medium's length, or UINT64_MAX if unknown.
HRESULT loadImage(const ReadAtFn& readAt, uint64_t mediumSize, std::shared_ptr<Node>& root);

}  // namespace qx::storage
