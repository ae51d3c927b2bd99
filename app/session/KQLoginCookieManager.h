#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/net/Cookie.h"
#include "platform/net/CookieJar.h"

// The session cookies of the signed-in user, held for the whole process. Every request of
// either request layer builds its Cookie header from here when it is made. A copy of them is
// kept per user in the keychain (the Secret Service) so that a later start can sign in
// silently.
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

    static constexpr const char* kKeyChainCookiesKey = "KQLoginKeyChainCookies";
    static constexpr const char* kKeyChainUserNameKey = "KQLoginUserName";
    static constexpr const char* kKeyChainAccessGroup = "KQLoginKeyChain";
    static constexpr const char* kItemSuffix = "-SSOLoginCookieItem";

    static void setCookies(const std::optional<std::vector<platform::Cookie>>& cookies);
    static std::optional<std::vector<platform::Cookie>> getCookies();
    // Shows each held cookie to visit under the cookies' lock; false when none are held.
    static bool visitCookies(const std::function<void(const platform::Cookie&)>& visit);
    static void clearCookies();

    // "name=value; " for every held cookie with a name and a value, in order; none when empty.
    static std::optional<std::string> getCookieString();
    // The value of the first held cookie of the type's name that has a value (the location
    // type answers the region cookie first); none for an unknown type.
    static std::optional<std::string> cookieForType(int32_t type);

    // Takes the first "PLEXO_SES" of the answer's cookies when its value differs from the held
    // one; answers whether the held cookie was replaced.
    static bool updateCookiePlexoSES(const std::optional<std::vector<platform::Cookie>>& cookies);
    // The process's store of cookies that answers set (both request layers write it; nothing
    // sends from it: request Cookie headers come from the held list above).
    static platform::CookieJar& sharedCookieStorage();

    // Replaces the first held cookie of that name when its value differs; answers whether it
    // did. With automatic login on, the keychain copy of the last user is then rewritten in
    // place; a failed rewrite is logged and keeps the old copy.
    static bool replaceCookieSpecialValue(const std::optional<platform::Cookie>& cookie, const std::string& name);

    // Keychain copy of a user's cookies.
    static void cleanUpCookie(const std::optional<std::string>& userName);
    static bool saveCookieDataToKeyChain(const std::optional<std::string>& userName);
    static std::optional<nlohmann::json> getCookieDataFromKeyChain(const std::optional<std::string>& userName);
    static bool setCookiesFromKeyChain(const std::optional<std::string>& userName);
    static bool deleteCookieDataFromKeyChain(const std::optional<std::string>& userName);

    // The stored dictionary of the held list for a user, and its identifier.
    static nlohmann::json dictionaryFromKeychainData(const std::optional<std::string>& userName);
    static std::string generateIdentifer(const std::string& userName);

    // One cookie as stored, and back: only the expected keys with their types are taken;
    // anything else fails (none).
    static nlohmann::json archivedData(const platform::Cookie& cookie);
    static std::optional<platform::Cookie> httpCookiesFromData(const nlohmann::json& data);
    static std::vector<nlohmann::json> archivedDatas(const std::vector<platform::Cookie>& cookies);
    static std::vector<platform::Cookie> httpCookiesFromDatas(const std::vector<nlohmann::json>& datas);

    // Makes these cookies the ones the request layers and the log upload reach through
    // `SessionCookies` (the composition root calls it).
    static void installAsSessionCookies();
};

// The generic-password item of one identifier in an access group.
class KQLoginKeychainAccessor {
public:
    std::optional<std::vector<uint8_t>> selectKeychainCopyMatching(const std::string& identifier,
                                                                   const std::string& accessGroup);
    bool insertKeychainValue(const std::vector<uint8_t>& data, const std::string& identifier,
                             const std::string& accessGroup);
    bool updateKeychainValue(const std::vector<uint8_t>& data, const std::string& identifier,
                             const std::string& accessGroup);
    bool deleteKeychainValue(const std::string& identifier, const std::string& accessGroup);
};
