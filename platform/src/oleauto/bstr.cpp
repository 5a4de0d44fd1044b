// BSTR: [u32 byte length, little-endian][text bytes][2 zero bytes]. The pointer handed out points
// at the text. The byte length may be odd (SysAllocStringByteLen); the terminator then starts at
// the odd byte, so the block always holds length + 2 bytes after the prefix.
//
// Strings are made and freed by the thousand (every text of a value object a listing or a reading
// hands out), so the blocks are the thread's cached blocks of their size: the size is known again
// from the prefix when the string is freed.
#include <cstdlib>
#include <cstring>

#include "qx/blockcache.h"
#include "qx/oleauto.h"
#include "qx/text.h"

namespace {

constexpr size_t kPrefix = 4;
// Keeps length + prefix + terminator inside 32 bits, as the length field is 32 bits.
constexpr size_t kMaxBytes = 0xFFFFFFFFu - kPrefix - 2;

unsigned char* blockOf(BSTR s) { return reinterpret_cast<unsigned char*>(s) - kPrefix; }

// The size of the block of a string of `bytes` text bytes.
size_t blockBytes(size_t bytes) { return kPrefix + bytes + 2; }

void putLength(unsigned char* block, uint32_t len) {
  block[0] = static_cast<unsigned char>(len);
  block[1] = static_cast<unsigned char>(len >> 8);
  block[2] = static_cast<unsigned char>(len >> 16);
  block[3] = static_cast<unsigned char>(len >> 24);
}

uint32_t getLength(const unsigned char* block) {
  return uint32_t(block[0]) | uint32_t(block[1]) << 8 | uint32_t(block[2]) << 16 | uint32_t(block[3]) << 24;
}

// A new BSTR of `bytes` bytes copied from src (zeroed when src is null).
BSTR allocBytes(const void* src, size_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  auto* block = static_cast<unsigned char*>(qx::AllocateCachedBlock(blockBytes(bytes)));
  if (!block) return nullptr;
  putLength(block, static_cast<uint32_t>(bytes));
  unsigned char* text = block + kPrefix;
  if (src)
    std::memcpy(text, src, bytes);
  else
    std::memset(text, 0, bytes);
  text[bytes] = 0;
  text[bytes + 1] = 0;
  return reinterpret_cast<BSTR>(text);
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  return allocBytes(psz, qx::strlen16(psz) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* str, UINT cch) { return allocBytes(str, size_t(cch) * sizeof(OLECHAR)); }

BSTR SysAllocStringByteLen(const char* psz, UINT len) { return allocBytes(psz, len); }

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr) return FALSE;
  // psz may point into *pbstr: the copy is made before the old string is freed.
  BSTR fresh = psz ? SysAllocString(psz) : SysAllocStringLen(nullptr, 0);
  if (!fresh) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (!pbstr) return FALSE;
  BSTR fresh = SysAllocStringLen(psz, len);
  if (!fresh) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR bstr) {
  if (!bstr) return;
  unsigned char* block = blockOf(bstr);
  qx::ReleaseCachedBlock(block, blockBytes(getLength(block)));
}

UINT SysStringLen(BSTR bstr) { return bstr ? getLength(blockOf(bstr)) / sizeof(OLECHAR) : 0; }

UINT SysStringByteLen(BSTR bstr) { return bstr ? getLength(blockOf(bstr)) : 0; }
