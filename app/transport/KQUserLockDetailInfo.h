#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The user who holds a file's lock, from the lock answer's "lockUser" object.
class KQUserLockDetailInfo {
public:
    KQUserLockDetailInfo() = default;
    // Values as the object holds them (numbers as their decimal text); none for a missing one.
    explicit KQUserLockDetailInfo(const nlohmann::json* dictionary);

    std::optional<std::string> userID;    // "internalId"
    std::optional<std::string> type;      // "type"
    std::optional<std::string> email;     // "email"
    std::optional<std::string> domainId;  // "domainId"
};
