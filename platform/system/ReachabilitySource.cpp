#include "platform/system/ReachabilitySource.h"

#include "platform/system/ReachabilityMonitor.h"

namespace platform {

bool SystemReachability::isReachable() const { return ReachabilityMonitor::isReachableNow(); }

}  // namespace platform
