// The folder tree over the emulator's real lists and saved rows in the real database.
#include "app/ui/preferences/KQFolderTree.h"
#include "tests/app/ui/preferences/PreferencesFixture.h"

using nlohmann::json;
using Tree = KQFolderTree;

namespace {

class FolderTreeLoad : public plexo::test::PreferencesFixture {
protected:
    // Loads a tab's root the way the page does: fetched in the background, stored here.
    void loadRoot(int target, const Tree::ConfigList& config) {
        std::optional<json> root;
        ASSERT_TRUE(onBackground([&] { root = Tree::loadRoot(target, config, "Drive"); }));
        ASSERT_TRUE(root) << target;
        tree.setRoot(target, *root);
    }
    json* expand(int target, const std::string& path, const Tree::ConfigList& config) {
        json* node = tree.findNodeByPath(path, target);
        EXPECT_TRUE(node) << path;
        if (!node) return nullptr;
        EXPECT_TRUE(Tree::needsLoad(*node, target)) << node->dump();
        const json copy = *node;
        json loaded;
        EXPECT_TRUE(onBackground([&] { loaded = Tree::loadChildren(target, copy, path, config); }));
        // Stored on the node the path names once the load is back, as the page does.
        node = tree.findNodeByPath(path, target);
        EXPECT_TRUE(node) << path;
        if (node) tree.setChildrenOfNode(*node, loaded);
        return node;
    }
    static int64_t state(const json* n) { return n ? Tree::intOf(*n, "checkstatus") : -9; }

    Tree tree;
};

}  // namespace

TEST_F(FolderTreeLoad, FourTabsChildrenOnDemandAndSavedStates) {
    mkdir("/", "A");
    for (const char* n : {"X", "Y", "Z"}) mkdir("/A/", n);
    mkdir("/A/Z/", "z1");
    mkdir("/A/Z/", "z2");
    upload("/A/", "a.txt");
    upload("/", "top.txt");
    control("/_control/groups", {{"id", "@g1"}, {"name", "Team"}, {"members", {{"1001", "W"}}}});
    control("/_control/public", {{"id", "@p1"}, {"name", "Company"}, {"members", {{"1001", "W"}}}});
    control("/_control/users", {{"idNo", "1002"}, {"loginId", "other"}});
    json plans = act({{"user", "1002"}, {"op", "mkdir"}, {"parentPath", "/"}, {"name", "Plans"}});
    act({{"user", "1002"}, {"op", "share"}, {"key", plans["resourceKey"]}, {"member", "1001"}, {"ownership", "W"}});

    auto config = rows(0, {"/My Drive.localized/A/X/", "/My Drive.localized/A/Y/", "/My Drive.localized/A/Z/z1/"});
    loadRoot(Tree::MyDrive, config);
    loadRoot(Tree::SharedFolder, {});
    loadRoot(Tree::GroupFolder, {});
    loadRoot(Tree::SharedDrive, {});
    for (int t = 0; t < Tree::kTargets; ++t) ASSERT_TRUE(tree.root(t)) << t;
    EXPECT_EQ((*tree.root(Tree::SharedFolder))["children"][0]["remoteName"], "Plans");
    EXPECT_EQ((*tree.root(Tree::GroupFolder))["children"].size(), 1u);
    EXPECT_EQ((*tree.root(Tree::SharedDrive))["children"].size(), 1u);
    EXPECT_EQ((*tree.root(Tree::SharedDrive))["remoteName"], "Shared Drive.localized");

    // My Drive: the files entry first, then the folders; nothing below A loaded yet.
    json& top = (*tree.root(Tree::MyDrive))["children"];
    ASSERT_EQ(top.size(), 2u) << top.dump();
    EXPECT_EQ(top[0]["remoteName"], Tree::kFilesMarker);
    json* a = tree.findNodeByPath("/My Drive.localized/A", Tree::MyDrive);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->contains("children"));
    EXPECT_EQ(state(a), Tree::kMixed);
    EXPECT_TRUE(Tree::isExpandable(*a, Tree::MyDrive));

    a = expand(Tree::MyDrive, "/My Drive.localized/A", config);
    ASSERT_TRUE(a && a->contains("children"));
    EXPECT_EQ((*a)["children"][0]["resourceType"], Tree::kFilesType);
    EXPECT_EQ(Tree::intOf(*a, "childFolderCount"), 4);  // the files entry and X, Y, Z
    EXPECT_EQ(state(tree.findNodeByPath("/My Drive.localized/A/X", Tree::MyDrive)), Tree::kChecked);
    json* z = tree.findNodeByPath("/My Drive.localized/A/Z", Tree::MyDrive);
    EXPECT_EQ(state(z), Tree::kMixed);
    z = expand(Tree::MyDrive, "/My Drive.localized/A/Z", config);
    json* z1 = tree.findNodeByPath("/My Drive.localized/A/Z/z1", Tree::MyDrive);
    EXPECT_EQ(state(z1), Tree::kChecked);

    // Unchecking Z's checked child leaves Z unchecked and A mixed; checking Z again and then
    // A's files entry checks A.
    tree.click(*z1, Tree::kUnchecked);
    EXPECT_EQ(state(z), Tree::kUnchecked);
    EXPECT_EQ(state(a), Tree::kMixed);
    EXPECT_EQ(Tree::intOf(*a, "checkedChildrenNum"), 2);
    tree.click(*z, Tree::kChecked);
    EXPECT_EQ(state(a), Tree::kMixed);
    tree.click((*a)["children"][0], Tree::kChecked);
    EXPECT_EQ(state(a), Tree::kChecked);

    // A checked folder shows its children checked whatever the rows say.
    json* y = tree.findNodeByPath("/My Drive.localized/A/Y", Tree::MyDrive);
    mkdir("/A/Y/", "deep");
    y = expand(Tree::MyDrive, "/My Drive.localized/A/Y", config);
    ASSERT_TRUE(y && (*y)["children"].size() == 2u) << (y ? y->dump() : "");
    EXPECT_EQ(state(&(*y)["children"][1]), Tree::kChecked);
}

TEST_F(FolderTreeLoad, NoPersonalFolderAndFailedLoads) {
    KQUserInfo::singleUserInfo().setIsUserivatefolder(false);
    std::optional<json> root;
    ASSERT_TRUE(onBackground([&] { root = Tree::loadRoot(Tree::MyDrive, {}, "Drive"); }));
    EXPECT_FALSE(root);

    KQUserInfo::singleUserInfo().setIsUserivatefolder(true);
    mkdir("/", "B");
    loadRoot(Tree::MyDrive, {});
    fault({{"host", "api"}, {"path", "*"}, {"status", 500}, {"count", -1}});
    json* b = expand(Tree::MyDrive, "/My Drive.localized/B", {});
    ASSERT_TRUE(b);
    EXPECT_TRUE((*b)["children"].empty());
    EXPECT_EQ(Tree::intOf(*b, "childFolderCount"), 0);
    EXPECT_FALSE(Tree::needsLoad(*b, Tree::MyDrive));  // not loaded again
    clearFaults();
}
