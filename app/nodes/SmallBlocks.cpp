#include "app/nodes/SmallBlocks.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define PLEXO_POISON(at, size) ASAN_POISON_MEMORY_REGION(at, size)
#define PLEXO_UNPOISON(at, size) ASAN_UNPOISON_MEMORY_REGION(at, size)
#else
#define PLEXO_POISON(at, size) ((void)(at), (void)(size))
#define PLEXO_UNPOISON(at, size) ((void)(at), (void)(size))
#endif

namespace SmallBlocks {
namespace {

constexpr size_t kStep = 8;
constexpr size_t kClasses = kLargest / kStep;
constexpr size_t kSlabBytes = 16 * 1024;  // aligned to its size: a block's slab is its address masked

struct Slab {
    Slab* prev = nullptr;  // in its class's list of slabs with room
    Slab* next = nullptr;
    char* freeList = nullptr;  // released blocks, each holding the next one's address
    uint32_t blockSize = 0;
    uint32_t used = 0;  // blocks handed out
    uint32_t fresh = 0;  // offset of the first block never handed out
    bool listed = false;
};

constexpr size_t kFirstBlock = (sizeof(Slab) + kStep - 1) / kStep * kStep;

struct Pool {
    std::mutex mutex;
    Slab* withRoom[kClasses] = {};
};

Pool& pool() {
    static auto* p = new Pool();  // never destroyed: nodes may outlive static destruction
    return *p;
}

size_t classOf(size_t size) { return (size + kStep - 1) / kStep - 1; }

void unlist(Pool& p, size_t cls, Slab* slab) {
    if (slab->prev) slab->prev->next = slab->next;
    else p.withRoom[cls] = slab->next;
    if (slab->next) slab->next->prev = slab->prev;
    slab->prev = slab->next = nullptr;
    slab->listed = false;
}

void list(Pool& p, size_t cls, Slab* slab) {
    slab->prev = nullptr;
    slab->next = p.withRoom[cls];
    if (slab->next) slab->next->prev = slab;
    p.withRoom[cls] = slab;
    slab->listed = true;
}

bool full(const Slab* slab) { return !slab->freeList && slab->fresh + slab->blockSize > kSlabBytes; }

}  // namespace

char* allocate(size_t size) {
    if (size == 0 || size > kLargest) return new char[size];
    const size_t cls = classOf(size);
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    Slab* slab = p.withRoom[cls];
    if (!slab) {
        void* memory = std::aligned_alloc(kSlabBytes, kSlabBytes);
        if (!memory) throw std::bad_alloc();
        slab = new (memory) Slab();
        // Under ASan every byte not handed out is unreadable: a read past a block or of a
        // released one is reported as on the general heap.
        PLEXO_POISON(static_cast<char*>(memory) + kFirstBlock, kSlabBytes - kFirstBlock);
        slab->blockSize = static_cast<uint32_t>((cls + 1) * kStep);
        slab->fresh = static_cast<uint32_t>(kFirstBlock);
        list(p, cls, slab);
    }
    char* block;
    if (slab->freeList) {
        block = slab->freeList;
        PLEXO_UNPOISON(block, sizeof(char*));
        slab->freeList = *reinterpret_cast<char**>(block);
    } else {
        block = reinterpret_cast<char*>(slab) + slab->fresh;
        slab->fresh += slab->blockSize;
    }
    PLEXO_POISON(block, slab->blockSize);
    PLEXO_UNPOISON(block, size);
    ++slab->used;
    if (full(slab)) unlist(p, cls, slab);
    return block;
}

void release(char* block, size_t size) {
    if (!block) return;
    if (size == 0 || size > kLargest) {
        delete[] block;
        return;
    }
    const size_t cls = classOf(size);
    auto* slab = reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(block) & ~(uintptr_t(kSlabBytes) - 1));
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    PLEXO_UNPOISON(block, sizeof(char*));
    *reinterpret_cast<char**>(block) = slab->freeList;
    slab->freeList = block;
    PLEXO_POISON(block, slab->blockSize);
    --slab->used;
    if (slab->used == 0) {
        if (slab->listed) unlist(p, cls, slab);
        PLEXO_UNPOISON(reinterpret_cast<char*>(slab), kSlabBytes);
        slab->~Slab();
        std::free(slab);
        return;
    }
    if (!slab->listed) list(p, cls, slab);
}

}  // namespace SmallBlocks
