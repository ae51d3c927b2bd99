#include "app/session/KQLoginCookieManager.h"

#include <algorithm>
#include <mutex>

#include "app/core/SessionCookies.h"

namespace {

// Process-lifetime: request workers still read the cookies while exit handlers run.
struct CookieState {
    std::recursive_mutex mutex;
    std::optional<std::vector<platform::Cookie>> cookies;
};
CookieState& cookieState() {
    static auto* state = new CookieState;
    return *state;
}

constexpr const char* kNames[] = {"QEV_SES", "PLEXO_SES", "PLEXO_LOC", "PLEXO_RE_LOC", "language", "timezone"};

std::optional<std::string> valuesNamed(const std::string& name) {
    if (!cookieState().cookies) return std::nullopt;
    std::string out;
    for (const auto& c : *cookieState().cookies)
        if (c.name == name) out += c.value;
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

const char* KQLoginCookieManager::cookieName(int32_t type) {
    return type >= 0 && type <= 5 ? kNames[type] : "";
}

void KQLoginCookieManager::setCookies(const std::optional<std::vector<platform::Cookie>>& cookies) {
    std::lock_guard lock(cookieState().mutex);
    cookieState().cookies = cookies;
}

std::optional<std::vector<platform::Cookie>> KQLoginCookieManager::getCookies() {
    std::lock_guard lock(cookieState().mutex);
    return cookieState().cookies;
}

void KQLoginCookieManager::clearCookies() {
    std::lock_guard lock(cookieState().mutex);
    cookieState().cookies.reset();
}

std::optional<std::string> KQLoginCookieManager::getCookieString() {
    std::lock_guard lock(cookieState().mutex);
    if (!cookieState().cookies) return std::nullopt;
    std::string out;
    for (const auto& c : *cookieState().cookies) {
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
    std::lock_guard lock(cookieState().mutex);
    if (type == kLocation) {
        if (auto region = valuesNamed(kNames[kRegion])) return region;
    }
    return valuesNamed(kNames[type]);
}

bool KQLoginCookieManager::updateCookiePlexoSES(const std::optional<std::vector<platform::Cookie>>& cookies) {
    std::lock_guard lock(cookieState().mutex);
    if (!cookies) return false;
    for (const auto& c : *cookies)
        if (c.name == kNames[kPlexoSes]) return replaceCookieSpecialValue(c, kNames[kPlexoSes]);
    return false;
}

bool KQLoginCookieManager::replaceCookieSpecialValue(const std::optional<platform::Cookie>& cookie,
                                                     const std::string& name) {
    if (!cookie || name.empty()) return false;
    std::lock_guard lock(cookieState().mutex);
    if (!cookieState().cookies) return false;
    for (auto& held : *cookieState().cookies) {
        if (held.name != name) continue;
        if (held.value == cookie->value) return false;
        held = *cookie;
        return true;
    }
    return false;
}

platform::CookieJar& KQLoginCookieManager::sharedCookieStorage() {
    static auto* jar = new platform::CookieJar;  // lives until the process ends
    return *jar;
}

namespace {
class HeldSessionCookies final : public SessionCookies {
public:
    std::optional<std::string> cookieHeader() const override { return KQLoginCookieManager::getCookieString(); }
    std::optional<std::vector<platform::Cookie>> cookies() const override { return KQLoginCookieManager::getCookies(); }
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
    static auto* held = new HeldSessionCookies();  // lives until the process ends
    SessionCookies::install(held);
}
