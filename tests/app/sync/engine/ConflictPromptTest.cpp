// The conflict prompt's engine side: remembered answers, the polling wait, stops, winners and
// skipped conflicts, with a scripted answer source in place of the user.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/core/KQCommonTool.h"
#include "app/core/KQPreferences.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/engine/ConflictPrompt.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "platform/dispatch/Queue.h"
#include "tests/support/TempHome.h"

namespace {
using namespace std::chrono_literals;

// Stands in for the sync engine. The stop flag is atomic because a test raises it from another
// thread while a wait is running, and handed nodes are added under the mutex. Tests read the list
// without the lock, but only after the pass thread has been joined.
struct FakeEngine : ConflictPrompt::Engine {
    bool isSyncEngineStoped() const override { return stopped.load(); }
    void addOperationSyncTask(const std::shared_ptr<KQMergeBase>& node) override {
        std::lock_guard lock(mutex);
        handed.push_back(node);
    }
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::vector<std::shared_ptr<KQMergeBase>> handed;
};

class ConflictPromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's own thread becomes the main thread, so the prompts queued by a pass thread
        // run when this thread drains the main queue.
        platform::Queue::setMainThreadToCurrent();
        KQPreferences::setUserIDNum("1001");
        db = KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(std::string("user1001"), std::string("1001"));
        ASSERT_TRUE(db);
        root = std::make_shared<KQMergeRootFolder>();
        root->setName("My Drive.localized");
        root->setLocalPath(std::string("/sync/My Drive.localized"));
        root->setServerPath(std::string("/My Drive.localized"));
        // The scripted user. Each call checks that it arrived on the main thread, keeps the
        // request for later assertions, ticks the box if asked, then returns the chosen button. It
        // captures this, so TearDown must remove it before the fixture goes away.
        ConflictPrompt::setAlertPresenter([this](const ConflictAlertRequest& request) {
            EXPECT_TRUE(platform::Queue::isMainThread());
            std::lock_guard lock(mutex);
            requests.push_back(request);
            if (checkBox) request.checkBoxAction(*checkBox);
            return response;
        });
    }
    void TearDown() override {
        ConflictPrompt::setAlertPresenter(nullptr);
        KQSyncDataBaseMgr::clear();
    }

    // A file changed on both sides, with a database row.
    std::shared_ptr<KQMergeFile> conflictFile(const std::string& name, double localDate, double serverDate) {
        auto file = std::make_shared<KQMergeFile>();
        file->setName(name);
        file->setResourceKey("rk-" + name);
        file->setSize(KQMergeBase::kPositionLocal, 2048);
        file->setSize(KQMergeBase::kPositionServer, 1024);
        file->setDate(KQMergeBase::kPositionLocal, platform::Date(localDate));
        file->setDate(KQMergeBase::kPositionServer, platform::Date(serverDate));
        // The node counts as present locally, on the server and in the database. The detail view
        // test clears the database flag again to get the case without a record.
        for (auto pos : {KQMergeBase::kPositionLocal, KQMergeBase::kPositionServer, KQMergeBase::kPositionDB})
            file->setExistPos(pos, true);
        // The file is given no path of its own. It hangs under the root, and its full local and
        // server paths come out as the root's path plus its name.
        root->addSubItem(file);
        file->setSyncInfo(kKQSyncJobConflict, kKQFileSyncStateSchedule);
        EXPECT_TRUE(KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(file));
        return file;
    }

    // Runs the wait on a pass thread while this (main) thread serves the main queue.
    bool waitOnPassThread(const std::shared_ptr<KQMergeBase>& node) {
        // Atomic because the main thread polls it while the pass thread runs. The plain bool
        // beside it is enough for the answer, since it is read only after join.
        std::atomic<bool> finished{false};
        bool answered = false;
        std::thread pass([&] {
            answered = prompt->waitForConflictAnswer(node);
            finished.store(true);
        });
        auto deadline = std::chrono::steady_clock::now() + 10s;
        // The queue has to be served before joining: the prompt is shown on this thread while the
        // pass thread waits for its answer, so a plain join here would leave the prompt
        // undelivered.
        while (!finished.load() && std::chrono::steady_clock::now() < deadline) {
            platform::Queue::drainMain();
            std::this_thread::sleep_for(5ms);
        }
        pass.join();
        return answered;
    }
    size_t promptCount() {
        std::lock_guard lock(mutex);
        return requests.size();
    }

    plexo::test::TempHome home;
    std::shared_ptr<KQDBMgr> db;
    std::shared_ptr<KQMergeRootFolder> root;
    // Declared before the prompt, which is created from it. Members are initialized in declaration
    // order, so swapping the two would hand over an engine that is not yet constructed.
    FakeEngine engine;
    std::shared_ptr<ConflictPrompt> prompt = ConflictPrompt::create(engine);
    std::mutex mutex;
    std::vector<ConflictAlertRequest> requests;
    long response = ConflictPrompt::kResponseCoverRecent;
    // Empty means the box is never touched; a value is passed to the check-box action before the
    // button is returned.
    std::optional<bool> checkBox;
};
}  // namespace

TEST_F(ConflictPromptTest, TheMostRecentCopyWinsAndEqualDatesDownload) {
    constexpr double k3h = 3 * 3600;
    struct Case {
        double local, server;
        // Positive when the server runs ahead. Adding it to the local date puts both on the
        // server's clock: in the fourth case 1100 + 10800 = 11900 beats 11800, so the local copy
        // uploads. Compared raw, 1100 against 11800 would download.
        double serverAhead;  // the server's clock against this machine's
        int64_t job;
    } cases[] = {{1001, 1000, 0, kKQSyncJobUpload},
                 {1000, 1000, 0, kKQSyncJobDownload},
                 {1000, 1001, 0, kKQSyncJobDownload},
                 // Read on one clock: the local edit came 100 s after the server's.
                 {1100, 1000 + k3h, k3h, kKQSyncJobUpload},
                 {1100 + k3h, 1000, -k3h, kKQSyncJobUpload},
                 // and 100 s before it.
                 {1000, 1100 + k3h, k3h, kKQSyncJobDownload},
                 {1000 + k3h, 1100 + k3h, 0, kKQSyncJobDownload}};
    int i = 0;
    auto& controller = KQCoreSyncController::sharedInstance();
    for (const auto& c : cases) {
        // The controller is a shared instance, so the offset outlives the test unless it is set
        // back to 0 after the loop.
        controller.setServerClockOffset(c.serverAhead);
        // The counter gives every case its own name and resource key, so the seven files keep
        // seven separate rows for the count below.
        auto file = conflictFile("f" + std::to_string(i++) + ".txt", c.local, c.server);
        EXPECT_TRUE(waitOnPassThread(file));
        EXPECT_EQ(file->syncJob(), c.job) << c.local << " " << c.server << " " << c.serverAhead;
        EXPECT_EQ(file->fileSyncState(), kKQFileSyncStateSchedule);
        EXPECT_EQ(engine.handed.back(), file);
    }
    controller.setServerClockOffset(0);
    EXPECT_EQ(promptCount(), std::size(cases));  // no check box: every conflict asks
    // The answer sets this flag even with the box unticked, yet all seven conflicts asked. The
    // flag alone therefore does not silence later prompts; the remembered state must be on as
    // well.
    EXPECT_TRUE(prompt->isCoverAllFilesWithRecently());
    EXPECT_FALSE(prompt->isIgnoreAllFiles());
    EXPECT_EQ(db->getTotalFileCount(), static_cast<int64_t>(std::size(cases)));
    EXPECT_FALSE(db->getFailItems());
}

TEST_F(ConflictPromptTest, ARememberedSkipSkipsEveryLaterConflictWithoutAsking) {
    response = ConflictPrompt::kResponseSkip;
    checkBox = true;
    auto first = conflictFile("a.txt", 1000, 2000);
    EXPECT_TRUE(waitOnPassThread(first));
    ASSERT_EQ(promptCount(), 1u);
    EXPECT_TRUE(requests[0].hasDatabaseRecord);
    EXPECT_TRUE(prompt->isRememberConflictAction());

    // The local copy is newer here, so a most-recent rule would upload it. Ending up ignored shows
    // that the remembered skip applies whatever the dates say.
    auto later = conflictFile("b.txt", 3000, 2000);
    // A skip still counts as an answer, so the wait returns true; it returns false when the engine
    // stops.
    EXPECT_TRUE(waitOnPassThread(later));
    EXPECT_EQ(promptCount(), 1u);
    for (const auto& node : {first, later}) {
        EXPECT_EQ(node->syncJob(), kKQSyncJobConflict);
        EXPECT_EQ(node->fileSyncState(), kKQFileSyncStateIgnore);
    }
    EXPECT_TRUE(engine.handed.empty());
    // Both files had a row when they were created. Skipping takes them out of the total and lists
    // them as failed items instead.
    EXPECT_EQ(db->getTotalFileCount(), 0);
    auto failed = db->getFailItems();
    ASSERT_TRUE(failed);
    ASSERT_EQ(failed->size(), 2u);
    for (const auto& item : *failed) {
        EXPECT_EQ(item.errCode(), ConflictPrompt::kResultSkipped);
        EXPECT_EQ(item.syncNo(), kKQSyncJobConflict);
    }

    // A remembered "most recent wins" needs no prompt either; the reset asks again.
    prompt->setIsIgnoreAllFiles(false);
    // The remembered state is still on from the first prompt; only the answer it stands for is
    // switched. With 3000 against 2000 the file uploads and the prompt count stays at 1.
    prompt->setIsCoverAllFilesWithRecently(true);
    auto third = conflictFile("c.txt", 3000, 2000);
    EXPECT_TRUE(waitOnPassThread(third));
    EXPECT_EQ(third->syncJob(), kKQSyncJobUpload);
    EXPECT_EQ(promptCount(), 1u);
    prompt->resetConflictConfig();
    // Without this the scripted user would tick the box again on the next prompt.
    checkBox.reset();
    response = ConflictPrompt::kResponseCoverRecent;
    EXPECT_TRUE(waitOnPassThread(conflictFile("d.txt", 3000, 2000)));
    EXPECT_EQ(promptCount(), 2u);
}

TEST_F(ConflictPromptTest, AStopEndsTheWaitAndTheOpenPromptAndRecordsNothing) {
    std::atomic<bool> opened{false};
    bool endedByStop = false;
    ConflictPrompt::setAlertPresenter([&](const ConflictAlertRequest& request) -> long {
        // Ticked before the stop, so that there is a remembered answer for the stop to wipe.
        request.checkBoxAction(true);
        opened.store(true);
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!request.shouldEnd() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        // Tells an end requested through shouldEnd from the loop simply running out its five
        // seconds.
        endedByStop = request.shouldEnd();
        return 0;  // closed from outside
    });
    // The stop needs its own thread, because the main thread is busy inside the presenter and the
    // pass thread is waiting. It holds back until the prompt is open.
    std::thread stopper([&] {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!opened.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        engine.stopped.store(true);
    });
    auto file = conflictFile("s.txt", 1000, 2000);
    EXPECT_FALSE(waitOnPassThread(file));
    stopper.join();
    platform::Queue::drainMain();
    EXPECT_TRUE(endedByStop);
    EXPECT_FALSE(prompt->isRememberConflictAction());  // the check-box answer is forgotten
    EXPECT_EQ(file->syncJob(), kKQSyncJobConflict);
    // The row from conflictFile is still there and no failed item was added, so the conflict stays
    // as it was before the prompt.
    EXPECT_EQ(db->getTotalFileCount(), 1);
    EXPECT_FALSE(db->getFailItems());
    EXPECT_TRUE(engine.handed.empty());

    // A prompt still queued when the engine stopped is never shown.
    std::atomic<int> shown{0};
    ConflictPrompt::setAlertPresenter([&](const ConflictAlertRequest&) -> long { return ++shown, 1000; });
    int64_t result = 0;
    // The stop flag is still raised from above. Calling from another thread leaves the prompt on
    // the main queue, and joining before the drain makes sure it is queued by the time the queue
    // is served.
    std::thread pass([&] { prompt->attemptPopupConflictView(file, [&](int64_t r) { result = r; }); });
    pass.join();
    platform::Queue::drainMain();
    EXPECT_EQ(shown.load(), 0);
    EXPECT_EQ(result, ConflictPrompt::kResultNoSkip);
}

TEST_F(ConflictPromptTest, FoldersAndMissingNodesNeverReachThePrompt) {
    auto folder = std::make_shared<KQMergeFolder>();
    folder->setName("F");
    root->addSubItem(folder);
    // The second entry is a null pointer, which must be accepted like the folder: the callback
    // gets the no-skip result and nothing is shown.
    for (const std::shared_ptr<KQMergeBase>& node : {std::shared_ptr<KQMergeBase>(folder), std::shared_ptr<KQMergeBase>()}) {
        int64_t result = 0;
        prompt->attemptPopupConflictView(node, [&](int64_t r) { result = r; });
        EXPECT_EQ(result, ConflictPrompt::kResultNoSkip);
    }
    EXPECT_EQ(promptCount(), 0u);
}

TEST_F(ConflictPromptTest, TheDetailViewShowsBothCopies) {
    auto file = conflictFile("report.txt", 1000, 2000);
    // The row saved by conflictFile stays in the database. The request's record flag, false
    // further down, follows this mark on the node.
    file->setExistPos(KQMergeBase::kPositionDB, false);
    auto info = prompt->makeConflictDetailInfoView(*file);
    EXPECT_EQ(info.fileName, "report.txt");
    EXPECT_EQ(info.localFileInfo, "/sync/My Drive.localized/report.txt");
    EXPECT_EQ(info.serverFileInfo, "/My Drive.localized/report.txt");
    // The expected text is built with the same size and date helpers, so the test fixes the
    // labels, their order and which copy's values go where, but no particular date format.
    EXPECT_EQ(info.timeTextField, "file size of conflict file" + KQCommonTool::sizeToString(2048) +
                                      " modify time of conflict file" + KQCommonTool::dateToString(platform::Date(1000)));
    EXPECT_EQ(info.serverTimeTextField, "file size of conflict file" + KQCommonTool::sizeToString(1024) +
                                            " modify time of conflict file" +
                                            KQCommonTool::dateToString(platform::Date(2000)));
    // From the main thread the prompt runs at once; without a record it says so.
    int64_t result = 0;
    // Called on the main thread, so the result can be checked right after the call without
    // draining the queue.
    prompt->attemptPopupConflictView(file, [&](int64_t r) { result = r; });
    ASSERT_EQ(promptCount(), 1u);
    EXPECT_FALSE(requests[0].hasDatabaseRecord);
    EXPECT_EQ(requests[0].view.localFileInfo, info.localFileInfo);
    EXPECT_EQ(result, ConflictPrompt::kResultNoSkip);
}
