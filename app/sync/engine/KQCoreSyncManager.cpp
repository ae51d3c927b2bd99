/*
 * Spreads sync operations over three queues and parks those that may not run yet. An offer enters
 * through addSyncOperation, placeInQueue decides between a queue and syncCacheList_, and an
 * operation's release posts a notice that brings operaionCompleteCallback back to the parked ones.
 * The parking list and the placement share monitor_, while the stop check has a mutex of its own.
 * A cancel raises isCancelTask_, which holds off re-offers until the next one-argument
 * addSyncOperation lowers it.
 */
#include "app/sync/engine/KQCoreSyncManager.h"

#include <cstddef>

#include "app/shared/core/KQSyncDefines.h"
#include "app/log/KQLog.h"
#include "app/nodes/KQMergeFolder.h"
#include "platform/foundation/NotificationCenter.h"

KQCoreSyncManager& KQCoreSyncManager::defaultManager() {
    // Both live for the process.
    static KQCoreSyncManager* manager = new KQCoreSyncManager(*new Queues);
    return *manager;
}

KQCoreSyncManager::KQCoreSyncManager(Queues& queues)
    : highPriorityQueue_(queues.highPriority), uploadAndDownloadSyncQueue_(queues.transfers), commonSyncQueue_(queues.common) {
    uploadAndDownloadSyncQueue_.setMaxConcurrentOperationCount(kTransferWidth);
    commonSyncQueue_.setMaxConcurrentOperationCount(kCommonWidth);
    highPriorityQueue_.setMaxConcurrentOperationCount(kHighPriorityWidth);
    // The hook captures nothing, so it may stay on the queues after the manager has ended; the
    // observer below captures this and has to be removed in the destructor.
    auto released = [](const std::shared_ptr<platform::Operation>&) {
        platform::NotificationCenter::defaultCenter().post(kTaskFinishedNotification);
    };
    for (auto* q : {&uploadAndDownloadSyncQueue_, &commonSyncQueue_, &highPriorityQueue_}) q->queue().setReleaseHook(released);
    releaseObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kTaskFinishedNotification, nullptr, [this](const platform::Notification&) {
            operaionCompleteCallback();
        });
    isCancelTask_.store(false);
}

KQCoreSyncManager::~KQCoreSyncManager() {
    // Once this returns no call of the observer is running or starts again.
    platform::NotificationCenter::defaultCenter().removeObserver(releaseObserver_);
    cancleAllOperation();
}

void KQCoreSyncManager::setSyncStoppedCheck(std::function<bool()> check) {
    std::lock_guard lock(stoppedCheckMutex_);
    stoppedCheck_ = std::move(check);
}

bool KQCoreSyncManager::isSyncStopped() const {
    // The check is copied under the mutex and called after it is released, so foreign code does
    // not run with the lock held and may itself call setSyncStoppedCheck.
    std::function<bool()> check;
    {
        std::lock_guard lock(stoppedCheckMutex_);
        check = stoppedCheck_;
    }
    return check && check();
}

void KQCoreSyncManager::addSyncOperation(const std::shared_ptr<KQCoreSyncOperation>& operation) {
    if (!operation) return;
    if (isSyncStopped()) {
        KQLOG_INFO(kKQLogCategorySyncLoop, "syncEngine stoped,not add KQCoreSyncOperation");
        return;
    }
    isCancelTask_.store(false);
    auto node = operation->baseObjInfo();
    if (!node || node->priority() == 1) {
        addSyncOperation(operation, false);
        return;
    }
    std::lock_guard lock(monitor_);
    highPriorityQueue_.addOperation(operation);
    operationTotalCount_.fetch_add(1);
}

void KQCoreSyncManager::addSyncOperation(const std::shared_ptr<KQCoreSyncOperation>& operation, bool isLoopAdd) {
    if (!operation) return;
    std::lock_guard lock(monitor_);
    // With isLoopAdd the total stays as it is, for an operation already counted; counting it twice
    // would keep isCompletedAllTasks false.
    if (!isLoopAdd) operationTotalCount_.fetch_add(1);
    if (placeInQueue(operation)) return;
    syncCacheList_.push_back(operation);
    sendNotificationToRefreshTaskNumber();
}

// A new operation may not overtake parked ones, which is why a non-empty list refuses it unless
// parkedFirst is set. The node's own mark refuses a second operation until
// KQCoreSyncOperation::start clears it. With one high-priority operation in flight placement goes
// on, with two it stops.
bool KQCoreSyncManager::placeInQueue(const std::shared_ptr<KQCoreSyncOperation>& operation, bool parkedFirst) {
    auto node = operation->baseObjInfo();
    if ((node && node->isAddIntoQueue()) || (!parkedFirst && !syncCacheList_.empty()) ||
        highPriorityQueue_.operationCount() >= kHighPriorityThrottle)
        return false;
    if (isUploadAndDownloadOperation(operation)) {
        // Transfers and common work exclude each other by the count of the other queue: with one
        // download in flight a folder job finds a count of 1 and parks, while a second download
        // joins the first.
        if (commonSyncQueue_.operationCount() != 0) return false;
        uploadAndDownloadSyncQueue_.addOperation(operation);
    } else {
        if (uploadAndDownloadSyncQueue_.operationCount() != 0) return false;
        commonSyncQueue_.addOperation(operation);
    }
    return true;
}

void KQCoreSyncManager::operaionCompleteCallback() {
    if (isSyncStopped()) {
        KQLOG_INFO(kKQLogCategorySyncLoop, "syncEngine stoped, not add KQCoreSyncOperation in operaionCompleteCallback");
        return;
    }
    std::lock_guard lock(monitor_);
    // Cancelled operations are released too, and their notices land here; the flag keeps such a
    // release from placing work again.
    if (isCancelTask_.load()) return;
    // The parked ones go in order until one cannot: it and every later one stay where they are.
    size_t placed = 0;
    while (placed < syncCacheList_.size() && placeInQueue(syncCacheList_[placed], true)) ++placed;
    // Taken before the erase, which changes the size. With two uploads and then a folder job
    // parked and all queues empty, both uploads are placed, the folder job finds them in flight,
    // and one entry stays.
    const bool stillParked = placed < syncCacheList_.size();
    syncCacheList_.erase(syncCacheList_.begin(), syncCacheList_.begin() + static_cast<std::ptrdiff_t>(placed));
    if (stillParked) sendNotificationToRefreshTaskNumber();
}

int KQCoreSyncManager::operationsInFlight() const {
    return highPriorityQueue_.operationCount() + uploadAndDownloadSyncQueue_.operationCount() +
           commonSyncQueue_.operationCount();
}

void KQCoreSyncManager::cancleAllOperation() {
    // The flag goes up before the list is emptied and the queues are cancelled, and the monitor is
    // let go in between, so a release on another thread can enter operaionCompleteCallback and
    // turn back.
    isCancelTask_.store(true);
    {
        std::lock_guard lock(monitor_);
        syncCacheList_.clear();
    }
    uploadAndDownloadSyncQueue_.cancelAllOperations();
    commonSyncQueue_.cancelAllOperations();
    highPriorityQueue_.cancelAllOperations();
    resetSyncCount();
    if (operationQueueSuspended()) setOperationQueueSuspended(false);
}

bool KQCoreSyncManager::operationQueueSuspended() const {
    return uploadAndDownloadSyncQueue_.isSuspended() || commonSyncQueue_.isSuspended();
}

void KQCoreSyncManager::setOperationQueueSuspended(bool suspended) {
    // The high-priority queue is left out here and in operationQueueSuspended, so its operations
    // go on during a pause.
    uploadAndDownloadSyncQueue_.setSuspended(suspended);
    commonSyncQueue_.setSuspended(suspended);
}

int64_t KQCoreSyncManager::syncFinishCount() const {
    return uploadAndDownloadSyncQueue_.syncTaskFinishCount() + commonSyncQueue_.syncTaskFinishCount() +
           highPriorityQueue_.syncTaskFinishCount();
}

void KQCoreSyncManager::resetSyncCount() {
    uploadAndDownloadSyncQueue_.resetNumber();
    commonSyncQueue_.resetNumber();
    highPriorityQueue_.resetNumber();
    std::lock_guard lock(monitor_);
    operationTotalCount_.store(0);
}

std::set<std::string> KQCoreSyncManager::unsynchronizedFiles() const {
    std::lock_guard lock(monitor_);
    std::vector<std::shared_ptr<platform::Operation>> all;
    auto append = [&](const KQCoreSyncOperationQueue& q) {
        auto ops = const_cast<KQCoreSyncOperationQueue&>(q).queue().operations();
        all.insert(all.end(), ops.begin(), ops.end());
    };
    append(uploadAndDownloadSyncQueue_);
    append(commonSyncQueue_);
    all.insert(all.end(), syncCacheList_.begin(), syncCacheList_.end());
    append(highPriorityQueue_);
    std::set<std::string> paths;
    for (const auto& op : all) {
        auto sync = std::dynamic_pointer_cast<KQCoreSyncOperation>(op);
        auto node = sync ? sync->baseObjInfo() : nullptr;
        if (!node) continue;
        const int64_t job = node->syncJob();
        // Counts a file as unsynchronized when the server has no copy or an upload is its job; a
        // plain download is left out. The set merges paths met more than once.
        if (!node->isExist(KQMergeBase::kPositionServer) || job == kKQSyncJobUpload || job == kKQSyncJobForceUpload) {
            if (auto path = node->getFullPath(KQMergeBase::kPathServer)) paths.insert(*path);
        }
    }
    return paths;
}

void KQCoreSyncManager::sendNotificationToRefreshTaskNumber() const {
    platform::NotificationCenter::defaultCenter().post(kTaskNumberChangeNotification);
}

// The job is read at the moment of asking, so a parked operation whose node got another job is
// sorted by the new one. Folders and vanished nodes count as common work.
bool KQCoreSyncManager::isUploadAndDownloadOperation(const std::shared_ptr<KQCoreSyncOperation>& operation) {
    auto node = operation ? operation->baseObjInfo() : nullptr;
    if (!node || node->isDir()) return false;
    const int64_t job = node->syncJob();
    return job == kKQSyncJobUpload || job == kKQSyncJobDownload || job == kKQSyncJobForceUpload || job == kKQSyncJobStore;
}
