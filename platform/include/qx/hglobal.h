// Global memory handles (HGLOBAL): the small part of the Windows global heap that memory streams
// and clipboard-style code use. Every handle is looked up in a table before use, so a freed or
// foreign handle is refused (the call fails) and never dereferenced.
//
// A GMEM_FIXED block's handle is the address of its memory, and that memory never moves: such a
// block can only be resized within the size it was allocated with, unless GlobalReAlloc is given
// GMEM_MOVEABLE (the block then moves and a new handle is returned). A GMEM_MOVEABLE block's
// handle is an opaque token that is not an address; GlobalLock gives the memory. Zero-sized blocks
// are valid and GlobalLock returns a usable (non-null) pointer for them. Newly exposed bytes of a
// grown block are always zeroed.
#pragma once

#include "qx/types.h"

using HGLOBAL = void*;
using HLOCAL = void*;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_NOCOMPACT = 0x0010;
inline constexpr UINT GMEM_NODISCARD = 0x0020;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GMEM_MODIFY = 0x0080;
inline constexpr UINT GMEM_DISCARDABLE = 0x0100;
inline constexpr UINT GMEM_SHARE = 0x2000;
inline constexpr UINT GMEM_DDESHARE = 0x2000;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
inline constexpr UINT GMEM_INVALID_HANDLE = 0x8000;
inline constexpr UINT GMEM_LOCKCOUNT = 0x00FF;

// Null when the size is beyond the supported maximum or memory is short.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// The block's memory and, for a moveable block, one more lock; null for an invalid handle.
void* GlobalLock(HGLOBAL hMem);
// TRUE while the block stays locked, FALSE when the count reaches zero, for a fixed block, or for
// an invalid handle.
BOOL GlobalUnlock(HGLOBAL hMem);
// The block's size in bytes; 0 for an invalid handle.
SIZE_T GlobalSize(HGLOBAL hMem);
// Resizes a block: the (possibly new) handle, or null on failure (the old block then stays
// valid and unchanged). GMEM_MODIFY changes no size and returns the handle.
HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
// Null on success; the handle itself when it is not a live block.
HGLOBAL GlobalFree(HGLOBAL hMem);
// GMEM_INVALID_HANDLE for an invalid handle, else the lock count in the low byte.
UINT GlobalFlags(HGLOBAL hMem);
// The handle of a block from the pointer GlobalLock returned; null when it is not a block start.
HGLOBAL GlobalHandle(const void* pMem);
