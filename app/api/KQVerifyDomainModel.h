#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The administration service's answer about a company domain: its code and message.
class KQVerifyDomainModel {
public:
    static KQVerifyDomainModel decodeOrThrow(const nlohmann::json& json, const std::string& path);
    static std::optional<KQVerifyDomainModel> decode(const nlohmann::json& json);

    const std::string& returnCode() const { return returnCode_; }
    const std::string& returnMessage() const { return returnMessage_; }

private:
    KQVerifyDomainModel() = default;
    std::string returnCode_;
    std::string returnMessage_;
};
