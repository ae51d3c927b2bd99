#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/engine/KQCoreSyncEngine.h"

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
        localUpdates_.push_back(update);
    }
    localUpdatesCv_.notify_all();
    if (observer) observer(update);
}

std::vector<KQCoreSyncController::LocalUpdate> KQCoreSyncController::takeLocalUpdates() {
    std::lock_guard lock(mutex_);
    std::vector<LocalUpdate> taken;
    taken.swap(localUpdates_);
    return taken;
}

bool KQCoreSyncController::waitForLocalUpdates(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return localUpdatesCv_.wait_for(lock, timeout, [&] { return localUpdates_.size() >= count; });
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
