#pragma once

#include <cstddef>
#include <initializer_list>

// Image memory of the CPU family: raw blocks of the host's memory manager. The caller owns a block from
// ZkImgAlloc until it passes it to ZkImgFree.

// A block of bytes; throws Zelkor::Exceptions::OutOfMemory (no value) when the host cannot give it.
void* ZkImgAlloc(std::size_t bytes);
void ZkImgFree(void* block);

// The product of the factors (for example width, height, channels and bytes per sample); throws
// Zelkor::Exceptions::OutOfMemory with the product and "Image allocation" when it does not fit a size_t.
std::size_t ZkImgBytes(std::initializer_list<std::size_t> factors);
