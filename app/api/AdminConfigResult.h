#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// One item of the function-authority answer: whether the function is enabled for the user.
class AdminConfigResult {
public:
    static AdminConfigResult decodeOrThrow(const nlohmann::json& json, const std::string& path);
    static std::optional<AdminConfigResult> decode(const nlohmann::json& json);

    bool functionAuth() const { return functionAuth_; }
    const std::string& functionCode() const { return functionCode_; }
    const std::string& userIdNo() const { return userIdNo_; }

private:
    AdminConfigResult() = default;
    bool functionAuth_ = false;
    std::string functionCode_;
    std::string userIdNo_;
};
