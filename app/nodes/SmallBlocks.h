#pragma once

#include <cstddef>

// Blocks of up to kLargest bytes for the texts the tree keeps per node, without the header and
// the 16-byte rounding of the general heap: each size (in steps of 8 bytes) is cut from slabs
// of its own, and a slab goes back to the heap when its last block does. The caller passes the
// size again on release. Safe from any thread.
namespace SmallBlocks {

constexpr size_t kLargest = 256;

char* allocate(size_t size);
void release(char* block, size_t size);

// Blocks come from one shared pool behind one lock. While this lives, the calling thread takes
// them from one of a few other pools instead (a thread that makes many nodes while others do the
// same). A block goes back to the pool it came from, on whatever thread it is released.
class OwnPool {
public:
    OwnPool();
    ~OwnPool();
    OwnPool(const OwnPool&) = delete;
    OwnPool& operator=(const OwnPool&) = delete;

private:
    void* previous_;
};

}  // namespace SmallBlocks
