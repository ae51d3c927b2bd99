// The path map of a build: exact paths in, the same nodes out.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "app/nodes/KQMergeFile.h"
#include "app/sync/tree/NodePathMap.h"

namespace {
std::shared_ptr<KQMergeBase> node() { return std::make_shared<KQMergeFile>(); }
}  // namespace

TEST(NodePathMap, FindsExactlyThePathsSetAndTheLastNodeOfEach) {
    const std::string longName(70000, 'n');  // longer than a block of the map
    const std::vector<std::string> paths = {
        "/home/u/Sync", "/home/u/Sync/a", "/home/u/Sync/a/b", "/home/u/Sync/ab", "/home/u/Sync/a/", "/", "",
        "relative", "/x", "/home/u/Sync/a/" + longName, "/home/u/Sync/Caf\u00e9", "/home/u/Sync/Cafe\u0301",
    };
    NodePathMap map;
    std::map<std::string, std::shared_ptr<KQMergeBase>> expected;
    for (const auto& p : paths) map.set(p, expected[p] = node());
    // Setting a path again replaces its node.
    map.set("/home/u/Sync/a", expected["/home/u/Sync/a"] = node());
    EXPECT_EQ(map.size(), paths.size());
    for (const auto& [p, n] : expected) EXPECT_EQ(map.find(p), n) << p;
    for (const std::string missing :
         {"/home/u/Sync/b", "/home/u/Sync/a/c", "/home/u", "/home/u/Sync//a", "a", "//x", "x", "/relative"})
        EXPECT_EQ(map.find(missing), nullptr) << missing;

    std::weak_ptr<KQMergeBase> held = expected["/x"];
    expected.clear();
    EXPECT_FALSE(held.expired());  // the map holds its nodes
    map.clear();
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(map.find("/x"), nullptr);
    auto again = node();
    map.set("/x", again);
    EXPECT_EQ(map.find("/x"), again);
}

// Grown on the way, or sized at once for all when half of them are in.
TEST(NodePathMap, ManyPathsAcrossChunksAndBlocksStayFoundAfterGrowing) {
    for (bool reserve : {false, true}) {
        SCOPED_TRACE(reserve ? "reserved" : "grown");
        NodePathMap map;
        std::vector<std::pair<std::string, std::shared_ptr<KQMergeBase>>> expected;
        // Enough entries for several chunks and names for several blocks of kept text.
        for (int f = 0; f < 40; ++f) {
            if (reserve && f == 20) map.reserve(40 * 120);
            const std::string folder = "/home/u/Sync/folder " + std::to_string(f);
            for (int i = 0; i < 120; ++i) {
                const std::string name = i % 7 == 0 ? std::string(300 + i, 'a' + f % 26) : "file " + std::to_string(i);
                expected.emplace_back(folder + "/" + name, node());
                map.set(expected.back().first, expected.back().second);
            }
        }
        EXPECT_EQ(map.size(), expected.size());
        for (size_t i = 0; i < expected.size(); i += 3) map.set(expected[i].first, expected[i].second = node());
        EXPECT_EQ(map.size(), expected.size());
        for (const auto& [p, n] : expected) ASSERT_EQ(map.find(p), n) << p;
        EXPECT_EQ(map.find("/home/u/Sync/folder 1/file 1000"), nullptr);
        EXPECT_EQ(map.find("/home/u/Sync/folder 40/file 1"), nullptr);
    }
}
