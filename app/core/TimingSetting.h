#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/foundation/UserDefaults.h"

// A count kept in the user defaults as a whole number; the fallback when the key is unset, holds
// no whole number, or one below the minimum.
inline int64_t countSetting(const char* key, int64_t fallback, int64_t minimum) {
    auto value = platform::UserDefaults::standard().objectForKey(key);
    std::optional<int64_t> count = value ? value->asInt() : std::nullopt;
    return count && *count >= minimum ? *count : fallback;
}

// A duration kept in the user defaults as a whole count of Duration's unit, read as countSetting.
template <class Duration>
Duration timingSetting(const char* key, Duration fallback, int64_t minimum) {
    return Duration(countSetting(key, fallback.count(), minimum));
}

// Values read from the standard user defaults through `read`, kept until the defaults change:
// each get() after a change reads them again, the others answer the kept copy.
template <class T>
class DefaultsReading {
public:
    explicit DefaultsReading(std::function<T()> read) : read_(std::move(read)) {}

    T get() {
        const uint64_t count = platform::UserDefaults::standard().changeCount();
        std::lock_guard lock(mutex_);
        if (!value_ || count != count_) {
            value_ = read_();
            count_ = count;
        }
        return *value_;
    }

private:
    std::function<T()> read_;
    std::mutex mutex_;
    std::optional<T> value_;
    uint64_t count_ = 0;
};
