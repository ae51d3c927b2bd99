#include "app/sync/engine/KQCoreSyncController.h"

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

bool KQCoreSyncController::isSyncEngineStoped() const {
    std::lock_guard lock(mutex_);
    return isSyncEngineStoped_;
}

void KQCoreSyncController::setIsSyncEngineStoped(bool stopped) {
    std::lock_guard lock(mutex_);
    isSyncEngineStoped_ = stopped;
}
