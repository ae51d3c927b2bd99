#include "app/shell/KQAppDelegate.h"

KQAppDelegate& KQAppDelegate::shared() {
    static KQAppDelegate* delegate = new KQAppDelegate();  // lives until the process ends
    return *delegate;
}

void KQAppDelegate::refreshMainMenuWithSyncProgressInfo(const SyncProgressInfo& info) {
    std::lock_guard lock(mutex_);
    menuInfo_ = info;
}

std::optional<KQAppDelegate::SyncProgressInfo> KQAppDelegate::menuSyncProgressInfo() const {
    std::lock_guard lock(mutex_);
    return menuInfo_;
}
