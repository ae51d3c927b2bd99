#pragma once

#include <nlohmann/json.hpp>

#include <vector>

#include "platform/net/Cookie.h"

namespace plexo::test {

// The cookie set of the emulator's sign-in control answer, as the cookie holder keeps it.
inline std::vector<platform::Cookie> cookiesFromLogin(const nlohmann::json& login) {
    std::vector<platform::Cookie> cookies;
    for (const auto& c : login.value("cookies", nlohmann::json::array())) {
        platform::Cookie cookie;
        cookie.name = c.value("name", "");
        cookie.value = c.value("value", "");
        cookie.domain = c.value("domain", "127.0.0.1");
        if (cookie.domain.empty()) cookie.domain = "127.0.0.1";
        cookies.push_back(cookie);
    }
    return cookies;
}

}  // namespace plexo::test
