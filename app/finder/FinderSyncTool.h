#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// JSON texts of every file-manager message (the relay carries the same rules).
class FinderSyncTool {
public:
    // None -> ""; otherwise pretty-printed UTF-8; none when it cannot be written.
    static std::optional<std::string> stringWithJsonObj(const std::optional<nlohmann::json>& object);
    // None -> none; none for a parse error.
    static std::optional<nlohmann::json> objWithJsonString(const std::optional<std::string>& text);
};
