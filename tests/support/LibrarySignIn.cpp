#include "tests/support/LibrarySignIn.h"

#include <atomic>

#include "XQLogin/Controller/LoginScreens.h"
#include "XQLogin/Controller/XQLoginManager.h"
#include "XQLogin/Library/Network/ServerRequestable.h"
#include "XQLogin/Struct/Hosts.h"
#include "app/session/KQLoginSDK.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/Emulator.h"
#include "tests/support/RunLoopFor.h"

namespace plexo::test {

namespace {
bool runMainUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        plexo::test::runFor(*platform::RunLoop::main(), std::chrono::milliseconds(5));
    }
    return true;
}
}  // namespace

LibrarySignIn::LibrarySignIn(const EmulatorProcess& emulator) {
    setHosts(emulator.url("auth"), emulator.url("admin"), emulator.url("web"), emulator.url("statistics"));
}

LibrarySignIn::LibrarySignIn(const std::string& authUrl, const std::string& adminUrl, const std::string& webUrl,
                             const std::string& statisticsUrl) {
    setHosts(authUrl, adminUrl, webUrl, statisticsUrl);
}

LibrarySignIn::~LibrarySignIn() { XQLogin::LoginScreens::install(nullptr); }

void LibrarySignIn::setHosts(const std::string& authUrl, const std::string& adminUrl, const std::string& webUrl,
                             const std::string& statisticsUrl) {
    platform::UserDefaults::standard().setDictionary(XQLogin::Hosts::kHostsSettingKey,
                                                     {{"global.auth.real", platform::Value(authUrl)},
                                                      {"global.admin.real", platform::Value(adminUrl)},
                                                      {"global.common.real", platform::Value(webUrl)},
                                                      {"global.statistics.real", platform::Value(statisticsUrl)}});
    // Loopback is always reachable, whatever routes the machine has.
    XQLogin::RequestLayer::setReachabilityProbe([] { return std::optional<bool>(true); });
    XQLogin::LoginScreens::install(screens_);
}

std::optional<KQLogin> LibrarySignIn::signIn(const std::string& account, const std::string& password,
                                             std::chrono::seconds bound, bool start) {
    trace_.clear();
    auto made = std::make_shared<std::optional<KQLogin>>();
    auto failed = std::make_shared<std::atomic<bool>>(false);
    auto& center = platform::NotificationCenter::defaultCenter();
    auto done = center.addObserver(KQLoginSDK::kSSOLoginDidFinishedNotification, nullptr,
                                   [made](const platform::Notification& n) {
                                       if (n.object) *made = *static_cast<const KQLogin*>(n.object);
                                   });
    auto fail = center.addObserver(KQLoginSDK::kSSOLoginDidFailedNotification, nullptr,
                                   [failed](const platform::Notification&) { failed->store(true); });
    if (start) {
        screens_->clear();
        KQLoginSDK::sharedSDK()->showLoginPageWith(std::nullopt, nullptr);
    }
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(bound);
    // A window with its form, unless the held cookies sign in silently.
    bool typed = false, submitted = false;
    runMainUntil(
        [&] {
            if (made->has_value() || failed->load()) return true;
            auto* vc = screens_->lastViewController();
            if (!vc || screens_->count("showWindow") == 0) return false;
            if (!typed && screens_->count("display") > 0) {
                vc->type(account);
                vc->viewModel()->loginTap();
                typed = true;
            }
            if (typed && !submitted && vc->webView()->content().find("<form") != std::string::npos)
                submitted = vc->webView()->submitForm({{"password", password}});
            return false;
        },
        limit);
    center.removeObserver(done);
    center.removeObserver(fail);
    if (!made->has_value()) {
        for (const auto& call : screens_->calls()) trace_ += call + "\n";
        if (failed->load()) trace_ += "the binding reported a failed sign-in\n";
    }
    return *made;
}

}  // namespace plexo::test
