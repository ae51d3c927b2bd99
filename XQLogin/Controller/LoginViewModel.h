#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "XQLogin/API/SSOAuthAPI.h"
#include "XQLogin/Controller/DomainVerifyRequest.h"
#include "XQLogin/Controller/LoginWebPolicy.h"
#include "XQLogin/Controller/XQLoginManager.h"
#include "XQLogin/Struct/CountryCodes.h"
#include "XQLogin/Util/Observable.h"
#include "platform/web/WebView.h"

namespace XQLogin {

// The status of the entry form.
struct LoginUIStatus {
    enum class Kind { error, normal, loading };
    Kind kind = Kind::normal;
    std::optional<LoginViewModelInnerError> error;  // with `error`
    static LoginUIStatus normal() { return {Kind::normal, std::nullopt}; }
    static LoginUIStatus loading() { return {Kind::loading, std::nullopt}; }
    static LoginUIStatus failed(LoginViewModelInnerError e) { return {Kind::error, std::move(e)}; }
    std::string description() const;  // "normal", "loading", "error(networkUnreachable)"
};

// The screen state the login view renders.
struct LoginUI {
    enum class Kind { inputPhoneNo, inputEmail, loadingAccount, changeAccountID, account, ssoLoading, loginSuccess };
    Kind kind = Kind::loadingAccount;
    LoginUIStatus status;               // inputPhoneNo, inputEmail
    LoginType loginType = LoginType::email;  // loadingAccount
    Account account;                    // changeAccountID
    static LoginUI inputPhoneNo(LoginUIStatus s) { return {Kind::inputPhoneNo, std::move(s), LoginType::email, {}}; }
    static LoginUI inputEmail(LoginUIStatus s) { return {Kind::inputEmail, std::move(s), LoginType::email, {}}; }
    static LoginUI loadingAccount(LoginType t) { return {Kind::loadingAccount, {}, t, {}}; }
    static LoginUI changeAccountID(Account a) { return {Kind::changeAccountID, {}, LoginType::email, std::move(a)}; }
    static LoginUI simple(Kind k) { return {k, {}, LoginType::email, {}}; }
    // "inputEmail(error(networkUnreachable))", "loadingAccount(phone)", "changeAccountID(email)", "account"
    std::string description() const;
};

// The login screen's view model: validates the typed account, checks the company domain, loads
// the login page into the web view and reads its result, sends single sign-on to the default
// browser and takes its answer back, and runs the silent cookie login. Main thread only; every
// closure it hands out holds it weakly. Free of any toolkit: the screen feeds its inputs through
// the input methods, renders `uiStatusVar`, and the view model reaches the form through the open
// login window's `LoginViewController`.
class LoginViewModel : public platform::web::NavigationDelegate, public std::enable_shared_from_this<LoginViewModel> {
public:
    using InnerError = LoginViewModelInnerError;
    using UI = LoginUI;
    using UIStatus = LoginUIStatus;

    // Waits of the flows, multiplied by the library's time scale (tests shorten them).
    static constexpr double kReloadDelay = 5.0;          // between reloads of a failed page
    static constexpr double kAlertDelay = 0.5;           // before the refused-service alert
    static constexpr std::chrono::seconds kReloadTimeout{60};
    static constexpr std::chrono::seconds kSSORequestTimeout{60};
    static constexpr const char* kEmptyPageScript = "document.body.innerHTML = '';";
    static constexpr const char* kNoContextMenuScript =
        "document.body.setAttribute('oncontextmenu', 'event.preventDefault();');";

    // `autoLoginCheckBoxHidden()` tells the screen whether to show its keep-signed-in box.
    static std::shared_ptr<LoginViewModel> create(std::shared_ptr<platform::web::WebView> webView);
    ~LoginViewModel() override;

    // Inputs of the screen.
    void zeltaLoginTap();
    void otherAccountTap() { clickOtherAccountButton(); }
    void loginTap();
    void autoLoginCheckBoxChanged(bool on);
    bool autoLoginCheckBoxHidden() const;

    // Outputs and shared state.
    Observable<UI> uiStatusVar{UI::loadingAccount(LoginType::email)};
    Observable<int> countryCodeSelectedIndexVar{0};
    Observable<std::string> inputTextFieldStringVar{std::string()};
    std::string selectedCountryCodeName() const;
    const std::optional<std::string>& ssoUrl() const { return ssoUrl_; }
    bool isVerifying() const { return isVerifying_; }
    void setIsVerifying(bool value) { isVerifying_ = value; }
    const std::shared_ptr<Requestible>& authRequesting() const { return authRequesting_; }
    void clearAuthRequesting() { authRequesting_.reset(); }
    LoginType loginType() const { return loginType_; }
    void setLoginType(LoginType type) { loginType_ = type; }
    LoginType previousLoginType() const { return previousLoginType_; }
    bool allowLoginWithAnother() const { return allowLoginWithAnother_; }
    void setAllowLoginWithAnother(bool value) { allowLoginWithAnother_ = value; }
    bool needBusinseeVerfy() const { return needBusinseeVerfy_; }
    std::shared_ptr<platform::web::WebView> webView() const { return webView_.lock(); }
    Account account() const;

    // Operations.
    void customerAccountUI(const Account& account);
    bool verifyAndLoadAccountView(bool isUserClick);
    bool loadAccountView();
    bool loadAccount();
    CountryCode fetchCountryCode(int index) const;
    void ssoRedirectLoginOnWeb(const std::string& callbackURL);
    bool authenticate(const std::vector<platform::Cookie>& cookies, const std::optional<LoginUserInfo>& lastLoginUserInfo,
                      bool isMigrateUserData);
    bool renewCookie();
    void loginOnWeb(const std::shared_ptr<platform::web::WebView>& webview, const platform::HTTPRequest& urlRequest);
    void handleLoginResult(const platform::web::NavigationResponse& response);
    // What the manager does with the view model of a known account: clears the flags, prepares
    // the form and signs in silently with cookies, or loads the page without.
    void startKnownAccount(const Account& account, const std::optional<std::vector<platform::Cookie>>& cookies,
                           const std::optional<LoginUserInfo>& lastLoginUserInfo, bool isMigrateUserData);

    // The web view's navigation delegate.
    platform::web::NavigationPolicy decidePolicyForNavigationAction(const platform::web::NavigationAction&) override;
    platform::web::NavigationPolicy decidePolicyForNavigationResponse(const platform::web::NavigationResponse&) override;
    void didFailProvisionalNavigation(const platform::Error& error) override;
    void didFinishNavigation() override;
    void webContentProcessDidTerminate() override;
    // A new window of the page opens in the default browser, for web addresses only.
    void didRequestNewWindow(const platform::web::NavigationAction& action) override;

private:
    explicit LoginViewModel(std::shared_ptr<platform::web::WebView> webView);
    LoginViewController* viewController() const;
    void setState(UI state) { uiStatusVar.set(std::move(state)); }
    UI entryForm(LoginType type, UIStatus status) const;
    void clickOtherAccountButton();
    bool checkNetworkReachable();
    void verifyingAuthRequestingError();
    bool inputValidated() const;
    void requestCheckDomain(bool isUserClick, LoginType kind);
    void completeCheck(LoginType kind, const std::optional<InnerError>& error);
    void openWebSSO(const std::string& account);
    void loginFailed(const InnerError& error, const LoginError& loginError);
    void successPage(const platform::HTTPResponse& response);
    void sessionCookiesOfSuccess(const std::string& url, const LoginUserInfo& info);
    void serviceCheckAnswered(const std::optional<std::string>& text, bool allowed, const LoginUserInfo& info,
                              const Account& account, const std::optional<std::string>& cookieURL);
    void renewAnswer(const platform::HTTPResponse& response);
    void refusedService();
    void alert(const std::string& titleKey, const std::string& message);
    std::vector<std::string> trustedOrigins() const;

    std::optional<std::string> ssoUrl_;
    std::string ssoNonce_;  // the pending browser sign-on; empty when none
    bool isVerifying_ = false;
    std::shared_ptr<Requestible> authRequesting_;
    std::weak_ptr<platform::web::WebView> webView_;
    LoginType loginType_ = LoginType::email;
    bool allowLoginWithAnother_ = true;
    LoginType previousLoginType_ = LoginType::email;
    bool needBusinseeVerfy_ = true;
};

}  // namespace XQLogin
