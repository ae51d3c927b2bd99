#include "app/core/DMPublicOCClass.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <utility>

#include "platform/system/DeviceInfo.h"

#include "platform/foundation/PropertyList.h"

namespace {

std::string makeUuid() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    uint64_t hi = rng(), lo = rng();
    hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
    lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // variant 10
    char buf[37];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(hi >> 32),
                  static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                  static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
    return buf;
}

}  // namespace

std::string DMPublicOCClass::getGuid() {
    static const std::string guid = makeUuid();
    return guid;
}

std::string DMPublicOCClass::generateNewGuid() { return makeUuid(); }

std::string DMPublicOCClass::defaultRouteInterface() { return platform::DeviceInfo::primaryInterface(); }

std::string DMPublicOCClass::getIPAddress() {
    std::string en, utun, routed;
    const std::string routeIface = defaultRouteInterface();
    for (const auto& a : platform::DeviceInfo::interfaceAddresses()) {
        if (!a.isIPv4() || !a.isUp || !a.isRunning || a.address.empty()) continue;
        if (a.interface.rfind("en", 0) == 0) {
            if (en.empty()) en = a.address;
        } else if (a.interface.rfind("utun", 0) == 0) {
            utun = a.address;
        } else if (a.interface == routeIface && routed.empty()) {
            // Linux names its cards otherwise; the card of the default route stands in.
            routed = a.address;
        }
    }
    if (!en.empty()) return en;
    if (!utun.empty()) return utun;
    return routed;
}

DMPublicOCClass& DMPublicOCClass::sharedInstance() {
    static DMPublicOCClass instance;
    return instance;
}

DMPublicOCClass::DMPublicOCClass(std::string timeIntervalSettingPath)
    : timeIntervalSettingPath_(std::move(timeIntervalSettingPath)) {}

double DMPublicOCClass::checkedTimeInterval() {
    const std::string& path = timeIntervalSettingPath_;
    auto file = platform::PropertyList::readFile(path);
    platform::Value::Dictionary dictionary;
    if (file && file->isDictionary()) {
        dictionary = *file->dictionaryPtr();
        auto it = dictionary.find(kTransactionTimeIntervalKey);
        if (it != dictionary.end()) {
            double seconds = it->second.doubleValue(0);
            if (seconds > 0) return seconds;
        }
    }
    dictionary[kTransactionTimeIntervalKey] = platform::Value(int64_t{600});
    platform::PropertyList::writeFile(path, platform::Value(dictionary));  // usually refused; ignored
    return 600;
}

std::string DMPublicOCClass::getTransactionKey() {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const double interval = checkedTimeInterval();
    std::lock_guard lock(mutex_);
    if (transactionGuid_ && interval >= now - lastUpdateKeyTime_) return *transactionGuid_;
    transactionGuid_ = generateNewGuid();
    lastUpdateKeyTime_ = now;
    return *transactionGuid_;
}

std::optional<std::string> DMPublicOCClass::transactionGuid() const {
    std::lock_guard lock(mutex_);
    return transactionGuid_;
}

void DMPublicOCClass::setTransactionGuid(const std::optional<std::string>& key) {
    std::lock_guard lock(mutex_);
    transactionGuid_ = key;
}

