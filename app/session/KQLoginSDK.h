#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "XQLogin/Controller/XQLoginManager.h"
#include "app/session/KQIPMonitor.h"

class AclResult;
namespace platform {
class Error;
class ReachabilitySource;
}

// The application's one driver of the login library: builds its configuration, decides
// between the silent cookie login and the login window, and turns the library's reports into
// the session record, the held cookies, user defaults and the session notifications.
class KQLoginSDK : public XQLogin::XQLoginManagerDelegate,
                   public XQLogin::XQLoginManagerTokenDelegate,
                   public XQLogin::XQLoginManagerLogDelegate,
                   public KQIPMonitorDelegate,
                   public std::enable_shared_from_this<KQLoginSDK> {
public:
    static constexpr const char* kSSOLoginDidFinishedNotification = "KQSSOLoginDidFinishedNotification";
    static constexpr const char* kSSOLoginDidFailedNotification = "KQSSOLoginDidFailedNotification";
    static constexpr const char* kCMSLoginDidFailedNotification = "KQCMSLoginDidFailedNotification";
    static constexpr const char* kGetUserConfigNotification = "KQGetUserConfigNotification";

    // User-default keys.
    static constexpr const char* kUserIDNum = "UserIDNum";
    static constexpr const char* kDomainID = "DomainID";
    static constexpr const char* kTenantID = "TenantID";
    static constexpr const char* kLastUsername = "LastUsername";
    static constexpr const char* kLastLoginUserInfo = "keyLastLoginUserInfo";
    static constexpr const char* kLoginStyle = "plexoLoginStyle";
    static constexpr const char* kPhoneNumber = "plexoPhoneNumber";
    static constexpr const char* kCountryCodeView = "countryCodeView";

    // Deployment-file settings: the key that signs the browser sign-on's callback (none is
    // built in), the corporate mail host and the service's cookie domain.
    static constexpr const char* kSsoSigningKeySetting = "SSOSigningKey";
    static constexpr const char* kCorporateMailHostSetting = "CorporateMailHost";
    static constexpr const char* kCookieDomainSetting = "CookieDomain";
    static constexpr const char* kDefaultCookieDomain = "plexodrive.invalid";

    // The URL scheme of the browser sign-on's callback.
    static constexpr const char* kURLScheme = "plexodrive";
    // Two login-page requests closer than this: the later is dropped.
    static constexpr std::chrono::milliseconds kFastLoginInterval{100};

    static std::shared_ptr<KQLoginSDK> sharedSDK();

    XQLogin::XQLoginManager::Config buildConfig() const;
    void setupLoginFramework();
    void showLoginPageWith(const std::optional<std::string>& errorMsg, std::function<void()> completionHandler);
    void logout();
    // Whether the library's login window exists.
    bool hasWindow() const;
    // The access-list check (any thread).
    void checkAcl();
    void handleAclCheckResult(const AclResult& result);
    void handleAclCheckError(const platform::Error& error);
    // The browser sign-on's callback as the second start hands it over (main thread).
    void handleURLEvent(const std::optional<std::string>& url);
    // The decoded redirect address of a callback; none unless it is a sign-on callback whose
    // redirect lies on the authentication host.
    static std::optional<std::string> ssoRedirectAddress(const std::string& url);
    static std::optional<std::string> percentDecode(const std::string& text);
    static void saveLoginStyle(const XQLogin::Account& account);
    // Drops "QEV_CHK" cookies of exactly two double quotes and expired ones, in order.
    static std::vector<platform::Cookie> filterCookies(const std::vector<platform::Cookie>& cookies);
    static std::string cookieDomain();

    // What tells an address change whether the network is reachable (the wiring hands it the
    // system's; none installed, the default route is asked).
    void setReachabilitySource(std::shared_ptr<const platform::ReachabilitySource> source);

    // Login delegate.
    void loginManagerDidSucceed(XQLogin::XQLoginManager&, const std::optional<XQLogin::LoginUserInfo>& userInfo,
                                const std::vector<platform::Cookie>& cookies, const XQLogin::Account& account,
                                bool isRememberId) override;
    void loginManagerDidFail(XQLogin::XQLoginManager&, const XQLogin::LoginError& error) override;
    void loginManagerVerifyBusiness(XQLogin::XQLoginManager&, std::function<void(bool)> completion) override;
    void loginManagerDidLogout(XQLogin::XQLoginManager&) override;
    std::optional<std::string> localizedString(const std::string& key) override;
    void webViewDidRequestLogout() override;
    void handleAclLogout(const std::string& userIP) override;
    void forceLogout() override;
    void serviceCheckDidFinish(const std::optional<std::string>& text) override;
    // Token delegate.
    void loginManagerTokenDidFail(XQLogin::XQLoginManager&, const XQLogin::LoginError& error) override;
    void loginManagerDidRefreshTokenInfo(XQLogin::XQLoginManager&, const XQLogin::TokenInfo& info) override;
    // Log delegate.
    void loginManagerInfo(XQLogin::XQLoginManager&, const XQLogin::LogInfo& info) override;
    void loginManagerError(XQLogin::XQLoginManager&, const XQLogin::LogInfo& info) override;
    void loginManagerDebug(XQLogin::XQLoginManager&, const XQLogin::LogInfo& info) override;
    // IP monitor delegate.
    void ipMonitorDidChangeIP(const std::string& ip) override;

private:
    KQLoginSDK();
    XQLogin::XQLoginManager& manager_;
    mutable std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> loginDate_;
    std::shared_ptr<const platform::ReachabilitySource> reachability_;
};
