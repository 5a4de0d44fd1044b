// A block of bytes handed across an interface: the byte count, then the bytes in COM task memory.
// A getter fills the caller's record with a fresh copy that the caller frees with CoTaskMemFree
// (whatever the record held before is not freed); a setter copies the bytes it is given.
#pragma once

#include "qx/types.h"

struct BYTE_BUFFER_tag {
  ULONG nSize;  // bytes at pData
  BYTE* pData;  // task memory; may be null only when nSize is 0
};
