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
