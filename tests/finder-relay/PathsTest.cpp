#include <gtest/gtest.h>

#include "finder-relay/RelayPaths.h"

using namespace relay;

namespace {

TEST(RelayPaths, InsideAFolderOnlyBelowASeparator) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    };
    const Case cases[] = {
        {"/x/Drive/a", "/x/Drive", true},    {"/x/Drive/a/b", "/x/Drive/", true},
        {"/x/Drive2/a", "/x/Drive", false},  {"/x/Drive", "/x/Drive", false},
        {"/y/x/Drive/a", "/x/Drive", false}, {"/x/caf\xC3\xA9/a", "/x/cafe\xCC\x81", true},
        {"/a", "/", true},                   {"/a", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isInsideFolder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST(RelayPaths, RenameReplacesOnlyTheLeadingFolder) {
    struct Case {
        const char* path;
        std::optional<std::string> moved;
    };
    const Case cases[] = {
        {"/r/A/x", "/r/B/x"},
        {"/r/A/x/r/A/y", "/r/B/x/r/A/y"},  // a later run of the same text stays
        {"/r/AB/y", std::nullopt},          // a sibling whose name starts the same
        {"/r/A", std::nullopt},             // the folder's own entry is not carried over
        {"/q/r/A/x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(migratedPath(c.path, "/r/A", "/r/B"), c.moved) << c.path;
    EXPECT_EQ(migratedPath("/r/A/x", "/r/A/", "/r/B/"), "/r/B/x");
    EXPECT_EQ(migratedPath("/r/A/x", "/r/A", ""), std::nullopt);
}

TEST(RelayPaths, RootListsKeepTheirRootsWhole) {
    struct Case {
        std::vector<std::string> roots;
        std::string text;
    };
    const Case cases[] = {
        {{"/a", "/b"}, "/a&/b"},
        {{"/home/u/Drive"}, "/home/u/Drive"},
        {{}, ""},
        {{"/home/u/R&D", "/b"}, "[\"/home/u/R&D\",\"/b\"]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeRootList(c.roots), c.text);
        EXPECT_EQ(decodeRootList(c.text), c.roots) << c.text;
    }
    EXPECT_EQ(decodeRootList("/a&&/b&"), (std::vector<std::string>{"/a", "/b"}));
}

}  // namespace
