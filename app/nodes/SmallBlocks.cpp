#include "app/nodes/SmallBlocks.h"

#include <atomic>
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
constexpr size_t kSlabBytes = 8 * 1024;  // aligned to its size: a block's slab is its address masked

struct Pool;

struct Slab {
    Pool* pool = nullptr;  // the pool it was cut for, which takes its blocks back
    Slab* prev = nullptr;  // in its class's list of slabs with room
    Slab* next = nullptr;
    char* freeList = nullptr;  // released blocks, each holding the next one's address
    uint32_t blockSize = 0;
    uint32_t used = 0;  // blocks handed out
    uint32_t fresh = 0;  // offset of the first block never handed out
    bool listed = false;
};

constexpr size_t kFirstBlock = (sizeof(Slab) + kStep - 1) / kStep * kStep;

// Each pool is behind its own lock. Threads share the first one; a thread that makes many nodes
// beside others takes one of the rest for a while (OwnPool). Few pools, and only for such
// threads: each pool keeps partly used slabs of its own, which the heap then holds.
constexpr size_t kPools = 4;

struct alignas(64) Pool {
    std::mutex mutex;
    Slab* withRoom[kClasses] = {};
};

Pool* pools() {
    static auto* p = new Pool[kPools];  // never destroyed: nodes may outlive static destruction
    return p;
}

thread_local Pool* tOwn = nullptr;

// The calling thread's pool.
Pool& pool() { return tOwn ? *tOwn : pools()[0]; }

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
        slab->pool = &p;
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
    Pool& p = *slab->pool;  // set once, before the block was handed out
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

OwnPool::OwnPool() : previous_(tOwn) {
    static std::atomic<size_t> next{0};
    tOwn = &pools()[1 + next.fetch_add(1, std::memory_order_relaxed) % (kPools - 1)];
}

OwnPool::~OwnPool() { tOwn = static_cast<Pool*>(previous_); }

}  // namespace SmallBlocks
