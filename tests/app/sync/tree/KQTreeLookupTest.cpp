// Lookups by path, the keyed stores, and the tree used from eight threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/sync/engine/ControllerIntake.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/tree/KQCacheItemObject.h"
#include "app/sync/tree/KQTreeNode.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "tests/support/ReadyTree.h"

// The lower layers reach the controller as the application wires it.
const bool kEngineIntakeInstalled = (installControllerAsSyncEngineIntake(), true);

namespace {
// The tests append names to this with and without a slash: kRoot + "Old/x" is
// "/Users/u/SyncOld/x", which shares the prefix but lies in another folder.
const std::string kRoot = "/Users/u/Sync";

// Builds root, "My Drive.localized", a folder and b.txt in memory alone; none of it is created on
// disk, so lookups can rely on nothing but the nodes.
std::shared_ptr<KQMergeRootFolder> makeTree() {
    auto root = std::make_shared<KQMergeRootFolder>();
    root->setLocalPath(kRoot);
    root->setServerPath("/");
    auto my = std::make_shared<KQMergeFolder>();
    my->setName("My Drive.localized");
    root->addSubItem(my);
    auto a = std::make_shared<KQMergeFolder>();
    // The composed form: the two bytes C3 A9 are the single code point U+00E9. The lookup below
    // spells the same letter as e followed by U+0301.
    a->setName("Caf\xC3\xA9");
    my->addSubItem(a);
    auto file = std::make_shared<KQMergeFile>();
    file->setName("b.txt");
    a->addSubItem(file);
    return root;
}
}  // namespace

TEST(KQTreeLookup, PathsFindNodesAndFoldersOnlyWhenTheTreeIsReady) {
    auto root = makeTree();
    plexo::test::ScopedReadyTree tree(kRoot, root);
    auto& manager = KQTreeNodeManger::shareManager();
    auto my = root->getSubFolderByNameHash("My Drive.localized");
    auto cafe = my->getSubFolderByNameHash("Caf\xC3\xA9");

    // With true the path is a server path, and the result loses its leading slash. With false it
    // is a local path that must lie under the root.
    EXPECT_EQ(manager.getRelationPath("/My Drive.localized/a/b.txt", true), "My Drive.localized/a/b.txt");
    EXPECT_FALSE(manager.getRelationPath(kRoot + "Old/x", false));
    // The root itself comes back as the unchanged full path, not as an empty relative path.
    EXPECT_EQ(manager.getRelationPath(kRoot, false), kRoot);
    EXPECT_FALSE(KQTreeNodeManger::getTreeNodeWithPath(kRoot + "Old/x"));
    EXPECT_EQ(KQTreeNodeManger::getParent(kRoot + "/My Drive.localized", false, 0), root);
    // A trailing slash does not count as one more level, so the parent is the same as on the line
    // before.
    EXPECT_EQ(KQTreeNodeManger::getParent(kRoot + "/My Drive.localized/", false, 0), root);
    // As a local path the root has no parent inside the tree, while the server path "/" below
    // answers the root itself.
    EXPECT_FALSE(KQTreeNodeManger::getParent(kRoot, false, 0));
    EXPECT_EQ(KQTreeNodeManger::getParent("/", true, 0), root);
    // A missing folder on the way gives null; the nearest existing ancestor is not offered
    // instead.
    EXPECT_FALSE(KQTreeNodeManger::getParent(kRoot + "/My Drive.localized/none/deeper/x", false, 0));
    // A decomposed path finds the composed name; a missing directory is looked up as a file.
    EXPECT_EQ(KQTreeNodeManger::getTreeNodeWithPath(kRoot + "/My Drive.localized/Cafe\xCC\x81/b.txt"), cafe->getFileByNameHash("b.txt"));
    // The folder is in the tree, but without the second argument the name is searched among files,
    // and no file has it.
    EXPECT_FALSE(KQTreeNodeManger::getTreeNodeWithPath(kRoot + "/My Drive.localized/Caf\xC3\xA9"));
    EXPECT_EQ(KQTreeNodeManger::getTreeNodeWithPath(kRoot + "/My Drive.localized/Caf\xC3\xA9", true), cafe);
    EXPECT_EQ(KQTreeNodeManger::getTreeNodeWithPath(kRoot + "/My Drive.localized", true), my);

    // The same lookup succeeded just above, so the null can only come from the delegate's answer.
    // Readiness is restored before the pause is tried, which keeps the two causes apart.
    tree.delegate->ready = false;
    EXPECT_FALSE(KQTreeNodeManger::getTreeNodeWithPath(kRoot + "/My Drive.localized", true));
    tree.delegate->ready = true;
    auto& engine = KQCoreSyncController::sharedInstance().syncEngine();
    engine.markPassStarted();
    engine.setPause(true);
    EXPECT_FALSE(KQTreeNodeManger::getTreeNodeWithPath(kRoot + "/My Drive.localized", true));
    engine.setPause(false);
    // Resuming is enough to find the node again: neither refusal changed the tree.
    EXPECT_TRUE(KQTreeNodeManger::getTreeNodeWithPath(kRoot + "/My Drive.localized", true));
}

TEST(KQTreeLookup, KeyedStores) {
    KQTreeNode sets;
    sets.setNodeValue(std::string("v"), std::string("k"));
    // Storing a value twice under one key leaves one entry, since the values form a set.
    sets.setNodeValue(std::string("v"), std::string("k"));
    ASSERT_TRUE(sets.getNodeObjectForKey(std::string("k")));
    EXPECT_EQ(sets.getNodeObjectForKey(std::string("k"))->size(), 1u);
    // setNodeValues replaces the whole set, so "v" is gone, while setNodeValue adds to it. That is
    // how {v} becomes {w} and then {w, x}.
    sets.setNodeValues(KQTreeNode::Set{"w"}, std::string("k"));
    sets.setNodeValue(std::string("x"), std::string("k"));
    EXPECT_EQ(*sets.getNodeObjectForKey(std::string("k")), (KQTreeNode::Set{"w", "x"}));
    sets.getNodeObjectForKey(std::string("k"))->erase("w");  // changed in place
    EXPECT_EQ(sets.getNodeObjectForKey(std::string("k"))->size(), 1u);
    sets.removeNodeObjectForKey(std::string("k"));
    EXPECT_FALSE(sets.getNodeObjectForKey(std::string("k")));
    EXPECT_FALSE(sets.getNodeObjectForKey(std::nullopt));

    KQCacheItemObject cache;
    nlohmann::json one = 1, null = nullptr;
    cache.cache(&one, std::string("k"));
    // A JSON null is not stored and does not clear the key: the 1 cached before it is still there.
    cache.cache(&null, std::string("k"));
    ASSERT_TRUE(cache.getValueForkey(std::string("k")));
    EXPECT_EQ(*cache.getValueForkey(std::string("k")), 1);
    cache.clear();
    EXPECT_FALSE(cache.getValueForkey(std::string("k")));
}

// One thread builds and changes the tree while seven look up paths, walk folders and write the
// fields job operations write. Run under ThreadSanitizer.
TEST(KQTreeThreads, BuildLookUpAndChangeFromEightThreads) {
    KQCoreSyncController::sharedInstance().syncEngine().markPassStarted();
    auto root = makeTree();
    plexo::test::ScopedReadyTree tree(kRoot, root);
    // Taken once before the threads start and captured by reference, so it must outlive them; the
    // joins at the end see to that.
    auto my = root->getSubFolderByNameHash("My Drive.localized");
    constexpr int kFolders = 40, kFiles = 25;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // the pass thread
        for (int round = 0; round < 3; ++round) {
            for (int f = 0; f < kFolders; ++f) {
                auto folder = std::make_shared<KQMergeFolder>();
                folder->setFolderInfo("d" + std::to_string(f), 1);
                my->addSubItem(folder);
                // Read back by name because from the second round on the tree may already hold
                // this folder. The files must go to the node the tree keeps, which need not be the
                // one just built.
                folder = my->getSubFolderByNameHash("d" + std::to_string(f));
                for (int i = 0; i < kFiles; ++i) {
                    auto file = std::make_shared<KQMergeFile>();
                    file->setFileInfo("f" + std::to_string(i), i, platform::Date(i), 1);
                    folder->addSubItem(file);
                }
                folder->setResourceKey("rk" + std::to_string(round));
            }
            // Removes 0, 3, ... 39, so 14 of the 40 names go each round and 26 stay. Readers may
            // still hold files from a removed folder.
            for (int f = 0; f < kFolders; f += 3) my->removeSubItem(my->getSubFolderByNameHash("d" + std::to_string(f)));
        }
        done = true;
    });
    for (int t = 0; t < 7; ++t) {
        // t is copied because the loop changes it while the thread runs; everything else is shared
        // by reference.
        threads.emplace_back([&, t] {
            uint64_t seen = 0;
            while (!done.load()) {
                for (int f = 0; f < kFolders; ++f) {
                    std::string folder = kRoot + "/My Drive.localized/d" + std::to_string(f);
                    auto node = KQTreeNodeManger::getTreeNodeWithPath(folder + "/f" + std::to_string(t), false);
                    // Normal here: the folder may not be built yet or may just have been removed.
                    if (!node) continue;
                    auto file = std::static_pointer_cast<KQMergeFile>(node);
                    file->setIsAddIntoQueue(true);
                    file->setSyncInfo(kKQSyncJobUpload, kKQFileSyncStateSchedule);
                    // Reading and writing the size are two separate calls. No other reader loses
                    // an update by this, as thread t writes just the file named "f" plus t.
                    file->setSize(1, file->getSize(1) + 1);
                    file->setResourceKey("job" + std::to_string(t));
                    seen += file->getFullPath(1).has_value() + file->isReadOnly() + file->getFinderIconState();
                    // The parent can be gone by now, because the pass thread removes folders while
                    // this file is held.
                    if (auto parent = file->parent()) {
                        // Walks all files of the folder, including those other readers are writing
                        // and while the pass thread may be adding more.
                        parent->enumerateSubFiles([&](const std::string&, const std::shared_ptr<KQMergeFile>& f, bool&) {
                            seen += f->resourceKey().size() + f->name().size();
                        });
                    }
                }
            }
            // Holds even for a thread that starts after done is set and sums nothing; it also
            // gives the values read above a use.
            EXPECT_GE(seen, 0u);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_GT(my->getSubFolderCount(), 0);
}
