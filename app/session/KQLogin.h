#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The record of one signed-in session, filled by the login binding and then only read. Unset
// texts read as "" through the accessors, except the tenant id, which has no default.
struct KQLogin {
    std::optional<std::string> userIDNo;  // numeric user id; names the per-user folder
    std::optional<std::string> cookie;    // Cookie header text of the held cookies
    std::optional<std::string> domainID;
    std::optional<std::string> tenantID;
    std::optional<std::string> userID;  // the sign-in name (e-mail address or account)
    std::optional<std::string> qevSes;  // value of the "QEV_SES" cookie
    std::optional<std::string> domain;  // the service's cookie domain
    int32_t resultCode = 0;

    std::string userIDNoText() const { return userIDNo.value_or(""); }
    std::string cookieText() const { return cookie.value_or(""); }
    std::string domainIDText() const { return domainID.value_or(""); }
    std::string userIDText() const { return userID.value_or(""); }
    std::string qevSesText() const { return qevSes.value_or(""); }
    std::string domainText() const { return domain.value_or(""); }
};
