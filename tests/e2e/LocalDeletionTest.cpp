// Local deletions of synced items, unlinked or removed with their folder, reach the server only
// through the mass-delete guard; a sync root that is gone (removed, replaced, not mounted) is
// never taken for deleted items, while the client runs or at its next start.
#include <algorithm>
#include <filesystem>

#include "app/localfs/KQWatchFileSystemMgr.h"
#include "tests/e2e/LocalChangeRecorder.h"
#include "tests/e2e/SyncWorld.h"
#include "tests/e2e/GuardAnswers.h"
#include "tests/support/DeleteAlertRecorder.h"

namespace fs = std::filesystem;

namespace plexo::e2e {
namespace {

constexpr int kFolders = 10;
constexpr int kFilesPerFolder = 100;

class LocalDeletionTest : public SyncWorld {
protected:
    void SetUp() override {
        SyncWorld::SetUp();
        if (HasFatalFailure()) return;
        auto& center = platform::NotificationCenter::defaultCenter();
        for (const char* name : {KQWatchFileSystemMgr::kDissmissSyncLocationNotification,
                                 KQWatchFileSystemMgr::kFirstLayerRootFolderChange,
                                 KQCoreSyncController::kSyncRootNotSyncedNotification})
            tokens_.push_back(center.addObserver(name, nullptr, [this, name](const platform::Notification&) {
                std::lock_guard lock(noticesMutex_);
                notices_.push_back(name);
            }));
    }
    void TearDown() override {
        for (auto token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
        SyncWorld::TearDown();
    }

    // A synced drive of folders of small files (placeholders locally).
    void syncedDrive(int folders, int filesPerFolder) {
        act({{"op", "populate"}, {"parentPath", "/"}, {"folders", folders}, {"filesPerFolder", filesPerFolder}, {"size", 8}});
        syncPersonalDrive();
        startSync();
        ASSERT_TRUE(waitUntilIdle(120s));
        before_ = serverTree();
        ASSERT_EQ(treeDifferences(localTree(my()), before_), "");
        letOwnChangesPass(*this);
    }

    std::vector<fs::path> localFiles() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(my()))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
        return files;
    }

    size_t answerUntilIdle(plexo::test::DeleteAlertRecorder& guard, bool mayDelete) {
        auto answered = plexo::e2e::answerUntilIdle(*this, guard, mayDelete);
        if (!answered) ADD_FAILURE() << "the client did not settle";
        return answered.value_or(0);
    }

    // Answers what the guard was told of so far, then lets the client act on it.
    void answerWhatWasAsked(plexo::test::DeleteAlertRecorder& guard, bool mayDelete) {
        pumpFor(1500ms);
        guard.decideAll(mayDelete);
        pumpFor(1500ms);
    }

    size_t noticesOf(const std::string& name) {
        std::lock_guard lock(noticesMutex_);
        return std::count(notices_.begin(), notices_.end(), name);
    }

    Snapshot before_;
    std::mutex noticesMutex_;
    std::vector<std::string> notices_;
    std::vector<platform::NotificationCenter::ObserverToken> tokens_;
};

TEST_F(LocalDeletionTest, AThousandUnlinkedFilesWaitForTheGuardAndItsNoDeletesNothing) {
    plexo::test::DeleteAlertRecorder guard;
    syncedDrive(kFolders, kFilesPerFolder);
    auto files = localFiles();
    ASSERT_EQ(files.size(), size_t(kFolders * kFilesPerFolder));
    const int64_t since = lastRequest();
    ASSERT_TRUE(inAnotherProcess([&] {
        for (const auto& f : files) fs::remove(f);
    }));
    ASSERT_TRUE(guard.waitForDeletions(files.size(), 30s)) << "the guard was told of " << guard.takeDeletions().size();
    // Undecided: nothing reaches the server.
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(writeRequests(since), std::vector<std::string>{});
    EXPECT_EQ(answerUntilIdle(guard, false), files.size());
    EXPECT_EQ(writeRequests(since), std::vector<std::string>{});
    EXPECT_EQ(treeDifferences(serverTree(), before_), "");
}

TEST_F(LocalDeletionTest, AThousandUnlinkedFilesAreDeletedOnTheGuardsYes) {
    plexo::test::DeleteAlertRecorder guard;
    syncedDrive(kFolders, kFilesPerFolder);
    auto files = localFiles();
    ASSERT_TRUE(inAnotherProcess([&] {
        for (const auto& f : files) fs::remove(f);
    }));
    ASSERT_TRUE(guard.waitForDeletions(files.size(), 30s));
    EXPECT_EQ(answerUntilIdle(guard, true), files.size());
    Snapshot server = serverTree();
    EXPECT_EQ(server.size(), size_t(kFolders)) << printSnapshot(server);
    EXPECT_EQ(treeDifferences(localTree(my()), server), "");
}

TEST_F(LocalDeletionTest, AFolderRemovedWithItsFilesGoesOnItsYesAsOneDeletion) {
    plexo::test::DeleteAlertRecorder guard;
    syncedDrive(2, 3);
    const std::string folder = before_.begin()->first;  // the first folder, relative to the drive
    ASSERT_TRUE(before_.begin()->second.folder);
    const int64_t since = lastRequest();
    ASSERT_TRUE(inAnotherProcess([&] { fs::remove_all(my() + folder); }));
    ASSERT_TRUE(guard.waitForDeletions(1, 20s));
    pumpFor(1500ms);
    // Files seen going before their folder are asked about too; the folder's deletion stands
    // for them.
    auto deletions = guard.takeDeletions();
    EXPECT_TRUE(std::any_of(deletions.begin(), deletions.end(), [&](const auto& d) { return d.path == my() + folder; }));
    EXPECT_LE(deletions.size(), 4u);
    for (auto& d : deletions) d.complete(true);
    EXPECT_EQ(answerUntilIdle(guard, true), 0u);
    auto writes = writeRequests(since);
    EXPECT_EQ(writes.size(), 1u) << ::testing::PrintToString(writes);
    Snapshot server = serverTree();
    EXPECT_FALSE(server.count(folder));
    EXPECT_EQ(server.size(), before_.size() - 4);
    EXPECT_EQ(treeDifferences(localTree(my()), server), "");
}

TEST_F(LocalDeletionTest, TheWholeSyncRootRemovedWhileRunningDeletesNothingEvenOnYes) {
    plexo::test::DeleteAlertRecorder guard;
    syncedDrive(3, 4);
    const int64_t since = lastRequest();
    ASSERT_TRUE(inAnotherProcess([&] { fs::remove_all(syncRoot); }));
    ASSERT_TRUE(pumpUntil([&] { return noticesOf(KQWatchFileSystemMgr::kDissmissSyncLocationNotification) > 0; }, 20s));
    // Whatever the guard is asked and answered, nothing is deleted on the server.
    answerWhatWasAsked(guard, true);
    EXPECT_EQ(writeRequests(since), std::vector<std::string>{});
    EXPECT_EQ(treeDifferences(serverTree(), before_), "");
    EXPECT_TRUE(KQCoreSyncController::sharedInstance().isSyncEngineStoped());
    EXPECT_EQ(noticesOf(KQWatchFileSystemMgr::kDissmissSyncLocationNotification), 1u);
}

TEST_F(LocalDeletionTest, ARootNotMountedAtTheNextStartDeletesNothing) {
    plexo::test::DeleteAlertRecorder guard;
    syncedDrive(3, 4);
    stopSync();
    // The root's file system is not mounted: the mount point is an empty folder.
    const std::string away = syncRoot + ".mounted";
    fs::rename(syncRoot, away);
    fs::create_directory(syncRoot);
    const int64_t rows = db->getTotalFileCount();
    ASSERT_GT(rows, 0);
    const int64_t since = lastRequest();
    startSync();
    // Another folder than the one synchronised: sync waits for it, its rows all kept.
    ASSERT_TRUE(pumpUntil([&] { return noticesOf(KQCoreSyncController::kSyncRootNotSyncedNotification) > 0; }, 20s));
    answerWhatWasAsked(guard, true);
    EXPECT_EQ(writeRequests(since), std::vector<std::string>{});
    EXPECT_EQ(treeDifferences(serverTree(), before_), "");
    EXPECT_EQ(noticesOf(KQWatchFileSystemMgr::kFirstLayerRootFolderChange), 0u);
    EXPECT_EQ(db->getTotalFileCount(), rows);
    // Nothing was written into the mount point either.
    EXPECT_TRUE(fs::is_empty(syncRoot));
}

}  // namespace
}  // namespace plexo::e2e
