#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace XQLogin {

using Json = nlohmann::json;

// One entry of a company's access list: a network "a.b.c.d/n" or a single address.
class DomainACL {
public:
    // None for an invalid entry: the address must be four decimal numbers 0-255, a network
    // must have a numeric prefix length. Dropped entries are logged.
    static std::optional<DomainACL> make(const std::string& networkSegment);

    const std::string& networkSegment() const { return networkSegment_; }
    uint32_t IPAddress() const { return IPAddress_; }
    uint32_t netmask() const { return netmask_; }
    const std::optional<std::string>& singleIP() const { return singleIP_; }
    bool isSingleIP() const { return singleIP_.has_value(); }
    // "networkSegment: %@; IPAddress = 0x%X; netmask = 0x%X"
    std::string description() const;
    bool operator==(const DomainACL& o) const = default;

    // Text conversions: an address of four decimal octets, a prefix length to a mask (32 or
    // more gives the full mask).
    static std::optional<uint32_t> IPIntegerValue(const std::string& text);
    static std::optional<uint32_t> netmaskIntegerValue(const std::string& text);

private:
    std::string networkSegment_;
    uint32_t IPAddress_ = 0;
    uint32_t netmask_ = 0;
    std::optional<std::string> singleIP_;
};

// The signed-in user, built from the query of the web login's last address or from a
// dictionary the application kept (rawValue).
class LoginUserInfo {
public:
    LoginUserInfo(int64_t userNo, int64_t domainId, int64_t tenantId, std::optional<std::string> email,
                  bool isUseDomainAcl, std::vector<DomainACL> domainAclList);
    // Never fails: wrong types and missing keys fall back to 0, "", false and an empty list.
    explicit LoginUserInfo(const Json& dictionary);

    int64_t userNo() const { return userNo_; }
    int64_t domainId() const { return domainId_; }
    int64_t tenantId() const { return tenantId_; }
    const std::string& email() const { return email_; }
    bool isUseDomainAcl() const { return isUseDomainAcl_; }
    const std::vector<DomainACL>& domainAclList() const { return domainAclList_; }
    Json rawValue() const;
    bool operator==(const LoginUserInfo& o) const = default;

private:
    int64_t userNo_ = 0;
    int64_t domainId_ = 0;
    int64_t tenantId_ = 0;
    std::string email_;
    bool isUseDomainAcl_ = false;
    std::vector<DomainACL> domainAclList_;
};

}  // namespace XQLogin
