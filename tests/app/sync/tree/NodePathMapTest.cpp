// The path map of a build: exact paths in, the same nodes out.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "app/sync/nodes/KQMergeFile.h"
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
