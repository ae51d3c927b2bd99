#include "app/core/SessionCookies.h"

#include <atomic>

#include "app/shared/core/AppHooks.h"

namespace {
class NoSessionCookies final : public SessionCookies {
public:
    std::optional<std::string> cookieHeader() const override { return std::nullopt; }
    std::optional<std::vector<platform::Cookie>> cookies() const override { return std::nullopt; }
    std::optional<std::string> regionCookie() const override { return std::nullopt; }
    platform::CookieJar& answerCookieStorage() override { return jar_; }
    bool renewSessionCookie(const std::optional<std::vector<platform::Cookie>>&) override { return false; }

private:
    platform::CookieJar jar_;
};

std::atomic<SessionCookies*> gInstalled{nullptr};
const bool gHook = AppHooks::add("session cookies", [] { return gInstalled.load() != nullptr; });
}  // namespace

bool SessionCookies::visitCookies(const std::function<void(const platform::Cookie&)>& visit) const {
    auto held = cookies();
    if (!held) return false;
    for (const auto& c : *held) visit(c);
    return true;
}

SessionCookies& SessionCookies::current() {
    if (auto* installed = gInstalled.load()) return *installed;
    static auto* none = new NoSessionCookies();  // lives until the process ends
    return *none;
}

void SessionCookies::install(SessionCookies* cookies) { gInstalled.store(cookies); }

bool SessionCookies::isInstalled() { return gInstalled.load() != nullptr; }
