// Records that the database layer hands across its interfaces, shared with the container's
// interfaces (a text and a block of bytes in COM task memory).
#pragma once

#include "qx/types.h"

// A counted wide string in task memory; nLength counts the terminating zero; pszText is null
// when nLength is 0.
struct WSTRING_tag {
  DWORD nLength;
  LPWSTR pszText;
};

// A block of bytes handed across an interface: the byte count, then the bytes in COM task memory.
// A getter fills the caller's record with a fresh copy that the caller frees with CoTaskMemFree
// (whatever the record held before is not freed); a setter copies the bytes it is given.
struct BYTE_BUFFER_tag {
  ULONG nSize;  // bytes at pData
  BYTE* pData;  // task memory; may be null only when nSize is 0
};
