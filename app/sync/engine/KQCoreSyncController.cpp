#include "app/sync/engine/KQCoreSyncController.h"

#include "app/core/shared/AppHooks.h"

namespace {
const bool gTopicHook = AppHooks::add("folder topic committer", [] { return KQCoreSyncController::sharedInstance().hasTopicCommitter(); });
}  // namespace

KQCoreSyncController& KQCoreSyncController::sharedInstance() {
    static KQCoreSyncController* controller = new KQCoreSyncController();
    return *controller;
}

std::optional<std::vector<std::string>> KQCoreSyncController::adminFilterList() const {
    std::lock_guard lock(mutex_);
    return adminFilterList_;
}

void KQCoreSyncController::setAdminFilterList(const std::optional<std::vector<std::string>>& list) {
    std::lock_guard lock(mutex_);
    adminFilterList_ = list;
}

void KQCoreSyncController::onLocalUpdateWithPath(const std::string& path, const std::optional<std::string>& destPath,
                                                 KQChangeEvent eventType, KQSyncTarget syncTarget, bool isFolder) {
    LocalUpdate update{path, destPath, eventType, syncTarget, isFolder};
    std::function<void(const LocalUpdate&)> observer;
    {
        std::lock_guard lock(mutex_);
        observer = localUpdateObserver_;
    }
    if (observer) observer(update);
}

void KQCoreSyncController::setLocalUpdateObserver(std::function<void(const LocalUpdate&)> observer) {
    std::lock_guard lock(mutex_);
    localUpdateObserver_ = std::move(observer);
}

KQCoreSyncEngine& KQCoreSyncController::syncEngine() {
    if (auto* engine = engine_.load()) return *engine;
    std::lock_guard lock(mutex_);
    if (!engine_.load()) engine_.store(new KQCoreSyncEngine());  // lives for the process
    return *engine_.load();
}

bool KQCoreSyncController::isSyncEngineStoped() const {
    auto* engine = engine_.load();
    return engine && engine->isSyncStoped();
}

void KQCoreSyncController::setIsSyncEngineStoped(bool stopped) {
    if (stopped)
        syncEngine().markStopped();
    else
        syncEngine().markPassStarted();
}

bool KQCoreSyncController::isSyncEnginePaused() const {
    auto* engine = engine_.load();
    return engine && engine->isSyncPaused();
}

bool KQCoreSyncController::isReadyForSync() const {
    auto* engine = engine_.load();
    return engine && engine->isReadyForSync();
}

void KQCoreSyncController::addJobToSyncEngine(const std::shared_ptr<KQJobInfo>& job) {
    if (!job) return;
    std::function<void(const std::shared_ptr<KQJobInfo>&)> observer;
    {
        std::lock_guard lock(mutex_);
        observer = serverJobObserver_;
        serverJobs_.push_back(job);
    }
    serverJobsCv_.notify_all();
    if (observer) observer(job);
}

std::vector<std::shared_ptr<KQJobInfo>> KQCoreSyncController::takeServerJobs() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<KQJobInfo>> taken;
    taken.swap(serverJobs_);
    return taken;
}

bool KQCoreSyncController::waitForServerJobs(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return serverJobsCv_.wait_for(lock, timeout, [&] { return serverJobs_.size() >= count; });
}

void KQCoreSyncController::setServerJobObserver(std::function<void(const std::shared_ptr<KQJobInfo>&)> observer) {
    std::lock_guard lock(mutex_);
    serverJobObserver_ = std::move(observer);
}

void KQCoreSyncController::commitTopicsBy(const SyncRows& rows) {
    TopicCommitter committer;
    {
        std::lock_guard lock(mutex_);
        committer = topicCommitter_;
    }
    if (committer) committer(rows);
}

void KQCoreSyncController::setTopicCommitter(TopicCommitter committer) {
    std::lock_guard lock(mutex_);
    topicCommitter_ = std::move(committer);
}

bool KQCoreSyncController::hasTopicCommitter() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(topicCommitter_);
}
