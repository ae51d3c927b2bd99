/*
 * Picks one component of the stored path; an unset path gives none.
 */
#include "app/push/KQDriveTopic.h"

#include "app/push/PushPath.h"

std::optional<std::string> KQDriveTopic::getChildRootNodeName() const {
    if (!tpath_ || syncType_ == 0) return std::nullopt;
    auto parts = push_path::components(*tpath_);
    if (parts.size() < 3) return std::nullopt;
    return parts[2];
}
