// Synced-folder rows, tree and disk following renames, moves, deletions and new items.
#include <gtest/gtest.h>

#include <optional>

#include <atomic>
#include <fstream>
#include <mutex>

#include "app/shared/localfs/KQFileExtraTool.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/store/KQFailItemInfo.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/SignedInFixture.h"
#include "tests/support/ServerJobRecorder.h"

namespace fs = std::filesystem;

namespace {
// Watches three effects of the executor side by side: the synced-folder rows in the database, the
// jobs queued for the server, and the number of reload notifications.
class SyncListTest : public plexo::test::SignedInFixture {
public:
    void SetUp() override {
        SignedInFixture::SetUp();
        // A fatal failure in the base set-up only returns from that function, so it is checked
        // here before the rest builds on it.
        if (HasFatalFailure()) return;
        KQCoreSyncController::sharedInstance().syncEngine().markPassStarted();
        serverJobs.emplace();
        // The callback captures `this`, so `TearDown` has to remove the observer before the
        // fixture is destroyed.
        token = platform::NotificationCenter::defaultCenter().addObserver(
            KQDispatchSyncAction::kSyncConfigDataNeedReloadNotification, nullptr,
            [this](const platform::Notification&) { ++reloads; });
        my = root(KQCommonDef::kPersonalRootName);
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        // The recorder ends before the base class tears down the signed-in state it was started
        // in.
        serverJobs.reset();
        SignedInFixture::TearDown();
    }
    std::optional<plexo::test::ServerJobRecorder> serverJobs;  // from SetUp to TearDown
    // Row local paths in row order.
    std::vector<std::string> rowPaths(bool server = false) {
        std::vector<std::string> paths;
        // A list that can't be read counts as empty, and a row without a path gives an empty
        // string, so either shows up as a mismatch in the caller's comparison.
        for (const auto& row : db->getConfigInfoList().value_or(std::vector<KQLocalSyncInfo>{}))
            paths.push_back((server ? row.serverPath() : row.localPath()).value_or(""));
        return paths;
    }
    KQLocalSyncInfo addRow(const std::string& relative, const std::string& server, bool withKey = true,
                           bool isDir = true) {
        auto row = addSyncedFolder(relative, server, kKQSyncTargetPersonal, isDir);
        if (!withKey) {
            // A pair stored without resource key: take the key off in place.
            auto stored = row;
            stored.setResourceKey(std::string());
            EXPECT_TRUE(db->updateConfigInfo(&stored, row.localPath(), row.serverPath()));
        }
        // Only the stored copy lost its key; the row returned here still carries the one it was
        // added with.
        return row;
    }

    // The sync root's node (kept by the fixture) with the personal root folder below it.
    std::shared_ptr<KQMergeFolder> personalTree() {
        treeRoot = std::make_shared<KQMergeRootFolder>();
        // Only the root is given paths. The nodes below it get just names, and their full paths
        // are built from their place in the tree.
        treeRoot->setLocalPath(syncRoot);
        treeRoot->setServerPath("/");
        auto personal = std::make_shared<KQMergeFolder>();
        personal->setName(KQCommonDef::kPersonalRootName);
        treeRoot->addSubItem(personal);
        return personal;
    }
    template <typename Node>
    static std::shared_ptr<Node> child(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name,
                                       const std::string& key = {}) {
        auto node = std::make_shared<Node>();
        node->setName(name);
        // With no key passed, the node is left as it was constructed.
        if (!key.empty()) node->setResourceKey(key);
        parent->addSubItem(node);
        return node;
    }

    platform::NotificationCenter::ObserverToken token{};
    // Atomic, so the count stays correct if a notification is delivered on another thread.
    std::atomic<int> reloads{0};
    // Local path of the personal root folder, the prefix of most paths below.
    std::string my;
    KQDispatchSyncAction action;
    std::shared_ptr<KQMergeRootFolder> treeRoot;
};
}  // namespace

// Renaming /A to /B must turn /A/C into /B/C and /A/D into /B/D, and leave the rows of other
// folders with their text unchanged.
TEST_F(SyncListTest, RenameRewritesTheFolderAndTheRowsInsideIt) {
    const std::string m = std::string("/") + KQCommonDef::kPersonalRootName;
    addRow(m + "/A", "/A");
    addRow(m + "/A/C", "/A/C");
    // Shares the leading text "/A" with the renamed folder but isn't inside it, so a plain prefix
    // comparison would wrongly turn it into /BB.
    addRow(m + "/AB", "/AB");
    addRow(m + "/A/D", "/A/D", false);  // no resource key: must follow too, not become a new row
    addRow(m + "/a/E", "/a/E");         // differs in case only: the relation matches, the text does not
    // Adding rows may notify as well, so the count restarts just before the rename.
    reloads = 0;
    action.updateLocalSyncInfoListByRename(my + "/A", my + "/B", "/A", "/B", false);
    auto paths = rowPaths();
    // Sorted because row order isn't part of the check. Comparison is by byte, which puts the
    // lower-case /a/E last.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{my + "/AB", my + "/B", my + "/B/C", my + "/B/D", my + "/a/E"}));
    auto servers = rowPaths(true);
    std::sort(servers.begin(), servers.end());
    EXPECT_EQ(servers, (std::vector<std::string>{"/AB", "/B", "/B/C", "/B/D", "/a/E"}));
    EXPECT_EQ(reloads.load(), 4);  // one per written row (the case-only row is written back unchanged)

    // A file synced on its own is renamed in its single-file form.
    addRow(m + "/X/<not in folder's files>/f", "/X/<not in folder's files>/f", true, false);
    // The caller passes the plain path /X/f, although the row holds a marker segment between
    // folder and file name. The last argument, true, selects that form for both the search and the
    // new path.
    action.updateLocalSyncInfoListByRename(my + "/X/f", my + "/X/g", "/X/f", "/X/g", true);
    EXPECT_EQ(db->getConfigInfoWithFileServerPath(std::string("/X/<not in folder's files>/g"))->localPath(),
              my + "/X/<not in folder's files>/g");
}

// Deleting /A must take /A and /A/C with it, along with the failed item recorded under /A/C, but
// not the row of the personal root that contains them.
TEST_F(SyncListTest, DeleteDropsTheRowsAtOrBelowAndTheirFailedItems) {
    const std::string m = std::string("/") + KQCommonDef::kPersonalRootName;
    addRow(m, "/");
    addRow(m + "/A", "/A");
    // Stored without a key, so it can be found for removal only by its path.
    addRow(m + "/A/C", "/A/C", false);
    addRow(m + "/X/<not in folder's files>/f", "/X/<not in folder's files>/f", true, false);
    KQFailItemInfo item;
    item.setLocalPath(my + "/A/C/x.txt");
    item.setErrCode(7);
    ASSERT_TRUE(db->addFailItem(&item));
    reloads = 0;
    action.updateLocalSyncInfoListByDelete(my + "/A", false);
    action.updateLocalSyncInfoListByDelete(my + "/X/f", true);
    // Without a path there is nothing to match, so no row may be dropped.
    action.updateLocalSyncInfoListByDelete(std::nullopt, false);
    EXPECT_EQ(rowPaths(), std::vector<std::string>{my});  // the containing row stays
    EXPECT_FALSE(db->dbManager()->getFailItemByPath(my + "/A/C/x.txt"));
    EXPECT_EQ(reloads.load(), 3);
}

// A row is added only when no synced folder covers the new item yet. Folders are stored under
// their own path, files in the single-file form.
TEST_F(SyncListTest, NewItemOutsideEverySyncedFolderGetsARow) {
    const std::string m = std::string("/") + KQCommonDef::kPersonalRootName;
    addRow(m + "/A", "/A");
    auto personal = personalTree();
    auto inside = child<KQMergeFolder>(personal, "A");
    auto fresh = child<KQMergeFolder>(personal, "New", "key-new");

    // The relation is seen from the path asked about: /A/x lies inside the synced /A, the personal
    // root contains it, and /B has nothing to do with it.
    EXPECT_EQ(action.getRelativeWithSyncConfig(my + "/A/x", false), kKQPathRelationInside);
    EXPECT_EQ(action.getRelativeWithSyncConfig(my, false), kKQPathRelationContains);
    EXPECT_EQ(action.getRelativeWithSyncConfig(my + "/B", false), kKQPathRelationUnrelated);

    reloads = 0;
    // Already covered by the row of /A, so neither a row nor a notification may follow.
    action.checkFolderPathIsNeedChange(inside, my + "/A/Sub");
    EXPECT_EQ(rowPaths().size(), 1u);
    action.checkFolderPathIsNeedChange(fresh, my + "/New");
    EXPECT_EQ(rowPaths().size(), 2u);
    EXPECT_EQ(reloads.load(), 1);
    ASSERT_TRUE(serverJobs->waitForJobs(1, std::chrono::seconds(5)));
    auto jobs = serverJobs->takeJobs();
    // Exactly one job, for the new folder; the covered folder above must not have queued any.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->eventType(), kKQChangeEventServerAdd);
    EXPECT_EQ(jobs[0]->resourceKey(), "key-new");

    auto file = child<KQMergeFile>(personal, "f.txt");
    action.checkFilePathIsNeedChange(file, my + "/f.txt");
    auto paths = rowPaths();
    EXPECT_NE(std::find(paths.begin(), paths.end(), my + "/<not in folder's files>/f.txt"), paths.end());
    auto servers = rowPaths(true);
    // The server path is compared by its ending only, which is enough to show that the marker
    // segment went into this path too.
    EXPECT_NE(std::find_if(servers.begin(), servers.end(),
                           [](const std::string& p) { return p.ends_with("/<not in folder's files>/f.txt"); }),
              servers.end());
}

// The relation is asked before and after each change, by the executor and by direct database
// writes, so an answer based on an outdated list of rows would fail.
TEST_F(SyncListTest, TheSyncedFolderCheckSeesEveryFolderAddedOrRemovedAtOnce) {
    const std::string m = std::string("/") + KQCommonDef::kPersonalRootName;
    auto personal = personalTree();
    auto fresh = child<KQMergeFolder>(personal, "New", "key-new");
    auto file = child<KQMergeFile>(personal, "f.txt", "key-f");
    auto relation = [&](const std::string& path) { return action.getRelativeWithSyncConfig(path, false); };

    // Asked once while there are no rows, so that a list remembered from this call would be wrong
    // in the next one.
    EXPECT_EQ(relation(my + "/A/x"), kKQPathRelationUnrelated);
    addRow(m + "/A", "/A");
    EXPECT_EQ(relation(my + "/A/x"), kKQPathRelationInside);  // added by another writer
    action.updateLocalSyncInfoListByDelete(my + "/A", false);
    EXPECT_EQ(relation(my + "/A/x"), kKQPathRelationUnrelated);  // removed by the executor

    action.checkFolderPathIsNeedChange(fresh, my + "/New");
    EXPECT_EQ(relation(my + "/New"), kKQPathRelationSame);  // added by the executor
    // Fetches the stored row by the node's server path, because the removal below goes straight to
    // the database and bypasses the executor.
    auto stored = db->getConfigInfoWithFileServerPath(fresh->getFullPath(KQMergeBase::kPathServer));
    ASSERT_TRUE(stored);
    ASSERT_TRUE(db->removeConfigInfo(&*stored));
    EXPECT_EQ(relation(my + "/New/x"), kKQPathRelationUnrelated);  // removed by another writer

    // Uploads of one file one after another: the first one's row is seen by the next.
    action.checkFilePathIsNeedChange(file, my + "/f.txt");
    // The second call must find the path already covered by the row of the first; otherwise the
    // list would hold it twice.
    action.checkFilePathIsNeedChange(file, my + "/f.txt");
    EXPECT_EQ(rowPaths(), std::vector<std::string>{my + "/<not in folder's files>/f.txt"});
    // Adding the folder New queued a server job; it is awaited here, before `TearDown` drops the
    // recorder.
    ASSERT_TRUE(serverJobs->waitForJobs(1, std::chrono::seconds(5)));
}

// A group folder directly below the group root gets more than a move: its flag must be found at
// the new place and its display name is written there. When the move is refused, neither may
// change.
TEST_F(SyncListTest, FolderMoveOnDiskReportsTheMovesOwnError) {
    auto group = root(KQCommonDef::kGroupRootName);
    fs::create_directories(group + "/Team");
    fs::create_directories(my + "/Busy");
    auto rootNode = std::make_shared<KQMergeRootFolder>();
    rootNode->setLocalPath(syncRoot);
    auto groupRoot = std::make_shared<KQMergeFolder>();
    groupRoot->setName(KQCommonDef::kGroupRootName);
    rootNode->addSubItem(groupRoot);
    auto team = std::make_shared<KQMergeFolder>();
    team->setName("Team");
    groupRoot->addSubItem(team);
    ASSERT_TRUE(KQFileExtraTool::addPlacefolderRootfolderFlag(group + "/Team"));

    std::vector<std::pair<std::string, int64_t>> written;
    // Replaces the writer for the whole process and records its calls into a local vector, so it
    // must be reset before the test ends.
    KQDispatchSyncAction::setRootFolderNameWriter([&](const std::string& path, int64_t type) {
        written.emplace_back(path, type);
        return true;
    });
    team->setSyncType(kKQSyncTargetGroup);
    // Filled with an unrelated error in advance, so the empty domain after the successful move
    // shows that the call cleared it.
    platform::Error error(platform::Error::kPOSIXDomain, 99);
    EXPECT_TRUE(action.handleLocalFolder(team, group + "/Team", group + "/Team2", &error));
    EXPECT_TRUE(error.domain().empty()) << error.domain() << " " << error.code();
    EXPECT_TRUE(fs::is_directory(group + "/Team2"));
    EXPECT_TRUE(KQFileExtraTool::getPlacefolderRootfolderFlag(group + "/Team2"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].first, group + "/Team2");

    // A name longer than 255 bytes is refused before anything moves.
    EXPECT_FALSE(action.handleLocalFolder(team, group + "/Team2", group + "/" + std::string(256, 'n'), &error));
    EXPECT_TRUE(error.is(platform::Error::kPOSIXDomain, platform::POSIXError::NameTooLong));
    EXPECT_TRUE(fs::is_directory(group + "/Team2"));
    EXPECT_TRUE(KQFileExtraTool::getPlacefolderRootfolderFlag(group + "/Team2"));

    // The destination exists: the move's error comes back, the flag stays on the old place and
    // no display-name file is written anywhere.
    fs::create_directories(group + "/Taken");
    EXPECT_FALSE(action.handleLocalFolder(team, group + "/Team2", group + "/Taken", &error));
    EXPECT_FALSE(error.domain().empty());
    EXPECT_TRUE(KQFileExtraTool::getPlacefolderRootfolderFlag(group + "/Team2"));
    // Still just the entry from the first move; neither refused call has reached the writer.
    EXPECT_EQ(written.size(), 1u);

    // Any other folder is only moved.
    auto busy = std::make_shared<KQMergeFolder>();
    busy->setName("Busy");
    // This node has no parent and no group type. The error still holds the last failure when it is
    // passed in, and the move succeeds regardless.
    EXPECT_TRUE(action.handleLocalFolder(busy, my + "/Busy", my + "/Quiet", &error));
    EXPECT_TRUE(fs::is_directory(my + "/Quiet"));
    // The recording writer refers to `written`, which is gone after this function.
    KQDispatchSyncAction::setRootFolderNameWriter(nullptr);
}

// Folders A and B both hold a folder "Same" and a file "f". After the two moves B must hold the
// nodes that came from A, under the same names.
TEST_F(SyncListTest, MoveNodeReplacesSameNamesAtTheDestination) {
    auto rootNode = std::make_shared<KQMergeRootFolder>();
    rootNode->setLocalPath(syncRoot);
    auto a = std::make_shared<KQMergeFolder>();
    a->setName("A");
    rootNode->addSubItem(a);
    auto b = std::make_shared<KQMergeFolder>();
    b->setName("B");
    rootNode->addSubItem(b);
    auto moving = std::make_shared<KQMergeFolder>();
    moving->setName("Same");
    a->addSubItem(moving);
    auto old = std::make_shared<KQMergeFolder>();
    old->setName("Same");
    b->addSubItem(old);
    auto file = std::make_shared<KQMergeFile>();
    file->setName("f");
    a->addSubItem(file);
    auto locked = std::make_shared<KQMergeFile>();
    locked->setName("f");
    // The file about to be replaced is locked, and the one taking its place must inherit that
    // lock.
    locked->setIsLocked(true);
    b->addSubItem(locked);
    // A value for the moved folder to take over from its new parent; the next line sets a queue
    // mark that the move must clear.
    b->setStoreState(3);
    b->setIsAddIntoQueue(true);

    // The destination travels on the node itself, and the move resets it when done.
    moving->setDestParent(b);
    file->setDestParent(b);
    EXPECT_EQ(action.moveNode(moving), moving);
    action.moveNode(file);
    // The lookup by name must give the moved node, not the one that had the name before.
    EXPECT_EQ(b->getSubFolderByNameHash("Same"), moving);
    EXPECT_EQ(b->getFileByNameHash("f"), file);
    EXPECT_EQ(moving->parent(), b);
    EXPECT_FALSE(a->getSubFolderByNameHash("Same"));
    EXPECT_TRUE(file->isLocked());
    EXPECT_FALSE(b->isAddIntoQueue());
    EXPECT_FALSE(moving->destParent());
    EXPECT_EQ(moving->storeState(), 3);

    action.changeNodeAfterRename(file, nlohmann::json{{"fileId", "new-key"}});
    // A `fileId` that isn't a string is ignored: the number 5 leaves the folder's key empty,
    // whereas the string above replaces the file's key.
    action.changeNodeAfterRename(moving, nlohmann::json{{"fileId", 5}});
    EXPECT_EQ(file->resourceKey(), "new-key");
    EXPECT_EQ(moving->resourceKey(), "");
}

// Walks everything below the given folder. Each node reached gets a badge, but only those that
// haven't failed get a row.
TEST_F(SyncListTest, SavingAMovedSubtreeWritesRowsAndBadges) {
    std::vector<std::pair<std::string, uint16_t>> badges;
    std::mutex badgeMutex;
    KQFinderExtensionHelper::setDelivery([&](const std::string& path, uint16_t status) {
        // Guards the list in case badges are delivered on another thread.
        std::lock_guard lock(badgeMutex);
        badges.emplace_back(path, status);
    });
    auto rootNode = std::make_shared<KQMergeRootFolder>();
    rootNode->setLocalPath(syncRoot);
    auto personal = std::make_shared<KQMergeFolder>();
    personal->setName(KQCommonDef::kPersonalRootName);
    rootNode->addSubItem(personal);
    auto sub = std::make_shared<KQMergeFolder>();
    sub->setName("Sub");
    sub->setFileSyncState(2);  // failed: badge only, but its children still count
    personal->addSubItem(sub);
    auto good = std::make_shared<KQMergeFile>();
    good->setName("good.txt");
    good->setStoreState(3);
    good->setIsLocked(true);
    sub->addSubItem(good);

    action.saveAllChildrenToDB(personal);
    // A null folder is accepted and adds no badge.
    action.saveAllChildrenToDB(nullptr);
    // The callback refers to local variables, so it is removed before they go out of scope.
    KQFinderExtensionHelper::setDelivery(nullptr);
    std::lock_guard lock(badgeMutex);
    // Two badges for Sub and good.txt; the folder the walk started from gets none.
    ASSERT_EQ(badges.size(), 2u);
    // The parent comes before its child. Sub has failed and shows 16.
    EXPECT_EQ(badges[0], std::make_pair(my + "/Sub", uint16_t(16)));
    EXPECT_EQ(badges[1].first, my + "/Sub/good.txt");
    // The lock is a separate bit added to the file's status: 1 combined with the locked bit.
    EXPECT_EQ(badges[1].second, uint16_t(1 | KQFinderExtensionHelper::kLockedBit));
    EXPECT_TRUE(db->queryItemRelativePathFromFileInformationDB(std::string("/") + KQCommonDef::kPersonalRootName +
                                                               "/Sub/good.txt"));
    EXPECT_FALSE(db->queryItemRelativePathFromFileInformationDB(std::string("/") + KQCommonDef::kPersonalRootName +
                                                                "/Sub"));
}
