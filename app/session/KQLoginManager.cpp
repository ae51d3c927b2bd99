#include "app/session/KQLoginManager.h"

#include "app/transport/KQUserInfo.h"

KQLoginManager& KQLoginManager::defaultManager() {
    static KQLoginManager* manager = new KQLoginManager();  // lives until the process ends
    return *manager;
}

std::shared_ptr<const KQLoginManager::UserInfo> KQLoginManager::userInfo() const {
    std::lock_guard lock(mutex_);
    return userInfo_;
}

void KQLoginManager::setUserInfo(std::shared_ptr<const UserInfo> info) {
    std::lock_guard lock(mutex_);
    userInfo_ = std::move(info);
}

platform::Value KQLoginManager::loginInfo() const {
    std::lock_guard lock(mutex_);
    return loginInfo_;
}

void KQLoginManager::setLoginInfo(platform::Value info) {
    std::lock_guard lock(mutex_);
    loginInfo_ = std::move(info);
}

std::optional<std::string> KQLoginManager::domainID() const {
    return loginInfo()["domainID"].asString();
}

void KQLoginManager::logOut() {
    {
        std::lock_guard lock(mutex_);
        userInfo_.reset();
        loginInfo_ = platform::Value();
    }
    KQUserInfo::singleUserInfo().clearCache();
}
