#pragma once

#include <optional>
#include <string>

// The session record a successful login hands over.
struct KQLogin {
    std::optional<std::string> userIDNo;
    std::optional<std::string> cookie;  // cookie header text
    std::optional<std::string> domainID;
    std::optional<std::string> tenantID;
    std::optional<std::string> loginID;  // the sign-in name (e-mail address)
};
