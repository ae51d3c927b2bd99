#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/nodes/ChildKey.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/SmallBlocks.h"
#include "tests/support/HeapInUse.h"

namespace {
// Fills a block with a pattern of its own, so an overlap with any other block shows.
void fill(char* block, size_t size, unsigned seed) {
    for (size_t i = 0; i < size; ++i) block[i] = static_cast<char>((seed * 31 + i) & 0xFF);
}
bool holds(const char* block, size_t size, unsigned seed) {
    for (size_t i = 0; i < size; ++i)
        if (block[i] != static_cast<char>((seed * 31 + i) & 0xFF)) return false;
    return true;
}
}  // namespace

// Every size from 1 to past the largest, released in an order of its own, from four threads at
// once: no block overlaps another, and the slabs go back when their last block does.
TEST(SmallBlocksTest, BlocksOfEverySizeStayApartAndEmptySlabsGoBack) {
    // The blocks fill some 340 slabs of 8 KiB; what stays on the heap afterwards is far less
    // than a few of them.
    constexpr size_t kSlack = 8 * 8 * 1024;
    const size_t heapBefore = plexo::test::heapInUse();
    auto work = [](unsigned thread) {
        std::vector<std::pair<char*, size_t>> blocks;
        for (unsigned round = 0; round < 20; ++round)
            for (size_t size = 1; size <= SmallBlocks::kLargest + 8; ++size) {
                char* block = SmallBlocks::allocate(size);
                fill(block, size, thread * 100000 + static_cast<unsigned>(blocks.size()));
                blocks.emplace_back(block, size);
            }
        bool intact = true;
        for (size_t i = 0; i < blocks.size(); ++i)
            intact = intact && holds(blocks[i].first, blocks[i].second, thread * 100000 + static_cast<unsigned>(i));
        EXPECT_TRUE(intact);
        // Every other block first, then the rest from the back.
        for (size_t i = 0; i < blocks.size(); i += 2) SmallBlocks::release(blocks[i].first, blocks[i].second);
        for (size_t i = blocks.size(); i-- > 0;)
            if (i % 2 == 1) SmallBlocks::release(blocks[i].first, blocks[i].second);
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) threads.emplace_back(work, t);
    for (auto& t : threads) t.join();
    const size_t heapAfter = plexo::test::heapInUse();
    EXPECT_LT(heapAfter, heapBefore + kSlack) << "before " << heapBefore << ", after " << heapAfter;
}

// Threads with pools of their own and one without: a block released on another thread (a node
// made by one thread and dropped by another) goes back to the pool it came from, while its
// first thread goes on taking blocks there.
TEST(SmallBlocksTest, BlocksReleasedOnOtherThreadsGoBackWhileTheirThreadsTakeMore) {
    constexpr size_t kSlack = 16 * 8 * 1024;
    constexpr unsigned kThreads = 4;
    const size_t heapBefore = plexo::test::heapInUse();
    std::vector<std::vector<std::pair<char*, size_t>>> made(kThreads);
    auto take = [](std::vector<std::pair<char*, size_t>>& blocks, unsigned seed, unsigned rounds) {
        for (unsigned round = 0; round < rounds; ++round)
            for (size_t size = 1; size <= SmallBlocks::kLargest; ++size) {
                char* block = SmallBlocks::allocate(size);
                fill(block, size, seed * 100000 + static_cast<unsigned>(blocks.size()));
                blocks.emplace_back(block, size);
            }
    };
    {
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                std::optional<SmallBlocks::OwnPool> own;
                if (t > 0) own.emplace();
                take(made[t], t, 10);
            });
        for (auto& thread : threads) thread.join();
    }
    // Each thread releases the blocks of the next one while it takes a second set for itself.
    std::vector<std::vector<std::pair<char*, size_t>>> second(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::optional<SmallBlocks::OwnPool> own;
            if (t > 0) own.emplace();
            auto& theirs = made[(t + 1) % kThreads];
            const unsigned seed = (t + 1) % kThreads;
            bool intact = true;
            for (size_t i = 0; i < theirs.size(); ++i) {
                intact = intact && holds(theirs[i].first, theirs[i].second, seed * 100000 + static_cast<unsigned>(i));
                SmallBlocks::release(theirs[i].first, theirs[i].second);
                if (i % 64 == 0) take(second[t], kThreads + t, 1);
            }
            EXPECT_TRUE(intact);
        });
    for (auto& thread : threads) thread.join();
    for (unsigned t = 0; t < kThreads; ++t) {
        bool intact = true;
        for (size_t i = 0; i < second[t].size(); ++i) {
            intact = intact && holds(second[t][i].first, second[t][i].second, (kThreads + t) * 100000 + static_cast<unsigned>(i));
            SmallBlocks::release(second[t][i].first, second[t][i].second);
        }
        EXPECT_TRUE(intact) << t;
    }
    made = {};
    second = {};
    const size_t heapAfter = plexo::test::heapInUse();
    EXPECT_LT(heapAfter, heapBefore + kSlack) << "before " << heapBefore << ", after " << heapAfter;
}

// The node texts and the long child keys live in such blocks: every length reads back whole,
// also after the texts beside it changed.
TEST(SmallBlocksTest, NodeTextsAndLongKeysReadBackAfterChanges) {
    const size_t lengths[] = {0, 1, 7, 15, 16, 40, 254, 255, 256, 300, 70000};
    for (size_t length : lengths) {
        const std::string name(length, 'n'), key(length / 2 + 1, 'k');
        KQMergeFile file;
        file.setName(name);
        file.setResourceKey(key);
        file.setResourceNo("12345");
        EXPECT_EQ(file.name(), name) << length;
        EXPECT_EQ(file.resourceKey(), key) << length;
        EXPECT_EQ(file.resourceNo(), "12345") << length;
        file.setResourceKey("");
        EXPECT_EQ(file.name(), name) << length;
        EXPECT_EQ(file.resourceKey(), "") << length;
        file.setName("");
        file.setResourceNo("");
        EXPECT_EQ(file.name(), "") << length;

        ChildKey childKey(name);
        ChildKey moved(std::move(childKey));
        EXPECT_EQ(moved.view(), name) << length;
        ChildKey other("short");
        other = std::move(moved);
        EXPECT_EQ(other.view(), name) << length;
    }
}
