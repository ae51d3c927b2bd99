#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/engine/KQCoreSyncEngine.h"

KQCoreSyncController& KQCoreSyncController::sharedInstance() {
    static KQCoreSyncController* controller = new KQCoreSyncController();
    return *controller;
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

