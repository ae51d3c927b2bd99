// The job manager over its three queues: placement, widths, parking, counts and cancel-all,
// with an executor that holds each job until the test lets it go.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/shared/core/KQSyncDefines.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/engine/KQCoreSyncManager.h"
#include "app/nodes/KQMergeFolder.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 30s;

// Jobs start and wait until released by name; the start order is recorded.
class GatedExecutor {
public:
    void run(const std::shared_ptr<KQMergeBase>& node) {
        std::unique_lock lock(mutex_);
        started_.push_back(node->name());
        ++running_[node->name()];
        cv_.notify_all();
        cv_.wait_for(lock, kWait, [&] { return released_[node->name()] > 0; });
        --released_[node->name()];
        --running_[node->name()];
        if (after_) after_(node);
    }
    void release(const std::string& name) {
        std::lock_guard lock(mutex_);
        ++released_[name];
        cv_.notify_all();
    }
    bool waitStarted(size_t count) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kWait, [&] { return started_.size() >= count; });
    }
    std::vector<std::string> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    // Runs at the end of each job, on the queue's thread (the executor's own state changes).
    std::function<void(const std::shared_ptr<KQMergeBase>&)> after_;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> started_;
    std::map<std::string, int> running_, released_;
};

class KQCoreSyncManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        KQCoreSyncController::sharedInstance().syncEngine().markPassStarted();
        manager_ = std::make_unique<KQCoreSyncManager>(queues_);
        // Stopped with the process's engine, as the process's manager is.
        manager_->setSyncStoppedCheck([] { return KQCoreSyncController::sharedInstance().isSyncEngineStoped(); });
    }
    void TearDown() override {
        for (const auto& n : nodes) executor.release(n->name()), executor.release(n->name());
        EXPECT_TRUE(drained());
        manager_.reset();
        KQCoreSyncController::sharedInstance().syncEngine().markStopped();
    }
    KQCoreSyncManager& manager() { return *manager_; }
    static bool drained(KQCoreSyncManager::Queues& queues) {
        return queues.highPriority.queue().waitUntilAllOperationsAreFinished(kWait) &&
               queues.transfers.queue().waitUntilAllOperationsAreFinished(kWait) &&
               queues.common.queue().waitUntilAllOperationsAreFinished(kWait);
    }
    bool drained() { return drained(queues_); }
    std::shared_ptr<KQMergeBase> node(const std::string& name, bool isDir, int64_t job, uint64_t priority = 1) {
        std::shared_ptr<KQMergeBase> n;
        if (isDir) n = std::make_shared<KQMergeFolder>();
        else n = std::make_shared<KQMergeFile>();
        n->setName(name);
        n->setSyncJob(job);
        n->setFileSyncState(kKQFileSyncStateSchedule);
        n->setPriority(priority);
        nodes.push_back(n);
        return n;
    }
    void offer(const std::shared_ptr<KQMergeBase>& n) { offer(operation(n)); }
    // An operation that runs its node's job through the gated executor.
    std::shared_ptr<KQCoreSyncOperation> operation(const std::shared_ptr<KQMergeBase>& n) {
        auto made = std::make_shared<KQCoreSyncOperation>(n, [this](const std::shared_ptr<KQMergeBase>& m) { executor.run(m); });
        made_.push_back(made);
        return made;
    }
    // The manager's parking list, seen from outside under its monitor: the operations
    // made here that were offered and are in none of its queues, neither running nor finished
    // (nothing here is dropped by a cancel-all before it is counted).
    size_t parkedNow() {
        std::lock_guard lock(manager().monitor());
        std::vector<std::shared_ptr<platform::Operation>> queued;
        for (auto* q : {&queues_.highPriority, &queues_.transfers, &queues_.common}) {
            auto ops = q->queue().operations();
            queued.insert(queued.end(), ops.begin(), ops.end());
        }
        size_t count = 0;
        for (const auto& op : made_) {
            if (!offered_.count(op.get()) || op->isExecuting() || op->isFinished()) continue;
            if (std::find(queued.begin(), queued.end(), op) == queued.end()) ++count;
        }
        return count;
    }
    void offer(const std::shared_ptr<KQCoreSyncOperation>& op) {
        offered_.insert(op.get());
        manager().addSyncOperation(op);
    }
    // Offered as a first offer that leaves the cancel mark as it is.
    void offerKeepingTheCancel(const std::shared_ptr<KQCoreSyncOperation>& op) {
        offered_.insert(op.get());
        manager().addSyncOperation(op, false);
    }
    GatedExecutor executor;
    std::vector<std::shared_ptr<KQMergeBase>> nodes;
    KQCoreSyncManager::Queues queues_;

private:
    std::unique_ptr<KQCoreSyncManager> manager_;
    std::vector<std::shared_ptr<KQCoreSyncOperation>> made_;
    std::set<const KQCoreSyncOperation*> offered_;
};

TEST_F(KQCoreSyncManagerTest, QueuesHaveTheirWidthsAndJobsLandOnTheirQueue) {
    EXPECT_EQ(queues_.highPriority.queue().maxConcurrentOperationCount(), 5);
    EXPECT_EQ(queues_.transfers.queue().maxConcurrentOperationCount(), 3);
    EXPECT_EQ(queues_.common.queue().maxConcurrentOperationCount(), 1);
    struct Case { bool isDir; int64_t job; bool transfer; };
    const Case cases[] = {{false, kKQSyncJobUpload, true},       {false, kKQSyncJobDownload, true},
                          {false, kKQSyncJobForceUpload, true},  {false, kKQSyncJobStore, true},
                          {false, kKQSyncJobRenameServer, false}, {false, kKQSyncJobDeleteServer, false},
                          {false, kKQSyncJobCache, false},       {true, kKQSyncJobDownload, false},
                          {true, kKQSyncJobUpload, false}};
    for (const auto& c : cases) {
        auto n = node("n", c.isDir, c.job);
        EXPECT_EQ(KQCoreSyncManager::isUploadAndDownloadOperation(std::make_shared<KQCoreSyncOperation>(n)), c.transfer)
            << "job " << c.job << " folder " << c.isDir;
    }
    // Four downloads: three run at once, the fourth waits in its queue.
    for (int i = 0; i < 4; ++i) offer(node("d" + std::to_string(i), false, kKQSyncJobDownload));
    ASSERT_TRUE(executor.waitStarted(3));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(executor.started().size(), 3u);
    EXPECT_EQ(queues_.transfers.operationCount(), 4);
    EXPECT_EQ(manager().syncTotalCount(), 4);
    for (int i = 0; i < 4; ++i) executor.release("d" + std::to_string(i));
    ASSERT_TRUE(drained());
    EXPECT_EQ(manager().syncFinishCount(), 4);
    EXPECT_TRUE(manager().isCompletedAllTasks());
}

TEST_F(KQCoreSyncManagerTest, SecondOperationOfANodeIsParkedUntilTheFirstIsReleased) {
    auto file = node("a", false, kKQSyncJobDownload);
    offer(file);
    ASSERT_TRUE(executor.waitStarted(1));
    EXPECT_TRUE(file->isAddIntoQueue());
    offer(file);
    EXPECT_EQ(parkedNow(), 1u);
    executor.release("a");
    ASSERT_TRUE(executor.waitStarted(2));
    EXPECT_EQ(parkedNow(), 0u);
    executor.release("a");
    ASSERT_TRUE(drained());
    EXPECT_FALSE(file->isAddIntoQueue());
    EXPECT_EQ(manager().syncTotalCount(), 2);  // a re-offer is not counted again
    EXPECT_TRUE(manager().isCompletedAllTasks());
}

TEST_F(KQCoreSyncManagerTest, CommonWorkWaitsForTransfersAndWorkOfferedBehindParkedWaits) {
    offer(node("down", false, kKQSyncJobDownload));
    ASSERT_TRUE(executor.waitStarted(1));
    offer(node("rename", false, kKQSyncJobRenameServer));
    offer(node("down2", false, kKQSyncJobDownload));  // parked behind the rename, not beside "down"
    EXPECT_EQ(parkedNow(), 2u);
    executor.release("down");
    ASSERT_TRUE(executor.waitStarted(2));
    EXPECT_EQ(executor.started()[1], "rename");
    EXPECT_EQ(parkedNow(), 1u);  // the download now waits for the common queue
    executor.release("rename");
    ASSERT_TRUE(executor.waitStarted(3));
    EXPECT_EQ(executor.started()[2], "down2");
    executor.release("down2");
    ASSERT_TRUE(drained());
}

// A re-offer whose first operation parks again puts the whole list back in its order, with
// one task-number notice.
TEST_F(KQCoreSyncManagerTest, ReofferThatParksAgainKeepsTheOrderWithOneNotice) {
    offer(node("down1", false, kKQSyncJobDownload));
    offer(node("down2", false, kKQSyncJobDownload));
    ASSERT_TRUE(executor.waitStarted(2));
    // Common work, one at a time: the start order is the queue order.
    const std::vector<std::string> parked{"r0", "r1", "r2", "r3"};
    for (const auto& name : parked) offer(node(name, false, kKQSyncJobRenameServer));
    EXPECT_EQ(parkedNow(), parked.size());
    std::atomic<int> notices{0};
    auto& center = platform::NotificationCenter::defaultCenter();
    auto token = center.addObserver(KQCoreSyncManager::kTaskNumberChangeNotification, nullptr,
                                    [&](const platform::Notification&) { ++notices; });
    manager().operaionCompleteCallback();
    center.removeObserver(token);
    EXPECT_EQ(notices.load(), 1);
    EXPECT_EQ(parkedNow(), parked.size());
    executor.release("down1");
    executor.release("down2");
    for (size_t i = 0; i < parked.size(); ++i) {
        ASSERT_TRUE(executor.waitStarted(3 + i));
        EXPECT_EQ(executor.started()[2 + i], parked[i]);
        executor.release(parked[i]);
    }
    ASSERT_TRUE(drained());
    EXPECT_TRUE(manager().isCompletedAllTasks());
}

TEST_F(KQCoreSyncManagerTest, TwoHighPriorityOperationsHoldBackOrdinaryWork) {
    offer(node("h1", false, kKQSyncJobDownload, 2));
    offer(node("h2", false, kKQSyncJobDownload, 2));
    ASSERT_TRUE(executor.waitStarted(2));
    offer(node("d", false, kKQSyncJobDownload));
    EXPECT_EQ(parkedNow(), 1u);
    executor.release("h1");
    ASSERT_TRUE(executor.waitStarted(3));
    EXPECT_EQ(executor.started()[2], "d");
    // A high-priority operation runs beside another of its node: no parking there.
    auto h2 = nodes[1];
    offer(h2);
    EXPECT_EQ(parkedNow(), 0u);
    executor.release("h2");
    executor.release("h2");
    executor.release("d");
    ASSERT_TRUE(drained());
    EXPECT_EQ(manager().syncTotalCount(), 4);
}

TEST_F(KQCoreSyncManagerTest, CancelAllDropsParkedWorkAndZeroesTheCounts) {
    offer(node("a", false, kKQSyncJobDownload));
    ASSERT_TRUE(executor.waitStarted(1));
    offer(node("r", false, kKQSyncJobRenameServer));
    EXPECT_EQ(parkedNow(), 1u);
    manager().setOperationQueueSuspended(true);
    manager().cancleAllOperation();
    EXPECT_FALSE(manager().operationQueueSuspended());
    EXPECT_EQ(manager().syncTotalCount(), 0);
    EXPECT_EQ(manager().syncFinishCount(), 0);
    executor.release("a");
    ASSERT_TRUE(drained());
    EXPECT_EQ(executor.started().size(), 1u);  // the release re-offered nothing
    EXPECT_EQ(manager().syncFinishCount(), 0);  // the cancelled operation is not counted
    offer(node("b", false, kKQSyncJobDownload));
    // Placed at once and released: nothing was left parked ahead of it, nor comes back after it.
    ASSERT_TRUE(executor.waitStarted(2));
    executor.release("b");
    ASSERT_TRUE(drained());
    EXPECT_EQ(executor.started(), (std::vector<std::string>{"a", "b"}));
}

// After a cancel-all no completion re-offers parked work until the next offer.
TEST_F(KQCoreSyncManagerTest, CancelAllHoldsReoffersUntilTheNextOffer) {
    manager().cancleAllOperation();
    auto a = node("a", false, kKQSyncJobDownload);
    a->setIsAddIntoQueue(true);  // as while another operation of its node runs
    offerKeepingTheCancel(operation(a));
    EXPECT_EQ(parkedNow(), 1u);
    a->setIsAddIntoQueue(false);
    manager().operaionCompleteCallback();
    EXPECT_EQ(parkedNow(), 1u);
    EXPECT_TRUE(executor.started().empty());
    // A new offer ends the cancel: it parks behind the first, and the next completion places both.
    offer(node("r", false, kKQSyncJobRenameServer));
    EXPECT_EQ(parkedNow(), 2u);
    manager().operaionCompleteCallback();
    ASSERT_TRUE(executor.waitStarted(1));
    EXPECT_EQ(executor.started()[0], "a");
    EXPECT_EQ(parkedNow(), 1u);  // the rename waits for the transfer
    executor.release("a");
    ASSERT_TRUE(executor.waitStarted(2));
    EXPECT_EQ(executor.started()[1], "r");
    executor.release("r");
    ASSERT_TRUE(drained());
    EXPECT_EQ(parkedNow(), 0u);
}

TEST_F(KQCoreSyncManagerTest, CancelledOperationKeepsTheTasksIncomplete) {
    auto op = operation(node("c", false, kKQSyncJobRenameServer));
    manager().setOperationQueueSuspended(true);
    manager().addSyncOperation(op);
    op->cancel();
    manager().setOperationQueueSuspended(false);
    ASSERT_TRUE(drained());
    EXPECT_EQ(manager().syncTotalCount(), 1);
    EXPECT_EQ(manager().syncFinishCount(), 0);
    EXPECT_FALSE(manager().isCompletedAllTasks());
}

// An upload whose transfer goes on after its operation returned keeps its node queued; the
// parked job for it runs at the first job release after the transfer cleared the mark, in
// either order of the two ends.
TEST_F(KQCoreSyncManagerTest, UploadMarkClearedByTheTransferInEitherOrderUnparks) {
    for (bool lateClear : {true, false}) {
        SCOPED_TRACE(lateClear ? "transfer ends after the operation" : "transfer ends before");
        auto file = node(lateClear ? "late" : "early", false, kKQSyncJobUpload);
        executor.after_ = [&, lateClear](const std::shared_ptr<KQMergeBase>& n) {
            if (n->syncJob() != kKQSyncJobUpload) return;
            n->setSyncJob(kKQSyncJobNoJob);  // the transfer is still running: state stays Schedule
            if (!lateClear) n->setIsAddIntoQueue(false);  // as the transfer's completion does
        };
        const size_t before = executor.started().size();
        offer(file);
        ASSERT_TRUE(executor.waitStarted(before + 1));
        file->setSyncJob(kKQSyncJobUpload);
        offer(operation(file));
        EXPECT_EQ(parkedNow(), 1u);
        file->setSyncJob(kKQSyncJobUpload);
        executor.release(file->name());
        if (lateClear) {
            ASSERT_TRUE(queues_.transfers.queue().waitUntilAllOperationsAreFinished(kWait));
            EXPECT_TRUE(file->isAddIntoQueue());
            EXPECT_EQ(parkedNow(), 1u);  // re-offered at the release and parked again
            file->setSyncJob(kKQSyncJobRenameServer);
            file->setIsAddIntoQueue(false);  // as the transfer's completion does
            EXPECT_EQ(parkedNow(), 1u);
            platform::NotificationCenter::defaultCenter().post(KQCoreSyncManager::kTaskFinishedNotification);
        }
        ASSERT_TRUE(executor.waitStarted(before + 2));
        EXPECT_EQ(parkedNow(), 0u);
        executor.release(file->name());
        ASSERT_TRUE(drained());
        executor.after_ = nullptr;
    }
}

TEST_F(KQCoreSyncManagerTest, MoveAndCopyMarkTheirOtherNodeUntilTheOperationEnds) {
    for (int64_t job : {kKQSyncJobMoveServer, kKQSyncJobCopyAndDeleteServer}) {
        SCOPED_TRACE(job);
        auto dest = std::make_shared<KQMergeFolder>();
        auto parent = std::make_shared<KQMergeFolder>();
        auto source = node("source" + std::to_string(job), false, kKQSyncJobNoJob);
        auto moved = node("moved" + std::to_string(job), false, job);
        parent->addSubItem(moved);
        moved->setDestParent(dest);
        moved->setOrgNode(source);
        offer(moved);
        std::shared_ptr<KQMergeBase> other = job == kKQSyncJobMoveServer ? std::shared_ptr<KQMergeBase>(dest) : source;
        EXPECT_TRUE(other->isAddIntoQueue());
        executor.release(moved->name());
        ASSERT_TRUE(drained());
        EXPECT_FALSE(moved->isAddIntoQueue());
        EXPECT_FALSE(other->isAddIntoQueue());
    }
}

TEST_F(KQCoreSyncManagerTest, StoppedEngineDropsOffers) {
    KQCoreSyncController::sharedInstance().syncEngine().markStopped();
    offer(node("x", false, kKQSyncJobDownload));
    EXPECT_EQ(manager().syncTotalCount(), 0);
    KQCoreSyncController::sharedInstance().syncEngine().markPassStarted();
}

// A manager of its own hears the release notice only while it lives: after the first one
// ended, its parked operation is never re-offered, while a second one re-offers its own.
TEST_F(KQCoreSyncManagerTest, AManagerThatEndedNoLongerHearsTheReleaseNotice) {
    KQCoreSyncManager::Queues firstQueues, secondQueues;
    auto first = std::make_unique<KQCoreSyncManager>(firstQueues);
    auto a = node("a", false, kKQSyncJobDownload);
    auto running = operation(a);
    first->addSyncOperation(running);
    ASSERT_TRUE(executor.waitStarted(1));
    first->addSyncOperation(operation(a));  // parked behind the running one
    first.reset();
    {
        KQCoreSyncManager second(secondQueues);
        auto b = node("b", false, kKQSyncJobDownload);
        second.addSyncOperation(operation(b));
        ASSERT_TRUE(executor.waitStarted(2));
        second.addSyncOperation(operation(b));
        EXPECT_EQ(second.syncTotalCount(), 2);
        // The first manager's running operation ends after it: its release is noticed by the
        // managers alive, and the ended one's parked operation stays where it was dropped.
        executor.release("a");
        ASSERT_TRUE(running->waitUntilFinished(kWait));
        executor.release("b");
        ASSERT_TRUE(executor.waitStarted(3));
        executor.release("b");
        ASSERT_TRUE(secondQueues.transfers.queue().waitUntilAllOperationsAreFinished(kWait));
        EXPECT_TRUE(second.isCompletedAllTasks());
    }
    // A notice with no manager but the process's and this test's left over.
    platform::NotificationCenter::defaultCenter().post(KQCoreSyncManager::kTaskFinishedNotification);
    EXPECT_EQ(executor.started(), (std::vector<std::string>{"a", "b", "b"}));
}

TEST_F(KQCoreSyncManagerTest, UnsynchronizedFilesNameQueuedUploadsAndServerless) {
    auto root = std::make_shared<KQMergeRootFolder>();
    root->setServerPath("/srv");
    root->setLocalPath("/tmp/none");
    auto up = std::static_pointer_cast<KQMergeFile>(node("up.txt", false, kKQSyncJobUpload));
    up->setExistPos(KQMergeBase::kPositionServer, true);
    auto down = std::static_pointer_cast<KQMergeFile>(node("down.txt", false, kKQSyncJobDownload));
    down->setExistPos(KQMergeBase::kPositionServer, true);
    root->addSubItem(up);
    root->addSubItem(down);
    manager().setOperationQueueSuspended(true);
    offer(up);
    offer(down);
    auto files = manager().unsynchronizedFiles();
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(files.count("/srv/up.txt"), 1u);
    manager().setOperationQueueSuspended(false);
}

}  // namespace
