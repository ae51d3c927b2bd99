#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The sign-in service's answer about a phone number: its code and message.
class KQVerifyPhoneNumberModel {
public:
    static KQVerifyPhoneNumberModel decodeOrThrow(const nlohmann::json& json, const std::string& path);
    static std::optional<KQVerifyPhoneNumberModel> decode(const nlohmann::json& json);

    const std::string& code() const { return code_; }
    const std::string& message() const { return message_; }

private:
    KQVerifyPhoneNumberModel() = default;
    std::string code_;
    std::string message_;
};
