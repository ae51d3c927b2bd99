// The engine's checks whether a change job must wait for queued work, and subtree marking.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/core/KQCommonDef.h"
#include "app/core/KQJobInfo.h"
#include "app/shared/core/KQSyncDefines.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/engine/KQCoreSyncManager.h"
#include "app/sync/engine/SyncEnvironment.h"
#include "app/nodes/KQMergeFolder.h"
#include "platform/fs/FileSystem.h"
#include "tests/support/ReadyTree.h"
#include "tests/support/FaultInjectingFileSystem.h"

namespace {

// The fixture builds a small tree, docs/deep/leaf.txt beside an empty folder named other, and
// starts the process's engine over it. Most tests set queue marks, jobs or states straight on
// those nodes and then ask the engine what it concludes from them. The last test instead gives a
// second engine its own environment and follows one job from enqueueing through the tree callback
// to the executor. Because the process's engine and job manager outlive each test, TearDown has to
// bring both back to rest.
constexpr const char* kRoot = "/tmp/plexo-deferral-root";

class KQCoreSyncEngineQueueChecksTest : public ::testing::Test {
protected:
    // The tree is complete before the guard receives it, and the engine is started last. A stopped
    // engine reports no queued work whatever the marks say, so without the start the positive
    // checks would fail.
    void SetUp() override {
        tree = std::make_shared<KQMergeRootFolder>();
        tree->setLocalPath(kRoot);
        tree->setServerPath("/");
        personal = folder(tree, KQCommonDef::kPersonalRootName);
        docs = folder(personal, "docs");
        deep = folder(docs, "deep");
        leaf = file(deep, "leaf.txt");
        other = folder(personal, "other");
        ready = std::make_unique<plexo::test::ScopedReadyTree>(kRoot, tree);
        KQCoreSyncController::sharedInstance().syncEngine().markPassStarted();
    }
    // Operations are cancelled while the tree is still in place, and only then is the engine
    // stopped and the guard released. Cancel-all also lifts the queue suspension that the marking
    // test leaves set on the shared manager.
    void TearDown() override {
        KQCoreSyncManager::defaultManager().cancleAllOperation();
        KQCoreSyncController::sharedInstance().syncEngine().markStopped();
        ready.reset();
    }
    static std::shared_ptr<KQMergeFolder> folder(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name) {
        auto f = std::make_shared<KQMergeFolder>();
        f->setFolderInfo(name, 1);
        parent->addSubItem(f);
        return f;
    }
    static std::shared_ptr<KQMergeFile> file(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name) {
        auto f = std::make_shared<KQMergeFile>();
        f->setFileInfo(name, 1, platform::Date(1.0), 1);
        parent->addSubItem(f);
        return f;
    }
    // The relative path must begin with a slash, since none is put after the personal root's name:
    // "/docs" ends up as a child of that root, while "docs" would run into its name.
    static std::string local(const std::string& relative) {
        return std::string(kRoot) + "/" + KQCommonDef::kPersonalRootName + relative;
    }
    // Both paths are relative to the personal root. An empty dest leaves the destination unset,
    // which is not the same as naming the root itself.
    static KQJobInfo job(int32_t event, const std::string& path, bool isFolder, const std::string& dest = "") {
        KQJobInfo j;
        j.setEventType(event);
        j.setLocalPath(local(path));
        j.setIsFolder(isFolder);
        if (!dest.empty()) j.setDestPath(local(dest));
        j.setSyncType(kKQSyncTargetPersonal);
        return j;
    }
    KQCoreSyncEngine& engine() { return KQCoreSyncController::sharedInstance().syncEngine(); }

    std::shared_ptr<KQMergeRootFolder> tree;
    std::shared_ptr<KQMergeFolder> personal, docs, deep, other;
    std::shared_ptr<KQMergeFile> leaf;
    std::unique_ptr<plexo::test::ScopedReadyTree> ready;
};

TEST_F(KQCoreSyncEngineQueueChecksTest, ChangeJobsWaitWhileTheirItemsAreQueued) {
    struct Case {
        const char* what;
        std::shared_ptr<KQMergeBase> queued;  // the one node marked as in a queue (none: nothing)
        KQJobInfo job;
        bool waits;
    };
    // Two rows differ only in the event: with leaf.txt marked two levels below docs, a resync of
    // docs waits but a delete of it does not. In the first move row the source is free and only
    // the destination's parent is marked. In the copy row copy.txt is not in the tree, and the
    // wait comes from leaf.txt, which lies in the same parent folder.
    const Case cases[] = {
        {"new file, parent queued", docs, job(kKQChangeEventLocalAdd, "/docs/new.txt", false), true},
        {"new file, nothing queued", nullptr, job(kKQChangeEventLocalAdd, "/docs/new.txt", false), false},
        {"queued file itself", leaf, job(kKQChangeEventLocalModify, "/docs/deep/leaf.txt", false), true},
        {"queued folder itself", deep, job(kKQChangeEventLocalDelete, "/docs/deep", true), true},
        {"resync, item deep below queued", leaf, job(kKQChangeEventLocalResync, "/docs", true), true},
        {"other folder job, item below queued", leaf, job(kKQChangeEventLocalDelete, "/docs", true), false},
        {"move, destination's parent queued", other, job(kKQChangeEventLocalMove, "/docs/deep/leaf.txt", false, "/other/x.txt"), true},
        {"move, nothing queued", nullptr, job(kKQChangeEventLocalMove, "/docs/a.txt", false, "/other/x.txt"), false},
        {"copy, work queued below source parent", leaf, job(kKQChangeEventLocalCopy, "/docs/deep/copy.txt", false), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.queued) c.queued->setIsAddIntoQueue(true);
        EXPECT_EQ(engine().isInSyncTaskQueue(c.job, false), c.waits);
        // The mark is taken back so that each row starts from a tree with nothing queued.
        if (c.queued) c.queued->setIsAddIntoQueue(false);
    }
    // An add needs its parent folder in the tree, whereas the modify below gets true for the very
    // same missing parent.
    EXPECT_FALSE(engine().isParentNodeEixst(job(kKQChangeEventLocalAdd, "/missing/x.txt", false)));
    EXPECT_TRUE(engine().isParentNodeEixst(job(kKQChangeEventLocalAdd, "/docs/x.txt", false)));
    EXPECT_TRUE(engine().isParentNodeEixst(job(kKQChangeEventLocalModify, "/missing/x.txt", false)));
}

// The steps build on each other's marks, so their order matters. The search enters a sub-folder
// only if that folder is marked too: a marked leaf.txt under an unmarked deep is not found from
// docs.
TEST_F(KQCoreSyncEngineQueueChecksTest, SubFilesInQueueFollowsQueuedFolders) {
    leaf->setIsAddIntoQueue(true);
    EXPECT_FALSE(engine().isSubFilesInQueue(docs));  // "deep" is not itself queued
    deep->setIsAddIntoQueue(true);
    EXPECT_TRUE(engine().isSubFilesInQueue(docs));
    leaf->setIsAddIntoQueue(false);
    EXPECT_FALSE(engine().isSubFilesInQueue(docs));  // queued without a job, nothing below it
    // A queued sub-folder with a job of its own is queued work, and so is a queued file beside it.
    deep->setSyncJob(kKQSyncJobRenameLocal);
    EXPECT_TRUE(engine().isSubFilesInQueue(docs));
    deep->setSyncJob(kKQSyncJobUpload);
    EXPECT_TRUE(engine().isSubFilesInQueue(docs));
    deep->setIsAddIntoQueue(false);
    // The upload job is still set on deep, but a job without the queue mark does not count.
    EXPECT_FALSE(engine().isSubFilesInQueue(docs));
    auto queuedFile = file(docs, "queued.txt");
    queuedFile->setIsAddIntoQueue(true);
    deep->setIsAddIntoQueue(true);
    EXPECT_TRUE(engine().isSubFilesInQueue(docs));
    queuedFile->setIsAddIntoQueue(false);
    leaf->setIsAddIntoQueue(true);
    EXPECT_TRUE(engine().isExistTaskInQueueUnderNode(docs));
    // The marks on deep and leaf.txt stay set, so the false that follows comes from the stopped
    // engine alone.
    KQCoreSyncController::sharedInstance().syncEngine().markStopped();
    EXPECT_FALSE(engine().isExistTaskInQueueUnderNode(docs));
}

TEST_F(KQCoreSyncEngineQueueChecksTest, MarkingGivesTheSubtreeTheFolderAction) {
    auto online = file(docs, "online.txt");
    online->setStoreState(kKQStoreOnline);
    auto failed = file(docs, "failed.txt");
    failed->setFileSyncState(kKQFileSyncStateFail);
    leaf->setStoreState(kKQStoreLocal);
    // Suspended before the marking, so that no queued operation can start and change the states
    // read below.
    KQCoreSyncManager::defaultManager().setOperationQueueSuspended(true);
    // One action on docs turns out differently per node: the online file must first be fetched and
    // gets a download, the folder and the local file keep the store action, and the failed file is
    // passed over without job or mark.
    engine().addSubItemInTaskInQueue(docs, kKQSyncJobStore);
    EXPECT_EQ(online->syncJob(), kKQSyncJobDownload);
    EXPECT_EQ(online->storeState(), kKQStoreLocal);
    EXPECT_EQ(online->fileSyncState(), kKQFileSyncStateSchedule);
    EXPECT_EQ(deep->syncJob(), kKQSyncJobStore);
    EXPECT_EQ(leaf->syncJob(), kKQSyncJobStore);  // a local file keeps the action
    EXPECT_EQ(failed->syncJob(), kKQSyncJobNoJob);
    EXPECT_FALSE(failed->isAddIntoQueue());
    EXPECT_TRUE(online->isAddIntoQueue());
    engine().addSubItemInTaskInQueue(other, kKQSyncJobFree);
    // Freeing starts at deep and reaches the file below it, turning leaf.txt from local to online.
    engine().addSubItemInTaskInQueue(deep, kKQSyncJobFree);
    EXPECT_EQ(leaf->storeState(), kKQStoreOnline);
    EXPECT_EQ(KQCoreSyncEngine::getShouldbeState(kKQSyncJobCache), kKQStoreCache);
    // A download maps to no store state of its own, although online.txt above was given the local
    // state along with its download.
    EXPECT_EQ(KQCoreSyncEngine::getShouldbeState(kKQSyncJobDownload), kKQStoreNone);
}

// A second engine built from an environment of its own: its jobs reach that environment's tree
// and executor only, both run with its clock and file system, and the process's engine takes
// nothing.
TEST_F(KQCoreSyncEngineQueueChecksTest, ASecondEngineRunsAgainstItsOwnEnvironment) {
    // Filled from the callbacks, which can run on queue threads, and read by the test, so the
    // mutex guards every list. The callbacks share ownership, which keeps it alive for a late one.
    struct Seen {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::string> applied, ran;
        std::vector<double> times;
        std::vector<bool> ownFiles;
    };
    constexpr double kFixedNow = 1600000000;
    static auto* files = new plexo::test::FaultInjectingFileSystem(platform::FileSystem::process());  // kept for late threads
    // Records what the tree and the executor see of the engine's services.
    auto note = [](Seen& seen) {
        // The caller must already hold the mutex of seen.
        seen.times.push_back(syncNow());
        seen.ownFiles.push_back(&platform::FileSystem::current() == files);
    };
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "a tree that takes no job" : "a counting tree and executor");
        auto seen = std::make_shared<Seen>();
        auto environment = std::make_shared<SyncEnvironment>();
        environment->services = SyncServices::processDefaults();
        environment->services.files = files;
        environment->services.now = [] { return kFixedNow; };
        environment->applyJob = [seen, failing, note, this](const std::shared_ptr<KQJobInfo>& change,
                                                            bool isServer) -> std::shared_ptr<KQMergeBase> {
            std::lock_guard lock(seen->mutex);
            note(*seen);
            seen->applied.push_back(change->localPath().value_or("") + (isServer ? " server" : " local"));
            if (failing) return nullptr;
            // The tree decides what will run: the change came in as a modify, but the node goes on
            // with the job and the scheduled state set here.
            leaf->setSyncJob(kKQSyncJobRenameServer);
            leaf->setFileSyncState(kKQFileSyncStateSchedule);
            return leaf;
        };
        environment->runJob = [seen, note](const std::shared_ptr<KQMergeBase>& node) {
            {
                std::lock_guard lock(seen->mutex);
                note(*seen);
                seen->ran.push_back(node->name());
            }
            // Notified after the lock is released, so the woken test thread can take the mutex at
            // once.
            seen->cv.notify_all();
        };
        // Declared before the manager and the engine, so the queues are destroyed after both.
        KQCoreSyncManager::Queues queues;
        KQCoreSyncManager jobs(queues);
        KQCoreSyncEngine second(environment, {nullptr, nullptr, &jobs});
        second.markPassStarted();
        auto change = std::make_shared<KQJobInfo>(job(kKQChangeEventLocalModify, "/docs/deep/leaf.txt", false));
        second.enqueueForSyncJob(change);
        EXPECT_TRUE(second.applyJobs());
        EXPECT_FALSE(second.hasQueuedJob());
        std::unique_lock lock(seen->mutex);  // a node refused by the tree never becomes an operation
        // The executor runs on a queue's thread, hence the wait. If it never runs, the wait ends
        // after ten seconds and the checks below fail instead of hanging.
        if (!failing) seen->cv.wait_for(lock, std::chrono::seconds(10), [&] { return !seen->ran.empty(); });
        EXPECT_EQ(seen->applied, std::vector<std::string>{local("/docs/deep/leaf.txt") + " local"});
        EXPECT_EQ(seen->ran, failing ? std::vector<std::string>{} : std::vector<std::string>{"leaf.txt"});
        // One entry comes from the tree and one from the executor, which makes two; a refused job
        // stops after the tree and leaves one.
        EXPECT_EQ(seen->times, std::vector<double>(failing ? 1 : 2, kFixedNow));
        EXPECT_EQ(seen->ownFiles, std::vector<bool>(failing ? 1 : 2, true));
        lock.unlock();
        // Outside the engine's work the process's clock and file system answer.
        EXPECT_NE(syncNow(), kFixedNow);
        EXPECT_NE(&platform::FileSystem::current(), files);
        // The operation clears its node's queue mark after the executor returned.
        for (auto* queue : {&queues.highPriority, &queues.common, &queues.transfers})
            ASSERT_TRUE(queue->queue().waitUntilAllOperationsAreFinished(std::chrono::seconds(10)));
        EXPECT_FALSE(leaf->isAddIntoQueue());
        second.markStopped();
        EXPECT_FALSE(engine().hasQueuedJob());
        // Both rounds use the same leaf.txt, so the job and state set by the tree callback are
        // cleared before the next one.
        leaf->setSyncInfo(kKQSyncJobNoJob, kKQFileSyncStateNone);
    }
}

}  // namespace
