// The job cache's merged append and its drain.
#include <gtest/gtest.h>

#include "app/sync/intake/KQCacheManager.h"
#include "platform/text/Normalization.h"

namespace {
// Without a destination the job's `destPath` is set to no value; only the rename jobs below pass
// one.
JobInfoRef job(int32_t event, const std::string& serverPath, const std::optional<std::string>& dest = std::nullopt) {
    auto j = KQJobInfo::make();
    j->setEventType(event);
    j->setServerPath(serverPath);
    j->setDestPath(dest);
    return j;
}
constexpr int32_t kAdd = kKQChangeEventServerAdd;
constexpr int32_t kDelete = kKQChangeEventServerDelete;
constexpr int32_t kRename = kKQChangeEventServerRename;
// The buffered jobs, oldest first, taken out of the cache.
std::vector<JobInfoRef> takeBuffered(KQCacheManager& cache) {
    std::vector<JobInfoRef> jobs;
    // Draining empties the cache, so each test can look at a given buffer just once.
    cache.drain([&](const JobInfoRef& j) { jobs.push_back(j); });
    return jobs;
}
}  // namespace

// Buffered adds at or below the deleted path are pointless and go. With /AB and /A/x buffered,
// deleting /A leaves /AB plus the delete itself, two jobs.
TEST(KQCacheManager, DeleteRemovesBufferedAddsAtOrBelowItAndIsAlwaysAppended) {
    struct Case {
        const char* name;
        std::vector<std::string> adds;
        size_t addsLeft;
    };
    const Case cases[] = {
        {"folder and two items inside", {"/A", "/A/x", "/A/y"}, 0},
        {"only items inside", {"/A/x", "/A/y"}, 0},
        {"sibling with a longer name stays", {"/AB", "/A/x"}, 1},
        {"nothing related", {"/B"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KQCacheManager cache;
        for (const auto& p : c.adds) cache.addJobToCache(job(kAdd, p));
        auto del = job(kDelete, "/A");
        cache.addJobToCache(del);
        auto buffered = takeBuffered(cache);
        ASSERT_EQ(buffered.size(), c.addsLeft + 1);
        EXPECT_EQ(buffered.back(), del);  // a delete never goes missing, even after a same-path add
    }
}

// When a buffered job can absorb the rename, that job is changed in place and the rename isn't
// stored.
TEST(KQCacheManager, RenameRewritesBufferedAddsAndChains) {
    KQCacheManager cache;
    auto add = job(kAdd, "/P/new");
    cache.addJobToCache(add);
    cache.addJobToCache(job(kRename, "/P/new", "/P/renamed"));
    // One job is left, the add. The cache holds the same object as the test, so the new path can
    // be read from `add`.
    ASSERT_EQ(takeBuffered(cache).size(), 1u);
    EXPECT_EQ(add->serverPath(), "/P/renamed");

    KQCacheManager chain;
    auto ab = job(kRename, "/A", "/B");
    auto cd = job(kRename, "/C", "/D");
    chain.addJobToCache(ab);
    chain.addJobToCache(cd);
    // Continues the first rename: /A to /B followed by /B to /E becomes /A to /E. The unrelated /C
    // to /D stays as it was.
    chain.addJobToCache(job(kRename, "/B", "/E"));
    ASSERT_EQ(takeBuffered(chain).size(), 2u);
    EXPECT_EQ(ab->destPath(), "/E");
    EXPECT_EQ(cd->destPath(), "/D");

    // Composed and decomposed forms of one name match.
    KQCacheManager forms;
    auto decomposed = job(kAdd, platform::Normalization::nfd("/caf\xC3\xA9"));
    forms.addJobToCache(decomposed);
    forms.addJobToCache(job(kRename, "/caf\xC3\xA9", "/tea"));
    EXPECT_EQ(takeBuffered(forms).size(), 1u);
    EXPECT_EQ(decomposed->serverPath(), "/tea");

    // A rename that matches nothing is appended; so is one into an empty cache.
    KQCacheManager other;
    other.addJobToCache(job(kRename, "/X", "/Y"));
    other.addJobToCache(job(kRename, "/Z", "/W"));
    EXPECT_EQ(takeBuffered(other).size(), 2u);
}

TEST(KQCacheManager, StoppedEngineEndsTheWalkButKeepsTheJob) {
    bool stopped = false;
    // The cache asks this function whether the engine has stopped; it reads the local flag by
    // reference, so the flag can be flipped midway.
    KQCacheManager cache([&] { return stopped; });
    auto add = job(kAdd, "/A/x");
    cache.addJobToCache(add);
    stopped = true;
    cache.addJobToCache(job(kDelete, "/A"));
    cache.addJobToCache(job(kRename, "/A/x", "/A/y"));
    auto buffered = takeBuffered(cache);
    // The add, the delete and the rename are all kept unmerged: once stopped, the cache neither
    // removes the add nor rewrites its path.
    ASSERT_EQ(buffered.size(), 3u);
    EXPECT_EQ(add->serverPath(), "/A/x");
}

TEST(KQCacheManager, EveryAppendIsAnnouncedAndTheDrainEmptiesInOrder) {
    KQCacheManager cache;
    std::vector<JobInfoRef> drained;
    int announcements = 0;
    cache.setObserver([&](const std::string& key) {
        ++announcements;
        EXPECT_EQ(key, KQCacheManager::kServerCacheKey);
        // Drains from within the notification, so the new job must already be in the cache when it
        // is announced, and the drain must be possible at that point.
        cache.drain([&](const JobInfoRef& j) { drained.push_back(j); });
    });
    auto a = job(kKQChangeEventLocalAdd, "/a");
    auto b = job(kRename, "/a", "/b");
    cache.addJobToCache(a);
    cache.addJobToCache(b);  // the cache was drained, so nothing is merged
    EXPECT_EQ(announcements, 2);
    EXPECT_EQ(drained, (std::vector<JobInfoRef>{a, b}));
    EXPECT_TRUE(takeBuffered(cache).empty());
    // A null job is dropped without an announcement.
    cache.addJobToCache(nullptr);
    EXPECT_EQ(announcements, 2);
}
