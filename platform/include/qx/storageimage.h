// Storage images: a storage kept as the bytes of its compound file in memory, as the viewer pages
// keep their view settings (a registry value) and user settings (an object's user property).
#pragma once

#include <functional>
#include <vector>

#include "qx/storage.h"

namespace qx {

// The most bytes an image holds (its size travels as a 32-bit count).
inline constexpr uint64_t kMaxStorageImage = 0xFFFFFFFEull;

// Creates a storage on memory, lets save fill it and hands out its bytes. A save that does not
// answer S_OK is passed on as it is (S_FALSE: nothing to keep), with no bytes; a failure of the
// storage itself gives its code, an image larger than kMaxStorageImage E_FAIL.
QX_EXPORT HRESULT SaveStorageImage(const std::function<HRESULT(IStorage*)>& save, std::vector<BYTE>& bytes);
// Opens a storage on a copy of size bytes at data; bytes that are no compound file give the
// storage's code for them (STG_E_INVALIDHEADER, STG_E_DOCFILECORRUPT …) and no storage.
QX_EXPORT HRESULT OpenStorageImage(const BYTE* data, ULONG size, IStorage** storage);

}  // namespace qx
