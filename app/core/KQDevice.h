#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

// Facts about the machine and the running application, read once where they cannot change.
class KQDevice {
public:
    static KQDevice& sharedDevice();

    // Never set; reads 0.
    int32_t systemIdleTime() const { return 0; }

    // "ko_KR", "ja_JP", "zh_CN", "zh_TW" or "en_US", fixed at the first call.
    std::string systemLanguage();
    // "major.minor.patch" of the running system.
    std::string systemVersion();
    std::string systemMajorVersion();
    // Hardware model name; "Apple Computer" when the system reports none.
    std::string deviceModelName();
    // "xx:xx:xx:xx:xx:xx" of the primary interface, "" when unreadable (kept either way).
    std::string primaryMacAddress();
    // MAC addresses of the wired and wireless interfaces.
    std::optional<std::vector<std::string>> macAddressList();
    // Asked anew on every call.
    std::string currentIPAddress();

    // The machine's platform UUID without dashes (32 upper-case hex digits); "" when unreadable.
    static std::string getUUID();

    std::string appName();
    std::string appShortVersion();
    std::string appBuildVersion();
    std::string appVersion();
    std::string productName();

    // The per-launch client identifier and fresh identifiers.
    static std::string guid();
    static std::string generateNewGuid();
    // "QRV/KQ-ZODUVEDODU Ver <build>|<11 hex digits of the hashed time>".
    static std::string serviceType();
    static std::string serviceTypeAt(int64_t secondsSince1970, const std::string& buildVersion);

    // Machine CPU use in percent since the previous call; -1 when unreadable.
    static double cpuUsage();
    // This process's CPU use in percent over its life; -1 when unreadable.
    static double appCpuUsage();
    // Runs the block; an escaping exception becomes the error (domain the exception's type).
    bool catchException(const std::function<void()>& block, platform::Error* error);

    // The steps of systemLanguage: a locale text ("zh-Hans-CN", "ko_KR.UTF-8") to the code
    // with its script ("zh-Hans"), and that code to the answer.
    static std::string languageCodeOfLocale(const std::string& locale);
    static std::string mapLanguageCode(const std::string& code);

    // A key of the application's Info.plist (Contents/Info.plist of the bundle); the built-in
    // version for the two version keys when there is none.
    static std::optional<std::string> bundleInfoValue(const std::string& key);

private:
    KQDevice() = default;
    std::mutex mutex_;
    std::optional<std::string> systemLanguage_;
    std::optional<std::string> systemVersion_;
    std::optional<std::string> systemMajorVersion_;
    std::optional<std::string> deviceModelName_;
    std::optional<std::string> primaryMacAddress_;
    std::optional<std::vector<std::string>> macAddressList_;
};
