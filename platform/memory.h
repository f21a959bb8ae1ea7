// Blocks of memory that grow without copying what they hold: a list built
// one element at a time reaches millions of elements, and copying it at
// every doubling (and touching fresh pages for the copy) would cost more
// than building it.
#pragma once

#include <cstddef>

// Grows `block`, which holds `oldBytes` (nullptr and 0 for none), to hold
// `newBytes`, keeping its first `oldBytes` bytes; the block may move, so
// only bytes that mean the same at another address may live in it. A large
// block is a mapping of its own, moved page by page without reading or
// writing them. nullptr when the memory cannot be had: the old block then
// stays as it was. `newBytes` is never less than `oldBytes`.
void* SysGrowBlock(void* block, size_t oldBytes, size_t newBytes);

// Frees a block of SysGrowBlock holding `bytes` (the last size it was grown to).
void SysFreeBlock(void* block, size_t bytes);
