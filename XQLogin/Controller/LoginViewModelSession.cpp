// The silent cookie login with its renewal, and single sign-on in the browser.
#include "XQLogin/Controller/LoginViewModel.h"

#include "XQLogin/API/AuthAPI.h"
#include "XQLogin/Library/Network/ServerRequestable.h"
#include "XQLogin/Struct/Hosts.h"
#include "platform/dispatch/Queue.h"
#include "platform/net/URLParts.h"
#include "platform/security/SecureRandom.h"
#include "platform/system/Workspace.h"

namespace XQLogin {

namespace {

std::string freshNonce() {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (uint8_t b : platform::SecureRandom::bytes(16)) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

// An address for a log line: scheme, host and path only.
std::string withoutQuery(const std::string& url) {
    auto cut = url.find_first_of("?#");
    return cut == std::string::npos ? url : url.substr(0, cut);
}

}  // namespace

// Silent cookie login

bool LoginViewModel::authenticate(const std::vector<platform::Cookie>&, const std::optional<LoginUserInfo>& lastLoginUserInfo,
                                  bool isMigrateUserData) {
    if (isMigrateUserData) return renewCookie();
    if (authRequesting_ || isVerifying_) {
        verifyingAuthRequestingError();
        return false;
    }
    if (!checkNetworkReachable()) return false;
    auto self = shared_from_this();
    XQLoginManager::shared().checkTokenForAuthLogin([self, lastLoginUserInfo](bool valid) {
        auto& manager = XQLoginManager::shared();
        if (valid) {
            manager.setUserInfo(lastLoginUserInfo);
            manager.serviceCheck([self, lastLoginUserInfo](const std::optional<std::string>& answer, bool allowed) {
                platform::Queue::main()->async([self, lastLoginUserInfo, answer, allowed] {
                    auto& manager = XQLoginManager::shared();
                    if (auto delegate = manager.loginDelegate()) delegate->serviceCheckDidFinish(answer);
                    if (!allowed) return self->refusedService();
                    manager.startStatisticTimer();
                    manager.succeedLogin(self->account(), lastLoginUserInfo);
                });
            });
            return;
        }
        std::weak_ptr<LoginViewModel> weak = self;
        platform::Queue::main()->async([weak] {
            auto& manager = XQLoginManager::shared();
            if (auto controller = manager.displayWindowController()) controller->showWindow();
            auto model = weak.lock();
            if (!model) return;
            if (auto web = model->webView()) web->stopLoading();
            manager.showLoginWindow(model->account(), std::nullopt, nullptr);
            manager.failLogin(LoginError::make(LoginError::Kind::tokenError));
        });
    });
    return true;
}

bool LoginViewModel::renewCookie() {
    if (authRequesting_ || isVerifying_) {
        verifyingAuthRequestingError();
        return false;
    }
    auto built = URLEncoding().encode(AuthAPI(AuthAPI::Case::renew), std::nullopt);
    auto* request = std::get_if<platform::HTTPRequest>(&built);
    auto web = webView();
    if (!request || !web) {
        isVerifying_ = false;
        authRequesting_.reset();
        setState(entryForm(loginType_, UIStatus::normal()));
        return false;
    }
    if (!checkNetworkReachable()) return false;
    loginOnWeb(web, *request);
    return true;
}

// Single sign-on in the browser

void LoginViewModel::openWebSSO(const std::string& account) {
    auto config = XQLoginManager::shared().config();
    if (!config) return;
    const std::string nonce = freshNonce();
    const std::string address = LoginWebPolicy::browserSSOAddress(*config, Hosts::authUrl(), account, nonce);
    if (nonce.empty() || !platform::URLParts::parse(address)) return;
    ssoUrl_ = address;
    ssoNonce_ = nonce;
    platform::Workspace::openURL(address);
    setState(UI::simple(UI::Kind::ssoLoading));
}

void LoginViewModel::ssoRedirectLoginOnWeb(const std::string& callbackURL) {
    static const char* function = "ssoRedirectLoginOnWeb(_:)";
    const std::string marker = LoginWebPolicy::kSSOKeyMarker;
    const auto first = callbackURL.find(marker);
    if (first == std::string::npos || callbackURL.find(marker, first + 1) != std::string::npos) {
        XQ_LOG_ERROR(function, "[Login] SSO redirect key is nil: " + withoutQuery(callbackURL));
        return;
    }
    // Only the answer to this process's pending attempt is signed: anything else would let
    // whoever hands us an address have it signed with the shared key.
    if (uiStatusVar.value().kind != UI::Kind::ssoLoading ||
        !LoginWebPolicy::isSSOCallbackFor(callbackURL, Hosts::authUrl(), ssoNonce_)) {
        XQ_LOG_ERROR(function, "[Login] SSO callback refused: " + withoutQuery(callbackURL));
        return;
    }
    auto config = XQLoginManager::shared().config();
    auto signedAddress = LoginWebPolicy::signedSSOAddress(callbackURL, config ? config->ssoSigningKey() : "");
    if (!signedAddress || !config || config->ssoSigningKey().empty()) {
        XQ_LOG_ERROR(function, "[Login] SSO hmac error: " + withoutQuery(callbackURL));
        return;
    }
    auto web = webView();
    if (!web || !platform::URLParts::parse(*signedAddress)) return;
    ssoNonce_.clear();  // accepted once
    platform::HTTPRequest request(*signedAddress);
    request.timeout = kSSORequestTimeout;
    RequestLayer::setDefaultConfiguration(request);
    request.noCache = true;
    setState(UI::simple(UI::Kind::account));
    web->load(request);
}

}  // namespace XQLogin
