// The local side of a pass build on a real sync root with a real database, and the tree
// manager's synced-folder relations, read-only modes and cancelled shares.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "app/core/KQCommonTool.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/shared/localfs/KQFileExtraTool.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/sync/engine/ControllerIntake.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/nodes/KQPermissionHelper.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/sync/tree/TreeManagerLookup.h"
#include "app/sync/tree/KQSyncFileHandleHelper.h"
#include "platform/fs/FileManager.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ScopedFileSystem.h"
#include "tests/support/ReadyTree.h"
#include "tests/support/SignedInFixture.h"

// The lower layers reach the controller as the application wires it.
const bool kEngineIntakeInstalled = (installControllerAsSyncEngineIntake(), true);

namespace fs = std::filesystem;

namespace {

// Builds a disk under the sync root and rows in the database, runs the load, and looks at the
// resulting tree. The tree manager and the controller are shared by the process; the delegate is
// made anew for each test and tells the manager its root path and collects the failures of a pass.
class LocalTreeLoadTest : public plexo::test::SignedInFixture {
protected:
    void SetUp() override {
        SignedInFixture::SetUp();
        if (HasFatalFailure()) return;
        // Badges are of no interest here, so they go to a callback that drops them.
        KQFinderExtensionHelper::setDelivery([](const std::string&, uint16_t) {});
        KQCoreSyncController::sharedInstance().syncEngine().markPassStarted();
        delegate = std::make_shared<plexo::test::TestTreeDelegate>();
        delegate->rootPath = syncRoot;
        // Nodes left by an earlier test are dropped before the new delegate is set, so that the
        // load starts from an empty tree.
        manager().clean();
        manager().setDelegate(delegate);
        installTreeManagerLookup();
        my = root(KQCommonDef::kPersonalRootName);
    }
    void TearDown() override {
        // The tree is emptied and the delegate detached while the base fixture, with its database,
        // is still up.
        manager().clean();
        manager().setDelegate(nullptr);
        KQFinderExtensionHelper::setDelivery(nullptr);
        SignedInFixture::TearDown();
    }
    static KQTreeNodeManger& manager() { return KQTreeNodeManger::shareManager(); }

    // Creates the parent folders too and replaces the content of an existing file. The path is
    // returned so that the call can be nested, as in info(file(...)).
    std::string file(const std::string& path, const std::string& content = "hello") {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << content;
        return path;
    }
    // Reads a link itself, not what it points to. If the item is missing the result stays all
    // zero.
    static struct stat info(const std::string& path) {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return st;
    }
    // A row as the last sync recorded the item now at `path` (or at `recordedAt`), stored.
    KQFileInformationDB row(const std::string& relative, bool folder, const std::string& key, int64_t fileNumber = 0,
                            int64_t size = 0, double mtime = 0, int64_t target = kKQSyncTargetPersonal) {
        // With the default file number 0 a row cannot pair with a moved item, since the events
        // manager takes no event for number 0. Tests about moves pass a real number.
        KQFileInformationDB r = unstoredRow(relative, folder, key, fileNumber, size, mtime, target);
        EXPECT_TRUE(db->insertFileInformationDB(&r));
        return r;
    }
    // Kept apart from storing so that many rows can be collected and inserted in one go.
    static KQFileInformationDB unstoredRow(const std::string& relative, bool folder, const std::string& key,
                                           int64_t fileNumber, int64_t size, double mtime, int64_t target) {
        KQFileInformationDB r;
        r.setRelativePath(relative);
        // Split at the last slash: "/My Drive.localized/docs/a.txt" gives the parent "/My
        // Drive.localized/docs" and the name "a.txt".
        r.setParentPath(relative.substr(0, relative.rfind('/')));
        r.setFileName(relative.substr(relative.rfind('/') + 1));
        r.setIsFolder(folder ? 1 : 0);
        r.setResourceKey(key);
        r.setSystemFileNumber(fileNumber);
        r.setFileSize(size);
        r.setFileTime(KQCommonTool::dateToString(platform::Date(mtime)));
        r.setSyncInfoType(target);
        r.setStoreState(kKQStoreCache);
        return r;
    }
    // Takes number, size and date from the item on disk, which therefore has to exist already. The
    // load then sees an item that has not changed since its last sync.
    KQFileInformationDB rowFor(const std::string& relative, const std::string& key) {
        auto st = info(syncRoot + relative);
        return row(relative, S_ISDIR(st.st_mode), key, st.st_ino, st.st_size, st.st_mtim.tv_sec);
    }
    // Takes a path relative to the sync root; the result is empty when the tree has no node there.
    std::shared_ptr<KQMergeBase> node(const std::string& relative) {
        auto mapped = manager().mappedNode(syncRoot + relative);
        return mapped;
    }
    // The synced folders are read by setup, so it has to come before the walk that depends on
    // them.
    bool load() {
        manager().setup();
        return manager().loadLocalAllSubItemsOld();
    }
    // A query that gives no result counts as zero rows, so a comparison with an earlier count also
    // notices a database that stopped answering.
    size_t rowCount() { return db->getAllFileInformationDB().value_or(std::vector<KQFileInformationDB>{}).size(); }

    std::shared_ptr<plexo::test::TestTreeDelegate> delegate;
    std::string my;
};

}  // namespace

// The disk is read ahead of the walk: a tree of more items than are read ahead at once loads
// whole, with every folder's group attribute and every item's share attribute where it is.
TEST_F(LocalTreeLoadTest, ATreeLargerThanTheReadAheadLoadsWholeWithItsAttributes) {
    addSyncedFolder("/My Drive.localized", "/", kKQSyncTargetPersonal);
    // 24 folders of 2750 files make 66000 items, beside the nested one added below.
    constexpr int kFolders = 24, kFiles = 2750;
    for (int f = 0; f < kFolders; ++f) {
        const std::string folder = my + "/f" + std::to_string(f);
        fs::create_directories(folder);
        for (int i = 0; i < kFiles; ++i) std::ofstream(folder + "/" + std::to_string(i) + ".txt");
    }
    file(my + "/f7/sub/deep.txt");
    KQFileSharedProperty share;
    KQFileMemberShare member;
    // The ownership "R" is what isReadOnly() reports as true further down.
    member.setOwnership(std::string("R"));
    share.setMemberShare(member);
    ASSERT_TRUE(KQSharePropertyHelper::saveSharePropertyToPath(my + "/f7/sub/deep.txt", &share));
    KQMergeExtension extension;
    extension.setGroupId(std::string("g5"));
    ASSERT_TRUE(KQSharePropertyHelper::saveGroupExtensionToPath(my + "/f5", &extension));

    ASSERT_TRUE(load());
    // Misses are counted and checked once, so a broken load gives one failure with a number
    // instead of thousands of messages.
    size_t missing = 0;
    for (int f = 0; f < kFolders; ++f)
        for (int i = 0; i < kFiles; ++i)
            if (!node("/My Drive.localized/f" + std::to_string(f) + "/" + std::to_string(i) + ".txt")) ++missing;
    EXPECT_EQ(missing, 0u);
    auto deep = node("/My Drive.localized/f7/sub/deep.txt");
    ASSERT_TRUE(deep && deep->sharePropery() && deep->sharePropery()->memberShare());
    EXPECT_TRUE(deep->sharePropery()->memberShare()->isReadOnly());
    // A neighbour without the attribute must have none: what was read ahead for one item must not
    // end up on another.
    EXPECT_FALSE(node("/My Drive.localized/f7/0.txt")->sharePropery());
    auto f5 = node("/My Drive.localized/f5");
    ASSERT_TRUE(f5 && f5->extension());
    EXPECT_EQ(f5->extension()->groupId(), "g5");
    EXPECT_FALSE(node("/My Drive.localized/f6")->extension());
}

// Folders are loaded by several threads at once: every item meets its own row, whichever thread
// walked it, the files moved while away pair with their old rows by file number, and every
// thread reads the disk through the load thread's file system.
TEST_F(LocalTreeLoadTest, FoldersLoadedAtOnceMeetTheirRowsAndMovesStillPair) {
    addSyncedFolder("/My Drive.localized", "/", kKQSyncTargetPersonal);
    const std::string top = "/My Drive.localized";
    std::vector<std::string> items;
    // 3 x 20 x 12 gives 720 files. With the 3 + 60 folders added below, 783 items get a row.
    for (int g = 0; g < 3; ++g)
        for (int f = 0; f < 20; ++f)
            for (int i = 0; i < 12; ++i)
                items.push_back(file(syncRoot + top + "/g" + std::to_string(g) + "/f" + std::to_string(f) + "/" +
                                     std::to_string(i) + ".txt", std::to_string(g * 1000 + f * 20 + i))
                                    .substr(syncRoot.size()));
    for (int g = 0; g < 3; ++g) {
        items.push_back(top + "/g" + std::to_string(g));
        for (int f = 0; f < 20; ++f) items.push_back(top + "/g" + std::to_string(g) + "/f" + std::to_string(f));
    }
    // The key is made from the item's own path, so a row that met the wrong node can be recognised
    // from the node alone.
    for (const auto& relative : items) rowFor(relative, "rk" + relative);
    // Moved while away: now in folders of other threads, the rows still at the old places.
    std::vector<std::string> moved;
    // The old folder needs a row of its own. Rows whose parent is unknown are removed as waste,
    // and the origins of the moves would go with them.
    row(top + "/gone", true, "rk-gone");
    for (int m = 0; m < 8; ++m) {
        // For m = 4 the file is now g1/f4/moved4, while its row still says gone/moved4.
        const std::string now = top + "/g" + std::to_string(m % 3) + "/f" + std::to_string(m) + "/moved" + std::to_string(m);
        auto st = info(file(syncRoot + now, "moved " + std::to_string(m)));
        // The row at the old place carries the number, size and date of the file at its new place.
        // All three have to agree for the two to pair.
        row(top + "/gone/moved" + std::to_string(m), false, "rk-moved" + std::to_string(m), st.st_ino, st.st_size,
            st.st_mtim.tv_sec);
        moved.push_back(now);
    }

    plexo::test::FaultInjectingFileSystem files;
    {
        // Set for this thread alone and just for the load. The loader threads must take it over
        // from here.
        platform::ThreadFileSystem loadersFiles(&files);
        ASSERT_TRUE(load());
    }
    // At least 783 + 8 = 791 calls must have been counted. Threads that went to the disk by
    // another way would leave the count short.
    EXPECT_GE(files.calls(plexo::test::FileCall::Stat), static_cast<int>(items.size() + moved.size()));
    size_t wrong = 0;
    for (const auto& relative : items) {
        auto n = node(relative);
        // The state is compared as a whole: an item in its old place is known to the disk and to
        // the database, and to nothing else.
        if (!n || n->resourceKey() != "rk" + relative ||
            n->mExistState() != (KQMergeBase::kPositionLocal | KQMergeBase::kPositionDB))
            ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    auto& events = manager().eventsMgr();
    for (int m = 0; m < 8; ++m) {
        auto current = node(moved[m]);
        auto org = node(top + "/gone/moved" + std::to_string(m));
        ASSERT_TRUE(current && org) << moved[m];
        // The node at the new place has no row of its own and takes its key from the row at the
        // old place.
        EXPECT_EQ(current->resourceKey(), "rk-moved" + std::to_string(m));
        auto event = events.findEventByFileNumber(current->fileNO());
        ASSERT_TRUE(event) << moved[m];
        EXPECT_EQ(events.checkEventAction(event, current), FileEvent_Move);
        EXPECT_EQ(events.checkEventAction(event, org), FileEvent_Move);
    }
    // Exactly the moved files leave events; the 783 items that stayed in place leave none.
    EXPECT_EQ(events.count(), 8u);
    EXPECT_TRUE(delegate->failures.empty());
}

TEST_F(LocalTreeLoadTest, DiskAndRowsBecomeNodesAndWasteRowsGo) {
    addSyncedFolder("/My Drive.localized", "/", kKQSyncTargetPersonal);
    const std::string a = file(my + "/docs/a.txt", "12345");
    file(my + "/Caf\xC3\xA9/c.txt");                     // composed on disk
    file(my + "/.DS_Store");
    // Lies directly in the sync root, outside the synced folder, and so must not get a node.
    file(syncRoot + "/stray.txt");
    // A group folder on disk that no synced folder covers; the load has to pass over it.
    fs::create_directories(root(KQCommonDef::kGroupRootName) + "/Other@g9.localized");
    ::symlink("/etc", (my + "/link").c_str());
    KQFileSharedProperty share;
    KQFileMemberShare member;
    member.setOwnership(std::string("R"));
    share.setMemberShare(member);
    ASSERT_TRUE(KQSharePropertyHelper::saveSharePropertyToPath(a, &share));
    ASSERT_TRUE(KQSharePropertyHelper::saveSharePropertyToPath(my + "/docs", &share));

    rowFor("/My Drive.localized/docs", "rk-docs");
    row("/My Drive.localized/docs/a.txt", false, "rk-a-earlier");  // of two rows for one path the later wins
    rowFor("/My Drive.localized/docs/a.txt", "rk-a");
    // Beside a kept row of its folder, a row of a target without a synced folder there is waste.
    row("/My Drive.localized/docs/b.txt", false, "rk-other-target", 0, 0, 0, kKQSyncTargetShare);
    // The row spells the name as "e" plus a combining accent, the disk as one composed letter. The
    // bytes differ, yet both have to end up on one node.
    row("/My Drive.localized/Cafe\xCC\x81/c.txt", false, "rk-c", 0, 5);  // decomposed row
    row("/My Drive.localized/gone.txt", false, "rk-gone", 0, 3);
    row("/My Drive.localized/twice.txt", false, "rk-twice-earlier", 0, 3);
    row("/My Drive.localized/twice.txt", false, "rk-twice", 0, 3);
    // There is neither a folder nor a folder row named missing, so this row has no parent to hang
    // on.
    row("/My Drive.localized/missing/b.txt", false, "rk-b");
    row("/Shared folder.localized/Nope@1.localized/x.txt", false, "rk-waste", 0, 0, 0, kKQSyncTargetShare);

    ASSERT_TRUE(load());
    auto nodeA = std::static_pointer_cast<KQMergeFile>(node("/My Drive.localized/docs/a.txt"));
    ASSERT_TRUE(nodeA);
    EXPECT_TRUE(nodeA->isExist(KQMergeBase::kPositionLocal | KQMergeBase::kPositionDB));
    // The check above asks for the two positions to be set, this one that no further position is
    // set.
    EXPECT_EQ(nodeA->mExistState(), KQMergeBase::kPositionLocal | KQMergeBase::kPositionDB);
    EXPECT_EQ(nodeA->getSize(KQMergeBase::kPositionLocal), 5u);
    EXPECT_EQ(nodeA->fileNO(), static_cast<int64_t>(info(a).st_ino));
    EXPECT_EQ(static_cast<int64_t>(nodeA->getDate(KQMergeBase::kPositionLocal)->timeIntervalSince1970()), info(a).st_mtim.tv_sec);
    EXPECT_EQ(nodeA->resourceKey(), "rk-a");
    ASSERT_TRUE(nodeA->sharePropery());
    EXPECT_TRUE(nodeA->sharePropery()->memberShare()->isReadOnly());
    auto docs = node("/My Drive.localized/docs");
    ASSERT_TRUE(docs && docs->sharePropery());
    EXPECT_TRUE(docs->sharePropery()->memberShare()->isReadOnly());
    EXPECT_FALSE(node("/My Drive.localized/Caf\xC3\xA9")->sharePropery());
    auto cafe = manager().getPersonalRootNode()->getSubFolderByNameHash("Caf\xC3\xA9");
    ASSERT_TRUE(cafe);
    ASSERT_TRUE(cafe->getFileByNameHash("c.txt")) << cafe->subFiles().size() << " " << manager().getPersonalRootNode()->getSubFolderCount();
    EXPECT_EQ(cafe->getFileByNameHash("c.txt")->resourceKey(), "rk-c");  // matched through form D
    auto gone = manager().getPersonalRootNode()->getFileByNameHash("gone.txt");
    ASSERT_TRUE(gone);
    // The row stays in the tree with the database as its sole position. The load records that the
    // file is absent and keeps the row.
    EXPECT_EQ(gone->mExistState(), KQMergeBase::kPositionDB);
    auto twice = manager().getPersonalRootNode()->getFileByNameHash("twice.txt");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->resourceKey(), "rk-twice");
    // The folders docs and Café are held apart from the files, so they do not count here; neither
    // do the link and .DS_Store.
    EXPECT_EQ(manager().getPersonalRootNode()->subFiles().size(), 2u);  // gone.txt and twice.txt only
    EXPECT_FALSE(manager().getPersonalRootNode()->getFileByNameHash("link"));
    EXPECT_FALSE(manager().getPersonalRootNode()->getFileByNameHash(".DS_Store"));
    EXPECT_FALSE(manager().getRootNode()->getFileByNameHash("stray.txt"));
    EXPECT_FALSE(manager().getGroupRootNode()->getSubFolderByNameHash("Other@g9.localized"));
    // The drive's root has no row in this test, so its state and its key are given by the load.
    EXPECT_EQ(manager().getPersonalRootNode()->storeState(), kKQStoreOnline);
    EXPECT_EQ(manager().getPersonalRootNode()->resourceKey(), "root");
    // The waste row and the row without a parent are gone; the others stay.
    EXPECT_FALSE(db->getFileInformationDBWithResourcekey(std::string("rk-waste")));
    EXPECT_FALSE(db->getFileInformationDBWithResourcekey(std::string("rk-other-target")));
    // Removed for want of a parent, although its target does have a synced folder here.
    EXPECT_FALSE(db->getFileInformationDBWithResourcekey(std::string("rk-b")));
    EXPECT_TRUE(db->getFileInformationDBWithResourcekey(std::string("rk-gone")));
    EXPECT_TRUE(delegate->failures.empty());
}

// Rows are mapped while they are read: many rows find their items, and a deleted waste folder
// row takes the rows under it along, out of the store and out of the tree, while rows beside it
// are kept.
TEST_F(LocalTreeLoadTest, ManyRowsFindTheirItemsAndADeletedFolderRowTakesItsRowsOutOfTheTree) {
    addSyncedFolder("/My Drive.localized", "/", kKQSyncTargetPersonal);
    std::vector<KQFileInformationDB> rows;
    for (int i = 0; i < 1500; ++i) {
        const std::string relative = "/My Drive.localized/many/" + std::to_string(i) + ".txt";
        auto st = info(file(syncRoot + relative, std::to_string(i)));
        rows.push_back(unstoredRow(relative, false, "rk" + std::to_string(i), static_cast<int64_t>(st.st_ino), st.st_size,
                                   static_cast<double>(st.st_mtim.tv_sec), kKQSyncTargetPersonal));
    }
    // One insert for 1500 rows, in place of one for each.
    ASSERT_TRUE(db->insertFileInfomations(rows));
    // A folder row of a target without a synced folder there, and personal rows under it and beside.
    row("/My Drive.localized/other", true, "rk-other", 0, 0, 0, kKQSyncTargetShare);
    row("/My Drive.localized/other/under.txt", false, "rk-under", 0, 3);
    // The name begins with the same letters as the deleted folder "other". A comparison that left
    // out the slash would remove this row as well.
    row("/My Drive.localized/otherwise.txt", false, "rk-beside", 0, 3);

    ASSERT_TRUE(load());
    size_t wrong = 0;
    for (int i = 0; i < 1500; ++i) {
        auto n = node("/My Drive.localized/many/" + std::to_string(i) + ".txt");
        if (!n || n->resourceKey() != "rk" + std::to_string(i) ||
            n->mExistState() != (KQMergeBase::kPositionLocal | KQMergeBase::kPositionDB))
            ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_FALSE(db->getFileInformationDBWithResourcekey(std::string("rk-other")));
    EXPECT_FALSE(node("/My Drive.localized/other"));
    // This row is of the personal target and would be kept on its own account; it goes because the
    // folder above it goes.
    EXPECT_FALSE(node("/My Drive.localized/other/under.txt"));
    EXPECT_FALSE(db->getFileInformationDBWithResourcekey(std::string("rk-under")));
    auto beside = node("/My Drive.localized/otherwise.txt");
    ASSERT_TRUE(beside);
    EXPECT_EQ(beside->resourceKey(), "rk-beside");
    EXPECT_EQ(beside->mExistState(), KQMergeBase::kPositionDB);
    EXPECT_TRUE(delegate->failures.empty());
}

TEST_F(LocalTreeLoadTest, AMoveWhileAwayPairsByFileNumberAndAReusedNumberDoesNot) {
    addSyncedFolder("/My Drive.localized", "/", kKQSyncTargetPersonal);
    const std::string moved = file(my + "/new/f.txt", "moved content");
    auto st = info(moved);
    row("/My Drive.localized/old", true, "rk-old");
    // The folder old is gone from the disk, but its row carries the new file's number, size and
    // date, which is what lets the two places pair.
    row("/My Drive.localized/old/f.txt", false, "rk-f", st.st_ino, st.st_size, st.st_mtim.tv_sec);
    // A new file that got the number of a deleted item: size and date disagree.
    const std::string fresh = file(my + "/fresh.txt", "x");
    // The number matches fresh.txt, but the row says 999 bytes and second 100, while the file has
    // 1 byte and a current date.
    row("/My Drive.localized/deleted.bin", false, "rk-deleted", info(fresh).st_ino, 999, 100);

    ASSERT_TRUE(load());
    auto& events = manager().eventsMgr();
    auto event = events.findEventByFileNumber(st.st_ino);
    ASSERT_TRUE(event);
    auto current = node("/My Drive.localized/new/f.txt");
    auto org = node("/My Drive.localized/old/f.txt");
    ASSERT_TRUE(current && org);
    EXPECT_EQ(current->resourceKey(), "rk-f");
    EXPECT_EQ(events.checkEventAction(event, current), FileEvent_Move);
    EXPECT_EQ(events.checkEventAction(event, org), FileEvent_Move);

    auto freshNode = node("/My Drive.localized/fresh.txt");
    ASSERT_TRUE(freshNode);
    // No key was taken over, so the new file is not mistaken for the deleted one.
    EXPECT_EQ(freshNode->resourceKey(), "");
    auto stale = events.findEventByFileNumber(info(fresh).st_ino);
    ASSERT_TRUE(stale);  // the deleted row's own event
    EXPECT_EQ(events.checkEventAction(stale, freshNode), FileEvent_None);
    // The event has an origin and no current place, because fresh.txt was not accepted as its
    // other half.
    EXPECT_EQ(events.checkEventAction(stale, node("/My Drive.localized/deleted.bin")), FileEvent_MoveOut);
}

TEST_F(LocalTreeLoadTest, NamesEqualToTheTreeKeepTheFirstAndRecordTheSecond) {
    addSyncedFolder("/My Drive.localized", "/", kKQSyncTargetPersonal);
    // Two separate files on disk whose names are the same text in two spellings. The first begins
    // with byte 0x65, the second with 0xC3, which decides the order below.
    const std::string decomposed = file(my + "/e\xCC\x81.txt", "first");
    const std::string composed = file(my + "/\xC3\xA9.txt", "second");
    ASSERT_TRUE(load());
    // Asked for by the composed spelling, the tree answers with the file whose name is decomposed.
    auto kept = manager().getPersonalRootNode()->getFileByNameHash("\xC3\xA9.txt");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->name(), "e\xCC\x81.txt");  // first in byte order
    auto failed = db->getFailItems().value_or(std::vector<KQFailItemInfo>{});
    ASSERT_EQ(failed.size(), 1u);
    // The collision is stored as a failed item with code 4, while both files stay on disk.
    EXPECT_EQ(failed[0].errCode(), 4);
    EXPECT_TRUE(fs::exists(decomposed));
    EXPECT_TRUE(fs::exists(composed));

    // A reload matches rows without regard to case: names equal after case folding collide.
    fs::create_directories(my + "/docs");
    file(my + "/docs/A.txt", "upper");
    file(my + "/docs/a.txt", "lower");
    // The reload fills a folder node that is already in the tree, so one is made by hand and hung
    // under the personal root first.
    auto docs = std::make_shared<KQMergeFolder>();
    docs->setFolderInfo("docs", 1);
    docs->setSyncType(kKQSyncTargetPersonal);
    manager().getPersonalRootNode()->addSubItem(docs);
    std::vector<KQFileInformationDB> rows{row("/My Drive.localized/docs/A.txt", false, "rk-A", 0, 5)};
    manager().loadTreeLocalAllSubItemsUnderNode(docs, rows);
    // "A" (0x41) sorts before "a" (0x61), so A.txt is kept and gets the row; a.txt becomes the
    // second failed item.
    ASSERT_TRUE(docs->getFileByNameHash("A.txt"));
    EXPECT_EQ(docs->getFileByNameHash("A.txt")->resourceKey(), "rk-A");
    EXPECT_FALSE(docs->getFileByNameHash("a.txt"));
    EXPECT_EQ(db->getFailItems().value_or(std::vector<KQFailItemInfo>{}).size(), 2u);
    EXPECT_TRUE(fs::exists(my + "/docs/a.txt"));
}

TEST_F(LocalTreeLoadTest, ARootThatCannotBeListedFailsThePassAndKeepsEveryRow) {
    addSyncedFolder("/My Drive.localized", "/", kKQSyncTargetPersonal);
    row("/My Drive.localized/a.txt", false, "rk-a", 0, 1);
    const size_t before = rowCount();
    // A plain file in place of the root makes the listing itself fail, which is different from an
    // empty folder.
    const std::string notAFolder = file(home.home() / "plain-file");
    delegate->rootPath = notAFolder;
    EXPECT_FALSE(load());
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].first, LocalListFailed);
    EXPECT_EQ(delegate->failures[0].second, notAFolder);
    // A failed listing says nothing about the items. If it were taken for an empty disk, the row
    // would look like a deleted file.
    EXPECT_EQ(rowCount(), before);
    EXPECT_EQ(manager().eventsMgr().count(), 0u);

    delegate->rootPath.clear();
    EXPECT_FALSE(load());
    // The failures of both loads add up in the delegate, so the newest one is looked at.
    EXPECT_EQ(delegate->failures.back().first, NoRootPath);
}

// An item the load cannot read is unknown, never missing: its row and those under it stay, its
// node is marked so that nothing is decided for it or under it, it is one failed item, and the
// pass goes on. Only "not there" that the parent's listing confirms is an absence. The next load
// that reads it finds it in place.
TEST_F(LocalTreeLoadTest, ItemsThatCannotBeReadKeepTheirRowsAndAreNeverTakenForMissing) {
    using plexo::test::FileCall;
    // One fault: the call that fails, its error, the part of the path it applies to, and the item
    // that must end up marked because of it.
    struct Case {
        const char* what;
        FileCall call;
        int err;
        const char* pathPart;
        const char* unread;  // relative to the personal root
    };
    // The path that fails and the item marked need not be the same. When reading the facts of
    // a.jpg is refused with EACCES, the folder Trip is marked, because the missing search
    // permission is the folder's. An EIO on b.jpg marks b.jpg itself.
    const Case cases[] = {
        {"a folder that does not open", FileCall::Open, EACCES, "/Trip", "/Trip"},
        {"a folder that fails to open", FileCall::Open, EIO, "/Trip", "/Trip"},
        {"a folder said missing while its parent lists it", FileCall::Open, ENOENT, "/Trip", "/Trip"},
        {"a folder without search permission", FileCall::Stat, EACCES, "a.jpg", "/Trip"},
        {"a file whose facts fail with EIO", FileCall::Stat, EIO, "b.jpg", "/b.jpg"},
        {"a file whose facts fail with EOVERFLOW", FileCall::Stat, EOVERFLOW, "b.jpg", "/b.jpg"},
    };
    addSyncedFolder("/My Drive.localized", "/", kKQSyncTargetPersonal);
    file(my + "/b.jpg");
    file(my + "/Trip/a.jpg");
    file(my + "/Trip/Deep/c.jpg");
    const std::string top = "/My Drive.localized";
    // Each item has its row, so any change in the number of rows comes from the load under the
    // fault.
    for (const char* relative : {"/b.jpg", "/Trip", "/Trip/a.jpg", "/Trip/Deep", "/Trip/Deep/c.jpg"})
        rowFor(top + relative, std::string("rk") + relative);
    const size_t rows = rowCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Records and nodes of the previous round are cleared, so that the exact list of failed
        // items below belongs to this case.
        db->removeAllFailItems();
        manager().clean();
        {
            // The fault ends with this block. The checks that follow and the next load use the
            // file system as it was.
            plexo::test::FaultInjectingFileSystem faults;
            faults.failCall(c.call, 0, c.err, c.pathPart);
            plexo::test::ScopedFileSystem installed(faults);
            ASSERT_TRUE(load());
        }
        EXPECT_TRUE(delegate->failures.empty());
        EXPECT_EQ(rowCount(), rows);
        auto unread = node(top + c.unread);
        ASSERT_TRUE(unread);
        EXPECT_TRUE(unread->isUnreadable());
        // The node still carries its database position, so the row is there for the next load to
        // match.
        EXPECT_TRUE(unread->isExist(KQMergeBase::kPositionDB));
        // The fault stays with its item: the sibling in the same folder is read as usual.
        for (const char* other : {"/b.jpg", "/Trip"})
            if (std::string(other) != c.unread) EXPECT_FALSE(node(top + other)->isUnreadable()) << other;
        std::vector<std::string> failed;
        for (const auto& f : db->getFailItems().value_or(std::vector<KQFailItemInfo>{}))
            failed.push_back(f.localPath().value_or(""));
        // Exactly one record, even for Trip with its items below: what lies under an unreadable
        // folder is not reported one by one.
        EXPECT_EQ(failed, std::vector<std::string>{my + c.unread});

        // A reload of the drive under the same fault marks the same item and makes nothing of it.
        manager().clean();
        // The drive is loaded without a fault first, so that the reload meets nodes that were
        // readable a moment ago.
        ASSERT_TRUE(load());
        {
            plexo::test::FaultInjectingFileSystem faults;
            faults.failCall(c.call, 0, c.err, c.pathPart);
            plexo::test::ScopedFileSystem installed(faults);
            manager().loadTreeLocalAllSubItemsUnderNode(manager().getPersonalRootNode(),
                                                        db->getAllFileInformationDB().value_or(std::vector<KQFileInformationDB>{}));
        }
        ASSERT_TRUE(node(top + c.unread));
        EXPECT_TRUE(node(top + c.unread)->isUnreadable());
        // A folder that could not be opened must not come back as a file node of the same name.
        EXPECT_FALSE(manager().getPersonalRootNode()->getFileByNameHash("Trip"));
        EXPECT_EQ(rowCount(), rows);

        manager().clean();
        ASSERT_TRUE(load());
        // Without the fault the same rows find their items again, also deep under Trip. This would
        // fail if a faulted load had dropped or changed them.
        for (const char* relative : {"/b.jpg", "/Trip", "/Trip/a.jpg", "/Trip/Deep/c.jpg"}) {
            auto again = node(top + relative);
            ASSERT_TRUE(again) << relative;
            EXPECT_FALSE(again->isUnreadable()) << relative;
            EXPECT_EQ(again->mExistState(), KQMergeBase::kPositionLocal | KQMergeBase::kPositionDB) << relative;
        }
    }
}

TEST_F(LocalTreeLoadTest, PathsRelateToTheSyncedFoldersOfTheirTarget) {
    // Just docs is synced, not the whole drive, so the drive's own folder can serve as the case
    // that contains a synced one.
    addSyncedFolder("/My Drive.localized/docs", "/docs", kKQSyncTargetPersonal);
    manager().setup();
    const std::string docs = my + "/docs";
    struct Case {
        std::optional<std::string> path;
        bool isFile;
        int64_t target;
        KQPathRelation relation;
    } cases[] = {
        {docs, false, 0, kKQPathRelationSame},       {docs + "/x.txt", true, 0, kKQPathRelationInside},
        {docs, true, 0, kKQPathRelationUnrelated},   {my, false, 0, kKQPathRelationContains},
        {docs, false, 1, kKQPathRelationUnrelated},  {std::nullopt, false, 0, kKQPathRelationUnrelated},
        {std::string(), false, 0, kKQPathRelationUnrelated}, {my + "/DOCS", false, 0, kKQPathRelationSame},
    };
    // The synced folder asked for as a file is unrelated, and so is the same path under target 1.
    // "/DOCS" counts as the same folder, so letter case does not matter. An absent or empty path
    // is unrelated.
    for (const auto& c : cases)
        EXPECT_EQ(KQTreeNodeManger::compareLocalSyncList(c.path, c.isFile, c.target), c.relation) << c.path.value_or("none");
    EXPECT_EQ(KQTreeNodeManger::compareServerSyncList(std::string("/docs/a"), false, 0), kKQPathRelationInside);
    delegate->running = false;
    // The path is the one that was the same folder above. With the delegate no longer running, the
    // answer is unrelated whatever the path.
    EXPECT_EQ(KQTreeNodeManger::compareLocalSyncList(docs, false, 0), kKQPathRelationUnrelated);
}

TEST_F(LocalTreeLoadTest, ReadOnlySharesAndLocksSetModesAndThePermissionAttribute) {
    addSyncedFolder("/Shared folder.localized/Docs@s1.localized", "/Docs", kKQSyncTargetShare);
    const std::string folder = root(KQCommonDef::kShareRootName) + "/Docs@s1.localized";
    const std::string copy = file(folder + "/copy.txt");
    const std::string placeholder = file(folder + "/online.txt");
    const std::string locked = file(folder + "/locked.txt");
    ::chmod(copy.c_str(), 0644);
    ::chmod(placeholder.c_str(), 0644);
    ASSERT_TRUE(load());
    auto share = manager().getSharedRootNode()->getSubFolderByNameHash("Docs@s1.localized");
    ASSERT_TRUE(share);
    auto readOnly = std::make_shared<KQFileSharedProperty>();
    KQFileMemberShare member;
    // The right is set on the top folder of the share and not on the files. The files' modes below
    // follow from their parent.
    member.setIsRoot(true);
    member.setOwnership(std::string("R"));
    readOnly->setMemberShare(member);
    share->setSharePropery(readOnly);
    auto copyNode = share->getFileByNameHash("copy.txt");
    auto onlineNode = share->getFileByNameHash("online.txt");
    // Marked as online just in the tree; the file on disk is an ordinary one. This is what sets it
    // apart from copy.txt.
    onlineNode->setStoreState(kKQStoreOnline);

    KQPermissionHelper::setPermissionWithNode(copyNode);
    KQPermissionHelper::setPermissionWithNode(onlineNode);
    // The mask keeps the permission bits and leaves out the file type: 0644 without its write bits
    // is 0444.
    EXPECT_EQ(info(copy).st_mode & 07777, 0444u);
    EXPECT_TRUE(KQFileExtraTool::getReadonlyPermissionInfo(copy));
    // An item that is stored online keeps its mode, although it lies in the same read-only share.
    EXPECT_EQ(info(placeholder).st_mode & 07777, 0644u);

    // Editable again: owner write back on the earlier mode, the attribute removed.
    member.setOwnership(std::string("W"));
    // A second object, because the read-only one is put back on the share for the last part of the
    // test.
    auto editable = std::make_shared<KQFileSharedProperty>();
    editable->setMemberShare(member);
    share->setSharePropery(editable);
    EXPECT_TRUE(KQPermissionHelper::excutePermissionWithNode(copyNode));
    EXPECT_EQ(info(copy).st_mode & 07777, 0644u);
    EXPECT_FALSE(KQFileExtraTool::getReadonlyPermissionInfo(copy));

    // Locked by another user: read-only and kept so until unlocked.
    auto lockedNode = share->getFileByNameHash("locked.txt");
    lockedNode->setIsLocked(true);
    KQPermissionHelper::setReadOnlyPermissionForLockedFile(lockedNode);
    EXPECT_EQ(info(locked).st_mode & 0222, 0u);
    // The share is editable at this point, yet running the permission step again must not give the
    // write right back while the lock is set.
    EXPECT_TRUE(KQPermissionHelper::excutePermissionWithNode(lockedNode));
    EXPECT_EQ(info(locked).st_mode & 0222, 0u);
    lockedNode->setIsLocked(false);
    EXPECT_TRUE(KQPermissionHelper::excutePermissionWithNode(lockedNode));
    // Unlocking alone does not touch the disk; the permission step has to run again, and then the
    // owner's write bit returns.
    EXPECT_NE(info(locked).st_mode & 0200, 0u);

    // A link is never changed.
    const std::string link = folder + "/link";
    ::symlink(copy.c_str(), link.c_str());
    EXPECT_FALSE(KQPermissionHelper::writePermissionOnPath(link, true));
    // Changing the mode through the link would have changed copy.txt, the file it points to.
    EXPECT_EQ(info(copy).st_mode & 07777, 0644u);

    // Lookups answer nothing while paused.
    delegate->ready = true;
    share->setSharePropery(readOnly);
    EXPECT_TRUE(KQPermissionHelper::pathNodeIsReadOnly(copy));
    auto& engine = KQCoreSyncController::sharedInstance().syncEngine();
    engine.setPause(true);
    EXPECT_FALSE(KQPermissionHelper::pathNodeIsReadOnly(copy));
    // The engine is shared with the other tests, so the pause is taken back.
    engine.setPause(false);
}

TEST_F(LocalTreeLoadTest, ACancelledShareGoesToTheTrashExceptFailedAndPendingItems) {
    auto synced = addSyncedFolder("/Shared folder.localized/Plans@s2.localized", "/Plans", kKQSyncTargetShare);
    const std::string folder = root(KQCommonDef::kShareRootName) + "/Plans@s2.localized";
    const std::string plain = file(folder + "/plain.txt");
    // Lies two folders deep. To keep it, the folders deep and er have to stay, while other.txt
    // inside deep still goes.
    const std::string failedFile = file(folder + "/deep/er/failed.txt");
    const std::string sibling = file(folder + "/deep/other.txt");
    const std::string pending = file(folder + "/pending.txt");
    // The folder name starts with that of the cancelled share. It must be left alone, which takes
    // a comparison by whole path parts.
    const std::string nextDoor = file(root(KQCommonDef::kShareRootName) + "/Plans@s2.localizedX/keep.txt");
    row("/Shared folder.localized/Plans@s2.localized/plain.txt", false, "rk-plain", 0, 5, 0, kKQSyncTargetShare);
    KQFailItemInfo failure;
    failure.setLocalPath(failedFile);
    failure.setSyncType(kKQSyncTargetShare);
    failure.setErrCode(25);
    failure.setResourceKey(std::string("rk-failed"));
    // Stored before the share is cancelled, because that step looks for failed items when it
    // decides what to keep.
    ASSERT_TRUE(db->addFailItem(&failure));
    ASSERT_TRUE(load());
    auto share = manager().getSharedRootNode()->getSubFolderByNameHash("Plans@s2.localized");
    ASSERT_TRUE(share);
    // An upload that is still open: the local content may not be on the server yet, so the file
    // has to stay.
    share->getFileByNameHash("pending.txt")->setSyncJob(kKQSyncJobUpload);
    std::vector<KQSyncFileHandleHelper::Notice> notices;
    KQSyncFileHandleHelper::setNoticeDelivery([&](const KQSyncFileHandleHelper::Notice& n) { notices.push_back(n); });

    manager().cancelShareDeleteFolder(synced);
    // The callback refers to the local list and is removed as soon as the step is done.
    KQSyncFileHandleHelper::setNoticeDelivery(nullptr);
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_FALSE(fs::exists(sibling));
    EXPECT_TRUE(fs::exists(failedFile));
    EXPECT_TRUE(fs::exists(pending));
    EXPECT_TRUE(fs::exists(nextDoor));
    // The trash is flat: deep/other.txt arrives as other.txt, without its folder.
    const fs::path trash = home.dataHome() / "Trash/files";
    EXPECT_TRUE(fs::exists(trash / "plain.txt"));
    EXPECT_TRUE(fs::exists(trash / "other.txt"));
    // The share's synced-folder entry is removed too, even though some of its files stay on disk.
    EXPECT_FALSE(db->getConfigInfoWithFileServerPath(std::string("/Plans")));
    // One notice for the share as a whole, not one for each file moved.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].titleArgs, (std::vector<std::string>{"Plans@s2.localized"}));
}

TEST_F(LocalTreeLoadTest, TopLevelPersonalFilesComeFromTheServersRootList) {
    addSyncedFolder("/My Drive.localized", "/", kKQSyncTargetPersonal);
    // Made on the server side alone: a file and a folder, both directly under the root.
    act({{"op", "upload"}, {"parentPath", "/"}, {"name", "top.txt"}, {"content", "abc"}});
    act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", "dir"}});
    manager().setup();
    nlohmann::json files;
    // The call asks the server, so it is run on a background thread and the test waits for it.
    ASSERT_TRUE(onBackground([&] { files = manager().getRootFileChangedByServer(); }));
    // The folder dir is left out of the result, which holds files alone.
    ASSERT_EQ(files.size(), 1u) << files.dump();
    EXPECT_EQ(files[0]["resourceType"], "file");
}

TEST_F(LocalTreeLoadTest, RowTimesAreLocalTimeAlsoAroundClockChanges) {
    // Without the zone's data the C library would quietly fall back to UTC, and the clock changes
    // under test would not occur.
    ASSERT_TRUE(fs::exists("/usr/share/zoneinfo/Europe/Berlin"));
    const char* before = std::getenv("TZ");
    // Copied right away, since the pointer from getenv may no longer be good after setenv.
    const std::string saved = before ? before : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    addSyncedFolder("/My Drive.localized", "/", kKQSyncTargetPersonal);
    fs::create_directories(my);
    // In Berlin the winter text means 11:00 UTC and the summer one 10:00 UTC. The last text
    // carries over field by field: month 13 is January 2027, day 40 is 9 February, and 25:61:61
    // makes it 10 February, 02:02:01.
    const std::vector<std::string> texts = {
        "2026.01.15 12:00:00",  // winter
        "2026.07.15 12:00:00",  // summer
        "2026.03.29 02:30:00",  // skipped by the change to summer time
        "2026.10.25 02:30:00",  // shown twice by the change back
        "2026.10.25 03:00:00",  // just after it
        "2024.02.29 23:59:59",
        "2026.13.40 25:61:61",  // out of range: carried over as the system does
    };
    // Rows without files, so the dates in the tree can come just from the text in the row.
    for (size_t i = 0; i < texts.size(); ++i) {
        KQFileInformationDB r;
        r.setRelativePath("/My Drive.localized/t" + std::to_string(i) + ".txt");
        r.setParentPath(std::string("/My Drive.localized"));
        r.setFileName("t" + std::to_string(i) + ".txt");
        r.setIsFolder(0);
        r.setResourceKey("rk-t" + std::to_string(i));
        r.setFileTime(texts[i]);
        r.setSyncInfoType(kKQSyncTargetPersonal);
        r.setStoreState(kKQStoreCache);
        ASSERT_TRUE(db->insertFileInformationDB(&r));
    }
    ASSERT_TRUE(load());
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        std::tm tm{};
        std::sscanf(texts[i].c_str(), "%4d.%2d.%2d %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec);
        // struct tm counts years from 1900 and months from 0, so 2026.07 becomes 126 and 6.
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        // Leaves it to mktime to find out whether summer time applies. A fixed 0 would put the
        // July text one hour off.
        tm.tm_isdst = -1;
        const double expected = static_cast<double>(std::mktime(&tm));
        auto file = std::static_pointer_cast<KQMergeFile>(node("/My Drive.localized/t" + std::to_string(i) + ".txt"));
        ASSERT_TRUE(file);
        auto date = file->getDate(KQMergeBase::kPositionDB);
        ASSERT_TRUE(date);
        // Compared with mktime's answer and not with fixed numbers, because for the skipped and
        // the doubled hour the right value is whatever the system decides.
        EXPECT_EQ(date->timeIntervalSince1970(), expected);
    }
    // A variable that was not set is removed again, not set to an empty text, which would mean
    // UTC. The C library takes the change over with the tzset that follows.
    if (before) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}
