#include "app/integration/KQOpenWithBridge.h"

#include "app/localfs/KQLaunchServiceXattr.h"

bool KQOpenWithBridge::pendingOpenWithAttribute(const std::optional<std::string>& path) {
    if (!path || path->empty()) return false;
    return KQLaunchServiceXattr::updateLaunchServiceXattr(*path);
}

bool KQOpenWithBridge::removeOpenWithAttribute(const std::optional<std::string>& path) {
    if (!path || path->empty()) return false;
    return KQLaunchServiceXattr::removeLaunchServiceXattr(*path);
}
