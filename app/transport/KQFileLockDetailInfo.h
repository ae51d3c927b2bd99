#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/transport/KQUserLockDetailInfo.h"

// The lock of one file, from the lock-information answer.
class KQFileLockDetailInfo {
public:
    KQFileLockDetailInfo() = default;
    // An answer without "lockUser" (or none) leaves the record unlocked and empty.
    explicit KQFileLockDetailInfo(const nlohmann::json* dictionary);

    bool isLocked = false;
    std::optional<std::string> lockUserId;  // "lockUser"."internalId"
    std::optional<std::string> resourceName;
    double lockDate = 0;  // "createdTime" as seconds since 1970; 0 when unlocked
    std::shared_ptr<KQUserLockDetailInfo> userDetail;
};
