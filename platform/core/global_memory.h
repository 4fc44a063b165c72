#pragma once
// Global memory blocks under the old desktop's names. A handle is a small
// integer of our own; a block stays at one address for its whole life, so
// locking only hands out that address.
#include "platform/core/types.h"

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_DDESHARE = 0x2000;

// 0 when the block cannot be had (no memory, no free handle).
HGLOBAL GlobalAlloc(UINT flags, DWORD bytes);
// The block's address, or null for a handle that names no block.
void* GlobalLock(HGLOBAL memory);
// TRUE while the block stays locked by an earlier GlobalLock.
BOOL GlobalUnlock(HGLOBAL memory);
// 0 on success; the handle itself when it names no block.
HGLOBAL GlobalFree(HGLOBAL memory);
// 0 for a handle that names no block.
DWORD GlobalSize(HGLOBAL memory);
