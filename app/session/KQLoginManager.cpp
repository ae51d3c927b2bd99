#include "app/session/KQLoginManager.h"

#include "app/core/shared/AppHooks.h"
#include "app/logging/KQLog.h"

namespace {
const bool gPushHook = AppHooks::add("push channel", [] { return KQLoginManager::defaultManager().pushChannel() != nullptr; });
const bool gServicesHook = AppHooks::add("session services", [] {
    auto s = KQLoginManager::defaultManager().services();
    return s.kickOutAll && s.loginList && s.requestUserDetail && s.currentIPAddress;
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
    loginInfo_.clear();
    if (login.cookie) loginInfo_["cookie"] = *login.cookie;
    if (login.userIDNo) loginInfo_["userId"] = *login.userIDNo;
    if (login.domainID) loginInfo_["domainID"] = *login.domainID;
    if (login.loginID) loginInfo_["loginID"] = *login.loginID;
}

void KQLoginManager::ssoLoginFinished(const KQLogin& login) {
    KQLogInfo(kKQLogCategoryLogin, "SSO Login finished");
    setupLoginInfo(login);
    mqttAuthorizeLogin(login);
}

void KQLoginManager::mqttAuthorizeLogin(const KQLogin& login) {
    queue_->async([this, login] {
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            cmsInfo_ = {{"serverip", ""}, {"serverport", ""}, {"serverdomain", ""}};
        }
        if (auto push = pushChannel()) push->processMqttLogin(login);
    });
}

void KQLoginManager::logOut() {
    if (auto push = pushChannel()) push->closeMqtt();
    std::lock_guard<std::mutex> lock(stateMutex_);
    loginInfo_.clear();
    cmsInfo_.clear();
    userInfo_.reset();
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

void KQLoginManager::kickOutAll(std::function<void()> completion) {
    Services s;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        s = services_;
    }
    auto push = pushChannel();
    std::string key = push ? push->mqttclientKey().value_or("") : "";
    auto done = [completion](const std::optional<platform::Error>& error) {
        if (error)
            KQLogError(kKQLogCategoryApiResult, "Kickout User failed: " + error->description());
        else
            KQLogInfo(kKQLogCategoryApiResult, "Kickout User Success");
        if (completion) completion();
    };
    if (!s.kickOutAll) {
        done(platform::Error("KQLoginManager", -1, {{platform::Error::kDescriptionKey, "no service"}}));
        return;
    }
    s.kickOutAll(key, done);
}

void KQLoginManager::loginListIngnoreSelf(bool ignoreSelf,
                                          std::function<void(const std::vector<LoginEntry>&)> successBlock,
                                          std::function<void(const std::optional<platform::Error>&)> failureBlock) {
    Services s;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        s = services_;
    }
    std::string ip = currentIPAddress();
    platform::Queue::global()->async([s, ignoreSelf, ip, successBlock, failureBlock] {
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
            [ignoreSelf, ip, successBlock](const std::vector<LoginEntry>& list) {
                std::vector<LoginEntry> kept;
                for (const auto& e : list)
                    if (!ignoreSelf || e.clientIp != ip) kept.push_back(e);
                if (successBlock) successBlock(kept);
            },
            fail);
    });
}

bool KQLoginManager::requestUserDetailInfo() {
    Services s;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        s = services_;
    }
    std::optional<platform::Error> error;
    if (s.requestUserDetail)
        error = s.requestUserDetail();
    else
        error = platform::Error("KQLoginManager", -1, {{platform::Error::kDescriptionKey, "no user configuration"}});
    if (!error) {
        postOnMain(kUpdateLoginButtonNotification);
        return true;
    }
    KQLogError(kKQLogCategoryApiResult, "get cmsInfo failed, the errInfo is: " + error->description());
    postOnMain(kLoginDidFailedNotification, {{"error", error->description()},
                                             {"errorDomain", error->domain()},
                                             {"errorCode", error->code()},
                                             {"resultCode", int64_t(0)}});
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
