#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "XQLogin/Controller/LogHandoff.h"
#include "XQLogin/Controller/LoginScreens.h"
#include "XQLogin/Struct/Account.h"
#include "XQLogin/Struct/Configuration.h"
#include "XQLogin/Struct/LogInfo.h"
#include "XQLogin/Struct/LoginError.h"
#include "XQLogin/Struct/LoginUserInfo.h"
#include "XQLogin/Struct/TokenInfo.h"
#include "platform/net/Cookie.h"

namespace platform {
class Timer;
class WorkItem;
}  // namespace platform

namespace XQLogin {

class XQLoginManager;
class XQLogoutViewModel;
using HTTPCookie = platform::Cookie;

// Login results, logout end and host callbacks; called on the thread of the reporting step.
class XQLoginManagerDelegate {
public:
    virtual ~XQLoginManagerDelegate() = default;
    virtual void loginManagerDidSucceed(XQLoginManager&, const std::optional<LoginUserInfo>&,
                                        const std::vector<HTTPCookie>&, const Account&, bool /*isRememberId*/) {}
    virtual void loginManagerDidFail(XQLoginManager&, const LoginError&) {}
    virtual void loginManagerVerifyBusiness(XQLoginManager&, std::function<void(bool)> completion) { completion(true); }
    virtual void loginManagerDidLogout(XQLoginManager&) {}
    virtual std::optional<std::string> localizedString(const std::string& /*key*/) { return std::nullopt; }
    virtual void webViewDidRequestLogout() {}
    virtual void handleAclLogout(const std::string& /*userIP*/) {}
    virtual void forceLogout() {}
    virtual void serviceCheckDidFinish(const std::optional<std::string>&) {}
};

// Token-check results (spelled as the application knows it: tokenDelagate).
class XQLoginManagerTokenDelegate {
public:
    virtual ~XQLoginManagerTokenDelegate() = default;
    virtual void loginManagerTokenDidFail(XQLoginManager&, const LoginError&) {}
    virtual void loginManagerDidRefreshTokenInfo(XQLoginManager&, const TokenInfo&) {}
};

// Every log record of the library.
class XQLoginManagerLogDelegate {
public:
    virtual ~XQLoginManagerLogDelegate() = default;
    virtual void loginManagerInfo(XQLoginManager&, const LogInfo&) {}
    virtual void loginManagerError(XQLoginManager&, const LogInfo&) {}
    virtual void loginManagerDebug(XQLoginManager&, const LogInfo&) {}
};

// The one object of the login library the application deals with, and the state the rest of
// the library reads. Nothing throws across it.
class XQLoginManager {
public:
    // The application's description of itself.
    class Config {
    public:
        Config(AppType appType, TargetType serviceName, ServiceMode serviceMode, Language languageId,
               std::string timezone, std::vector<std::string> macAddress, std::string appVersion, std::string deviceId,
               std::optional<std::string> strWindowTitle, std::optional<std::string> strStrIconPath,
               std::optional<std::string> customBrandName, std::optional<std::string> strUserAgent);
        Language languageId() const { return languageId_; }
        ServiceMode serviceMode() const { return serviceMode_; }
        TargetType serviceName() const { return serviceName_; }
        AppType appType() const { return appType_; }
        void setAppType(AppType type) { appType_ = type; }
        const std::vector<std::string>& macAddress() const { return macAddress_; }
        const std::string& timezone() const { return timezone_; }
        const std::string& appVersion() const { return appVersion_; }
        const std::string& deviceId() const { return deviceId_; }
        const std::optional<std::string>& strWindowTitle() const { return strWindowTitle_; }
        const std::optional<std::string>& strStrIconPath() const { return strStrIconPath_; }
        const std::optional<std::string>& customBrandName() const { return customBrandName_; }
        const std::optional<std::string>& strUserAgent() const { return strUserAgent_; }
        const std::function<bool()>& idleCheckEnable() const { return idleCheckEnable_; }
        void setIdleCheckEnable(std::function<bool()> enable) { idleCheckEnable_ = std::move(enable); }
        // The key shared with the service that signs the browser sign-on's callback (16
        // printable characters); never printed.
        const std::string& ssoSigningKey() const { return ssoSigningKey_; }
        void setSsoSigningKey(std::string key) { ssoSigningKey_ = std::move(key); }
        // The corporate mail host the login page must not open with the session cookie.
        const std::string& corporateMailHost() const { return corporateMailHost_; }
        void setCorporateMailHost(std::string host) { corporateMailHost_ = std::move(host); }
        // Every field with its value; hardware addresses, the device id and the signing key
        // are left out.
        std::string description() const;

    private:
        Language languageId_;
        ServiceMode serviceMode_;
        TargetType serviceName_;
        AppType appType_;
        std::vector<std::string> macAddress_;
        std::string timezone_;
        std::string appVersion_;
        std::string deviceId_;
        std::optional<std::string> strWindowTitle_;
        std::optional<std::string> strStrIconPath_;
        std::optional<std::string> customBrandName_;
        std::optional<std::string> strUserAgent_;
        std::function<bool()> idleCheckEnable_;
        std::string ssoSigningKey_;
        std::string corporateMailHost_;
    };

    // Waits of the library (retries, token checks, the daily timer, the idle check) are
    // multiplied by this factor; tests shorten them. Reported dates and log texts keep the
    // real values.
    static void setTimeScale(double scale);
    static double timeScale();
    static std::chrono::steady_clock::duration scaled(double seconds);

    static XQLoginManager& shared();
    XQLoginManager();
    ~XQLoginManager();
    XQLoginManager(const XQLoginManager&) = delete;
    XQLoginManager& operator=(const XQLoginManager&) = delete;

    // Delegates, held weakly.
    std::shared_ptr<XQLoginManagerDelegate> loginDelegate() const;
    void setLoginDelegate(const std::shared_ptr<XQLoginManagerDelegate>& delegate);
    std::shared_ptr<XQLoginManagerTokenDelegate> tokenDelagate() const;
    void setTokenDelagate(const std::shared_ptr<XQLoginManagerTokenDelegate>& delegate);
    std::shared_ptr<XQLoginManagerLogDelegate> logDelegate() const;
    void setLogDelegate(const std::shared_ptr<XQLoginManagerLogDelegate>& delegate);

    bool isRememberId() const { return isRememberId_; }
    void setIsRememberId(bool value) { isRememberId_ = value; }
    bool isLoggedIn() const { return isLoggedIn_; }
    void setIsLoggedIn(bool value);
    bool isUserAway() const { return isUserAway_; }
    void setIsUserAway(bool value);
    std::optional<Config> config() const;
    std::optional<LoginUserInfo> userInfo() const;
    void setUserInfo(std::optional<LoginUserInfo> info);
    std::optional<std::vector<HTTPCookie>> cookies() const;
    bool hasTokenCheckItem() const;
    bool hasStatisticTimer() const;

    // Facade.
    void initAppInfo(const Config& stAppParam);
    void showLoginWindow(const Account& account, const std::optional<std::string>& customError = std::nullopt,
                         std::function<void()> completionHandler = nullptr);
    void authenticate(const Account& account, const std::optional<std::vector<HTTPCookie>>& cookies,
                      const std::optional<LoginUserInfo>& lastLoginUserInfo, bool isMigrateUserData);
    void externalWebLogin(const std::string& callbackURL);
    void showWindowIfNeed();
    bool isLoggingIn() const;
    std::shared_ptr<LoginWindowController> displayWindowController() const;
    void relogin(const Account& account, const std::optional<std::string>& error);
    void getLoginViewController(const Account& account, bool zeltaIDLogin, const std::optional<std::string>& customError,
                                std::function<void(LoginViewController*)> completionHandler);
    std::shared_ptr<GuestLoginView> getGuestLoginView(double width, double height,
                                                      std::function<void(bool)> completionHandler = nullptr);
    void quitSDK();
    void refreshTokenExpiredTime();
    void checkWhetherTokenExpire();
    void logoutAuthServer();
    void resetCookies(const std::optional<std::vector<HTTPCookie>>& cookies);

    // Results, for the login screens.
    void failLogin(const LoginError& error);
    void succeedLogin(const Account& account, const std::optional<LoginUserInfo>& loginUserInfo);
    void succeedLogin(const LoginUserInfo& userInfo, const Account& account, const std::vector<HTTPCookie>& cookies);

    // Session cookies.
    void setCookies(const std::optional<std::vector<HTTPCookie>>& cookies);
    void updateCookies(const std::optional<std::vector<HTTPCookie>>& cookies);
    std::optional<std::string> cookiesString() const;
    std::optional<std::string> tokenString() const;
    std::optional<HTTPCookie> idListCookie() const;
    void setIdListCookie(const std::optional<HTTPCookie>& cookie);
    void removeCookies(std::function<void()> completion);
    static bool isExpired(const HTTPCookie& cookie);

    // Token check and refresh.
    void checkTokenForAuthLogin(std::function<void(bool)> callback);
    void refreshToken();
    void getTokenInfo();
    void updateTokenCheckItem();

    // Service check, usage report and access log, device identity.
    void serviceCheck(std::function<void(const std::optional<std::string>&, bool)> callback);
    void startStatisticTimer();
    void executePeriodicTask();
    void statisticAppHistory(std::function<void(bool)> callback);
    void accessLog(const std::string& userIdNo, std::function<void(bool)> callback);
    void getDeviceID(std::function<void(const std::optional<std::string>&)> callback);

    // The service code of the configured client ("drive_client", ...; "" without a Config).
    std::string serviceCode() const;

    void log(LogLevel level, const char* file, const char* function, int line, std::string message);

private:
    void scheduleTokenCheck(double interval);
    void resetTokenCheckItem();
    void cancelTokenCheckItem();
    // The key with whether it came from the store; `allowStored` false asks the server.
    void getEncryptKey(bool allowStored, std::function<void(const std::optional<std::string>&, bool)> callback);
    void formDeviceID(const std::optional<std::string>& key, bool keyWasStored,
                      std::function<void(const std::optional<std::string>&)> callback);
    bool accountCheck(const Account& account);
    std::shared_ptr<LoginWindowController> ensureLoginWindowController();
    void closeLoginWindow();
    XQLogoutViewModel& logoutViewModel();

    mutable std::mutex mutex_;
    std::weak_ptr<XQLoginManagerDelegate> loginDelegate_;
    std::weak_ptr<XQLoginManagerTokenDelegate> tokenDelagate_;
    std::weak_ptr<XQLoginManagerLogDelegate> logDelegate_;
    std::atomic<bool> isRememberId_{false};
    std::atomic<bool> isUserAway_{true};
    std::shared_ptr<platform::WorkItem> tokenCheckItem_;
    std::atomic<bool> isLoggedIn_{false};
    std::optional<Config> config_;
    std::optional<std::vector<HTTPCookie>> cookies_;
    std::optional<LoginUserInfo> userInfo_;
    std::shared_ptr<LoginWindowController> loginWindowController_;
    std::shared_ptr<XQLogoutViewModel> logoutViewModel_;
    std::shared_ptr<platform::Timer> statisticTimer_;
};

// Whether a web view's navigation to the URL is the library's to intercept: the service's
// "logout." host (the login delegate is told webViewDidRequestLogout) or its "close." host,
// each matched exactly against the configured service domains.
bool isInterceptHost(const std::string& url);

}  // namespace XQLogin
