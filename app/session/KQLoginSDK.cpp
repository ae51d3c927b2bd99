#include "app/session/KQLoginSDK.h"
#include "app/transport/SessionExpiry.h"

#include <atomic>
#include <cstdio>

#include "XQLogin/Controller/LoginWebPolicy.h"
#include "XQLogin/Struct/Hosts.h"
#include "app/api/AclResult.h"
#include "app/api/BrisaApi.h"
#include "app/api/KQNetwork.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQDevice.h"
#include "app/shared/core/AppHooks.h"
#include "app/log/KQLog.h"
#include "app/logging/KQLogRecord.h"
#include "app/session/KQLogin.h"
#include "app/session/KQLoginCookieManager.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/KQUserInfo.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/kivo/KivoLogger.h"
#include "platform/system/CallStack.h"
#include "platform/system/ReachabilityMonitor.h"
#include "platform/system/ReachabilitySource.h"

using XQLogin::Account;
using XQLogin::LoginUserInfo;
using XQLogin::XQLoginManager;

namespace {

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

void postOnMainAsync(const std::string& name, const platform::UserInfo& info = {}) {
    platform::Queue::main()->async([name, info] { platform::NotificationCenter::defaultCenter().post(name, nullptr, info); });
}

platform::Value valueOf(const nlohmann::json& j) {
    if (j.is_boolean()) return platform::Value(j.get<bool>());
    if (j.is_number_integer()) return platform::Value(j.get<int64_t>());
    if (j.is_number()) return platform::Value(j.get<double>());
    if (j.is_string()) return platform::Value(j.get<std::string>());
    if (j.is_array()) {
        platform::Value::Array a;
        for (const auto& e : j) a.push_back(valueOf(e));
        return platform::Value(a);
    }
    if (j.is_object()) {
        platform::Value::Dictionary d;
        for (const auto& [k, v] : j.items()) d[k] = valueOf(v);
        return platform::Value(d);
    }
    return platform::Value();
}

nlohmann::json jsonOf(const platform::Value& v) {
    switch (v.type()) {
    case platform::Value::Type::Bool: return *v.asBool();
    case platform::Value::Type::Int: return *v.asInt();
    case platform::Value::Type::Double: return *v.asDouble();
    case platform::Value::Type::String: return *v.asString();
    case platform::Value::Type::Array: {
        auto a = nlohmann::json::array();
        for (const auto& e : *v.arrayPtr()) a.push_back(jsonOf(e));
        return a;
    }
    case platform::Value::Type::Dictionary: {
        auto o = nlohmann::json::object();
        for (const auto& [k, e] : *v.dictionaryPtr()) o[k] = jsonOf(e);
        return o;
    }
    default: return nullptr;
    }
}

int64_t decimalOrZero(const std::string& text) {
    if (text.empty()) return 0;
    size_t used = 0;
    try {
        int64_t n = std::stoll(text, &used);
        return used == text.size() ? n : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

std::string deploymentText(const char* key) {
    auto file = KQDomainConfig::readDeploymentFile();
    auto it = file.find(key);
    return it != file.end() && it->second.isString() ? *it->second.asString() : std::string();
}

XQLogin::Language languageOf(const std::string& code) {
    if (code == "ko_KR") return XQLogin::Language::korean;
    if (code == "zh_CN") return XQLogin::Language::chineseSimple;
    if (code == "zh_TW") return XQLogin::Language::chineseTradition;
    if (code == "ja_JP") return XQLogin::Language::japanese;
    return XQLogin::Language::english;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Read by the wiring test without making the driver.
std::atomic<bool> gReachabilityGiven{false};
const bool gReachabilityRegistered = AppHooks::add("session reachability", [] { return gReachabilityGiven.load(); });

}  // namespace

std::shared_ptr<KQLoginSDK> KQLoginSDK::sharedSDK() {
    // The library holds its delegates weakly: the driver lives until the process ends.
    static auto* sdk = new std::shared_ptr<KQLoginSDK>(new KQLoginSDK());
    return *sdk;
}

KQLoginSDK::KQLoginSDK() : manager_(XQLoginManager::shared()) {}

void KQLoginSDK::setReachabilitySource(std::shared_ptr<const platform::ReachabilitySource> source) {
    gReachabilityGiven = source != nullptr;
    std::lock_guard lock(mutex_);
    reachability_ = std::move(source);
}

std::string KQLoginSDK::cookieDomain() {
    std::string domain = deploymentText(kCookieDomainSetting);
    return domain.empty() ? kDefaultCookieDomain : domain;
}

XQLoginManager::Config KQLoginSDK::buildConfig() const {
    auto& device = KQDevice::sharedDevice();
    const std::string env = KQDomainConfig::localConfigEnv().value_or("");
    XQLogin::ServiceMode mode = endsWith(env, "alpha")   ? XQLogin::ServiceMode::alpha
                                : endsWith(env, "stage") ? XQLogin::ServiceMode::stage
                                                         : XQLogin::ServiceMode::real;
    std::string agent = KQCommonTool::adminUserAgent();
    XQLoginManager::Config config(XQLogin::AppType::kqdrive, XQLogin::TargetType::zeltaplexo, mode,
                                  languageOf(device.systemLanguage()), platform::Date::systemTimeZoneIdentifier(),
                                  {device.primaryMacAddress()}, device.appVersion(), KQDevice::getUUID(),
                                  platform::Localization::main().localizedString("KQDrive Login"),
                                  std::string("ci-login-logo"), std::nullopt,
                                  agent.empty() ? std::nullopt : std::optional<std::string>(agent));
    config.setSsoSigningKey(deploymentText(kSsoSigningKeySetting));
    config.setCorporateMailHost(deploymentText(kCorporateMailHostSetting));
    return config;
}

void KQLoginSDK::setupLoginFramework() {
    auto config = buildConfig();
    manager_.initAppInfo(config);
    auto self = shared_from_this();
    manager_.setLoginDelegate(self);
    manager_.setLogDelegate(self);
    manager_.setTokenDelagate(self);
    // The printed form leaves out the signing key, the device id and hardware addresses.
    KQLogInfo(kKQLogCategoryLogin, "setup login sdk with config:\n" + config.description());
}

void KQLoginSDK::showLoginPageWith(const std::optional<std::string>& errorMsg, std::function<void()> completionHandler) {
    KQLogInfo(kKQLogCategoryLogin, "showLoginPage with errorMsg: " + errorMsg.value_or("nil"));
    if (manager_.isLoggingIn()) {
        manager_.showWindowIfNeed();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        auto now = std::chrono::steady_clock::now();
        bool tooFast = loginDate_ && now - *loginDate_ < kFastLoginInterval;
        loginDate_ = now;
        if (tooFast) {
            std::string stack;
            for (const auto& frame : platform::callStackSymbols()) stack += "\n" + frame;
            KQLogError(kKQLogCategoryLogin, "fast login call stack: " + stack);
            return;
        }
    }
    if (!manager_.loginDelegate()) setupLoginFramework();

    const std::string lastUsername = defaults().stringForKey(kLastUsername).value_or("");
    const std::string style = defaults().stringForKey(kLoginStyle).value_or("");
    if (style != "1" && style != "2" && style != "4") {
        manager_.showLoginWindow(Account::makeEmail(lastUsername), errorMsg, std::move(completionHandler));
        return;
    }
    auto cookies = KQLoginCookieManager::getCookies();
    std::optional<LoginUserInfo> last;
    if (auto stored = defaults().objectForKey(kLastLoginUserInfo)) {
        if (stored->isDictionary()) last = LoginUserInfo(jsonOf(*stored));
    } else {
        auto domainID = defaults().stringForKey(kDomainID);
        auto userIDNum = defaults().stringForKey(kUserIDNum);
        if (defaults().stringForKey(kLastUsername) && domainID && userIDNum)
            last = LoginUserInfo(nlohmann::json{{"email", lastUsername},
                                                {"domainId", decimalOrZero(*domainID)},
                                                {"tenantId", 0},
                                                {"userIdNo", decimalOrZero(*userIDNum)},
                                                {"domainAclList", nlohmann::json::array()},
                                                {"useDomainAclYn", "N"}});
    }
    Account account = style == "2" ? Account::makePhone(defaults().stringForKey(kPhoneNumber).value_or(""),
                                                        defaults().stringForKey(kCountryCodeView).value_or(""))
                      : style == "4" ? Account::makeZelta(lastUsername)
                                     : Account::makeEmail(lastUsername);
    if (cookies)
        manager_.authenticate(account, cookies, last, false);
    else
        manager_.showLoginWindow(account, errorMsg, std::move(completionHandler));
}

void KQLoginSDK::logout() {
    KQLogInfo(kKQLogCategoryLogin, "Logout!");
    manager_.logoutAuthServer();
}

bool KQLoginSDK::hasWindow() const { return manager_.displayWindowController() != nullptr; }

std::vector<platform::Cookie> KQLoginSDK::filterCookies(const std::vector<platform::Cookie>& cookies) {
    std::vector<platform::Cookie> kept;
    const auto now = std::chrono::system_clock::now();
    for (const auto& c : cookies) {
        if (c.name == "QEV_CHK" && c.value == "\"\"") continue;
        if (c.expires && *c.expires < now) continue;
        kept.push_back(c);
    }
    return kept;
}

void KQLoginSDK::saveLoginStyle(const Account& account) {
    std::string style = "1";
    if (account.kind == Account::Kind::phone) {
        defaults().setString(kPhoneNumber, account.phoneNo);
        defaults().setString(kCountryCodeView, account.countryCodeViewStr);
        style = "2";
    } else if (account.kind == Account::Kind::zelta) {
        style = "4";
    }
    defaults().setString(kLoginStyle, style);
}

void KQLoginSDK::loginManagerDidSucceed(XQLoginManager&, const std::optional<LoginUserInfo>& userInfo,
                                        const std::vector<platform::Cookie>& cookies, const Account& account,
                                        bool isRememberId) {
    std::printf("%s\n", userInfo ? ("login success userInfo is user " + std::to_string(userInfo->userNo())).c_str()
                                 : "auto login, no user info");
    std::printf("login success account is %s\n", account.logValue().c_str());
    auto kept = filterCookies(cookies);
    KQLogin login;
    if (userInfo) {
        login.userID = userInfo->email();
        login.userIDNo = std::to_string(userInfo->userNo());
        login.domainID = std::to_string(userInfo->domainId());
        login.tenantID = std::to_string(userInfo->tenantId());
        defaults().setString(kUserIDNum, *login.userIDNo);
        defaults().setString(kDomainID, *login.domainID);
        defaults().setString(kTenantID, *login.tenantID);
        defaults().setString(kLastUsername, *login.userID);
        defaults().set(kLastLoginUserInfo, valueOf(userInfo->rawValue()));
    } else {
        login.userID = account.kind == Account::Kind::email ? account.email
                                                             : defaults().stringForKey(kLastUsername).value_or("");
        login.userIDNo = defaults().stringForKey(kUserIDNum);
        login.domainID = defaults().stringForKey(kDomainID);
        login.tenantID = defaults().stringForKey(kTenantID);
    }
    if (auto logger = KQLogRecord::shared().logger()) logger->setUserId(login.userIDNo.value_or(""));
    KQLoginCookieManager::setCookies(kept);
    saveLoginStyle(account);
    login.cookie = KQLoginCookieManager::getCookieString();
    login.qevSes = KQLoginCookieManager::cookieForType(KQLoginCookieManager::kQevSes);
    login.domain = cookieDomain();
    login.resultCode = 0;
    KQIPMonitor::shared().setDelegate(shared_from_this());
    platform::NotificationCenter::defaultCenter().post(kSSOLoginDidFinishedNotification, &login,
                                                       {{"isRememberId", isRememberId}});
    KQLogInfo(kKQLogCategoryLogin, "Login Succeed!");
}

void KQLoginSDK::loginManagerDidFail(XQLoginManager&, const XQLogin::LoginError& error) {
    KQLogError(kKQLogCategoryLogin, "login failed: " + error.description());
    if (error == XQLogin::LoginError::Kind::tokenError)
        SessionExpiry::report(0, true);
    else
        postOnMainAsync(kSSOLoginDidFailedNotification);
}

void KQLoginSDK::loginManagerVerifyBusiness(XQLoginManager&, std::function<void(bool)> completion) {
    if (completion) completion(true);
}

void KQLoginSDK::loginManagerDidLogout(XQLoginManager&) {
    KQIPMonitor::shared().setDelegate(nullptr);
    KQLogInfo(kKQLogCategoryLogin, "User did logout");
}

std::optional<std::string> KQLoginSDK::localizedString(const std::string& key) {
    return platform::Localization::main().localizedString(key, "Localizable", key);
}

void KQLoginSDK::webViewDidRequestLogout() { KQLogInfo(kKQLogCategoryLogin, "host logout"); }

void KQLoginSDK::handleAclLogout(const std::string& userIP) {
    KQLogInfo(kKQLogCategoryLogin, "handleAclLogout");
    // Only the result code and the refused address go out.
    postOnMainAsync(kCMSLoginDidFailedNotification, {{"resultCode", int64_t(502)}, {"userIP", userIP}});
    manager_.logoutAuthServer();
}

void KQLoginSDK::forceLogout() { manager_.logoutAuthServer(); }

void KQLoginSDK::serviceCheckDidFinish(const std::optional<std::string>& text) {
    std::printf("%s\n", text.value_or("").c_str());
}

void KQLoginSDK::loginManagerTokenDidFail(XQLoginManager&, const XQLogin::LoginError&) {
    SessionExpiry::report(0);
}

void KQLoginSDK::loginManagerDidRefreshTokenInfo(XQLoginManager&, const XQLogin::TokenInfo&) {
    KQLogInfo(kKQLogCategoryLogin, "didSucceedRefreshTokenInfo");
}

namespace {
std::string printedLogInfo(const XQLogin::LogInfo& info) {
    return std::string(info.file ? info.file : "") + " " + (info.function ? info.function : "") + " line " +
           std::to_string(info.line) + ": " + info.message;
}
}  // namespace

void KQLoginSDK::loginManagerInfo(XQLoginManager&, const XQLogin::LogInfo& info) {
    if (info.message.find("acl") != std::string::npos) KQLogInfo(kKQLogCategoryLogin, "acl: " + printedLogInfo(info));
}

void KQLoginSDK::loginManagerError(XQLoginManager&, const XQLogin::LogInfo& info) {
    KQLogError(kKQLogCategoryLogin, "login failed: " + printedLogInfo(info));
}

void KQLoginSDK::loginManagerDebug(XQLoginManager&, const XQLogin::LogInfo&) {}

// Access list.

void KQLoginSDK::checkAcl() {
    KQIPMonitor::shared();
    auto self = shared_from_this();
    KQNetwork::requestBrisaApi(
        BrisaApi::checkAcl(),
        KQNetwork::aclCheckCompletion([self](const AclResult& result) { self->handleAclCheckResult(result); },
                                      [self](const RequestError& error) {
                                          self->handleAclCheckError(error.underlying.value_or(platform::Error(
                                              "KQNetwork", static_cast<int64_t>(error.kind),
                                              {{platform::Error::kDescriptionKey, "the access-list check failed"}})));
                                      }),
        KQNetwork::makeRetryCounter(0));
}

void KQLoginSDK::handleAclCheckResult(const AclResult& result) {
    KQLogInfo(kKQLogCategoryLogin, "aclCheck response: jsonObject: " + result.description() + ", error nil");
    if (result.checkResult() || result.domainAclYn() != "Y") return;
    const std::string ip = result.userIp();
    platform::Queue::main()->async([this, ip] {
        KQLogInfo(kKQLogCategoryLogin, "acl check need logout cause ip changed, user ip is " + ip);
        if (auto delegate = manager_.loginDelegate()) delegate->handleAclLogout(ip);
    });
}

void KQLoginSDK::handleAclCheckError(const platform::Error& error) {
    KQLogInfo(kKQLogCategoryLogin, "aclCheck response: jsonObject: " + error.localizedDescription() + ", error nil");
}

// Browser sign-on callback.

std::optional<std::string> KQLoginSDK::percentDecode(const std::string& text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        int hi = i + 1 < text.size() ? hex(text[i + 1]) : -1;
        int lo = i + 2 < text.size() ? hex(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::optional<std::string> KQLoginSDK::ssoRedirectAddress(const std::string& url) {
    if (url.empty()) return std::nullopt;
    std::string piece = url;
    // The scheme's separator is the first one: the redirect address may come unencoded.
    if (auto at = piece.find("://"); at != std::string::npos) piece = piece.substr(at + 3);
    if (piece.rfind("more/auth/sso", 0) != 0) return std::nullopt;
    const std::string marker = "redirecturl=";
    if (auto at = piece.find(marker); at != std::string::npos) piece = piece.substr(at + marker.size());
    auto decoded = percentDecode(piece);
    if (!decoded) return std::nullopt;
    // Only an answer from the authentication host goes on to the library.
    if (!XQLogin::LoginWebPolicy::sameOrigin(*decoded, XQLogin::Hosts::authUrl())) return std::nullopt;
    return decoded;
}

void KQLoginSDK::handleURLEvent(const std::optional<std::string>& url) {
    if (!url || url->empty()) return;
    auto redirect = ssoRedirectAddress(*url);
    if (!redirect) {
        KQLogError(kKQLogCategoryLogin, "[Login] sign-on callback ignored");
        return;
    }
    manager_.externalWebLogin(*redirect);
}

// IP monitor.

void KQLoginSDK::ipMonitorDidChangeIP(const std::string& ip) {
    std::shared_ptr<const platform::ReachabilitySource> source;
    {
        std::lock_guard lock(mutex_);
        source = reachability_;
    }
    if (!(source ? source->isReachable() : platform::ReachabilityMonitor::isReachableNow())) return;
    auto& options = KQUserInfo::singleUserInfo();
    auto current = options.currentIp();
    if (!options.isIpRestrict() && current && *current != ip)
        platform::NotificationCenter::defaultCenter().post(kGetUserConfigNotification, nullptr, {{"ip", ip}});
    options.setCurrentIp(ip);
}
