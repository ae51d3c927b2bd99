#pragma once

#include <cstdint>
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
