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
    }
    if (observer) observer(update);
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
