#include "app/transport/KQUserInfo.h"

KQUserInfo& KQUserInfo::singleUserInfo() {
    static auto* info = new KQUserInfo;  // never destroyed: workers read it while the process exits
    return *info;
}

std::optional<std::string> KQUserInfo::removeURL() const {
    std::lock_guard lock(mutex_);
    return removeURL_;
}
void KQUserInfo::setRemoveURL(const std::optional<std::string>& url) {
    std::lock_guard lock(mutex_);
    removeURL_ = url;
}
std::optional<std::string> KQUserInfo::storageType() const {
    std::lock_guard lock(mutex_);
    return storageType_;
}
void KQUserInfo::setStorageType(const std::optional<std::string>& type) {
    std::lock_guard lock(mutex_);
    storageType_ = type;
}
std::optional<std::string> KQUserInfo::currentIp() const {
    std::lock_guard lock(mutex_);
    return currentIp_;
}
void KQUserInfo::setCurrentIp(const std::optional<std::string>& ip) {
    std::lock_guard lock(mutex_);
    currentIp_ = ip;
}

bool KQUserInfo::isCloudStorage() const {
    std::lock_guard lock(mutex_);
    return storageType_ && *storageType_ == "cloud";
}

void KQUserInfo::clearCache() {
    isUserivatefolder_ = true;
    setRemoveURL(std::nullopt);
    isSupportSendMail_ = false;
    isSupportVerBack_ = false;
    resourcelocation_ = 0;
    setCurrentIp(std::nullopt);
    isIpRestrict_ = false;
}

