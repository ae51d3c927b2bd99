#include "app/session/KQLoginCookieManager.h"

#include <algorithm>
#include <mutex>

namespace {
std::mutex gCookieMutex;
std::optional<std::vector<platform::Cookie>> gCookies;
}  // namespace

std::optional<std::vector<platform::Cookie>> KQLoginCookieManager::getCookies() {
    std::lock_guard<std::mutex> lock(gCookieMutex);
    return gCookies;
}

void KQLoginCookieManager::setCookies(const std::optional<std::vector<platform::Cookie>>& cookies) {
    std::lock_guard<std::mutex> lock(gCookieMutex);
    gCookies = cookies;
}

void KQLoginCookieManager::clearCookies() { setCookies(std::nullopt); }

std::optional<std::string> KQLoginCookieManager::getCookieString() {
    std::lock_guard<std::mutex> lock(gCookieMutex);
    if (!gCookies) return std::nullopt;
    std::string text;
    for (const auto& cookie : *gCookies) {
        if (cookie.name.empty() || cookie.value.empty()) continue;
        std::string name = cookie.name;
        name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
        text += name + "=" + cookie.value + "; ";
    }
    if (text.empty()) return std::nullopt;
    return text;
}
