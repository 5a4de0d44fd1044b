// The stored form of a storage tree: a fixed header, then the elements in pre-order, every field
// little-endian. Reading checks every length and count against what remains before allocating.
#include <zlib.h>

#include <algorithm>
#include <atomic>

#include "storage/tree.h"

namespace qx::storage {
namespace {

// Turns a tree of nodes into one flat byte image and back, and holds the helpers that copy a tree,
// mark it dead and check names. serialiseImage lets writeElement append the body behind a gap,
// then fills the gap with a header carrying the body's size, element count and checksum. loadImage
// goes the other way: checkHeader first, then the body in pieces, then Parser, which rebuilds the
// nodes recursively. One process-wide switch decides whether checksum mismatches count.
constexpr uint8_t kMagic[8] = {'Q', 'X', 'S', 'T', 'G', '\r', '\n', 0x1A};
constexpr uint16_t kVersionMajor = 1;
constexpr uint16_t kVersionMinor = 0;
// Smallest element record: type, name length, clsid, state bits, three times, child count.
constexpr size_t kMinElementBytes = 1 + 1 + 16 + 4 + 24 + 4;

uint32_t crc(const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(crc32_z(crc32_z(0, nullptr, 0), p, n));
}

// Turning this off waives both the header and the body checksum; the size, count and structure
// checks still run.
std::atomic<bool> g_checksumsChecked{true};

bool crcMatches(uint32_t stored, uint32_t computed) {
  return stored == computed || !g_checksumsChecked.load(std::memory_order_relaxed);
}

uint64_t fileTimeValue(const FILETIME& t) { return t.dwLowDateTime | static_cast<uint64_t>(t.dwHighDateTime) << 32; }
// Inverse of fileTimeValue: 0x100000002 splits into low part 2 and high part 1.
FILETIME fileTimeOf(uint64_t v) { return FILETIME{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)}; }

// Adds this element and all below it to count, which becomes the parser's budget. The map key is
// not written, as the reader takes it from the child's name. The length goes out as one byte, so a
// name must stay below 256 units.
void writeElement(ByteWriter& w, const Node& n, uint32_t& count) {
  ++count;
  w.u8(static_cast<uint8_t>(n.type));
  w.u8(static_cast<uint8_t>(n.name.size()));
  w.utf16(n.name);
  w.guid(n.clsid);
  w.u32(n.stateBits);
  w.u64(fileTimeValue(n.ctime));
  w.u64(fileTimeValue(n.mtime));
  w.u64(fileTimeValue(n.atime));
  if (n.type == STGTY_STREAM) {
    w.u64(n.data.size());
    w.bytes(n.data.data(), n.data.size());
  } else {
    w.u32(static_cast<uint32_t>(n.children.size()));
    for (const auto& [key, child] : n.children) writeElement(w, *child, count);
  }
}

struct Parser {
  ByteReader r;
  // Each call of element takes one from this budget, so nested child counts cannot add up to more
  // than the header declared.
  uint64_t elementsLeft;

  // Reads one element and, for a storage, its children by recursion. out is set at the very end,
  // so a failure leaves it untouched.
  HRESULT element(int depth, std::shared_ptr<Node>& out) {
    if (elementsLeft == 0) return STG_E_DOCFILECORRUPT;
    --elementsLeft;
    uint8_t type, nameLen;
    if (!r.u8(type) || !r.u8(nameLen)) return STG_E_DOCFILECORRUPT;
    if (type != STGTY_STORAGE && type != STGTY_STREAM) return STG_E_DOCFILECORRUPT;
    if (depth == 0 ? (type != STGTY_STORAGE || nameLen != 0) : nameLen == 0) return STG_E_DOCFILECORRUPT;
    // After this test two bytes per unit are known to be there, which is why the loop ignores the
    // results of u16.
    if (nameLen > kMaxElementName || r.remaining() < nameLen * 2u) return STG_E_DOCFILECORRUPT;
    auto n = std::make_shared<Node>();
    n->type = type;
    n->name.resize(nameLen);
    for (auto& c : n->name) {
      uint16_t v = 0;
      r.u16(v);
      c = v;
    }
    if (depth > 0 && !validElementName(n->name)) return STG_E_DOCFILECORRUPT;
    uint64_t ct, mt, at;
    if (!r.guid(n->clsid) || !r.u32(n->stateBits) || !r.u64(ct) || !r.u64(mt) || !r.u64(at))
      return STG_E_DOCFILECORRUPT;
    n->ctime = fileTimeOf(ct);
    n->mtime = fileTimeOf(mt);
    n->atime = fileTimeOf(at);
    if (type == STGTY_STREAM) {
      uint64_t size;
      if (!r.u64(size) || size > r.remaining() || size > kMaxStreamBytes) return STG_E_DOCFILECORRUPT;
      const uint8_t* bytes = r.take(static_cast<size_t>(size));
      n->data.assign(bytes, bytes + size);
    } else {
      // Bounds the recursion. Streams skip this test, so one may sit a level below the deepest
      // storage.
      if (depth > kMaxStorageDepth) return STG_E_DOCFILECORRUPT;
      uint32_t count;
      if (!r.u32(count)) return STG_E_DOCFILECORRUPT;
      // With 120 bytes left, at most 2 children of 50 bytes fit, so a count of 3 is refused before
      // the loop.
      if (count > r.remaining() / kMinElementBytes || count > elementsLeft) return STG_E_DOCFILECORRUPT;
      for (uint32_t i = 0; i < count; ++i) {
        std::shared_ptr<Node> child;
        HRESULT hr = element(depth + 1, child);
        if (FAILED(hr)) return hr;
        std::u16string key = child->name;
        // Nothing inserted means an earlier sibling already holds this key.
        if (!n->children.emplace(std::move(key), std::move(child)).second) return STG_E_DOCFILECORRUPT;
      }
    }
    out = std::move(n);
    return S_OK;
  }
};

}  // namespace

// Makes a new node for every element, so the copy shares none with the original. The dead flag is
// not carried over.
std::shared_ptr<Node> deepCopy(const Node& n) {
  auto c = std::make_shared<Node>();
  c->name = n.name;
  c->type = n.type;
  c->clsid = n.clsid;
  c->stateBits = n.stateBits;
  c->ctime = n.ctime;
  c->mtime = n.mtime;
  c->atime = n.atime;
  c->data = n.data;
  for (const auto& [key, child] : n.children) c->children.emplace(key, deepCopy(*child));
  return c;
}

// Flags the whole subtree but unlinks nothing, so whoever still holds a node can see that it is
// gone.
void markDead(Node& n) {
  n.dead = true;
  for (auto& [key, child] : n.children) markDead(*child);
}

// Control characters other than NUL pass, such as a leading U+0005.
bool validElementName(std::u16string_view name) {
  if (name.empty() || name.size() > kMaxElementName) return false;
  return std::none_of(name.begin(), name.end(),
                      [](char16_t c) { return c == 0 || c == u'/' || c == u'\\' || c == u':' || c == u'!'; });
}

std::vector<uint8_t> serialiseImage(const Node& root) {
  std::vector<uint8_t> out;
  out.resize(kHeaderSize);
  ByteWriter body(out);
  uint32_t count = 0;
  writeElement(body, root, count);
  uint64_t bodySize = out.size() - kHeaderSize;
  std::vector<uint8_t> header;
  header.reserve(kHeaderSize);
  ByteWriter h(header);
  h.bytes(kMagic, sizeof kMagic);
  h.u16(kVersionMajor);
  h.u16(kVersionMinor);
  h.u32(kHeaderSize);
  h.u64(bodySize);
  h.u32(count);
  h.u32(crc(out.data() + kHeaderSize, bodySize));
  h.u32(0);  // flags
  // Covers the 36 bytes before it, the body checksum included. With this field the header comes to
  // 40 bytes, which kHeaderSize must equal.
  h.u32(crc(header.data(), header.size()));
  std::copy(header.begin(), header.end(), out.begin());
  return out;
}

// Tells a foreign file (wrong magic, STG_E_INVALIDHEADER) from one cut short after the magic
// (STG_E_DOCFILECORRUPT). bodySize may be set even when a later test fails.
HRESULT checkHeader(const uint8_t* p, size_t n, uint64_t& bodySize) {
  if (n < sizeof kMagic || !std::equal(kMagic, kMagic + sizeof kMagic, p)) return STG_E_INVALIDHEADER;
  if (n < kHeaderSize) return STG_E_DOCFILECORRUPT;
  ByteReader r(p + sizeof kMagic, kHeaderSize - sizeof kMagic);
  uint16_t major, minor;
  uint32_t headerSize, count, bodyCrc, flags, headerCrc;
  r.u16(major);
  r.u16(minor);
  r.u32(headerSize);
  r.u64(bodySize);
  r.u32(count);
  r.u32(bodyCrc);
  r.u32(flags);
  r.u32(headerCrc);
  if (!crcMatches(headerCrc, crc(p, kHeaderSize - 4))) return STG_E_INVALIDHEADER;
  // The minor version is not compared, so any minor of the current major is accepted.
  if (major > kVersionMajor) return STG_E_OLDDLL;
  if (major < kVersionMajor || headerSize != kHeaderSize || flags != 0) return STG_E_INVALIDHEADER;
  // The size limit also keeps kHeaderSize + bodySize in loadImage from wrapping. A count of 0 is
  // impossible because the root is counted.
  if (bodySize > kMaxImageBytes - kHeaderSize || count == 0) return STG_E_DOCFILECORRUPT;
  return S_OK;
}

HRESULT loadImage(const ReadAtFn& readAt, uint64_t mediumSize, std::shared_ptr<Node>& root) {
  uint8_t header[kHeaderSize];
  size_t got = 0;
  HRESULT hr = readAt(0, header, kHeaderSize, got);
  if (FAILED(hr)) return STG_E_READFAULT;
  uint64_t bodySize;
  hr = checkHeader(header, got, bodySize);
  if (FAILED(hr)) return hr;
  if (mediumSize < kHeaderSize + bodySize) return STG_E_DOCFILECORRUPT;  // truncated
  // checkHeader hands back just the body size, so count and body checksum are read again: 8 + 2 +
  // 2 + 4 + 8 bytes precede them.
  ByteReader counts(header + 24, 8);
  uint32_t count, bodyCrc;
  counts.u32(count);
  counts.u32(bodyCrc);
  if (count > bodySize / kMinElementBytes) return STG_E_DOCFILECORRUPT;

  // The body grows by what the medium really delivers, so a size claim alone never allocates.
  std::vector<uint8_t> body;
  try {
    constexpr size_t kChunk = 1 << 20;
    while (body.size() < bodySize) {
      // A body of 2.5 MiB is read as 1, 1 and 0.5 MiB.
      size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, bodySize - body.size()));
      size_t at = body.size();
      body.resize(at + want);
      size_t n = 0;
      if (FAILED(readAt(kHeaderSize + at, body.data() + at, want, n))) return STG_E_READFAULT;
      if (n < want) return STG_E_DOCFILECORRUPT;
    }
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  if (!crcMatches(bodyCrc, crc(body.data(), body.size()))) return STG_E_DOCFILECORRUPT;

  Parser parser{ByteReader(body.data(), body.size()), count};
  try {
    hr = parser.element(0, root);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  if (FAILED(hr)) return hr;
  // Left-over bytes or fewer elements than declared are both corrupt. root is already set here, so
  // callers must go by the result.
  if (parser.r.remaining() != 0 || parser.elementsLeft != 0) return STG_E_DOCFILECORRUPT;
  return S_OK;
}

}  // namespace qx::storage

namespace qx {
void setStorageChecksumsChecked(bool checked) { storage::g_checksumsChecked.store(checked); }
}  // namespace qx
