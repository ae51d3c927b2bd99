// The engine's pass against the emulator, with the real database and sync root: build, first
// decision and job loop in that order; the intake's filters, rewrites and splits; pause,
// resume and stop with their notifications; the conflict prompt inside the loop.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/core/KQCommonDef.h"
#include "app/core/KQJobInfo.h"
#include "app/facade/KQServerDataModel.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/store/KQFailItemInfo.h"
#include "app/sync/engine/ConflictPrompt.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/engine/KQCoreSyncEngine.h"
#include "app/sync/engine/KQCoreSyncManager.h"
#include "app/sync/engine/KQSyncEngineOperation.h"
#include "app/sync/engine/SessionServices.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/transport/KQCommonData.h"
#include "app/transport/KQUserInfo.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/SignedInFixture.h"

using json = nlohmann::json;

namespace {

constexpr auto kBound = std::chrono::seconds(30);

// One applied job as the loop handed it to the tree.
struct Applied {
    // Taken when the job is applied, so it shows what the intake made of the job. A server move
    // queued by a test can be recorded here as a server add or delete.
    int32_t event;
    std::string path;  // local path for local jobs, server path for server jobs
    // Empty when the job carries no destination.
    std::string dest;
    bool ready;        // the first decision had finished
};

class EnginePassTest : public plexo::test::SignedInFixture {
protected:
    void SetUp() override {
        SignedInFixture::SetUp();
        if (HasFatalFailure()) return;
        // The test thread becomes the main queue. Work posted to that queue then runs only when
        // this thread drains it, which until() does on every turn; a plain sleep delivers no state
        // notification.
        platform::Queue::setMainThreadToCurrent();
        KQFinderExtensionHelper::setDelivery([](const std::string&, uint16_t) {});
        KQUserInfo::singleUserInfo().setIsUserivatefolder(true);
        SessionServices::setUserIdProvider([] { return std::optional<std::string>(kUser); });
        // The tree and the executor stand in through the engine's environment.
        auto environment = std::make_shared<SyncEnvironment>();
        // Each job is recorded first, whatever the answer. Only a job whose resource key is
        // "give-node" gets a node back, so a test chooses which job leads on to routing or to the
        // conflict prompt; the others return null and end with the record.
        environment->applyJob = [this](const std::shared_ptr<KQJobInfo>& job, bool isServer) {
            std::shared_ptr<KQMergeBase> node;
            {
                std::lock_guard lock(mutex);
                applied.push_back({job->eventType(), (isServer ? job->serverPath() : job->localPath()).value_or(""),
                                   job->destPath().value_or(""), engine().isReadyForSync()});
                node = nodeFor;
            }
            return job->resourceKey() == std::optional<std::string>("give-node") ? node : nullptr;
        };
        // Records the node's name and job number and transfers nothing. A node a.txt holding the
        // upload job becomes "a.txt:1". Marks that a real transfer would clear on completion stay
        // set unless the test clears them.
        environment->runJob = [this](const std::shared_ptr<KQMergeBase>& node) {
            std::lock_guard lock(mutex);
            executed.push_back(node->name() + ":" + std::to_string(node->syncJob()));
        };
        environment->connectToSystemExtension = [] {};
        // The text must be valid JSON, since parse throws on anything else. The tests can then
        // compare single fields or the whole object without depending on key order.
        environment->sendToSystemExtension = [this](const std::string& text, uint64_t) {
            std::lock_guard lock(mutex);
            messages.push_back(json::parse(text));
        };
        KQCoreSyncController::sharedInstance().setEnvironment(environment);
        // The token is kept because the observer captures this fixture and has to be removed
        // before the fixture goes away. A state that is not an integer is stored as -1, which
        // breaks the exact sequences the tests compare.
        stateToken = platform::NotificationCenter::defaultCenter().addObserver(
            KQCoreSyncEngine::kSyncStateChangedNotification, nullptr, [this](const platform::Notification& n) {
                std::lock_guard lock(mutex);
                states.push_back(n.userInfo.at(KQCoreSyncEngine::kProgressStateKey).asInt().value_or(-1));
            });

        // The server: a synced personal folder with one file, a folder shared with the user and
        // a group drive.
        act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", "Team"}});
        act({{"op", "upload"}, {"parentPath", "/Team/"}, {"name", "a.txt"}, {"content", "12345"}});
        // The second user must exist before the next two calls act in that user's name. The folder
        // shared from there is what the signed-in user finds as a shared folder.
        control("/_control/users", {{"idNo", "2002"}, {"loginId", "user2002"}});
        act({{"user", "2002"}, {"op", "mkdir"}, {"parentPath", "/"}, {"name", "Proj"}});
        act({{"user", "2002"}, {"op", "share"}, {"path", "/Proj/"}, {"member", "1001"}, {"ownership", "W"}});
        control("/_control/groups", {{"id", "@team"}, {"name", "TeamG"}, {"members", {{"1001", "W"}}}});
        // The display names of the shared and group folders are built from the server's answers,
        // not written out here, because the synced paths below must match them exactly.
        ASSERT_TRUE(onBackground([&] {
            auto shared = KQServerDataModel::getShareFolderAllFiles();
            ASSERT_TRUE(shared && shared->size() == 1u);
            sharedName = KQCommonData::sharedInstance().getShareNameAndIDWithDic((*shared)[0]).value_or("");
            auto groups = KQServerDataModel::getGroupRootFolders();
            ASSERT_TRUE(groups && !groups->empty());
            groupName = KQCommonData::sharedInstance().getGroupNameAndIdWithDic((*groups)[0]).value_or("");
        }));
        // A failed ASSERT inside the lambda above only leaves the lambda. These two checks stop
        // SetUp itself when a name could not be built.
        ASSERT_FALSE(sharedName.empty());
        ASSERT_FALSE(groupName.empty());
        // These three folders are the whole synced set. Paths such as /My Drive.localized/Other
        // count as unsynced in the tests, and /My Drive.localized itself lies above a synced
        // folder.
        addSyncedFolder("/My Drive.localized/Team", "/My Drive.localized/Team", kKQSyncTargetPersonal);
        addSyncedFolder("/Shared folder.localized/" + sharedName, "/Shared folder.localized/" + sharedName,
                        kKQSyncTargetShare);
        addSyncedFolder("/Group Folder.localized/" + groupName, "/Group Folder.localized/" + groupName,
                        kKQSyncTargetGroup);
        // The sync root as a signed-in user's own setting (the pass reads it there).
        std::filesystem::create_directories(std::filesystem::path(KQPreferences::userConfigPath()).parent_path());
        // An empty dictionary gives the user a settings file of their own before the root is
        // stored. The read-back below confirms that the setting arrives where the pass looks for
        // it.
        ASSERT_TRUE(platform::PropertyList::writeFile(KQPreferences::userConfigPath(),
                                                      platform::Value(platform::Value::Dictionary{})));
        KQPreferences::setUrlFormatRootDirectory(syncRoot);
        ASSERT_EQ(KQPreferences::getLocationSyncRootPath(), syncRoot);
        engine().setRootPath(syncRoot);
    }
    // The pass must be over before anything else is undone, because the environment's callbacks
    // and the observer use this fixture's members. Each test has to start a pass: without one,
    // released stays false and the wait in stopAndWait() runs out and fails.
    void TearDown() override {
        stopAndWait();
        platform::NotificationCenter::defaultCenter().removeObserver(stateToken);
        KQCoreSyncController::sharedInstance().setEnvironment(nullptr);
        ConflictPrompt::setAlertPresenter({});
        SessionServices::setUserIdProvider({});
        KQFinderExtensionHelper::setDelivery(nullptr);
        // The conflict choices live in the shared engine and would otherwise answer prompts in the
        // next test. The remembered-answer test sets two of them.
        engine().resetConflictConfig();
        engine().conflictPrompt().setIsCoverAllFilesWithRecently(false);
        engine().conflictPrompt().setIsIgnoreAllFiles(false);
        KQTreeNodeManger::shareManager().clean();
        KQTreeNodeManger::shareManager().setDelegate(nullptr);
        SignedInFixture::TearDown();
    }

    static KQCoreSyncEngine& engine() { return KQCoreSyncController::sharedInstance().syncEngine(); }

    // Runs `ok` until it holds, draining the main queue meanwhile (the state notifications and
    // the conflict alert run there); bounded.
    bool until(const std::function<bool()>& ok, std::chrono::seconds bound = kBound) {
        auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            // Draining comes before the check, so a notification already queued counts in the same
            // turn. The caller must not hold the mutex here: the state observer locks it during
            // the drain and most conditions lock it themselves, and std::mutex cannot be locked
            // twice by one thread.
            platform::Queue::drainMain();
            if (ok()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Starts one pass as the controller does: a pass operation on a one-wide queue.
    void startPass() {
        auto op = std::make_shared<KQSyncEngineOperation>("Opration1");
        op->setSyncEngine(&engine());
        // The flag is not set back to false, so it can tell the end of one pass per test.
        op->setReleaseHandler([this] { released.store(true); });
        passQueue.addOperation(op);
    }
    // Also true before a pass was started, so it has a meaning only after startPass().
    bool passEnded() { return passQueue.operationCount() == 0; }
    // Waits for the empty queue and for the release handler, as two separate signs that the pass
    // is gone. The job manager's operations are cancelled after that, when the loop can no longer
    // hand it new ones. A second call, as in TearDown after a test's own stop, finds both
    // conditions already met.
    void stopAndWait() {
        engine().stopSyncEngine();
        EXPECT_TRUE(until([&] { return passEnded() && released.load(); }));
        KQCoreSyncManager::defaultManager().cancleAllOperation();
    }
    // Null until the tree holds a personal root with Team in it, so tests ask for it after
    // isReadyForSync() and check the result.
    std::shared_ptr<KQMergeFolder> teamFolder() {
        auto root = KQTreeNodeManger::shareManager().getPersonalRootNode();
        return root ? root->getSubFolderByNameHash("Team") : nullptr;
    }
    // Local paths are given relative to the sync root and made absolute here; server paths are
    // used as they stand. With isServer false, "/My Drive.localized/y.txt" becomes syncRoot + "/My
    // Drive.localized/y.txt". The destination follows the same rule and stays unset when empty.
    std::shared_ptr<KQJobInfo> job(int32_t event, const std::string& path, bool isServer, int64_t target,
                                   bool isFolder = false, const std::string& dest = "") {
        auto j = KQJobInfo::make();
        j->setEventType(event);
        if (isServer) {
            j->setServerPath(path);
        } else {
            j->setLocalPath(syncRoot + path);
        }
        if (!dest.empty()) j->setDestPath(isServer ? dest : syncRoot + dest);
        j->setSyncType(target);
        j->setIsFolder(isFolder);
        return j;
    }
    // A job the loop applies last, to know that everything before it was taken.
    void addSentinelAndWait() {
        // This works only when nothing ahead is blocked, since a waiting job would hold the
        // sentinel back until the limit. The sentinel is itself recorded, so the count of applied
        // jobs is one higher than the test's own. A failed ASSERT here leaves this helper, not the
        // calling test.
        engine().addJob(job(kKQChangeEventLocalModify, "/My Drive.localized/Team/sentinel.txt", false, 0));
        ASSERT_TRUE(until([&] {
            std::lock_guard lock(mutex);
            return !applied.empty() && applied.back().path == syncRoot + "/My Drive.localized/Team/sentinel.txt";
        }));
    }
    // Returns a copy made under the lock, so the caller can walk through it while the loop goes on
    // appending.
    std::vector<Applied> appliedJobs() {
        std::lock_guard lock(mutex);
        return applied;
    }
    std::vector<int64_t> postedStates() {
        std::lock_guard lock(mutex);
        return states;
    }

    // Guards the four vectors and nodeFor below. It is not recursive, so it must be released
    // before until(), appliedJobs() or postedStates() is called.
    std::mutex mutex;
    std::vector<Applied> applied;
    std::vector<std::string> executed;
    std::vector<int64_t> states;
    std::vector<json> messages;
    std::shared_ptr<KQMergeBase> nodeFor;  // what the tree stand-in answers for "give-node" jobs
    std::string sharedName, groupName;
    platform::NotificationCenter::ObserverToken stateToken = 0;
    platform::OperationQueue passQueue{"sync thread queue"};
    // Atomic because the release handler sets it without taking the mutex.
    std::atomic<bool> released{false};
};

}  // namespace

TEST_F(EnginePassTest, PassBuildsThenDecidesThenLoopsUntilStopped) {
    engine().addJob(job(kKQChangeEventLocalModify, "/My Drive.localized/Team/early.txt", false, 0));
    EXPECT_FALSE(engine().hasQueuedJob()) << "a job taken in while the engine is stopped is dropped";

    startPass();
    ASSERT_TRUE(until([&] { return !engine().isSyncEngineStoped(); }));
    // Taken in while the pass builds: applied only after the first decision.
    engine().addJob(job(kKQChangeEventLocalModify, "/My Drive.localized/Team/during.txt", false, 0));
    ASSERT_TRUE(until([&] { return engine().isReadyForSync(); }));
    addSentinelAndWait();
    for (const auto& a : appliedJobs()) EXPECT_TRUE(a.ready) << a.path;

    // The first decision handed the server-only file to the job manager (as a placeholder).
    EXPECT_TRUE(until([&] {
        std::lock_guard lock(mutex);
        return std::find(executed.begin(), executed.end(), "a.txt:22") != executed.end();
    })) << ::testing::PrintToString(executed);
    // Message 100 with the built root once the tree was complete.
    ASSERT_TRUE(until([&] {
        std::lock_guard lock(mutex);
        return !messages.empty();
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(messages[0]["loginStatus"], 1);
        EXPECT_EQ(messages[0]["result"]["syncPath"], syncRoot);
        EXPECT_EQ(messages[0]["username"], kUser);
    }

    // The measured time covers the stop and the end of the pass. The two-second limit shows that
    // the loop notices the stop promptly; kBound alone would let a slow exit go through.
    const auto start = std::chrono::steady_clock::now();
    engine().stopSyncEngine();
    ASSERT_TRUE(until([&] { return passEnded(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(until([&] { return released.load(); }));
    // Starting the pass gives 0 and 1, the stop gives 5. The comparison is repeated because the
    // last notification arrives only when the main queue is drained.
    EXPECT_TRUE(until([&] { return postedStates() == std::vector<int64_t>({0, 1, 5}); }))
        << ::testing::PrintToString(postedStates());
    // Locked only now, after the last until(), whose condition takes the same mutex.
    std::lock_guard lock(mutex);
    EXPECT_EQ(messages.back(), json({{"loginStatus", 0}}));
}

TEST_F(EnginePassTest, AFailedIncrementalBuildRunsAFullPass) {
    // A stored sync time makes the build an incremental one. The fault below fails the update list
    // that this build asks for, while the full build that follows can still read the folders.
    ASSERT_TRUE(db->setLastSyncTime(platform::Date::now() - 10, false));
    fault({{"host", "api"}, {"path", "/service/v2/sync/updateList"}, {"status", 500}, {"count", -1}});
    startPass();
    ASSERT_TRUE(until([&] { return engine().isReadyForSync(); }));
    // One pair of 0 and 1 comes from the incremental pass and one from the full pass it started.
    // At this point neither has ended, so there is no 5 yet.
    EXPECT_EQ(postedStates(), std::vector<int64_t>({0, 1, 0, 1}));
    // Accepts both a missing time and a time of zero.
    EXPECT_FALSE(db->getLastSyncTime() && db->getLastSyncTime()->timeIntervalSince1970() > 0)
        << "the next build is a full one";
    EXPECT_TRUE(teamFolder() && teamFolder()->getFileByNameHash("a.txt"));
    // The sync info is posted from a background queue; the stop is sent at once.
    ASSERT_TRUE(until([&] {
        std::lock_guard lock(mutex);
        return !messages.empty();
    }));
    stopAndWait();
    // The failed pass ends after the full one, with the engine stopped.
    EXPECT_TRUE(until([&] { return postedStates() == std::vector<int64_t>({0, 1, 0, 1, 5, 5}); }))
        << ::testing::PrintToString(postedStates());
    std::lock_guard lock(mutex);
    ASSERT_EQ(messages.size(), 2u) << "one sync info, from the full build, then the stop";
    EXPECT_EQ(messages[0]["loginStatus"], 1);
}

// All jobs go in first and the whole applied sequence is compared afterwards. A job that should
// have been dropped but got through therefore shows up as a wrong count.
TEST_F(EnginePassTest, IntakeFiltersRewritesSplitsAndQueuesJobs) {
    startPass();
    ASSERT_TRUE(until([&] { return engine().isReadyForSync(); }));
    auto team = teamFolder();
    ASSERT_TRUE(team);
    const std::string S = "/Shared folder.localized/" + sharedName;
    const std::string G = "/Group Folder.localized/" + groupName;
    struct Case {
        const char* what;
        std::shared_ptr<KQJobInfo> job;
        // False means that nothing of this row may reach the tree; the remaining fields are then
        // unused.
        bool queued;
        int32_t event;      // as applied
        std::string path;   // as applied (empty: the job's own)
        std::string dest;
    };
    // The owner is the id of the group created in SetUp. It links an item lying directly under the
    // group root to that group's folder, so /Group Folder.localized/g2.txt is expected as G +
    // "/g2.txt".
    auto ownedByGroup = [](std::shared_ptr<KQJobInfo> j) {
        j->setOwnerid(std::string("@team"));
        return j;
    };
    const std::string root = syncRoot;
    // Order matters, since the rows are queued and expected in sequence. The split shows it best:
    // one local move between shared folders yields a LocalCopy from source to destination, then a
    // LocalDelete whose path and destination are both the source. Deleting first would leave
    // nothing to copy. Local rows expect absolute paths, server rows do not.
    std::vector<Case> cases = {
        {"server add of a folder above a synced one is dropped",
         job(kKQChangeEventServerAdd, "/My Drive.localized", true, 0, true), false, 0, "", ""},
        {"server rename of the same folder is queued",
         job(kKQChangeEventServerRename, "/My Drive.localized", true, 0, true), true, kKQChangeEventServerRename,
         "/My Drive.localized", ""},
        {"server add outside every synced folder is dropped",
         job(kKQChangeEventServerAdd, "/My Drive.localized/Other/x.txt", true, 0), false, 0, "", ""},
        {"file moved from an unsynced folder into a synced one becomes an add there",
         job(kKQChangeEventServerMove, "/My Drive.localized/Other/x.txt", true, 0, false,
             "/My Drive.localized/Team/x.txt"),
         true, kKQChangeEventServerAdd, "/My Drive.localized/Team/x.txt", "/My Drive.localized/Team/x.txt"},
        {"folder moved out of every synced folder becomes a delete",
         job(kKQChangeEventServerMove, "/My Drive.localized/Team/f", true, 0, true, "/My Drive.localized/Other/f"),
         true, kKQChangeEventServerDelete, "/My Drive.localized/Team/f", "/My Drive.localized/Other/f"},
        {"folder moved between two unsynced places is dropped",
         job(kKQChangeEventServerMove, "/My Drive.localized/Other/f", true, 0, true, "/My Drive.localized/Else/f"),
         false, 0, "", ""},
        {"folder moved from above synced folders into one stays a move",
         job(kKQChangeEventServerMove, "/My Drive.localized", true, 0, true, "/My Drive.localized/Team/in"), true,
         kKQChangeEventServerMove, "/My Drive.localized", "/My Drive.localized/Team/in"},
        {"unsynced shared item two names below the root is deleted",
         job(kKQChangeEventServerDelete, "/Elsewhere/item", true, kKQSyncTargetShare), true,
         kKQChangeEventServerDelete, "/Elsewhere/item", ""},
        {"unsynced shared item three names below the root is dropped",
         job(kKQChangeEventServerDelete, "/Elsewhere/deeper/item", true, kKQSyncTargetShare), false, 0, "", ""},
        {"group item under the group root is placed in its group folder",
         ownedByGroup(job(kKQChangeEventServerAdd, "/Group Folder.localized/g2.txt", true, kKQSyncTargetGroup)),
         true, kKQChangeEventServerAdd, G + "/g2.txt", ""},
        {"editor temporary is dropped", job(kKQChangeEventLocalAdd, "/My Drive.localized/Team/~$doc.docx", false, 0),
         false, 0, "", ""},
        {"move from one shared folder into another is split: first the copy",
         job(kKQChangeEventLocalMove, "/Shared folder.localized/Other/f.txt", false, kKQSyncTargetShare, false,
             S + "/f.txt"),
         true, kKQChangeEventLocalCopy, root + "/Shared folder.localized/Other/f.txt", root + S + "/f.txt"},
        {"... then the delete of the source", nullptr, true, kKQChangeEventLocalDelete,
         root + "/Shared folder.localized/Other/f.txt", root + "/Shared folder.localized/Other/f.txt"},
        {"move within one shared folder is not split",
         job(kKQChangeEventLocalMove, S + "/a.txt", false, kKQSyncTargetShare, false, S + "/b.txt"), true,
         kKQChangeEventLocalMove, root + S + "/a.txt", root + S + "/b.txt"},
        {"move in the personal drive is never split",
         job(kKQChangeEventLocalMove, "/My Drive.localized/Team/a.txt", false, 0, false,
             "/My Drive.localized/Other/a.txt"),
         true, kKQChangeEventLocalMove, root + "/My Drive.localized/Team/a.txt", root + "/My Drive.localized/Other/a.txt"},
        {"rename of a .DS_Store becomes the arrival of the destination",
         job(kKQChangeEventLocalRename, "/My Drive.localized/Team/.DS_Store", false, 0, false,
             "/My Drive.localized/Team/n.txt"),
         true, kKQChangeEventLocalMoveIn, root + "/My Drive.localized/Team/n.txt", root + "/My Drive.localized/Team/n.txt"},
    };
    std::vector<Applied> expected;
    for (const auto& c : cases) {
        // A row without a job queues nothing. It stands for a second result of the row before it,
        // here the delete half of the split move.
        if (c.job) engine().addJob(c.job);
        if (!c.queued) continue;
        std::string path = c.path;
        expected.push_back({c.event, path, c.dest, true});
    }
    addSentinelAndWait();
    auto got = appliedJobs();
    // The extra one is the sentinel. This has to be an ASSERT, because the loop below indexes both
    // vectors by the same position.
    ASSERT_EQ(got.size(), expected.size() + 1) << "applied: " << got.size();
    for (size_t i = 0; i < expected.size(); ++i) {
        // The index counts expected results, not rows of the table, because dropped rows are left
        // out. Index 0 is the second row, the server rename.
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].event, expected[i].event);
        EXPECT_EQ(got[i].path, expected[i].path);
        EXPECT_EQ(got[i].dest, expected[i].dest);
    }

    // The move from above the synced folders is retried at the next sign-in, in its own target.
    auto failed = db->getFailItems();
    ASSERT_TRUE(failed);
    auto retry = std::find_if(failed->begin(), failed->end(), [](const KQFailItemInfo& f) { return f.errCode() == 100; });
    ASSERT_NE(retry, failed->end());
    EXPECT_EQ(retry->syncType(), kKQSyncTargetPersonal);
    EXPECT_EQ(retry->serverPath(), std::optional<std::string>("/My Drive.localized/Team/in"));
}

// Covers three kinds of waiting: a job blocked by its folder, a job merely standing behind it, and
// an add whose folder does not exist. Urgent jobs must pass them all.
TEST_F(EnginePassTest, BlockedJobsWaitAtTheHeadWhileUrgentJobsGoFirst) {
    startPass();
    ASSERT_TRUE(until([&] { return engine().isReadyForSync(); }));
    // The first decision's operations have ended (each clears its node's queue mark).
    ASSERT_TRUE(until([&] { return KQCoreSyncManager::defaultManager().isCompletedAllTasks(); }));
    auto team = teamFolder();
    ASSERT_TRUE(team);
    {
        std::lock_guard lock(mutex);
        applied.clear();
    }
    team->setIsAddIntoQueue(true);  // the folder's own operation still runs
    engine().addJob(job(kKQChangeEventLocalModify, "/My Drive.localized/Team/x.txt", false, 0));
    // Nothing blocks y.txt itself, since it lies outside Team. It waits because x.txt stands ahead
    // of it.
    engine().addJob(job(kKQChangeEventLocalModify, "/My Drive.localized/y.txt", false, 0));
    auto parentMissing = job(kKQChangeEventLocalAdd, "/My Drive.localized/Nowhere/z.txt", false, 0);
    engine().addJob(parentMissing);
    for (const char* name : {"/My Drive.localized/u1.txt", "/My Drive.localized/u2.txt"}) {
        auto urgent = job(kKQChangeEventLocalModify, name, false, 0);
        // Queued last but expected first. Using two of them also shows that jobs of equal priority
        // keep their order, u1 before u2.
        urgent->setPriority(2);
        engine().addJob(urgent);
    }
    ASSERT_TRUE(until([&] { return appliedJobs().size() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // several turns of the loop
    auto got = appliedJobs();
    ASSERT_EQ(got.size(), 2u) << "the blocked job keeps the jobs behind it waiting";
    EXPECT_EQ(got[0].path, syncRoot + "/My Drive.localized/u1.txt");
    EXPECT_EQ(got[1].path, syncRoot + "/My Drive.localized/u2.txt");

    team->setIsAddIntoQueue(false);
    // Four are the two urgent jobs, x.txt and y.txt. The add below the unknown folder does not
    // count, as it is not applied.
    ASSERT_TRUE(until([&] { return appliedJobs().size() == 4; }));
    got = appliedJobs();
    EXPECT_EQ(got[2].path, syncRoot + "/My Drive.localized/Team/x.txt");
    EXPECT_EQ(got[3].path, syncRoot + "/My Drive.localized/y.txt");
    // A new item whose folder is not in the tree is moved behind the others and not applied.
    EXPECT_EQ(engine().getJobFromQueue(), parentMissing);
    engine().removeObjectFromJobQueue(parentMissing);
    EXPECT_FALSE(engine().hasQueuedJob()) << "it is the only one left";
}

TEST_F(EnginePassTest, PauseParksOperationsAndResumeReleasesThem) {
    startPass();
    ASSERT_TRUE(until([&] { return engine().isReadyForSync(); }));
    // The first decision queues work for a.txt as well. Waiting for it keeps a late record out of
    // the list cleared below, which is later compared exactly.
    ASSERT_TRUE(until([&] { return KQCoreSyncManager::defaultManager().isCompletedAllTasks(); }));
    auto team = teamFolder();
    ASSERT_TRUE(team);
    auto file = team->getFileByNameHash("a.txt");
    ASSERT_TRUE(file);
    {
        std::lock_guard lock(mutex);
        executed.clear();
    }

    engine().pauseSyncTask(true);
    EXPECT_TRUE(engine().isSyncPaused());
    EXPECT_TRUE(engine().isSyncEngineRunning()) << "a paused engine still runs";
    EXPECT_TRUE(KQCoreSyncManager::defaultManager().operationQueueSuspended());
    // The job is set before the node is handed over, because the executor records the number the
    // node carries when it runs. Upload gives the expected "a.txt:1".
    file->setSyncInfo(kKQSyncJobUpload, kKQFileSyncStateSchedule);
    engine().addOperationSyncTask(file);
    // While paused, the operation is parked in this list instead of reaching the executor.
    // Resuming empties the list at once, but the run itself comes later and has to be waited for.
    EXPECT_EQ(engine().syncPauseTaskAry().size(), 1u);

    engine().pauseSyncTask(false);
    EXPECT_FALSE(engine().isSyncPaused());
    EXPECT_TRUE(engine().syncPauseTaskAry().empty());
    EXPECT_TRUE(until([&] {
        std::lock_guard lock(mutex);
        return executed == std::vector<std::string>{"a.txt:1"};
    }));
    engine().stopSyncEngine();
    ASSERT_TRUE(until([&] { return passEnded(); }));
    // A run without a pause posts 0, 1, 5. The pause and the resume add the second 0 and 1.
    EXPECT_TRUE(until([&] { return postedStates() == std::vector<int64_t>({0, 1, 0, 1, 5}); }))
        << ::testing::PrintToString(postedStates());
}

TEST_F(EnginePassTest, StopDuringAConflictPromptEndsTheWaitAndRunsNothingMore) {
    std::atomic<bool> shown{false};
    // Blocks like an open alert until the engine asks it to end. It runs on the main queue, which
    // means inside until() on the test thread, so that thread cannot send the stop itself and a
    // second one does it.
    ConflictPrompt::setAlertPresenter([&](const ConflictAlertRequest& request) -> long {
        shown.store(true);
        auto end = std::chrono::steady_clock::now() + kBound;
        while (!request.shouldEnd() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;  // ended from outside
    });
    startPass();
    ASSERT_TRUE(until([&] { return engine().isReadyForSync(); }));
    ASSERT_TRUE(until([&] { return KQCoreSyncManager::defaultManager().isCompletedAllTasks(); }));
    auto file = teamFolder() ? teamFolder()->getFileByNameHash("a.txt") : nullptr;
    ASSERT_TRUE(file);
    file->setSyncInfo(kKQSyncJobConflict, kKQFileSyncStateSuccess);
    {
        std::lock_guard lock(mutex);
        nodeFor = file;
        executed.clear();
        applied.clear();
    }
    auto conflict = job(kKQChangeEventLocalModify, "/My Drive.localized/Team/a.txt", false, 0);
    conflict->setResourceKey(std::string("give-node"));
    engine().addJob(conflict);
    // Queued behind the conflict to show whether the loop goes on after the prompt has ended.
    engine().addJob(job(kKQChangeEventLocalModify, "/My Drive.localized/Team/after.txt", false, 0));

    std::thread stopper([&] {
        while (!shown.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        engine().stopSyncEngine();
    });
    ASSERT_TRUE(until([&] { return passEnded(); }));
    stopper.join();
    EXPECT_TRUE(shown.load());
    // Gives a loop that wrongly went on time to apply the second job before the count is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard lock(mutex);
    // The one entry is the conflict job, recorded before the prompt appeared. An alert ended from
    // outside is no answer: nothing is executed, no choice is remembered and a.txt gets no fail
    // item.
    ASSERT_EQ(applied.size(), 1u) << "no job of the stopped pass runs afterwards";
    EXPECT_TRUE(executed.empty());
    EXPECT_FALSE(engine().isRememberConflictAction());
    EXPECT_FALSE(db->getFailItemByPath(file->getFullPath(KQMergeBase::kPathLocal)));
}

TEST_F(EnginePassTest, RememberedConflictAnswerIsAppliedWithoutAPrompt) {
    std::atomic<int> prompts{0};
    ConflictPrompt::setAlertPresenter([&](const ConflictAlertRequest&) -> long {
        ++prompts;
        return ConflictPrompt::kResponseSkip;
    });
    startPass();
    ASSERT_TRUE(until([&] { return engine().isReadyForSync(); }));
    ASSERT_TRUE(until([&] { return KQCoreSyncManager::defaultManager().isCompletedAllTasks(); }));
    auto file = teamFolder() ? teamFolder()->getFileByNameHash("a.txt") : nullptr;
    ASSERT_TRUE(file);
    file->setSyncInfo(kKQSyncJobConflict, kKQFileSyncStateSuccess);
    // The local date is later by 1, 1001 against 1000, so taking the most recent copy means
    // uploading the local one. With the dates swapped the expected upload would not follow.
    file->setDate(KQMergeBase::kPositionServer, platform::Date(1000.0));
    file->setDate(KQMergeBase::kPositionLocal, platform::Date(1001.0));
    // Set directly, as if an earlier prompt had been answered with this choice for all files. The
    // presenter above only counts, so a prompt shown all the same is noticed.
    engine().conflictPrompt().setIsRememberConflictAction(true);
    engine().conflictPrompt().setIsCoverAllFilesWithRecently(true);
    {
        std::lock_guard lock(mutex);
        nodeFor = file;
        executed.clear();
    }
    auto conflict = job(kKQChangeEventLocalModify, "/My Drive.localized/Team/a.txt", false, 0);
    conflict->setResourceKey(std::string("give-node"));
    engine().addJob(conflict);
    EXPECT_TRUE(until([&] {
        std::lock_guard lock(mutex);
        return executed == std::vector<std::string>{"a.txt:1"};
    })) << "the newer local copy is uploaded";
    EXPECT_EQ(prompts.load(), 0);
}

TEST_F(EnginePassTest, NodesThatCarryAJobAreRoutedByTheirJob) {
    startPass();
    ASSERT_TRUE(until([&] { return engine().isReadyForSync(); }));
    ASSERT_TRUE(until([&] { return KQCoreSyncManager::defaultManager().isCompletedAllTasks(); }));
    auto team = teamFolder();
    ASSERT_TRUE(team);
    auto file = team->getFileByNameHash("a.txt");
    ASSERT_TRUE(file);
    struct Case {
        const char* what;
        std::shared_ptr<KQMergeBase> node;
        int64_t job;
        // Repeated entries count, which is how the Cache row checks that Team is offered twice
        // while a.txt gets a job number of its own, 2.
        std::optional<std::vector<std::string>> executed;  // in any order (none: not checked)
        int64_t jobAfter;                   // the node's job once routed
    };
    const Case cases[] = {
        {"a file goes to the job manager", file, kKQSyncJobUpload, {{"a.txt:1"}}, kKQSyncJobUpload},
        {"a Free folder and its subtree", team, kKQSyncJobFree, {{"Team:12", "a.txt:12"}}, kKQSyncJobFree},
        {"a Cache folder is offered twice", team, kKQSyncJobCache, {{"Team:14", "Team:14", "a.txt:2"}}, kKQSyncJobCache},
        {"a reloaded folder is decided again and keeps no job", team, kKQSyncJobServerFolderChange, std::nullopt,
         kKQSyncJobNoJob},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(mutex);
            executed.clear();
            nodeFor = c.node;
        }
        c.node->setSyncInfo(c.job, kKQFileSyncStateSchedule);
        // The job names a.txt in each round, even when the node is Team. The route depends on the
        // node returned and the job it carries, not on this path.
        auto j = job(kKQChangeEventServerResourceUpdate, "/My Drive.localized/Team/a.txt", true, 0);
        j->setResourceKey(std::string("give-node"));
        // The applied list is not cleared between rounds, so each round expects exactly one more
        // entry than before.
        const size_t appliedBefore = appliedJobs().size();
        engine().addJob(j);
        auto sorted = c.executed;
        // Operations may finish in any order, so both lists are sorted before they are compared.
        if (sorted) std::sort(sorted->begin(), sorted->end());
        EXPECT_TRUE(until([&] {
            std::lock_guard lock(mutex);
            auto got = executed;
            std::sort(got.begin(), got.end());
            // All conditions must hold in the same check. For the row without an expected list,
            // the remaining ones still prove that the job was applied, the queue is empty and the
            // job manager has finished.
            return (!sorted || got == *sorted) && applied.size() == appliedBefore + 1 && !engine().hasQueuedJob() &&
                   KQCoreSyncManager::defaultManager().isCompletedAllTasks();
        })) << ::testing::PrintToString(executed) << " queued " << engine().hasQueuedJob();
        EXPECT_EQ(c.node->syncJob(), c.jobAfter);
        // Both nodes are reset because routing Team also gives a.txt a job, as "a.txt:12" in the
        // Free row shows. A leftover job would carry over into the next round.
        c.node->setSyncInfo(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
        file->setSyncInfo(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
        // An upload's node stays queued until its transfer completes; the stand-in executor
        // transfers nothing, so the test clears the mark as the transfer's completion does.
        file->setIsAddIntoQueue(false);
    }
}
