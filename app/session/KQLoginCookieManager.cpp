#include "app/session/KQLoginCookieManager.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "app/core/KQPreferences.h"
#include "app/core/SessionCookies.h"
#include "app/log/KQLog.h"
#include "platform/security/Keychain.h"

namespace {

// Read from every request completion queue: never destroyed.
struct Held {
    std::recursive_mutex mutex;
    std::optional<std::vector<platform::Cookie>> cookies;
};
Held& held() {
    static Held* h = new Held();
    return *h;
}

constexpr const char* kNames[] = {"QEV_SES", "PLEXO_SES", "PLEXO_LOC", "PLEXO_RE_LOC", "language", "timezone"};

std::optional<std::string> firstValueNamed(const std::string& name) {
    auto& h = held();
    if (!h.cookies) return std::nullopt;
    for (const auto& c : *h.cookies)
        if (c.name == name && !c.value.empty()) return c.value;
    return std::nullopt;
}

platform::KeychainQuery itemQuery(const std::string& identifier, const std::string& accessGroup) {
    platform::KeychainQuery q;
    q.account = identifier;
    q.accessGroup = accessGroup;
    q.generic = std::vector<uint8_t>(identifier.begin(), identifier.end());
    return q;
}

// Keychain results go to the console, never with the data.
void console(const char* method, const std::string& message) {
    std::fprintf(stderr, "[KQLoginKeychainAccessor %s] %s\n", method, message.c_str());
}

int64_t toMillis(const platform::Cookie::TimePoint& t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

const char* KQLoginCookieManager::cookieName(int32_t type) {
    return type >= 0 && type <= 5 ? kNames[type] : "";
}

void KQLoginCookieManager::setCookies(const std::optional<std::vector<platform::Cookie>>& cookies) {
    std::lock_guard lock(held().mutex);
    held().cookies = cookies;
}

std::optional<std::vector<platform::Cookie>> KQLoginCookieManager::getCookies() {
    std::lock_guard lock(held().mutex);
    return held().cookies;
}

bool KQLoginCookieManager::visitCookies(const std::function<void(const platform::Cookie&)>& visit) {
    std::lock_guard lock(held().mutex);
    if (!held().cookies) return false;
    for (const auto& c : *held().cookies) visit(c);
    return true;
}

void KQLoginCookieManager::clearCookies() {
    std::lock_guard lock(held().mutex);
    held().cookies.reset();
}

std::optional<std::string> KQLoginCookieManager::getCookieString() {
    std::lock_guard lock(held().mutex);
    if (!held().cookies) return std::nullopt;
    std::string out;
    for (const auto& c : *held().cookies) {
        if (c.name.empty() || c.value.empty()) continue;
        std::string name = c.name;
        name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
        out += name + "=" + c.value + "; ";
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> KQLoginCookieManager::cookieForType(int32_t type) {
    if (type < 0 || type > 5) return std::nullopt;
    std::lock_guard lock(held().mutex);
    if (type == kLocation) {
        if (auto region = firstValueNamed(kNames[kRegion])) return region;
    }
    return firstValueNamed(kNames[type]);
}

bool KQLoginCookieManager::updateCookiePlexoSES(const std::optional<std::vector<platform::Cookie>>& cookies) {
    std::lock_guard lock(held().mutex);
    if (!cookies) return false;
    for (const auto& c : *cookies)
        if (c.name == kNames[kPlexoSes]) return replaceCookieSpecialValue(c, kNames[kPlexoSes]);
    return false;
}

bool KQLoginCookieManager::replaceCookieSpecialValue(const std::optional<platform::Cookie>& cookie,
                                                     const std::string& name) {
    if (!cookie || name.empty()) return false;
    std::lock_guard lock(held().mutex);
    if (!held().cookies) return false;
    bool replaced = false;
    for (auto& c : *held().cookies) {
        if (c.name != name) continue;
        if (c.value == cookie->value) return false;
        c = *cookie;
        replaced = true;
        break;
    }
    if (!replaced) return false;
    if (KQPreferences::isAutoLoginEnabled() && !saveCookieDataToKeyChain(KQPreferences::lastUsername()))
        KQLogError(kKQLogCategoryLogin, "save cookie to keychain failed!");
    return true;
}

platform::CookieJar& KQLoginCookieManager::sharedCookieStorage() {
    static platform::CookieJar* jar = new platform::CookieJar();  // answers write it from any queue
    return *jar;
}

// Keychain copy.

std::string KQLoginCookieManager::generateIdentifer(const std::string& userName) { return userName + kItemSuffix; }

nlohmann::json KQLoginCookieManager::archivedData(const platform::Cookie& c) {
    nlohmann::json j = {{"name", c.name},         {"value", c.value},     {"domain", c.domain},
                        {"path", c.path},         {"hostOnly", c.hostOnly}, {"secure", c.secure},
                        {"httpOnly", c.httpOnly}, {"sameSite", c.sameSite}};
    if (c.expires) j["expires"] = toMillis(*c.expires);
    return j;
}

std::optional<platform::Cookie> KQLoginCookieManager::httpCookiesFromData(const nlohmann::json& j) {
    auto fail = [](const std::string& why) -> std::optional<platform::Cookie> {
        KQLogError(kKQLogCategoryLogin, "unarchive data to cookie failed: " + why);
        return std::nullopt;
    };
    if (!j.is_object()) return fail("not an object");
    static const char* const kTexts[] = {"name", "value", "domain", "path", "sameSite"};
    static const char* const kFlags[] = {"hostOnly", "secure", "httpOnly"};
    for (const auto& [key, value] : j.items()) {
        bool text = std::find(std::begin(kTexts), std::end(kTexts), key) != std::end(kTexts);
        bool flag = std::find(std::begin(kFlags), std::end(kFlags), key) != std::end(kFlags);
        if (text && !value.is_string()) return fail("\"" + key + "\" is not a text");
        if (flag && !value.is_boolean()) return fail("\"" + key + "\" is not a flag");
        if (key == "expires" && !value.is_number_integer()) return fail("\"expires\" is not a number");
        if (!text && !flag && key != "expires") return fail("unexpected key \"" + key + "\"");
    }
    for (const char* key : {"name", "value", "domain", "path"})
        if (!j.contains(key)) return fail(std::string("no \"") + key + "\"");
    platform::Cookie c;
    c.name = j["name"].get<std::string>();
    c.value = j["value"].get<std::string>();
    c.domain = j["domain"].get<std::string>();
    c.path = j["path"].get<std::string>();
    if (c.name.empty()) return fail("empty name");
    c.sameSite = j.value("sameSite", "");
    c.hostOnly = j.value("hostOnly", true);
    c.secure = j.value("secure", false);
    c.httpOnly = j.value("httpOnly", false);
    if (j.contains("expires"))
        c.expires = platform::Cookie::TimePoint(std::chrono::milliseconds(j["expires"].get<int64_t>()));
    return c;
}

std::vector<nlohmann::json> KQLoginCookieManager::archivedDatas(const std::vector<platform::Cookie>& cookies) {
    std::vector<nlohmann::json> out;
    for (const auto& c : cookies) out.push_back(archivedData(c));
    return out;
}

std::vector<platform::Cookie> KQLoginCookieManager::httpCookiesFromDatas(const std::vector<nlohmann::json>& datas) {
    std::vector<platform::Cookie> out;
    for (const auto& d : datas)
        if (auto c = httpCookiesFromData(d)) out.push_back(std::move(*c));
    return out;
}

nlohmann::json KQLoginCookieManager::dictionaryFromKeychainData(const std::optional<std::string>& userName) {
    nlohmann::json dict = nlohmann::json::object();
    {
        std::lock_guard lock(held().mutex);
        if (held().cookies && !held().cookies->empty()) dict[kKeyChainCookiesKey] = archivedDatas(*held().cookies);
    }
    if (userName) dict[kKeyChainUserNameKey] = *userName;
    return dict;
}

bool KQLoginCookieManager::saveCookieDataToKeyChain(const std::optional<std::string>& userName) {
    const std::string identifier = generateIdentifer(userName.value_or(""));
    const std::string text = dictionaryFromKeychainData(userName).dump();
    const std::vector<uint8_t> data(text.begin(), text.end());
    KQLoginKeychainAccessor accessor;
    // The item is rewritten in place: a failed write leaves the previous copy.
    if (accessor.selectKeychainCopyMatching(identifier, kKeyChainAccessGroup))
        return accessor.updateKeychainValue(data, identifier, kKeyChainAccessGroup);
    return accessor.insertKeychainValue(data, identifier, kKeyChainAccessGroup);
}

std::optional<nlohmann::json> KQLoginCookieManager::getCookieDataFromKeyChain(const std::optional<std::string>& userName) {
    auto data = KQLoginKeychainAccessor().selectKeychainCopyMatching(generateIdentifer(userName.value_or("")),
                                                                     kKeyChainAccessGroup);
    if (!data) return std::nullopt;
    auto dict = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    auto fail = [](const std::string& why) -> std::optional<nlohmann::json> {
        KQLogError(kKQLogCategoryLogin, "get cookie error: " + why);
        return std::nullopt;
    };
    if (dict.is_discarded() || !dict.is_object()) return fail("the stored copy is not a dictionary");
    for (const auto& [key, value] : dict.items()) {
        if (key == kKeyChainUserNameKey) {
            if (!value.is_string()) return fail("the user name is not a text");
        } else if (key == kKeyChainCookiesKey) {
            if (!value.is_array()) return fail("the cookies are not a list");
        } else {
            return fail("unexpected key \"" + key + "\"");
        }
    }
    return dict;
}

bool KQLoginCookieManager::setCookiesFromKeyChain(const std::optional<std::string>& userName) {
    auto dict = getCookieDataFromKeyChain(userName);
    if (!dict || !userName) return false;
    if (!dict->contains(kKeyChainUserNameKey) || (*dict)[kKeyChainUserNameKey].get<std::string>() != *userName)
        return false;
    std::vector<nlohmann::json> datas;
    if (dict->contains(kKeyChainCookiesKey))
        for (const auto& d : (*dict)[kKeyChainCookiesKey]) datas.push_back(d);
    auto cookies = httpCookiesFromDatas(datas);
    if (cookies.empty()) return false;
    setCookies(cookies);
    return true;
}

bool KQLoginCookieManager::deleteCookieDataFromKeyChain(const std::optional<std::string>& userName) {
    return KQLoginKeychainAccessor().deleteKeychainValue(generateIdentifer(userName.value_or("")), kKeyChainAccessGroup);
}

void KQLoginCookieManager::cleanUpCookie(const std::optional<std::string>& userName) {
    if (!userName) return;
    sharedCookieStorage().removeAll();
    deleteCookieDataFromKeyChain(userName);
    clearCookies();
}

// Accessor.

std::optional<std::vector<uint8_t>> KQLoginKeychainAccessor::selectKeychainCopyMatching(const std::string& identifier,
                                                                                        const std::string& accessGroup) {
    std::vector<uint8_t> data;
    int32_t status = platform::Keychain::copyMatching(itemQuery(identifier, accessGroup), &data);
    if (status == platform::KeychainStatus::ItemNotFound) {
        console(__func__, "Selected keychain data is none");
        return std::nullopt;
    }
    if (status != platform::KeychainStatus::Success) {
        console(__func__, "Keychain data select fail : " + std::to_string(status));
        return std::nullopt;
    }
    console(__func__, "Keychain data select success");
    return data;
}

bool KQLoginKeychainAccessor::insertKeychainValue(const std::vector<uint8_t>& data, const std::string& identifier,
                                                  const std::string& accessGroup) {
    int32_t status = platform::Keychain::add(itemQuery(identifier, accessGroup), data);
    if (status != platform::KeychainStatus::Success) {
        console(__func__, "Keychain data insert fail : " + std::to_string(status));
        return false;
    }
    console(__func__, "Keychain data insert success");
    return true;
}

bool KQLoginKeychainAccessor::updateKeychainValue(const std::vector<uint8_t>& data, const std::string& identifier,
                                                  const std::string& accessGroup) {
    int32_t status = platform::Keychain::update(itemQuery(identifier, accessGroup), data);
    if (status == platform::KeychainStatus::ItemNotFound) {
        console(__func__, "Keychain data to update is none");
        return false;
    }
    if (status != platform::KeychainStatus::Success) {
        console(__func__, "Keychain data update fail : " + std::to_string(status));
        return false;
    }
    console(__func__, "Keychain data update success");
    return true;
}

bool KQLoginKeychainAccessor::deleteKeychainValue(const std::string& identifier, const std::string& accessGroup) {
    int32_t status = platform::Keychain::remove(itemQuery(identifier, accessGroup));
    if (status == platform::KeychainStatus::ItemNotFound) {
        console(__func__, "Keychain data to delete is none");
        return false;
    }
    if (status != platform::KeychainStatus::Success) {
        console(__func__, "Keychain data delete fail : " + std::to_string(status));
        return false;
    }
    console(__func__, "Keychain data delete success");
    return true;
}

namespace {
class HeldSessionCookies final : public SessionCookies {
public:
    std::optional<std::string> cookieHeader() const override { return KQLoginCookieManager::getCookieString(); }
    std::optional<std::vector<platform::Cookie>> cookies() const override { return KQLoginCookieManager::getCookies(); }
    bool visitCookies(const std::function<void(const platform::Cookie&)>& visit) const override {
        return KQLoginCookieManager::visitCookies(visit);
    }
    std::optional<std::string> regionCookie() const override {
        return KQLoginCookieManager::cookieForType(KQLoginCookieManager::kRegion);
    }
    platform::CookieJar& answerCookieStorage() override { return KQLoginCookieManager::sharedCookieStorage(); }
    bool renewSessionCookie(const std::optional<std::vector<platform::Cookie>>& cookies) override {
        return KQLoginCookieManager::updateCookiePlexoSES(cookies);
    }
};
}  // namespace

void KQLoginCookieManager::installAsSessionCookies() {
    static auto* cookies = new HeldSessionCookies();  // lives until the process ends
    SessionCookies::install(cookies);
}
