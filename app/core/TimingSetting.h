#pragma once

#include <optional>

#include "platform/foundation/UserDefaults.h"

// A duration kept in the user defaults as a whole count of Duration's unit; the fallback when
// the key is unset or holds no such count.
template <class Duration>
Duration timingSetting(const char* key, Duration fallback) {
    auto value = platform::UserDefaults::standard().objectForKey(key);
    std::optional<int64_t> count = value ? value->asInt() : std::nullopt;
    return count && *count >= 0 ? Duration(*count) : fallback;
}
