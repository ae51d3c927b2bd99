#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace XQLogin {

// Reads the token-info and refresh answers of the auth server. Never throws: a value of another
// type than the server's own reads as missing.
struct TokenAnswer {
    // "remainTime": a JSON string holding a positive number of seconds; none otherwise.
    static std::optional<double> remainTime(const nlohmann::json& answer);
    // A member shown in the log: its text when it is a string, "" otherwise.
    static std::string shownText(const nlohmann::json& answer, const char* key);
};

}  // namespace XQLogin
