// Follow-up jobs reach the controller from a global queue; the personal-folder warning is queued once.
#include <gtest/gtest.h>

#include <optional>

#include <mutex>
#include <thread>

#include "app/core/AlertQueue.h"
#include "app/core/KQDevice.h"
#include "app/core/KQJobInfo.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/ui/notices/KQAlertManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/SignedInFixture.h"
#include "tests/support/ServerJobRecorder.h"

namespace fs = std::filesystem;

namespace {

// Runs follow-up calls on one action against a small merge tree and reads back the jobs that
// arrive. SetUp starts a sync pass, installs the recorder and builds a personal and a group root
// under syncRoot. Each test then calls an action method and collects its job through nextJob,
// while the recorder's observer notes which thread handled it.
class FollowUpTest : public plexo::test::SignedInFixture {
public:
    void SetUp() override {
        SignedInFixture::SetUp();
        // A failed ASSERT in the base SetUp leaves just that function, so it has to be checked
        // here before the controller is used. GoogleTest still calls TearDown after such a
        // failure, when serverJobs may be empty.
        if (HasFatalFailure()) return;
        controller().syncEngine().markPassStarted();
        serverJobs.emplace([this](const std::shared_ptr<KQJobInfo>&) {
            // The observer runs on another thread than the test body, so each access to threads
            // takes the mutex.
            std::lock_guard lock(mutex);
            threads.push_back(std::this_thread::get_id());
        });
        tree = std::make_shared<KQMergeRootFolder>();
        tree->setLocalPath(syncRoot);
        tree->setServerPath("/");
        personal = folder(tree, KQCommonDef::kPersonalRootName);
        group = folder(tree, KQCommonDef::kGroupRootName);
        // Set before a test adds children, because folder() copies the parent's sync type at
        // creation and does not follow later changes.
        group->setSyncType(kKQSyncTargetGroup);
    }
    void TearDown() override {
        // The observer captures this fixture, so the recorder goes first, while the mutex and the
        // thread list still exist.
        serverJobs.reset();
        // A presenter set by a test can hold references to that test's local variables, which are
        // gone by now.
        KQAlertManager::shared().setPresenter(nullptr);
        KQAlertManager::shared().clear();
        AlertQueue::install(nullptr);
        SignedInFixture::TearDown();
    }
    std::optional<plexo::test::ServerJobRecorder> serverJobs;  // from SetUp to TearDown
    static KQCoreSyncController& controller() { return KQCoreSyncController::sharedInstance(); }
    static std::shared_ptr<KQMergeFolder> folder(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name) {
        auto node = std::make_shared<KQMergeFolder>();
        node->setName(name);
        node->setResourceKey("key-" + name);
        node->setSyncType(parent->syncType());
        parent->addSubItem(node);
        return node;
    }
    // Waits up to five seconds, then takes all recorded jobs and expects exactly one, so a stray
    // extra job fails the step that caused it. Uses EXPECT because ASSERT cannot be used in a
    // function that returns a value; on a timeout the caller gets null and must assert on it.
    std::shared_ptr<KQJobInfo> nextJob() {
        EXPECT_TRUE(serverJobs->waitForJobs(1, std::chrono::seconds(5)));
        auto jobs = serverJobs->takeJobs();
        EXPECT_EQ(jobs.size(), 1u);
        return jobs.empty() ? nullptr : jobs[0];
    }

    size_t observed() {
        std::lock_guard lock(mutex);
        return threads.size();
    }

    std::mutex mutex;
    std::vector<std::thread::id> threads;
    std::shared_ptr<KQMergeRootFolder> tree;
    std::shared_ptr<KQMergeFolder> personal, group;
    KQDispatchSyncAction action;
};

}  // namespace

TEST_F(FollowUpTest, JobsAreBuiltFromTheNodeNowAndTakenOffTheCallersThread) {
    auto copied = folder(group, "Copied");
    copied->setSyncType(kKQSyncTargetGroup);
    const auto serverPath = copied->getFullPath(KQMergeBase::kPathServer);
    ASSERT_TRUE(serverPath);

    struct Case {
        // A pointer to member lets one loop run both methods, which must give the same kind of
        // job.
        void (KQDispatchSyncAction::*call)(const std::shared_ptr<KQMergeBase>&);
        KQChangeEvent event;
    } cases[] = {{&KQDispatchSyncAction::addJobForDownload, kKQChangeEventServerAdd},
                 {&KQDispatchSyncAction::addJobForRenameLocalLogout, kKQChangeEventServerAdd}};
    for (const auto& c : cases) {
        (action.*c.call)(copied);
        auto job = nextJob();
        ASSERT_TRUE(job);
        EXPECT_EQ(job->eventType(), c.event);
        EXPECT_EQ(job->serverPath(), serverPath);
        // These jobs name the item by its server path and key, with no local path at all.
        EXPECT_FALSE(job->localPath());
        EXPECT_EQ(job->resourceKey(), "key-Copied");
        EXPECT_TRUE(job->isFolder());
        EXPECT_EQ(job->syncType(), kKQSyncTargetGroup);
    }

    // A resync follow-up: the local path without a trailing "/".
    action.addJobForResync(copied);
    auto resync = nextJob();
    ASSERT_TRUE(resync);
    EXPECT_EQ(resync->eventType(), kKQChangeEventLocalResync);
    EXPECT_EQ(resync->localPath(), syncRoot + "/" + KQCommonDef::kGroupRootName + "/Copied");

    // An upload at the destination: the destination's path and target, the node's current place.
    auto file = std::make_shared<KQMergeFile>();
    file->setName("f.txt");
    // The file stays a child of the personal root; only its destination parent points into the
    // group tree, so the two places can be told apart below.
    personal->addSubItem(file);
    file->setDestParent(copied);
    action.addjobForLocalUpload(file);
    auto upload = nextJob();
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->eventType(), kKQChangeEventLocalAdd);
    EXPECT_EQ(upload->localPath(), syncRoot + "/" + KQCommonDef::kGroupRootName + "/Copied/f.txt");
    // In this job the server path field holds a path under syncRoot: where the file is now, not
    // where it goes.
    EXPECT_EQ(upload->serverPath(), syncRoot + "/" + KQCommonDef::kPersonalRootName + "/f.txt");
    // Group, although the file still sits under the personal root: the target is taken from the
    // destination parent.
    EXPECT_EQ(upload->syncType(), kKQSyncTargetGroup);
    EXPECT_FALSE(upload->isFolder());

    // A node the tree drops later still reaches the engine with the paths it had.
    auto dropped = folder(personal, "Dropped");
    action.addJobForDownload(dropped);
    personal->removeSubItem(dropped);
    // After the removal from the tree this drops the test's own reference too, so the job has to
    // carry its paths itself.
    dropped.reset();
    auto late = nextJob();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->serverPath().value_or("").ends_with("/Dropped"), true);

    // The observer runs just after the job is taken in.
    for (int i = 0; i < 500 && observed() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Taken after the polling loop, since observed() locks the same non-recursive mutex and would
    // deadlock if it were already held here.
    std::lock_guard lock(mutex);
    // Two from the case table, then the resync, the upload and the dropped folder make five.
    ASSERT_EQ(threads.size(), 5u);
    for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(FollowUpTest, StoreFollowUpPassesFoldersWithATrailingSlash) {
    auto kept = folder(personal, "Kept");
    auto file = std::make_shared<KQMergeFile>();
    file->setName("doc.txt");
    file->setResourceKey("key-doc");
    kept->addSubItem(file);
    action.addJobForStore(kept);
    auto folderJob = nextJob();
    ASSERT_TRUE(folderJob);
    EXPECT_EQ(folderJob->eventType(), kKQChangeEventLocalUserStore);
    // The trailing slash marks the folder in the command and is gone from the job's path.
    EXPECT_EQ(folderJob->localPath(), syncRoot + "/" + KQCommonDef::kPersonalRootName + "/Kept");
    EXPECT_TRUE(folderJob->isFolder());  // the command named it a folder by its trailing "/"
    action.addJobForStore(file);
    auto fileJob = nextJob();
    ASSERT_TRUE(fileJob);
    EXPECT_EQ(fileJob->localPath(), syncRoot + "/" + KQCommonDef::kPersonalRootName + "/Kept/doc.txt");
    EXPECT_FALSE(fileJob->isFolder());
    // The observer runs just after the job is taken in: wait for it before the fixture goes.
    for (int i = 0; i < 500 && observed() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lock(mutex);
    for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(FollowUpTest, PersonalFolderWarningIsQueuedOnce) {
    KQAlertManager::installAsAlertQueue();
    action.showPersonalFolderOffWarningAlert();
    // Nothing has drained the main queue since the first call, so that alert is still waiting.
    action.showPersonalFolderOffWarningAlert();  // while the first is still queued: dropped
    auto queued = KQAlertManager::shared().queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].title, KQDevice::sharedDevice().productName());
    EXPECT_FALSE(queued[0].message.empty());
    EXPECT_FALSE(queued[0].buttonTitle.empty());

    // Shown one at a time on the main queue; the button ends it and a new one may come.
    std::vector<std::string> shown;
    KQAlertManager::shared().setPresenter([&](const KQAlertManager::Alert& alert) {
        shown.push_back(alert.message);
        return KQAlertManager::kFirstButton;
    });
    // The test thread drains the main queue itself, for at most 100 rounds with 5 ms pauses, so an
    // alert that never ends fails the checks below instead of hanging.
    for (int i = 0; i < 100 && !KQAlertManager::shared().queued().empty(); ++i) {
        platform::Queue::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One showing for two calls: the second was dropped, not held back for later.
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(KQAlertManager::shared().queued().empty());
    // The duplicate check covers alerts still in the queue, so the same warning is accepted again
    // once the first has been answered.
    action.showPersonalFolderOffWarningAlert();
    EXPECT_EQ(KQAlertManager::shared().queued().size(), 1u);
}
