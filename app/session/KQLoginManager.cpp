#include "app/shared/core/MainThreadWait.h"
#include "app/session/KQLoginManager.h"

#include "app/api/KQNetwork.h"
#include "app/api/KQNetworkConfig.h"
#include "app/core/KQPreferences.h"
#include "app/shared/core/AppHooks.h"
#include "app/log/KQLog.h"
#include "app/session/KQEMSCMSInfo.h"
#include "app/transport/KQAPIFactory.h"
#include "app/transport/KQUserInfo.h"
#include "platform/dispatch/Queue.h"

namespace {
const bool gPushHook = AppHooks::add("push channel", [] { return KQLoginManager::defaultManager().pushChannel() != nullptr; });
const bool gServicesHook = AppHooks::add("session services", [] {
    auto s = KQLoginManager::defaultManager().services();
    return s.kickOutAll && s.loginList && s.currentIPAddress;
});
}  // namespace

KQLoginManager& KQLoginManager::defaultManager() {
    static KQLoginManager* manager = new KQLoginManager();
    return *manager;
}

KQLoginManager::KQLoginManager() : queue_(platform::Queue::create(kQueueLabel)) {}

void KQLoginManager::setPushChannel(std::shared_ptr<PushChannel> channel) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    push_ = std::move(channel);
}
KQLoginManager::Services KQLoginManager::services() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return services_;
}
std::shared_ptr<KQLoginManager::PushChannel> KQLoginManager::pushChannel() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return push_;
}
void KQLoginManager::setServices(Services services) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    services_ = std::move(services);
}

platform::UserInfo KQLoginManager::loginInfo() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return loginInfo_;
}
std::optional<KQLogin> KQLoginManager::userInfo() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return userInfo_;
}
platform::UserInfo KQLoginManager::cmsInfo() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return cmsInfo_;
}
std::optional<std::chrono::steady_clock::time_point> KQLoginManager::connectMqttDate() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return connectMqttDate_;
}
void KQLoginManager::setConnectMqttDate(std::optional<std::chrono::steady_clock::time_point> date) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    connectMqttDate_ = date;
}

void KQLoginManager::setupLoginInfo(const KQLogin& login) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    userInfo_ = login;
    loginInfo_ = {{"cookie", login.cookieText()},     {"loginID", login.userIDText()},
                  {"userId", login.userIDNoText()},   {"qevSes", login.qevSesText()},
                  {"domain", login.domainText()},     {"resultCode", int64_t(login.resultCode)},
                  {"domainID", login.domainIDText()}};
}

void KQLoginManager::ssoLoginFinished(const KQLogin& login) {
    KQLogInfo(kKQLogCategoryLogin, "SSO Login finished");
    setupLoginInfo(login);
    mqttAuthorizeLogin(login);
}

void KQLoginManager::mqttAuthorizeLogin(const KQLogin& login) {
    queue_->async([this, login] {
        auto info = KQEMSCMSInfo::getCmsInfoWithUserInfo(login);
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            cmsInfo_ = info.value_or(platform::UserInfo{});
        }
        if (auto push = pushChannel()) push->processMqttLogin(login);
    });
}

void KQLoginManager::logOut() {
    if (auto push = pushChannel()) push->closeMqtt();
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        loginInfo_.clear();
        cmsInfo_.clear();
        userInfo_.reset();
    }
    KQUserInfo::singleUserInfo().clearCache();
}

void KQLoginManager::postOnMain(const std::string& name, const platform::UserInfo& info) {
    auto post = [name, info] { platform::NotificationCenter::defaultCenter().post(name, nullptr, info); };
    if (platform::Queue::isMainThread())
        post();
    else
        platform::Queue::main()->async(post);
}

void KQLoginManager::cmsDisconnectedWithErrorDescription(const std::optional<std::string>& text,
                                                         bool showErrorInFirstLoginPage) {
    KQLogInfo(kKQLogCategoryLogin, "cmsDisconnectedWithErrorDescription: " + text.value_or("(null)"));
    platform::UserInfo info{{kDidDisconnectedErrorDisplayPageKey, showErrorInFirstLoginPage}};
    if (text) info[kDidDisconnectedErrorKey] = *text;
    postOnMain(kDidDisconnectedNotification, info);
}

std::string KQLoginManager::getMqttClientkey() const {
    auto push = pushChannel();
    return push ? push->mqttclientKey().value_or("") : "";
}

void KQLoginManager::kickOutAll(std::function<void(const std::optional<platform::Error>&)> completion) {
    Services s = services();
    auto done = [completion](const std::optional<platform::Error>& error) {
        if (error)
            KQLogError(kKQLogCategoryApiResult, "Kickout User failed: " + error->description());
        else
            KQLogInfo(kKQLogCategoryApiResult, "Kickout User Success");
        if (completion) completion(error);
    };
    if (!s.kickOutAll) {
        done(platform::Error("KQLoginManager", -1, {{platform::Error::kDescriptionKey, "no service"}}));
        return;
    }
    s.kickOutAll(getMqttClientkey(), done);
}

void KQLoginManager::getAdminConfig() {
    auto user = userInfo();
    const std::string userIdNo = user ? user->userIDNoText() : "";
    KQNetwork::getAdminConfigWithCode(
        kAutoLoginFunctionCode, userIdNo,
        [](const std::vector<AdminConfigResult>& results) {
            bool allowed = !results.empty() && results.front().functionAuth();
            KQUserInfo::singleUserInfo().setIsSupportAutoLogin(allowed);
            KQPreferences::setIsSupportAutoLogin(allowed);
            if (!allowed) KQPreferences::setAutoLoginEnabled(false);
        },
        [](const platform::Error&) {
            KQUserInfo::singleUserInfo().setIsSupportAutoLogin(KQPreferences::isSupportAutoLogin());
        });
}

void KQLoginManager::loginListIngnoreSelf(bool ignoreSelf,
                                          std::function<void(const std::vector<LoginEntry>&)> successBlock,
                                          std::function<void(const std::optional<platform::Error>&)> failureBlock) {
    Services s = services();
    platform::Queue::global()->async([this, s, ignoreSelf, successBlock, failureBlock] {
        auto fail = [failureBlock](const std::optional<platform::Error>& error) {
            KQLogError(kKQLogCategoryApiResult,
                       "get login list failed: " + (error ? error->description() : std::string("(null)")));
            if (failureBlock) failureBlock(error);
        };
        if (!s.loginList) {
            fail(std::nullopt);
            return;
        }
        s.loginList(
            [this, ignoreSelf, successBlock](const std::vector<LoginEntry>& list) {
                if (!successBlock) return;
                // Only this client is left out: others behind the same address count.
                const std::string self = ignoreSelf ? getMqttClientkey() : "";
                std::vector<LoginEntry> kept;
                for (const auto& e : list)
                    if (self.empty() || e.clientKey != self) kept.push_back(e);
                successBlock(kept);
            },
            fail);
    });
}

bool KQLoginManager::getRegisterUserInfo(std::optional<platform::Error>* error) {
    auto done = std::make_shared<platform::Semaphore>(0);
    auto config = std::make_shared<std::optional<KQUserConfig>>();
    auto failure = std::make_shared<std::optional<platform::Error>>();
    KQNetwork::getUserConfigWithSuccess(
        [done, config](const KQUserConfig& c) {
            *config = c;
            done->signal();
        },
        [done, failure](const platform::Error& e) {
            KQLogError(kKQLogCategoryApiResult, "Get user info failed: " + e.description());
            *failure = e;
            done->signal();
        });
    MainThreadWait::check();
    if (!done->wait(kUserConfigWait))
        *failure = platform::Error("KQLoginManager", -1001,
                                   {{platform::Error::kDescriptionKey, "the user configuration did not come"}});
    if (*failure) {
        if (error) *error = *failure;
        return false;
    }
    if (!*config) return false;
    const KQUserConfig& c = **config;
    auto& options = KQUserInfo::singleUserInfo();
    if (const auto& f = c.serviceFunction()) {
        options.setIsUserivatefolder(f->usePrivateFolder());
        bool mail = false;
        if (const auto& details = f->onServiceDetails())
            for (const auto& d : *details) mail = mail || d == "mail_web";
        options.setIsSupportSendMail(mail);
    } else {
        options.setIsUserivatefolder(false);
        options.setIsSupportSendMail(false);
    }
    options.setIsSupportVerBack(c.drive() && c.drive()->useRevision());
    options.setResourcelocation(c.resourceLocation());
    options.setStorageType(c.drive() ? std::optional<std::string>(c.drive()->storage()) : std::nullopt);
    KQLogInfo(kKQLogCategoryLogin, "user info: " + c.encode().dump());
    KQAPIFactory::setupFactory(options.resourcelocation());
    KQNetworkConfig::setResourceLocation(options.resourcelocation());
    if (c.drive() && c.drive()->isReadOnly()) {
        if (error) *error = platform::Error(kMigrationStatusDomain, kMigrationStatusCode);
        KQLogInfo(kKQLogCategoryLogin, "migration status");
        return false;
    }
    return true;
}

bool KQLoginManager::requestUserDetailInfo() {
    Services s = services();
    std::optional<platform::Error> error;
    bool ok;
    if (s.requestUserDetail) {
        error = s.requestUserDetail();
        ok = !error;
    } else {
        ok = getRegisterUserInfo(&error);
    }
    if (ok) {
        postOnMain(kUpdateLoginButtonNotification, {{"loginEnable", false}});
        return true;
    }
    platform::UserInfo info{{"resultCode", int64_t(0)}};
    if (error) {
        info["error"] = error->description();
        info["errorDomain"] = error->domain();
        info["errorCode"] = error->code();
    }
    KQLogError(kKQLogCategoryApiResult,
               "get cmsInfo failed, the errInfo is: " + (error ? error->description() : std::string("(no error)")));
    postOnMain(kLoginDidFailedNotification, info);
    return false;
}

std::string KQLoginManager::currentIPAddress() const {
    std::function<std::string()> ip;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        ip = services_.currentIPAddress;
    }
    return ip ? ip() : std::string();
}
