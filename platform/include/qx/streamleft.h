// What is left of a stream: the bytes between its position and its end, so that a reader can
// refuse a count the stream cannot hold before it allocates for it.
#pragma once

#include <cstdint>

#include "qx/com.h"
#include "qx/storage.h"

namespace qx {

// False when the stream cannot tell (it cannot seek or report its size); a position past the end
// leaves 0.
inline bool streamBytesLeft(IStream* stm, uint64_t* left) {
  ULARGE_INTEGER pos{};
  if (FAILED(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos))) return false;
  STATSTG st{};
  if (FAILED(stm->Stat(&st, STATFLAG_NONAME))) return false;
  if (st.pwcsName) CoTaskMemFree(st.pwcsName);  // a stream that names itself all the same
  *left = st.cbSize.QuadPart > pos.QuadPart ? st.cbSize.QuadPart - pos.QuadPart : 0;
  return true;
}

}  // namespace qx
