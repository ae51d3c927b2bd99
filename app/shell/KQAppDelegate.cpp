/*
 * Keeps the sign-in status and user name shared across threads, the first in an atomic and the
 * second under mutex_, and forwards sync progress to the status menu.
 */
#include "app/shell/KQAppDelegate.h"

#include "app/core/KQPreferences.h"
#include "app/session/KQLoginManager.h"
#include "app/ui/menu/StatusMenuModel.h"
#include "platform/dispatch/Queue.h"

KQAppDelegate& KQAppDelegate::shared() {
    static KQAppDelegate* delegate = new KQAppDelegate();  // lives until the process ends
    return *delegate;
}

void KQAppDelegate::refreshMainMenuWithSyncProgressInfo(const SyncProgressInfo& info) {
    if (!StatusMenuModel::installed()) return;
    // The menu is looked up again when the block runs, as it may have gone since the check above.
    platform::Queue::main()->async([info] {
        if (auto* menu = StatusMenuModel::installed()) menu->refreshMainMenuWithSyncProgressInfo(info.total, info.finish);
    });
}

void KQAppDelegate::setLoginStatus(int64_t status) {
    // An offline session (1) reaches the manager as 0, like signed out; only loginStatus_ tells
    // them apart.
    loginStatus_.store(status);
    KQLoginManager::defaultManager().setLoginState(status == kLoggedIn ? 2 : 0);
}

bool KQAppDelegate::shouldLoginWithCookie() const {
    return KQPreferences::isAutoLoginEnabled() || loginStatus() == kOfflineSession;
}

std::string KQAppDelegate::sUserName() const {
    std::lock_guard lock(mutex_);
    return sUserName_;
}

void KQAppDelegate::setSUserName(const std::string& name) {
    std::lock_guard lock(mutex_);
    sUserName_ = name;
}
