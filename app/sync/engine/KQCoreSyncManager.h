#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/sync/engine/KQCoreSyncOperation.h"
#include "app/sync/engine/KQCoreSyncOperationQueue.h"
#include "platform/foundation/NotificationCenter.h"

class KQMergeBase;

// Runs every node's job as an operation on one of three queues: high priority (five at once,
// nodes whose priority is not 1), transfers (three at once) and the common queue (one at a
// time). Transfers and other work never run together, both wait while two or more high-priority
// operations are in flight, and a second operation for a queued node waits in the parking list.
//
// Threads: offers come from the pass thread and the main thread, re-offers from the queues'
// threads. The parking list, the placement and the total count are under the manager's monitor
// (recursive: a re-offer may land in a queue that releases at once).
class KQCoreSyncManager {
public:
    static constexpr const char* kTaskNumberChangeNotification = KQCoreSyncOperationQueue::kTaskNumberChangeNotification;
    static constexpr const char* kTaskFinishedNotification = "KQSyncTaskFinishedNotification";
    static constexpr int kHighPriorityWidth = 5;
    static constexpr int kTransferWidth = 3;
    static constexpr int kCommonWidth = 1;
    // High-priority operations in flight from which the other queues wait.
    static constexpr int kHighPriorityThrottle = 2;

    // The process's manager; lives for the process.
    static KQCoreSyncManager& defaultManager();

    // The three queues a manager places its operations on; whoever makes the manager keeps them
    // for longer than it.
    struct Queues {
        KQCoreSyncOperationQueue highPriority{"high priority sync"};
        KQCoreSyncOperationQueue transfers{"upload and download sync"};
        KQCoreSyncOperationQueue common{"common sync"};
    };

    // A manager on the given queues (it sets their widths): it hears the release notice from its
    // making until it ends.
    explicit KQCoreSyncManager(Queues& queues);
    // Stops hearing the release notice, then drops what is queued or parked; running operations
    // finish on their queues' threads.
    ~KQCoreSyncManager();
    KQCoreSyncManager(const KQCoreSyncManager&) = delete;
    KQCoreSyncManager& operator=(const KQCoreSyncManager&) = delete;

    // Whether synchronisation is stopped: then no operation is taken in or re-offered. Handed in
    // by whoever makes the engine the manager serves; none counts as running.
    void setSyncStoppedCheck(std::function<bool()> check);
    bool isSyncStopped() const;

    void addSyncOperation(const std::shared_ptr<KQCoreSyncOperation>& operation);
    void addSyncOperation(const std::shared_ptr<KQCoreSyncOperation>& operation, bool isLoopAdd);
    void cancleAllOperation();
    // Operations queued or running on the three queues (a cancelled one counts until it ended).
    int operationsInFlight() const;
    bool operationQueueSuspended() const;
    void setOperationQueueSuspended(bool suspended);
    int64_t syncTotalCount() const { return operationTotalCount_.load(); }
    int64_t syncFinishCount() const;
    bool isCompletedAllTasks() const { return syncTotalCount() == syncFinishCount(); }
    void resetSyncCount();
    std::set<std::string> unsynchronizedFiles() const;
    void sendNotificationToRefreshTaskNumber() const;
    // Re-offers the parked operations in order (on every job-operation release): those that can be
    // placed leave the front of the list; from the first that cannot, the rest stay where they are,
    // and a task-number notice goes out.
    void operaionCompleteCallback();
    static bool isUploadAndDownloadOperation(const std::shared_ptr<KQCoreSyncOperation>& operation);

    // The manager's monitor; the controller holds it for its counter checks.
    std::recursive_mutex& monitor() const { return monitor_; }

private:
    // Adds the operation to the queue the placement rules allow now; false when it must park.
    // Under monitor_.
    // parkedFirst: the operation is the first of the parked ones, which go ahead of the rest.
    bool placeInQueue(const std::shared_ptr<KQCoreSyncOperation>& operation, bool parkedFirst = false);
    mutable std::recursive_mutex monitor_;
    std::vector<std::shared_ptr<KQCoreSyncOperation>> syncCacheList_;  // under monitor_
    std::atomic<int64_t> operationTotalCount_{0};                       // written under monitor_
    std::atomic<bool> isCancelTask_{false};
    mutable std::mutex stoppedCheckMutex_;
    std::function<bool()> stoppedCheck_;  // under stoppedCheckMutex_
    KQCoreSyncOperationQueue& highPriorityQueue_;
    KQCoreSyncOperationQueue& uploadAndDownloadSyncQueue_;
    KQCoreSyncOperationQueue& commonSyncQueue_;
    platform::NotificationCenter::ObserverToken releaseObserver_ = 0;
};
