#include "app/api/KQNetworkConfig.h"

#include <atomic>

namespace {
// INT64_MIN stands for none, so reads and writes stay single atomic values.
constexpr int64_t kNone = INT64_MIN;
std::atomic<int64_t> gLocation{kNone};
}  // namespace

void KQNetworkConfig::setResourceLocation(int64_t location) { gLocation = location; }
void KQNetworkConfig::clearResourceLocation() { gLocation = kNone; }
std::optional<int64_t> KQNetworkConfig::resourceLocation() {
    int64_t value = gLocation;
    if (value == kNone) return std::nullopt;
    return value;
}
