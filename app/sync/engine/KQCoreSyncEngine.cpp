#include "app/sync/engine/KQCoreSyncEngine.h"

#include <algorithm>

#include "app/core/KQCommonDef.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQJobInfo.h"
#include "app/core/KQPreferences.h"
#include "app/sync/engine/KQCoreSyncManager.h"
#include "app/sync/tree/KQTreeNodeDetermine.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "platform/fs/ConfinedRoots.h"

namespace {
bool isHighPriority(const KQJobInfo& job) { return job.priority() == 2 || job.priority() == 3; }

void eraseJob(std::deque<std::shared_ptr<KQJobInfo>>& queue, const std::shared_ptr<KQJobInfo>& job) {
    auto it = std::find(queue.begin(), queue.end(), job);
    if (it != queue.end()) queue.erase(it);
}
}  // namespace

KQCoreSyncEngine::Parts KQCoreSyncEngine::Parts::orProcess() const {
    Parts parts = *this;
    if (!parts.tree) parts.tree = &KQTreeNodeManger::shareManager();
    if (!parts.decision) parts.decision = &KQTreeNodeDetermine::shareManager();
    if (!parts.jobs) parts.jobs = &KQCoreSyncManager::defaultManager();
    return parts;
}

KQCoreSyncEngine::KQCoreSyncEngine(std::shared_ptr<const SyncEnvironment> environment)
    : KQCoreSyncEngine(std::move(environment), Parts{}) {}

KQCoreSyncEngine::KQCoreSyncEngine(std::shared_ptr<const SyncEnvironment> environment, Parts parts)
    : parts_(parts.orProcess()), rootPath_(KQPreferences::getLocationSyncRootPath()) {
    setEnvironment(std::move(environment));
    // No change under the sync root passes through a symbolic link.
    if (!rootPath_.empty()) platform::ConfinedRoots::set({rootPath_});
}

std::shared_ptr<const SyncEnvironment> KQCoreSyncEngine::environment() const {
    std::lock_guard lock(fieldsMutex_);
    return environment_;
}

void KQCoreSyncEngine::setEnvironment(std::shared_ptr<const SyncEnvironment> environment) {
    if (!environment) environment = std::make_shared<const SyncEnvironment>();
    std::lock_guard lock(fieldsMutex_);
    environment_ = std::move(environment);
}

KQCoreSyncEngine::~KQCoreSyncEngine() = default;

std::string KQCoreSyncEngine::rootPath() const {
    std::lock_guard lock(fieldsMutex_);
    return rootPath_;
}

void KQCoreSyncEngine::setRootPath(const std::optional<std::string>& path) {
    if (!path) return;
    {
        std::lock_guard lock(fieldsMutex_);
        rootPath_ = *path;
    }
    if (!path->empty()) platform::ConfinedRoots::set({*path});
}

void KQCoreSyncEngine::enqueueForSyncJob(const std::shared_ptr<KQJobInfo>& job) {
    if (!job) return;
    if (isHighPriority(*job)) {
        std::lock_guard lock(highPriorityMonitor_);
        mHighPriorityJobQueue_.push_back(job);
    } else {
        std::lock_guard lock(jobQueueLock_);
        mJobQueue_.push_back(job);
    }
    wakeLoop();
}

void KQCoreSyncEngine::wakeLoop() {
    {
        std::lock_guard lock(loopMutex_);
        jobQueued_ = true;
    }
    loopWake_.notify_all();
}

bool KQCoreSyncEngine::hasQueuedJob() const {
    {
        std::lock_guard lock(highPriorityMonitor_);
        if (!mHighPriorityJobQueue_.empty()) return true;
    }
    std::lock_guard lock(jobQueueLock_);
    return !mJobQueue_.empty();
}

void KQCoreSyncEngine::waitForJob() {
    std::unique_lock lock(loopMutex_);
    loopWake_.wait_for(lock, kLoopEmptyWait, [this] { return jobQueued_ || isstop_.load(); });
    jobQueued_ = false;
}

std::shared_ptr<KQJobInfo> KQCoreSyncEngine::getJobFromQueue() const {
    {
        std::lock_guard lock(highPriorityMonitor_);
        if (!mHighPriorityJobQueue_.empty()) return mHighPriorityJobQueue_.front();
    }
    std::lock_guard lock(jobQueueLock_);
    return mJobQueue_.empty() ? nullptr : mJobQueue_.front();
}

void KQCoreSyncEngine::removeObjectFromJobQueue(const std::shared_ptr<KQJobInfo>& job) {
    if (!job) return;
    if (isHighPriority(*job)) {
        std::lock_guard lock(highPriorityMonitor_);
        eraseJob(mHighPriorityJobQueue_, job);
    } else {
        std::lock_guard lock(jobQueueLock_);
        eraseJob(mJobQueue_, job);
    }
}

void KQCoreSyncEngine::addJobQueueTail(const std::shared_ptr<KQJobInfo>& job) {
    if (!job) return;
    std::lock_guard lock(jobQueueLock_);
    if (mJobQueue_.size() <= 1) return;
    auto it = std::find(mJobQueue_.begin(), mJobQueue_.end(), job);
    if (it == mJobQueue_.end()) return;
    mJobQueue_.erase(it);
    mJobQueue_.push_back(job);
}

bool KQCoreSyncEngine::isHiddenPath(const std::optional<std::string>& path) {
    return path && KQCommonTool::isIgnoreSyncFile(*path);
}

std::string KQCoreSyncEngine::getPrefixHeaderByType(int64_t type) const {
    const char* name = nullptr;
    switch (type) {
        case kKQSyncTargetShare: name = KQCommonDef::kShareRootName; break;
        case kKQSyncTargetGroup: name = KQCommonDef::kGroupRootName; break;
        case kKQSyncTargetPublic: name = KQCommonDef::kPublicRootName; break;
        default: return "";
    }
    std::string root = rootPath();
    if (!root.empty() && root.back() == '/') root.pop_back();
    return root + "/" + name;
}
