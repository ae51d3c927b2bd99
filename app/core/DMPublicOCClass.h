#pragma once

#include <mutex>
#include <optional>
#include <string>

// Process identifiers and the machine's current address for the request layer, and the
// transaction key every classic request carries.
class DMPublicOCClass {
public:
    static constexpr const char* kDefaultTimeIntervalSettingPath = "/etc/plexodrive/PDrive/ZPDriveConfig.plist";

    static DMPublicOCClass& sharedInstance();
    // Reads the key-renewal setting from the given machine-wide file.
    explicit DMPublicOCClass(std::string timeIntervalSettingPath = kDefaultTimeIntervalSettingPath);

    // The current transaction key; a new one once the renewal interval has passed.
    std::string getTransactionKey();
    // The renewal interval in seconds from the key-renewal setting; 600 when unset or not
    // positive (and then an attempt is made to write 600 there).
    double checkedTimeInterval();

    std::optional<std::string> transactionGuid() const;
    void setTransactionGuid(const std::optional<std::string>& key);

    // The machine-wide key-renewal setting file.
    const std::string& timeIntervalSettingPath() const { return timeIntervalSettingPath_; }
    static constexpr const char* kTransactionTimeIntervalKey = "transactionTimeInterval";

    // This process's client identifier: a new upper-case UUID text made on the first call and
    // kept in memory only.
    static std::string getGuid();
    // A new upper-case UUID text on every call.
    static std::string generateNewGuid();
    // The IPv4 address of an interface that is up and running: the first one of an "en"
    // interface, else the last one of a "utun" interface, else the one of the interface that
    // carries the default route; "" when there is none.
    static std::string getIPAddress();
    // The interface of the default IPv4 route, "" when there is none.
    static std::string defaultRouteInterface();

private:
    const std::string timeIntervalSettingPath_;
    mutable std::mutex mutex_;
    std::optional<std::string> transactionGuid_;
    double lastUpdateKeyTime_ = 0;
};
