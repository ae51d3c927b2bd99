#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace XQLogin {

// Reported after each scheduled token check: when the next check runs, and the token then.
class TokenInfo {
public:
    using Date = std::chrono::system_clock::time_point;
    TokenInfo(std::optional<Date> expireDate, std::string tokenString)
        : expireDate_(expireDate), tokenString_(std::move(tokenString)) {}
    const std::optional<Date>& expireDate() const { return expireDate_; }
    const std::string& tokenString() const { return tokenString_; }

private:
    std::optional<Date> expireDate_;
    std::string tokenString_;
};

}  // namespace XQLogin
