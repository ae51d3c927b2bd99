// Check-box propagation over a tree held in memory.
#include "app/ui/preferences/KQFolderTree.h"

#include <gtest/gtest.h>

using nlohmann::json;
using Tree = KQFolderTree;

namespace {

// Builds a node with counts that agree with its children. The counts are strings, so the tests
// read them through Tree::intOf.
json folder(const std::string& name, int64_t state, json children = nullptr) {
    json node{{"remoteName", name}, {"resourceType", "folder"}, {"resourceKey", "k-" + name},
              {"resourcePath", "/" + name + "/"}, {"checkstatus", state}};
    if (children.is_array()) {
        int64_t checked = 0;
        // A mixed child does not count as checked: A in example() has X and Y checked and Z mixed,
        // which gives "2" of "3".
        for (const auto& c : children) checked += Tree::intOf(c, "checkstatus") == 1;
        node["children"] = children;
        node["childFolderCount"] = std::to_string(children.size());
        node["checkedChildrenNum"] = std::to_string(checked);
    } else {
        node["childFolderCount"] = "0";
        node["checkedChildrenNum"] = "0";
    }
    return node;
}

// Dereferences without a test, so a path that may be missing has to be asserted before its node is
// passed here.
int64_t state(const json* node) { return Tree::intOf(*node, "checkstatus"); }
int64_t count(const json* node) { return Tree::intOf(*node, "checkedChildrenNum"); }

// A holds X (checked), Y (checked) and Z (mixed: z1 checked, z2 not).
Tree example() {
    Tree tree;
    // Built from the inside out, because folder() copies the children and counts them at that
    // moment.
    json z = folder("Z", -1, json::array({folder("z1", 1), folder("z2", 0)}));
    json a = folder("A", -1, json::array({folder("X", 1), folder("Y", 1), z}));
    tree.setRoot(Tree::MyDrive, Tree::myDriveRootWithList(json::array({a}), std::nullopt, "Drive"));
    return tree;
}

}  // namespace

// The node pointers are kept across the clicks, which change states and counts in place and leave
// the child arrays alone.
TEST(FolderTree, UncheckingAndCheckingInsideAMixedFolder) {
    Tree tree = example();
    json* a = tree.findNodeByPath("/My Drive.localized/A", Tree::MyDrive);
    json* z = tree.findNodeByPath("/My Drive.localized/a/Z", Tree::MyDrive);  // names ignore case
    json* z1 = tree.findNodeByPath("/My Drive.localized/A/Z/z1", Tree::MyDrive);
    ASSERT_TRUE(a && z && z1);
    EXPECT_EQ(state(tree.root(Tree::MyDrive)), Tree::kMixed);

    // Z loses its one checked child and becomes unchecked. The count of A stays at 2, since Z was
    // mixed and never part of it.
    tree.click(*z1, Tree::kUnchecked);
    EXPECT_EQ(state(z), Tree::kUnchecked);
    EXPECT_EQ(state(a), Tree::kMixed);
    EXPECT_EQ(count(a), 2);

    // Works in both directions: down to z1 and z2, then up, where A goes from 2 to 3 of 3 and so
    // becomes checked itself.
    tree.click(*z, Tree::kChecked);
    EXPECT_EQ(state(z1), Tree::kChecked);
    EXPECT_EQ(count(z), 2);
    EXPECT_EQ(state(a), Tree::kChecked);
    EXPECT_EQ(count(a), 3);
    // The last unchecked child of the top folder: checked up to the top.
    EXPECT_EQ(state(tree.root(Tree::MyDrive)), Tree::kChecked);
    EXPECT_EQ(count(tree.root(Tree::MyDrive)), 1);

    // The state reaches z2, two levels down, as well as the root, whose single child is now off.
    tree.click(*a, Tree::kUnchecked);
    for (const char* p : {"/My Drive.localized/A/X", "/My Drive.localized/A/Z/z2"})
        EXPECT_EQ(state(tree.findNodeByPath(p, Tree::MyDrive)), Tree::kUnchecked) << p;
    EXPECT_EQ(state(tree.root(Tree::MyDrive)), Tree::kUnchecked);
    EXPECT_FALSE(tree.findNodeByPath("/My Drive.localized/A/none", Tree::MyDrive));
}

TEST(FolderTree, AMixedBoxEndsCheckedUnlessEveryChildWasChecked) {
    Tree tree = example();
    json* z = tree.findNodeByPath("/My Drive.localized/A/Z", Tree::MyDrive);
    // The box of Z is mixed with z2 still off, so the click completes it. The return value is the
    // state the box ends in, not the one passed in.
    EXPECT_EQ(tree.click(*z, Tree::kMixed), Tree::kChecked);
    json* a = tree.findNodeByPath("/My Drive.localized/A", Tree::MyDrive);
    ASSERT_EQ(count(a), 3);  // every child checked now
    (*a)["checkstatus"] = -1;
    // The line above forces A to mixed although its count is 3 of 3. With nothing left to check,
    // the click clears the folder and everything in it.
    EXPECT_EQ(tree.click(*a, Tree::kMixed), Tree::kUnchecked);
    EXPECT_EQ(state(z), Tree::kUnchecked);
}

TEST(FolderTree, LoadedChildrenFollowTheFolder) {
    struct Case {
        int64_t folderState;
        std::vector<int64_t> loaded;
        int64_t expected;  // every child's state after the load, or 2 for "as loaded"
        int64_t checked;
    };
    // A checked folder turns all three loaded children on, an unchecked one turns both off, and a
    // mixed one keeps them as they came, which leaves 1 of 2 checked.
    const Case cases[] = {
        {1, {0, 1, -1}, 1, 3},
        {0, {1, 0}, 0, 0},
        {-1, {1, 0}, 2, 1},
    };
    for (const auto& c : cases) {
        Tree tree;
        json b = folder("B", c.folderState);
        tree.setRoot(Tree::MyDrive, Tree::myDriveRootWithList(json::array({b}), std::nullopt, "Drive"));
        json list = json::array();
        // The first child is a files entry with one file inside, so the cases also cover a level
        // below the direct children.
        json files{{"remoteName", Tree::kFilesMarker}, {"resourceType", Tree::kFilesType}, {"checkstatus", c.loaded[0]},
                   {"children", json::array({{{"remoteName", "f"}, {"resourceType", "file"}, {"checkstatus", c.loaded[0]}}})}};
        list.push_back(files);
        for (size_t i = 1; i < c.loaded.size(); ++i) list.push_back(folder("c" + std::to_string(i), c.loaded[i]));
        json* node = tree.findNodeByPath("/My Drive.localized/B", Tree::MyDrive);
        ASSERT_TRUE(node);
        tree.setChildrenOfNode(*node, {{"children", list}});
        // Looked up again after the load instead of relying on the earlier pointer into the tree.
        node = tree.findNodeByPath("/My Drive.localized/B", Tree::MyDrive);
        // The files entry counts like a folder here: one entry plus two folders gives 3.
        EXPECT_EQ(Tree::intOf(*node, "childFolderCount"), static_cast<int64_t>(c.loaded.size()));
        EXPECT_EQ(count(node), c.checked) << c.folderState;
        for (size_t i = 0; i < c.loaded.size(); ++i)
            EXPECT_EQ(state(&(*node)["children"][i]), c.expected == 2 ? c.loaded[i] : c.expected) << c.folderState;
        if (c.expected != 2) {
            EXPECT_EQ(state(&(*node)["children"][0]["children"][0]), c.expected);
        }
    }
    // A folder without a key: nothing listed, nothing to expand.
    Tree tree;
    tree.setRoot(Tree::MyDrive, Tree::myDriveRootWithList(json::array({folder("B", 0)}), std::nullopt, "Drive"));
    json* b = tree.findNodeByPath("/My Drive.localized/B", Tree::MyDrive);
    (*b).erase("children");
    (*b)["childFolderCount"] = 5;
    // The answer has no "children" list. The count of 5 set above must fall to 0, or the folder
    // would still promise something to expand.
    tree.setChildrenOfNode(*b, {{"subFolderNoPermission", false}});
    EXPECT_FALSE(b->contains("children"));
    EXPECT_EQ(Tree::intOf(*b, "childFolderCount"), 0);
}

TEST(FolderTree, RootStatesAndRows) {
    struct Case {
        std::vector<int64_t> states;
        int64_t root;
    };
    // No children means unchecked, not checked, although no child is off. A single mixed child is
    // enough to make the root mixed.
    const Case cases[] = {{{}, 0}, {{1, 1}, 1}, {{1, 0}, -1}, {{0, -1}, -1}, {{0, 0}, 0}};
    for (const auto& c : cases) {
        json list = json::array();
        for (auto s : c.states) list.push_back(folder("f", s));
        EXPECT_EQ(Tree::intOf(Tree::rootNodeWithList(Tree::GroupFolder, list), "checkstatus"), c.root);
    }
    EXPECT_EQ(Tree::rootNodeWithList(Tree::SharedDrive, json::array())["remoteName"], "Shared Drive.localized");
    // An empty drive counts as checked when the whole drive is a saved row.
    EXPECT_EQ(Tree::intOf(Tree::myDriveRootWithList(json::array(), std::string("/"), "D"), "checkstatus"), 1);
    // Only the row for the drive itself checks an empty root; a saved folder inside it does not.
    EXPECT_EQ(Tree::intOf(Tree::myDriveRootWithList(json::array(), std::string("/A/"), "D"), "checkstatus"), 0);

    EXPECT_EQ(Tree::targetOfSegment(0), Tree::SharedDrive);
    EXPECT_EQ(Tree::targetOfSegment(2), Tree::MyDrive);
    // Expandable in spite of its child count of "0". One level further down the count decides, as
    // the next lines show with "0" and "2".
    EXPECT_TRUE(Tree::isExpandable(folder("A", 0), Tree::MyDrive));  // a top-level folder
    json deep = folder("B", 0);
    deep["resourcePath"] = "/A/B/";
    EXPECT_FALSE(Tree::isExpandable(deep, Tree::MyDrive));
    deep["childFolderCount"] = "2";
    EXPECT_TRUE(Tree::isExpandable(deep, Tree::MyDrive));
    // The files entry stays closed even with a count of 3.
    EXPECT_FALSE(Tree::isExpandable({{"resourceType", Tree::kFilesType}, {"childFolderCount", 3}}, Tree::MyDrive));
    EXPECT_TRUE(Tree::isExpandable({{"resourcePath", ""}}, Tree::SharedDrive));
    // The path loses its closing slash and gains the drive's prefix. The files entry below has no
    // closing slash, so its marker stays whole.
    EXPECT_EQ(Tree::fullPathOfNode(deep, Tree::MyDrive), "/My Drive.localized/A/B");
    json files{{"remoteName", Tree::kFilesMarker}, {"resourcePath", "/A/<not in folder's files>"}, {"resourceKey", "k"}};
    EXPECT_EQ(Tree::fullPathOfNode(files, Tree::MyDrive), "/My Drive.localized/A/<not in folder's files>");
}
