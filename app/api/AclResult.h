#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The access-list verdict for this client: whether it may use the domain, whether the domain
// applies an IP access list ("Y"), and the address and MAC address the service saw.
class AclResult {
public:
    static AclResult decodeOrThrow(const nlohmann::json& json, const std::string& path);
    static std::optional<AclResult> decode(const nlohmann::json& json);
    // Decodes after turning snake-case keys ("check_result") into the model's names.
    static std::optional<AclResult> decodeSnakeCase(const std::string& body);
    // "domain_acl_yn" -> "domainAclYn": words after the first capitalised, leading and trailing
    // underscores kept; a key without inner underscores stays as it is.
    static std::string camelCaseKey(const std::string& key);

    bool checkResult() const { return checkResult_; }
    const std::string& domainAclYn() const { return domainAclYn_; }
    const std::string& userIp() const { return userIp_; }
    const std::string& macAddress() const { return macAddress_; }
    std::string description() const;

private:
    AclResult() = default;
    bool checkResult_ = false;
    std::string domainAclYn_;
    std::string userIp_;
    std::string macAddress_;
};
