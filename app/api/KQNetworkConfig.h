#pragma once

#include <cstdint>
#include <optional>

// The signed-in user's resource location for the service prefix of drive REST paths: none
// ("/service/") until it is set, "/service/rl/<n>/" afterwards (also for 0).
class KQNetworkConfig {
public:
    static void setResourceLocation(int64_t location);
    static void clearResourceLocation();
    static std::optional<int64_t> resourceLocation();
};
