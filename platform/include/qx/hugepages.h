// Anonymous memory in 2 MiB pages where the kernel gives them (transparent huge pages on request),
// for large blocks written once: one page fault for each 2 MiB instead of each 4 KiB. Without huge
// pages the memory is served in ordinary pages.
#pragma once

#include <cstddef>

namespace qx {

inline constexpr size_t kHugePageSize = size_t{2} << 20;

// Read-write, zero-filled memory of `bytes` rounded up to whole huge pages, aligned to 2 MiB;
// null when it cannot be mapped. With `addressSpaceOnly` nothing is set aside for it before it is
// written (a reservation larger than what will be used).
void* MapHugePages(size_t bytes, bool addressSpaceOnly = false);
// Gives back whole pages of such memory (also a part of it: a tail no longer wanted).
void UnmapPages(void* at, size_t bytes);

}  // namespace qx
