#include "XQLogin/Controller/LoginViewModel.h"

#include "XQLogin/Library/Cocoa Extension/TextUtilities.h"
#include "XQLogin/Library/Network/ServerRequestable.h"
#include "XQLogin/Library/Network/UserAgent.h"
#include "platform/net/URLParts.h"
#include "platform/web/WebsiteDataStore.h"

namespace XQLogin {

namespace {

const char* text(bool value) { return value ? "true" : "false"; }

}  // namespace

// Errors and states

const char* LoginViewModelInnerError::caseName() const {
    switch (kind) {
    case Kind::invalidPhoneNo: return "invalidPhoneNo";
    case Kind::checkPhoneNoFailed: return "checkPhoneNoFailed";
    case Kind::checkPhoneNoErrorByServer: return "checkPhoneNoErrorByServer";
    case Kind::accountLocalVerifyError: return "accountLocalVerifyError";
    case Kind::checkSSODomainFailed: return "checkSSODomainFailed";
    case Kind::loadAccountWebView: return "loadAccountWebView";
    case Kind::auth: return "auth";
    case Kind::custom: return "custom";
    case Kind::unknown: return "unknown";
    case Kind::networkUnreachable: return "networkUnreachable";
    case Kind::accountIsBlank: return "accountIsBlank";
    }
    return "unknown";
}

std::optional<std::string> LoginViewModelInnerError::displayErrorText() const {
    using TextUtilities::localizedString;
    switch (kind) {
    case Kind::invalidPhoneNo: return localizedString("login_error_step1_invalid_phone_number");
    case Kind::checkPhoneNoFailed:
        return localizedString(networkFailure ? "login_error_step1_network" : "login_error_step1_server");
    case Kind::checkPhoneNoErrorByServer:
        if (alert) return std::nullopt;
        return localizedString(text);
    case Kind::accountLocalVerifyError: {
        auto config = XQLoginManager::shared().config();
        if (config && config->serviceName() == TargetType::plexo) return localizedString("login_error_step1_invalid_domain");
        return localizedString(text.find('@') != std::string::npos ? "welogin_search_account_error"
                                                                   : "login_error_step1_invalid_account");
    }
    case Kind::checkSSODomainFailed: {
        if (!error) return std::nullopt;
        auto key = error->displayErrorText();
        if (!key) return std::nullopt;
        return localizedString(*key);
    }
    case Kind::loadAccountWebView:
    case Kind::auth:
    case Kind::unknown: return std::nullopt;
    case Kind::custom: return localizedString(text);
    case Kind::networkUnreachable: return localizedString("login_error_step1_network");
    case Kind::accountIsBlank: return localizedString("login_error_step1_no_id");
    }
    return std::nullopt;
}

std::optional<std::string> LoginViewModelInnerError::alertErrorText() const {
    if (kind == Kind::checkPhoneNoErrorByServer && alert) return text;
    return std::nullopt;
}

std::string LoginUIStatus::description() const {
    switch (kind) {
    case Kind::normal: return "normal";
    case Kind::loading: return "loading";
    case Kind::error: return std::string("error(") + (error ? error->caseName() : "unknown") + ")";
    }
    return "normal";
}

std::string LoginUI::description() const {
    switch (kind) {
    case Kind::inputPhoneNo: return "inputPhoneNo(" + status.description() + ")";
    case Kind::inputEmail: return "inputEmail(" + status.description() + ")";
    case Kind::loadingAccount: return std::string("loadingAccount(") + caseName(loginType) + ")";
    case Kind::changeAccountID: return "changeAccountID(" + account.logValue() + ")";
    case Kind::account: return "account";
    case Kind::ssoLoading: return "ssoLoading";
    case Kind::loginSuccess: return "loginSuccess";
    }
    return "account";
}

// Creation and inputs

std::shared_ptr<LoginViewModel> LoginViewModel::create(std::shared_ptr<platform::web::WebView> webView) {
    auto model = std::shared_ptr<LoginViewModel>(new LoginViewModel(webView));
    if (webView) webView->setNavigationDelegate(model);
    return model;
}

LoginViewModel::LoginViewModel(std::shared_ptr<platform::web::WebView> webView) : webView_(webView) {
    if (webView) webView->setCustomUserAgent(UserAgent::userAgent());
}

LoginViewModel::~LoginViewModel() = default;

LoginViewController* LoginViewModel::viewController() const {
    auto controller = XQLoginManager::shared().displayWindowController();
    return controller ? controller->contentViewController() : nullptr;
}

LoginViewModel::UI LoginViewModel::entryForm(LoginType type, UIStatus status) const {
    return type == LoginType::phone ? UI::inputPhoneNo(std::move(status)) : UI::inputEmail(std::move(status));
}

void LoginViewModel::zeltaLoginTap() {
    loginType_ = LoginType::zelta;
    setState(UI::loadingAccount(LoginType::zelta));
    authRequesting_.reset();
    isVerifying_ = false;
    loadAccount();
}

void LoginViewModel::loginTap() {
    if (inputValidated()) {
        authRequesting_.reset();
        isVerifying_ = false;
        verifyAndLoadAccountView(true);
        return;
    }
    if (auto* controller = viewController()) {
        controller->markEmailFieldError(TextUtilities::localizedString("login_error_step1_no_id"));
    }
}

bool LoginViewModel::autoLoginCheckBoxHidden() const {
    auto config = XQLoginManager::shared().config();
    const TargetType target = config ? config->serviceName() : TargetType::zorpPlexo;
    return target == TargetType::plexo || target == TargetType::zeltaplexoGov;
}

void LoginViewModel::autoLoginCheckBoxChanged(bool on) {
    if (autoLoginCheckBoxHidden()) return;
    XQLoginManager::shared().setIsRememberId(on);
    if (!on) return;
    using TextUtilities::localizedString;
    LoginScreens::factory().alert(localizedString("login_autologin_alert"),
                                  localizedString("login_autologin_alert_desc") + "\n" +
                                      localizedString("login_autologin_alert_1"),
                                  localizedString("btn_ok"));
}

void LoginViewModel::alert(const std::string& titleKey, const std::string& messageKey) {
    using TextUtilities::localizedString;
    LoginScreens::factory().alert(localizedString(titleKey), localizedString(messageKey), localizedString("btn_ok"));
}

// Shared state

Account LoginViewModel::account() const {
    auto config = XQLoginManager::shared().config();
    const TargetType target = config ? config->serviceName() : TargetType::zorpPlexo;
    switch (loginType_) {
    case LoginType::email: return Account::makeEmail(LoginWebPolicy::cleanedText(inputTextFieldStringVar.value(), TargetType::plexo));
    case LoginType::phone:
        return Account::makePhone(LoginWebPolicy::cleanedText(inputTextFieldStringVar.value(), target),
                                  fetchCountryCode(countryCodeSelectedIndexVar.value()).countryCodeView);
    case LoginType::zelta: return Account::makeZelta("");
    }
    return Account::makeEmail("");
}

CountryCode LoginViewModel::fetchCountryCode(int index) const {
    const auto& list = CountryCodes::shared().countryCodeList();
    if (list.empty()) return CountryCode{};
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return list.front();
    return list[static_cast<size_t>(index)];
}

std::string LoginViewModel::selectedCountryCodeName() const {
    const CountryCode country = fetchCountryCode(countryCodeSelectedIndexVar.value());
    auto config = XQLoginManager::shared().config();
    const Language language = config ? config->languageId() : Language::english;
    if (language == Language::korean) return country.countryNameKor;
    if (language == Language::japanese) return country.countryNameJpn;
    return country.countryNameEng;
}

void LoginViewModel::customerAccountUI(const Account& account) {
    auto config = XQLoginManager::shared().config();
    auto defaultCode = [&] {
        auto country = CountryCodes::shared().fetchCountryCode(config ? config->languageId() : Language::english);
        return country ? country->countryCodeView : std::string("+81");
    };
    std::string code;
    std::string kind;
    switch (account.kind) {
    case Account::Kind::phone:
        inputTextFieldStringVar.set(account.phoneNo);
        loginType_ = previousLoginType_ = LoginType::phone;
        code = account.countryCodeViewStr;
        kind = "phone";
        break;
    case Account::Kind::email:
        inputTextFieldStringVar.set(account.email);
        loginType_ = previousLoginType_ = LoginType::email;
        code = defaultCode();
        kind = "email";
        break;
    case Account::Kind::zelta:
        loginType_ = LoginType::zelta;
        inputTextFieldStringVar.set(account.email);
        code = defaultCode();
        kind = "zeltaEmail";
        break;
    }
    const auto& list = CountryCodes::shared().countryCodeList();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].countryCodeView != code) continue;
        countryCodeSelectedIndexVar.set(static_cast<int>(i));
        // The number itself stays out of the log.
        XQ_LOG_INFO("customerAccountUI(with:)", "[Login] customerAccountUI info is: " +
                                                    (kind == "phone" ? "phone_" + account.countryCodeViewStr : kind) +
                                                    ", countryCode is:" + selectedCountryCodeName());
        break;
    }
}

void LoginViewModel::startKnownAccount(const Account& account, const std::optional<std::vector<platform::Cookie>>& cookies,
                                       const std::optional<LoginUserInfo>& lastLoginUserInfo, bool isMigrateUserData) {
    authRequesting_.reset();
    isVerifying_ = false;
    customerAccountUI(account);
    if (cookies && !cookies->empty()) {
        authenticate(*cookies, lastLoginUserInfo, isMigrateUserData);
    } else {
        loadAccountView();
    }
}

void LoginViewModel::clickOtherAccountButton() {
    std::weak_ptr<LoginViewModel> weak = weak_from_this();
    XQLoginManager::shared().removeCookies([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto web = self->webView()) {
            web->evaluateJavaScript(kEmptyPageScript);
            web->stopLoading();
        }
        self->inputTextFieldStringVar.set("");
        switch (self->previousLoginType_) {
        case LoginType::email:
            self->loginType_ = self->previousLoginType_ = LoginType::email;
            self->setState(UI::inputEmail(UIStatus::normal()));
            break;
        case LoginType::phone:
            self->loginType_ = self->previousLoginType_ = LoginType::phone;
            self->setState(UI::inputPhoneNo(UIStatus::normal()));
            break;
        case LoginType::zelta: self->setState(UI::inputEmail(UIStatus::normal())); break;
        }
    });
}

bool LoginViewModel::checkNetworkReachable() {
    if (RequestLayer::isReachable().value_or(false)) return true;
    // Nothing is checking any more: a later start must not be refused as busy.
    isVerifying_ = false;
    setState(entryForm(loginType_, UIStatus::failed(InnerError::make(InnerError::Kind::networkUnreachable))));
    return false;
}

void LoginViewModel::verifyingAuthRequestingError() {
    XQ_LOG_INFO("verifyingAuthRequestingError()",
                std::string("Is busy...\n authRequesting: , isVerifying: ") + text(isVerifying_));
    XQ_LOG_INFO("verifyingAuthRequestingError()", "Is busy...\n authRequesting: " +
                                                      (authRequesting_ ? authRequesting_->description() : std::string("nil")) +
                                                      ", isVerifying: " + text(isVerifying_));
    // Another flow is still running: that is no failed sign-in, so the application hears
    // nothing (it would drop the session or show the window again).
}

bool LoginViewModel::inputValidated() const {
    auto* controller = viewController();
    return controller && !controller->emailTextFieldText().empty();
}

// Account entry and domain check

bool LoginViewModel::verifyAndLoadAccountView(bool isUserClick) {
    if (authRequesting_ || isVerifying_) {
        verifyingAuthRequestingError();
        return false;
    }
    XQ_LOG_INFO("verifyAndLoadAccountView(isUserClick:)", std::string("Start verify... ") + caseName(loginType_));
    if (isUserClick) {
        auto config = XQLoginManager::shared().config();
        loginType_ = previousLoginType_ =
            LoginWebPolicy::decideLoginType(inputTextFieldStringVar.value(), config ? config->serviceName() : TargetType::zorpPlexo);
    }
    if (loginType_ == LoginType::zelta) {
        isVerifying_ = false;
        setState(UI::inputEmail(UIStatus::failed(InnerError::make(InnerError::Kind::unknown))));
        return true;
    }
    isVerifying_ = true;
    setState(isUserClick ? entryForm(loginType_, UIStatus::loading()) : UI::loadingAccount(loginType_));
    requestCheckDomain(isUserClick, loginType_);
    return true;
}

void LoginViewModel::completeCheck(LoginType kind, const std::optional<InnerError>& error) {
    isVerifying_ = false;
    if (!error) {
        setState(UI::loadingAccount(kind));
        loadAccount();
        return;
    }
    setState(entryForm(kind, UIStatus::failed(*error)));
}

void LoginViewModel::requestCheckDomain(bool isUserClick, LoginType kind) {
    auto config = XQLoginManager::shared().config();
    const TargetType target = config ? config->serviceName() : TargetType::zorpPlexo;
    const std::string value = LoginWebPolicy::cleanedText(inputTextFieldStringVar.value(), target);
    const bool email = LoginWebPolicy::isEmailAddress(value);
    const bool phone = LoginWebPolicy::isPhoneType(value, target);
    const bool blank = value.find(' ') != std::string::npos;
    XQ_LOG_INFO("requestCheckDomain(isUserClick:completionHandler:)",
                std::string("Request check domain textValue is:<account>, inputString is:<account>, isEmpty:") +
                    text(value.empty()) + ", isEmailAdress: " + text(email) + ", isPhoneType: " + text(phone) +
                    ", containsSpace: " + text(blank));
    if (value.empty()) return completeCheck(kind, InnerError::make(InnerError::Kind::accountIsBlank));
    if ((!email && !phone) || blank) return completeCheck(kind, InnerError::make(InnerError::Kind::accountLocalVerifyError, value));
    if (!checkNetworkReachable()) return;
    if (auto* controller = viewController()) controller->showLoginButtonLoading();

    std::optional<std::string> countryCode;
    if (phone) countryCode = fetchCountryCode(countryCodeSelectedIndexVar.value()).countryCode;
    std::weak_ptr<LoginViewModel> weak = weak_from_this();
    SSOAuthAPI::verifyDomain(value, countryCode, [weak, isUserClick, kind, value, phone, email](
                                                     bool external, const std::optional<Json>& answer,
                                                     const std::optional<InnerError>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) return self->completeCheck(kind, error);
        if (!answer) return self->completeCheck(kind, std::nullopt);
        auto flag = [&](const char* key) {
            auto it = answer->find(key);
            return it != answer->end() && it->is_boolean() && it->get<bool>();
        };
        if (flag("isValid")) {
            if (external && isUserClick) return self->openWebSSO(value);
            if (external) {
                self->isVerifying_ = false;
                self->setState(phone ? UI::inputPhoneNo(UIStatus::normal()) : UI::inputEmail(UIStatus::normal()));
                if (email) self->customerAccountUI(Account::makeEmail(value));
                if (auto* controller = self->viewController()) controller->backFromSSO();
                return;
            }
            return self->completeCheck(kind, std::nullopt);
        }
        if (flag("isMailDomain")) return self->completeCheck(kind, InnerError::make(InnerError::Kind::accountLocalVerifyError, value));
        if (auto resource = answer->find("phoneLoginResource"); resource != answer->end() && resource->is_object()) {
            if (auto message = resource->find("message"); message != resource->end() && message->is_string()) {
                return self->completeCheck(kind, InnerError::make(InnerError::Kind::custom, message->get<std::string>()));
            }
        }
        self->completeCheck(kind, InnerError::make(InnerError::Kind::accountLocalVerifyError, value));
    });
}

bool LoginViewModel::loadAccountView() {
    if (authRequesting_ || isVerifying_) {
        verifyingAuthRequestingError();
        return false;
    }
    XQ_LOG_INFO("loadAccountView()", std::string("Start verify... ") + caseName(loginType_));
    if (loginType_ == LoginType::zelta) {
        setState(UI::inputEmail(UIStatus::failed(InnerError::make(InnerError::Kind::unknown))));
        return true;
    }
    setState(UI::loadingAccount(loginType_));
    loadAccount();
    return true;
}

bool LoginViewModel::loadAccount() {
    XQ_LOG_INFO("loadAccount()", "Load account view...");
    if (authRequesting_ || isVerifying_) {
        XQ_LOG_INFO("loadAccount()", "...");
        return false;
    }
    auto request = std::make_shared<DomainVerifyRequest>(account());
    if (auto built = request->urlRequest()) {
        built->headers.set("Cookie", "");
        request->setUrlRequest(*built);
    }
    authRequesting_ = request;
    auto urlRequest = request->urlRequest();
    auto web = webView();
    if (urlRequest && web) {
        auto parts = platform::URLParts::parse(urlRequest->url);
        XQ_LOG_INFO("loadAccount()", "web load with " + (parts ? parts->path : std::string()));
        if (auto idList = XQLoginManager::shared().idListCookie()) {
            platform::web::WebsiteDataStore::defaultDataStore().httpCookieStore()->setCookie(*idList);
        }
        loginOnWeb(web, *urlRequest);
        return true;
    }
    isVerifying_ = false;
    authRequesting_.reset();
    setState(entryForm(loginType_, UIStatus::normal()));
    return false;
}

}  // namespace XQLogin
