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

// Blocks of such memory passed from one user to the next: a reader that writes every byte it
// later reads (the records of a copy that arrives) is spared the kernel's zeroing of new pages
// and their faults when it gets the pages a released block of the same kind had.
//
// KeepPagesForReuse gives back a whole block (as mapped, less tails given back), keeping it for
// the next MapReusedHugePages of the process: one block, the latest, of at most
// kMaxKeptPageBytes (the block kept before, or a bigger one, goes back to the system).
inline constexpr size_t kMaxKeptPageBytes = size_t{256} << 20;
void KeepPagesForReuse(void* at, size_t bytes);
// As MapHugePages, but the bytes are not zero-filled: the kept block is handed out again,
// holding what its last user left in it (grown to `bytes` when it is shorter: where it lies, or
// moved with its pages where the system finds room; set aside as it was mapped); else new
// memory is mapped. *size receives the length of the block (at least `bytes` rounded up to
// whole huge pages).
void* MapReusedHugePages(size_t bytes, bool addressSpaceOnly, size_t* size);

}  // namespace qx
