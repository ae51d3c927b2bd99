// The tree's check boxes turned into the selection and the deselected paths.
#include "app/ui/preferences/KQFolderSelection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/store/KQLocalSyncInfo.h"

using nlohmann::json;
using Tree = KQFolderTree;

namespace {

// My Drive paths in the selection carry this prefix, while the nodes' own paths start below it:
// the node "/A" is expected as kMy + "/A".
const std::string kMy = "/My Drive.localized";
const std::string kFiles = Tree::kFilesMarker;

// A folder's resourcePath ends in a slash and a file's does not, which is why the deselected paths
// below read "/A/Off/" but "/B/two.txt". The name is cut after the last slash, so "/A/Sub" gives
// "Sub".
json node(const std::string& path, int64_t state, const char* type = "folder", json children = nullptr) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    json n{{"remoteName", name}, {"resourceType", type}, {"resourceKey", "k" + path},
           {"resourcePath", std::string(type) == "file" ? path : path + "/"}, {"checkstatus", state},
           {"resourceLocation", 5}};
    // Only files have a size here, so a size expected on a files entry has to be summed from its
    // children.
    if (std::string(type) == "file") n["resourceSize"] = 10;
    // Without an array the node gets no "children" at all, which stands for a folder that was
    // never expanded.
    if (children.is_array()) {
        n["children"] = children;
        n["childFolderCount"] = std::to_string(children.size());
    }
    return n;
}
// The entry for the loose files of a folder shares the folder's key; the marker at the end of its
// path tells the two apart.
json filesEntry(const std::string& folder, int64_t state, json files) {
    json n{{"remoteName", kFiles}, {"resourceType", Tree::kFilesType}, {"resourceKey", "k" + folder},
           {"resourcePath", folder + "/" + kFiles}, {"checkstatus", state}, {"children", files}};
    return n;
}
// The key is "row" + path where a tree node has "k" + path, so a test can tell whether an entry
// came from a saved row or from the tree.
KQLocalSyncInfo row(const std::string& path, int isDir = 1) {
    KQLocalSyncInfo r;
    r.setServerPath(path);
    r.setIsDir(isDir);
    r.setSyncInfoType(0);
    r.setResourceKey("row" + path);
    return r;
}
std::vector<std::string> paths(const json& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e["fullPath"]);
    return out;
}

}  // namespace

// Three mixed folders, each resolved in its own way: A through its files entry and subfolders, B
// through single files, C through the saved rows, as it has no loaded children.
TEST(FolderSelection, EntriesOfCheckedFilesFoldersAndFilesEntries) {
    Tree tree;
    json a = node("/A", -1, "folder",
                  json::array({filesEntry("/A", 1, json::array({node("/A/f1", 1, "file"), node("/A/f2", 1, "file")})),
                               node("/A/Sub", 1), node("/A/Off", 0)}));
    json b = node("/B", -1, "folder", json::array({node("/B/one.txt", 1, "file"), node("/B/two.txt", 0, "file")}));
    json c = node("/C", -1);  // never expanded
    tree.setRoot(Tree::MyDrive, Tree::myDriveRootWithList(json::array({a, b, c}), std::nullopt, "Drive"));
    KQFolderSelection selection(tree, {row(kMy + "/C/Kept"), row(kMy + "/C/" + kFiles, 1), row(kMy + "/Z")});
    selection.updateSyncFolders();
    const json& s = selection.selectedFolders();
    // The files entry of A is fully checked and stands for f1 and f2. The single file of B gets
    // the marker between folder and name. Both saved rows under C survive, while the row for /Z
    // has no node in the tree and is dropped.
    EXPECT_EQ(paths(s), (std::vector<std::string>{kMy + "/A/" + kFiles, kMy + "/A/Sub", kMy + "/B/" + kFiles + "/one.txt",
                                                  kMy + "/C/Kept", kMy + "/C/" + kFiles}));
    EXPECT_EQ(s[0]["resourceType"], Tree::kFilesType);
    // Two files of 10 each.
    EXPECT_EQ(s[0]["resourceSize"], 20);
    EXPECT_EQ(s[1]["resourceLocation"], 5);
    EXPECT_EQ(s[2]["isFolder"], false);
    EXPECT_EQ(s[2]["resourceSize"], 10);
    // A kept row brings its own key. It has no resourceType unless its path ends in the files
    // marker, as the next entry's does.
    EXPECT_EQ(s[3]["resourceKey"], "row" + kMy + "/C/Kept");
    EXPECT_FALSE(s[3].contains("resourceType"));
    EXPECT_EQ(s[4]["resourceType"], Tree::kFilesType);
    // Deselected paths keep the node's own form: no marker before two.txt, and a slash after the
    // folder.
    EXPECT_EQ(selection.deleteArr(), (std::vector<std::string>{kMy + "/A/Off/", kMy + "/B/two.txt"}));
}

TEST(FolderSelection, WholeDriveAndDeletedPathsThatTouchSavedRows) {
    Tree tree;
    // With A and B both checked the root is checked too, so the drive collapses into one entry
    // instead of two.
    tree.setRoot(Tree::MyDrive, Tree::myDriveRootWithList(json::array({node("/A", 1), node("/B", 1)}), std::nullopt, "D"));
    KQFolderSelection selection(tree, {row(kMy + "/A")});
    selection.updateSyncFolders();
    ASSERT_EQ(selection.selectedFolders().size(), 1u);
    EXPECT_EQ(selection.selectedFolders()[0]["fullPath"], kMy);
    EXPECT_EQ(selection.selectedFolders()[0]["resourceKey"], "root");
    EXPECT_EQ(selection.selectedFolders()[0]["syncType"], 0);

    // A saved folder and a never-synced one unchecked: only the first is a deletion.
    tree.click(*tree.findNodeByPath(kMy + "/A", Tree::MyDrive), Tree::kUnchecked);
    tree.click(*tree.findNodeByPath(kMy + "/B", Tree::MyDrive), Tree::kUnchecked);
    // With both My Drive folders off, this leaves something checked in the selection.
    tree.setRoot(Tree::SharedFolder, Tree::rootNodeWithList(Tree::SharedFolder, json::array({node("/S", 1)})));
    // The sync root does not exist, so there is no local copy of A to lose and no confirmation is
    // due.
    auto verdict = selection.enableSynchronized("/nonexistent-root", {});
    EXPECT_EQ(verdict.check, KQFolderSelection::Check::Go);
    EXPECT_EQ(selection.deleteArr(), (std::vector<std::string>{kMy + "/A/", kMy + "/B/"}));
    EXPECT_EQ(selection.deletedFolders(), std::vector<std::string>{kMy + "/A/"});
    // Files are compared in the form the saved rows use, with the marker in front of the file
    // name.
    EXPECT_EQ(KQFolderSelection::comparisonForm(kMy + "/A/x.txt"), kMy + "/A/" + kFiles + "/x.txt");
}

TEST(FolderSelection, EmptyConfigurationAndRollBack) {
    Tree tree;
    KQFolderSelection selection(tree, {row(kMy + "/A")});
    // Judged by the tree and not by the saved rows: the row for A does not count while no root is
    // loaded.
    EXPECT_TRUE(selection.isEmptySyncConfiguration());
    tree.setRoot(Tree::GroupFolder, Tree::rootNodeWithList(Tree::GroupFolder, json::array({node("/G", 1)})));
    EXPECT_TRUE(selection.isEmptySyncConfiguration());  // one group folder alone
    tree.setRoot(Tree::SharedDrive, Tree::rootNodeWithList(Tree::SharedDrive, json::array({node("/P", 1)})));
    EXPECT_FALSE(selection.isEmptySyncConfiguration());
    selection.updateSyncFolders();
    EXPECT_NE(paths(selection.selectedFolders()), std::vector<std::string>{kMy + "/A"});
    // Rolling back returns to the saved rows and also drops the loaded roots, so the tree has to
    // be filled again afterwards.
    selection.rallBackLastStatus();
    EXPECT_EQ(paths(selection.selectedFolders()), std::vector<std::string>{kMy + "/A"});
    EXPECT_EQ(tree.root(Tree::SharedDrive), nullptr);
}

TEST(FolderSelection, ChecksBeforeApplyingARemoval) {
    // The process id keeps parallel runs out of each other's folder.
    const auto root = std::filesystem::temp_directory_path() / ("selection-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "My Drive.localized/A");
    Tree tree;
    tree.setRoot(Tree::MyDrive,
                 Tree::myDriveRootWithList(json::array({node("/A", 0), node("/B", 1)}), std::nullopt, "D"));
    tree.setRoot(Tree::SharedDrive, Tree::rootNodeWithList(Tree::SharedDrive, json::array({node("/P", 0)})));
    KQFolderSelection selection(tree, {row(kMy + "/A"), row(kMy + "/B")});
    // A file of the unchecked folder is still queued: refused, and the folder is checked again.
    auto verdict = selection.enableSynchronized(root.string(), {kMy + "/A/queued.txt"});
    EXPECT_EQ(verdict.check, KQFolderSelection::Check::Syncing);
    EXPECT_EQ(verdict.path, kMy + "/A/");
    // Checking A again undoes the deselection that the queued file forbids; the click below has to
    // start from a checked box.
    selection.reCheckedForFile(verdict.path);
    EXPECT_EQ(Tree::intOf(*tree.findNodeByPath(kMy + "/A", Tree::MyDrive), "checkstatus"), Tree::kChecked);
    // Unchecked again with nothing queued: the local folder goes, so the user is asked.
    tree.click(*tree.findNodeByPath(kMy + "/A", Tree::MyDrive), Tree::kUnchecked);
    verdict = selection.enableSynchronized(root.string(), {});
    EXPECT_EQ(verdict.check, KQFolderSelection::Check::ConfirmDeletion);
    EXPECT_EQ(selection.deletedFolders(), std::vector<std::string>{kMy + "/A/"});
    // A deselected folder that is not on disk asks nothing.
    std::filesystem::remove_all(root);
    // Same tree and same rows as before; only the folder on disk has gone, and that alone turns
    // the question into Go.
    EXPECT_EQ(selection.enableSynchronized(root.string(), {}).check, KQFolderSelection::Check::Go);
}
