#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/Cookie.h"
#include "platform/net/CookieJar.h"

// The session cookies of the signed-in user, held for the whole process. Every request of
// either request layer builds its Cookie header from here when it is made. (The keychain copy
// and the sign-in that fills the holder belong to the account session.)
class KQLoginCookieManager {
public:
    enum KQLoginCookieType : int32_t {
        kQevSes = 0,     // "QEV_SES"
        kPlexoSes = 1,   // "PLEXO_SES"
        kLocation = 2,   // "PLEXO_LOC"
        kRegion = 3,     // "PLEXO_RE_LOC"
        kLanguage = 4,   // "language"
        kTimezone = 5,   // "timezone"
    };
    static const char* cookieName(int32_t type);

    static void setCookies(const std::optional<std::vector<platform::Cookie>>& cookies);
    static std::optional<std::vector<platform::Cookie>> getCookies();
    static void clearCookies();

    // "name=value; " for every held cookie with a name and a value, in order; none when empty.
    static std::optional<std::string> getCookieString();
    static std::optional<std::string> cookieForType(int32_t type);

    // Takes the first "PLEXO_SES" of the answer's cookies when its value differs from the held
    // one; answers whether the held cookie was replaced.
    static bool updateCookiePlexoSES(const std::optional<std::vector<platform::Cookie>>& cookies);
    // The process's store of cookies that answers set (both request layers write it; nothing
    // sends from it: request Cookie headers come from the held list above).
    static platform::CookieJar& sharedCookieStorage();

    static bool replaceCookieSpecialValue(const std::optional<platform::Cookie>& cookie, const std::string& name);

    // Makes these cookies the ones the request layers and the log upload reach through
    // `SessionCookies` (the composition root calls it).
    static void installAsSessionCookies();
};
