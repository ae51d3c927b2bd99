#include "XQLogin/Controller/XQLoginManager.h"

#include <algorithm>

#include "XQLogin/API/AuthAPI.h"
#include "XQLogin/Controller/LoginWebPolicy.h"
#include "XQLogin/Controller/XQLogoutViewModel.h"
#include "XQLogin/Struct/Hosts.h"
#include "platform/net/URLParts.h"
#include "XQLogin/Util/LoginUserAwayMonitor.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/web/WebsiteDataStore.h"

namespace XQLogin {

namespace {

constexpr const char* kSessionCookie = "OXA_ZKG";
constexpr const char* kCheckCookie = "QEV_CHK";
constexpr const char* kIdListCookie = "PLEXO_LOGIN_ID_LIST";

std::atomic<double>& timeScaleValue() {
    static std::atomic<double> scale{1.0};
    return scale;
}

const char* text(bool value) { return value ? "true" : "false"; }

std::string withoutQuotes(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    return text;
}

std::string names(const std::vector<HTTPCookie>& cookies) {
    std::string out = "[";
    for (size_t i = 0; i < cookies.size(); ++i) out += (i ? ", " : "") + cookies[i].name;
    return out + "]";
}

std::string optionalText(const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "nil"; }

std::string idListKey(const std::optional<XQLoginManager::Config>& config) {
    return std::string("Login_idListCookie_") + rawValue(config ? config->serviceName() : TargetType::zorpPlexo);
}

}  // namespace

void logMessage(LogLevel level, const char* file, const char* function, int line, std::string message) {
    XQLoginManager::shared().log(level, file, function, line, std::move(message));
}

// Config

XQLoginManager::Config::Config(AppType appType, TargetType serviceName, ServiceMode serviceMode, Language languageId,
                               std::string timezone, std::vector<std::string> macAddress, std::string appVersion,
                               std::string deviceId, std::optional<std::string> strWindowTitle,
                               std::optional<std::string> strStrIconPath, std::optional<std::string> customBrandName,
                               std::optional<std::string> strUserAgent)
    : languageId_(languageId),
      serviceMode_(serviceMode),
      serviceName_(serviceName),
      appType_(appType),
      macAddress_(std::move(macAddress)),
      timezone_(std::move(timezone)),
      appVersion_(std::move(appVersion)),
      deviceId_(std::move(deviceId)),
      strWindowTitle_(std::move(strWindowTitle)),
      strStrIconPath_(std::move(strStrIconPath)),
      customBrandName_(std::move(customBrandName)),
      strUserAgent_(std::move(strUserAgent)) {}

std::string XQLoginManager::Config::description() const {
    return std::string("Config(languageId: ") + rawValue(languageId_) + ", serviceMode: " + caseName(serviceMode_) +
           ", serviceName: " + rawValue(serviceName_) + ", appType: " + caseName(appType_) + ", macAddress: <" +
           std::to_string(macAddress_.size()) + " redacted>, timezone: \"" + timezone_ + "\", appVersion: \"" +
           appVersion_ + "\", deviceId: <redacted>, strWindowTitle: " + optionalText(strWindowTitle_) +
           ", strStrIconPath: " + optionalText(strStrIconPath_) + ", customBrandName: " + optionalText(customBrandName_) +
           ", strUserAgent: " + optionalText(strUserAgent_) + ", idleCheckEnable: " + (idleCheckEnable_ ? "set" : "nil") +
           ", ssoSigningKey: " + (ssoSigningKey_.empty() ? "<none>" : "<redacted>") +
           ", corporateMailHost: \"" + corporateMailHost_ + "\")";
}

// Shared state

void XQLoginManager::setTimeScale(double scale) { timeScaleValue() = scale; }
double XQLoginManager::timeScale() { return timeScaleValue(); }

std::chrono::steady_clock::duration XQLoginManager::scaled(double seconds) {
    double value = seconds * timeScale();
    if (value < 0) value = 0;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(value));
}

XQLoginManager& XQLoginManager::shared() {
    static XQLoginManager* manager = new XQLoginManager();
    return *manager;
}

XQLoginManager::XQLoginManager() = default;
XQLoginManager::~XQLoginManager() = default;

std::shared_ptr<XQLoginManagerDelegate> XQLoginManager::loginDelegate() const {
    std::lock_guard lock(mutex_);
    return loginDelegate_.lock();
}
void XQLoginManager::setLoginDelegate(const std::shared_ptr<XQLoginManagerDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    loginDelegate_ = delegate;
}
std::shared_ptr<XQLoginManagerTokenDelegate> XQLoginManager::tokenDelagate() const {
    std::lock_guard lock(mutex_);
    return tokenDelagate_.lock();
}
void XQLoginManager::setTokenDelagate(const std::shared_ptr<XQLoginManagerTokenDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    tokenDelagate_ = delegate;
}
std::shared_ptr<XQLoginManagerLogDelegate> XQLoginManager::logDelegate() const {
    std::lock_guard lock(mutex_);
    return logDelegate_.lock();
}
void XQLoginManager::setLogDelegate(const std::shared_ptr<XQLoginManagerLogDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    logDelegate_ = delegate;
}

std::optional<XQLoginManager::Config> XQLoginManager::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

std::optional<LoginUserInfo> XQLoginManager::userInfo() const {
    std::lock_guard lock(mutex_);
    return userInfo_;
}

void XQLoginManager::setUserInfo(std::optional<LoginUserInfo> info) {
    std::lock_guard lock(mutex_);
    userInfo_ = std::move(info);
}

std::optional<std::vector<HTTPCookie>> XQLoginManager::cookies() const {
    std::lock_guard lock(mutex_);
    return cookies_;
}

bool XQLoginManager::hasTokenCheckItem() const {
    std::lock_guard lock(mutex_);
    return tokenCheckItem_ != nullptr;
}

bool XQLoginManager::hasStatisticTimer() const {
    std::lock_guard lock(mutex_);
    return statisticTimer_ && statisticTimer_->isValid();
}

void XQLoginManager::log(LogLevel level, const char* file, const char* function, int line, std::string message) {
    auto delegate = logDelegate();
    if (!delegate) return;
    LogInfo info(std::move(message), file, function, line);
    switch (level) {
    case LogLevel::info: delegate->loginManagerInfo(*this, info); break;
    case LogLevel::error: delegate->loginManagerError(*this, info); break;
    case LogLevel::debug: delegate->loginManagerDebug(*this, info); break;
    }
}

void XQLoginManager::setIsLoggedIn(bool value) {
    const bool old = isLoggedIn_.exchange(value);
    if (old == value) return;
    XQ_LOG_INFO("isLoggedIn", std::string("Update isLoggedIn ") + text(old) + " -> " + text(value));
    // A pending token check has nothing left to check once the login ends.
    if (!value) cancelTokenCheckItem();
    setIsUserAway(!value);
}

void XQLoginManager::setIsUserAway(bool value) {
    const bool old = isUserAway_.exchange(value);
    if (old == value) return;
    XQ_LOG_INFO("isUserAway", std::string("UserAway state change ") + text(old) + " -> " + text(value));
    if (!value) updateTokenCheckItem();
}

// Session cookies

bool XQLoginManager::isExpired(const HTTPCookie& cookie) {
    return cookie.expires && *cookie.expires < std::chrono::system_clock::now();
}

void XQLoginManager::setCookies(const std::optional<std::vector<HTTPCookie>>& cookies) {
    XQ_LOG_DEBUG("setCookies(_:)", "[Cookie] set: " + (cookies ? names(*cookies) : std::string("nil")));
    std::lock_guard lock(mutex_);
    if (!cookies) {
        cookies_.reset();
        return;
    }
    std::vector<HTTPCookie> kept;
    for (const auto& cookie : *cookies) {
        if (cookie.name == kCheckCookie && withoutQuotes(cookie.value).empty()) continue;
        if (isExpired(cookie)) continue;
        kept.push_back(cookie);
    }
    cookies_ = std::move(kept);
}

void XQLoginManager::updateCookies(const std::optional<std::vector<HTTPCookie>>& cookies) {
    if (!cookies) return;
    auto fresh = std::find_if(cookies->begin(), cookies->end(), [](const HTTPCookie& c) { return c.name == kSessionCookie; });
    if (fresh == cookies->end()) return;
    std::lock_guard lock(mutex_);
    if (!cookies_) return;
    std::vector<HTTPCookie> updated{*fresh};
    for (const auto& cookie : *cookies_) {
        if (cookie.name != kSessionCookie) updated.push_back(cookie);
    }
    cookies_ = std::move(updated);
}

void XQLoginManager::resetCookies(const std::optional<std::vector<HTTPCookie>>& cookies) {
    setCookies(cookies);
    setIsLoggedIn(true);
}

std::optional<std::string> XQLoginManager::cookiesString() const {
    auto stored = cookies();
    XQ_LOG_INFO("cookiesString", "[Login] cookiesString is: " + (stored ? names(*stored) : std::string("nil")));
    if (!stored) return std::nullopt;
    std::string header;
    for (const auto& cookie : *stored) {
        const std::string name = withoutQuotes(cookie.name);
        if (name.empty() || cookie.value.empty()) continue;
        header += name + "=" + cookie.value + "; ";
    }
    return header;
}

std::optional<std::string> XQLoginManager::tokenString() const {
    std::lock_guard lock(mutex_);
    if (!cookies_) return std::nullopt;
    for (const auto& cookie : *cookies_) {
        if (cookie.name == kSessionCookie) return withoutQuotes(cookie.value);
    }
    return std::nullopt;
}

std::optional<HTTPCookie> XQLoginManager::idListCookie() const {
    auto stored = platform::UserDefaults::standard().dictionaryForKey(idListKey(config()));
    if (!stored) return std::nullopt;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = stored->find(key);
        if (it == stored->end()) return std::nullopt;
        return it->second.asString();
    };
    auto name = text("Name");
    auto value = text("Value");
    auto domain = text("Domain");
    if (!name || name->empty() || !value || !domain || domain->empty()) return std::nullopt;
    HTTPCookie cookie;
    cookie.name = *name;
    cookie.value = *value;
    cookie.domain = *domain;
    cookie.path = text("Path").value_or("/");
    cookie.hostOnly = false;
    if (auto it = stored->find("Expires"); it != stored->end()) {
        if (auto date = it->second.asDate()) cookie.expires = date->timePoint();
    }
    if (auto it = stored->find("Secure"); it != stored->end()) cookie.secure = it->second.asBool().value_or(false);
    if (auto it = stored->find("HttpOnly"); it != stored->end()) cookie.httpOnly = it->second.asBool().value_or(false);
    return cookie;
}

void XQLoginManager::setIdListCookie(const std::optional<HTTPCookie>& cookie) {
    if (!cookie) return;
    auto& defaults = platform::UserDefaults::standard();
    const std::string key = idListKey(config());
    if (cookie->name.empty() || cookie->domain.empty()) {
        defaults.removeObject(key);
    } else {
        platform::Value::Dictionary properties{{"Name", platform::Value(cookie->name)},
                                               {"Value", platform::Value(cookie->value)},
                                               {"Domain", platform::Value(cookie->domain)},
                                               {"Path", platform::Value(cookie->path)},
                                               {"Secure", platform::Value(cookie->secure)},
                                               {"HttpOnly", platform::Value(cookie->httpOnly)}};
        if (cookie->expires) properties["Expires"] = platform::Value(platform::Date::fromTimePoint(*cookie->expires));
        defaults.setDictionary(key, properties);
    }
    defaults.synchronize();
}

void XQLoginManager::removeCookies(std::function<void()> completion) {
    using Store = platform::web::WebsiteDataStore;
    const std::vector<std::string> webCookieType{
        Store::kDiskCache,        Store::kMemoryCache,       Store::kOfflineWebApplicationCache,
        Store::kCookies,          Store::kSessionStorage,    Store::kLocalStorage,
        Store::kWebSQLDatabases,  Store::kIndexedDBDatabases, Store::kFetchCache,
        Store::kServiceWorkerRegistrations, Store::kFileSystem, Store::kSearchFieldRecentSearches,
        Store::kMediaKeys};
    Store::defaultDataStore().removeData(webCookieType, [completion = std::move(completion)] {
        XQ_LOG_INFO("removeCookies(_:)", "[Login] clean last login cookie");
        if (completion) completion();
    });
}

// Facade

bool XQLoginManager::accountCheck(const Account& account) {
    auto stored = config();
    if (!stored || (account.kind == Account::Kind::phone && stored->serviceName() == TargetType::plexo)) {
        failLogin(LoginError::make(LoginError::Kind::needSetupBeforeCall));
        return false;
    }
    return true;
}

std::shared_ptr<LoginWindowController> XQLoginManager::ensureLoginWindowController() {
    std::shared_ptr<LoginWindowController> controller;
    {
        std::lock_guard lock(mutex_);
        controller = loginWindowController_;
    }
    if (controller) return controller;
    controller = LoginScreens::factory().makeLoginWindowController();
    std::lock_guard lock(mutex_);
    loginWindowController_ = controller;
    return controller;
}

void XQLoginManager::closeLoginWindow() {
    std::shared_ptr<LoginWindowController> controller;
    {
        std::lock_guard lock(mutex_);
        controller = std::move(loginWindowController_);
    }
    if (controller) controller->close();
}

void XQLoginManager::initAppInfo(const Config& stAppParam) {
    {
        std::lock_guard lock(mutex_);
        config_ = stAppParam;
    }
    XQ_LOG_INFO("initAppInfo(stAppParam:)", std::string("[Manager] version: ") + PLEXO_VERSION + ", build:");
    XQ_LOG_INFO("initAppInfo(stAppParam:)", "[Manager] setUp: " + stAppParam.description());
    auto& monitor = LoginUserAwayMonitor::shared();
    monitor.setIdleCheckEnable(stAppParam.idleCheckEnable());
    monitor.startListening([this](bool away) { setIsUserAway(away); });
}

void XQLoginManager::showLoginWindow(const Account& account, const std::optional<std::string>& customError,
                                     std::function<void()> completionHandler) {
    if (!accountCheck(account)) return;
    XQ_LOG_INFO("showLoginWindow(with:customError:completionHandler:)", "[Login] normal login");
    removeCookies([this, account, customError, completionHandler] {
        auto controller = ensureLoginWindowController();
        controller->showWindow();
        if (auto* content = controller->contentViewController()) content->displayEmailOrPhoneNoView(account, customError, false);
        if (completionHandler) completionHandler();
    });
}

void XQLoginManager::authenticate(const Account& account, const std::optional<std::vector<HTTPCookie>>& cookies,
                                  const std::optional<LoginUserInfo>& lastLoginUserInfo, bool isMigrateUserData) {
    if (!accountCheck(account)) return;
    XQ_LOG_INFO("authenticate(with:cookies:lastLoginUserInfo:isMigrateUserData:)",
                std::string("[Login] auto login, isMigrateUserData: ") + text(isMigrateUserData) +
                    ", cookies is: " + (cookies ? "not empty" : "empty"));
    if (!cookies) {
        showLoginWindow(account, std::nullopt, nullptr);
        return;
    }
    removeCookies([this, account, cookies, lastLoginUserInfo, isMigrateUserData] {
        setCookies(cookies);
        auto controller = ensureLoginWindowController();
        if (auto* content = controller->contentViewController()) {
            content->authenticate(account, cookies, lastLoginUserInfo, isMigrateUserData);
        }
    });
}

void XQLoginManager::externalWebLogin(const std::string& callbackURL) {
    std::shared_ptr<LoginWindowController> controller;
    {
        std::lock_guard lock(mutex_);
        controller = loginWindowController_;
    }
    if (!controller) return;
    if (auto* content = controller->contentViewController()) content->ssoRedirectLoginOnWeb(callbackURL);
}

void XQLoginManager::showWindowIfNeed() {
    if (auto controller = displayWindowController()) controller->showWindow();
}

bool XQLoginManager::isLoggingIn() const { return displayWindowController() != nullptr; }

std::shared_ptr<LoginWindowController> XQLoginManager::displayWindowController() const {
    std::lock_guard lock(mutex_);
    return loginWindowController_;
}

void XQLoginManager::relogin(const Account& account, const std::optional<std::string>& error) {
    XQ_LOG_INFO("relogin(with:error:)", "[Login] relogin");
    setIsLoggedIn(false);
    removeCookies([this, account, error] { showLoginWindow(account, error, nullptr); });
}

void XQLoginManager::getLoginViewController(const Account& account, bool zeltaIDLogin,
                                            const std::optional<std::string>& customError,
                                            std::function<void(LoginViewController*)> completionHandler) {
    if (!accountCheck(account)) return;
    XQ_LOG_INFO("getLoginViewController(with:zeltaIDLogin:customError:completionHandler:)", "[Login] normal login");
    removeCookies([this, account, zeltaIDLogin, customError, completionHandler] {
        auto controller = ensureLoginWindowController();
        auto* content = controller->contentViewController();
        if (content) content->displayEmailOrPhoneNoView(account, customError, zeltaIDLogin);
        if (completionHandler) completionHandler(content);
    });
}

std::shared_ptr<GuestLoginView> XQLoginManager::getGuestLoginView(double width, double height, std::function<void(bool)>) {
    XQ_LOG_INFO("getGuestLoginView(size:completionHandler:)", "[Login] Guest login");
    return LoginScreens::factory().makeGuestLoginView(width, height);
}

void XQLoginManager::quitSDK() {
    setIsLoggedIn(false);
    if (platform::Queue::isMainThread()) closeLoginWindow();
}

void XQLoginManager::refreshTokenExpiredTime() {
    XQ_LOG_INFO("refreshTokenExpiredTime()", "[Login] refresh token from hostApp");
    refreshToken();
}

void XQLoginManager::checkWhetherTokenExpire() {
    XQ_LOG_INFO("checkWhetherTokenExpire()", "[Login] get tokenInfo from hostApp");
    getTokenInfo();
}

void XQLoginManager::failLogin(const LoginError& error) {
    XQ_LOG_ERROR("failLogin(with:)", "[Login] failed: " + error.description() + " ");
    if (auto delegate = loginDelegate()) delegate->loginManagerDidFail(*this, error);
}

void XQLoginManager::succeedLogin(const Account& account, const std::optional<LoginUserInfo>& loginUserInfo) {
    XQ_LOG_INFO("succeedLogin(with:loginUserInfo:)", "[Login] succeed " + account.logValue());
    setIsLoggedIn(true);
    if (auto delegate = loginDelegate()) {
        delegate->loginManagerDidSucceed(*this, loginUserInfo, cookies().value_or(std::vector<HTTPCookie>{}), account,
                                         isRememberId_);
    }
    isRememberId_ = false;
    platform::Queue::main()->async([this] { closeLoginWindow(); });
}

void XQLoginManager::succeedLogin(const LoginUserInfo& info, const Account& account, const std::vector<HTTPCookie>& given) {
    if (info.userNo() <= 0 || info.email().empty()) {
        failLogin(LoginError::make(LoginError::Kind::userInfoError));
        platform::Queue::main()->async([this] { closeLoginWindow(); });
        return;
    }
    XQ_LOG_INFO("succeedLogin(with:account:cookies:)",
                "[Login] succeed. " + std::to_string(info.userNo()) + ", " + account.logValue());
    setCookies(given);
    setIsLoggedIn(true);
    auto idList = std::find_if(given.begin(), given.end(), [](const HTTPCookie& c) { return c.name == kIdListCookie; });
    if (idList != given.end()) setIdListCookie(*idList);
    if (auto delegate = loginDelegate()) {
        delegate->loginManagerDidSucceed(*this, info, cookies().value_or(std::vector<HTTPCookie>{}), account, isRememberId_);
    }
    isRememberId_ = false;
    platform::Queue::main()->async([this] { closeLoginWindow(); });
}

// Server logout

XQLogoutViewModel& XQLoginManager::logoutViewModel() {
    std::lock_guard lock(mutex_);
    if (!logoutViewModel_) logoutViewModel_ = XQLogoutViewModel::create(*this);
    return *logoutViewModel_;
}

void XQLoginManager::logoutAuthServer() {
    setIsLoggedIn(false);
    platform::Queue::main()->async([this] {
        auto& model = logoutViewModel();
        if (auto failure = model.logoutOnWeb()) {
            // Nothing was sent; the local session still ends and the application hears of it.
            XQ_LOG_ERROR("logoutAuthServer()", "[Login] logout request make incorrect: " + failure->description());
        }
        removeCookies(nullptr);
        setUserInfo(std::nullopt);
        std::shared_ptr<platform::Timer> timer;
        {
            std::lock_guard lock(mutex_);
            timer = std::move(statisticTimer_);
        }
        if (timer) timer->invalidate();
    });
}

// Navigation interception

bool isInterceptHost(const std::string& url) {
    const auto kind = LoginWebPolicy::interceptKind(url, LoginWebPolicy::serviceBaseURLs());
    if (kind == LoginWebPolicy::Intercept::logout) {
        if (auto delegate = XQLoginManager::shared().loginDelegate()) delegate->webViewDidRequestLogout();
    }
    return kind != LoginWebPolicy::Intercept::none;
}

}  // namespace XQLogin
