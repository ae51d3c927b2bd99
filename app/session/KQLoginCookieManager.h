#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/net/Cookie.h"

// The session cookies of the signed-in user, held for the whole process. Only the holding
// itself lives here so far: the keychain copy and the renewal from answers come with the
// account session.
class KQLoginCookieManager {
public:
    // The held cookies in order; none when nothing is held.
    static std::optional<std::vector<platform::Cookie>> getCookies();
    static void setCookies(const std::optional<std::vector<platform::Cookie>>& cookies);
    // Forgets the held cookies.
    static void clearCookies();
    // "name=value; " for every held cookie with a non-empty name and value (double quotes
    // removed from the name); none when that text is empty.
    static std::optional<std::string> getCookieString();
};
