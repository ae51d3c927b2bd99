#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// The signed-in user's drive options and access state, one record for the process.
class KQUserInfo {
public:
    static KQUserInfo& singleUserInfo();

    bool isUserivatefolder() const { return isUserivatefolder_; }
    void setIsUserivatefolder(bool on) { isUserivatefolder_ = on; }
    bool isSupportSendMail() const { return isSupportSendMail_; }
    void setIsSupportSendMail(bool on) { isSupportSendMail_ = on; }
    bool isSupportVerBack() const { return isSupportVerBack_; }
    void setIsSupportVerBack(bool on) { isSupportVerBack_ = on; }
    bool isSupportAutoLogin() const { return isSupportAutoLogin_; }
    void setIsSupportAutoLogin(bool on) { isSupportAutoLogin_ = on; }
    bool isIpRestrict() const { return isIpRestrict_; }
    void setIsIpRestrict(bool on) { isIpRestrict_ = on; }
    std::optional<std::string> removeURL() const;
    void setRemoveURL(const std::optional<std::string>& url);
    int64_t resourcelocation() const { return resourcelocation_; }
    void setResourcelocation(int64_t location) { resourcelocation_ = location; }
    std::optional<std::string> storageType() const;
    void setStorageType(const std::optional<std::string>& type);
    std::optional<std::string> currentIp() const;
    void setCurrentIp(const std::optional<std::string>& ip);
    int64_t fileUploadLimitSize() const { return fileUploadLimitSize_; }
    void setFileUploadLimitSize(int64_t gib) { fileUploadLimitSize_ = gib; }

    // Whether the storage kind is exactly "cloud".
    bool isCloudStorage() const;
    // The reset at sign-out.
    void clearCache();

private:
    KQUserInfo() = default;
    std::atomic<bool> isUserivatefolder_{false};
    std::atomic<bool> isSupportSendMail_{false};
    std::atomic<bool> isSupportVerBack_{false};
    std::atomic<bool> isSupportAutoLogin_{false};
    std::atomic<bool> isIpRestrict_{false};
    std::atomic<int64_t> resourcelocation_{0};
    std::atomic<int64_t> fileUploadLimitSize_{0};
    mutable std::mutex mutex_;
    std::optional<std::string> removeURL_;
    std::optional<std::string> storageType_;
    std::optional<std::string> currentIp_;
};
