#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/session/KQLogin.h"
#include "app/session/LoginEntry.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"

// The one session manager: the current session, the start of the push login on its serial
// queue, the user configuration, the account's other clients and the end of the session. The
// push half lives in app/push; the service calls of the push login are installed hooks.
class KQLoginManager {
public:
    static constexpr const char* kQueueLabel = "drive.pingtimer.queue";
    static constexpr const char* kDidDisconnectedNotification = "KQCMSDidDisconnectedNotification";
    static constexpr const char* kDidDisconnectedErrorKey = "KQCMSDidDisconnectedErrorKey";
    static constexpr const char* kDidDisconnectedErrorDisplayPageKey = "KQCMSDidDisconnectedErrorDisplayPageKey";
    static constexpr const char* kUpdateLoginButtonNotification = "KQUpdateLoginButtonNotification";
    static constexpr const char* kLoginDidFinishedNotification = "KQCMSLoginDidFinishedNotification";
    static constexpr const char* kLoginDidFailedNotification = "KQCMSLoginDidFailedNotification";
    static constexpr const char* kMigrationStatusDomain = "migration status";
    static constexpr int64_t kMigrationStatusCode = 1998;
    static constexpr const char* kAutoLoginFunctionCode = "F056";
    // Bound of the blocking user-configuration load (its requests end sooner on their own).
    static constexpr std::chrono::seconds kUserConfigWait{120};

    // The push half (installed by the push channel).
    class PushChannel {
    public:
        virtual ~PushChannel() = default;
        virtual void processMqttLogin(const KQLogin& login) = 0;
        virtual void closeMqtt() = 0;
        virtual std::optional<std::string> mqttclientKey() = 0;
    };

    // The service calls of the session, installed at start-up.
    struct Services {
        // Signs out every other session, sending this client's push key and option "A"; the
        // completion gets the failure.
        std::function<void(const std::string& myClientKey, std::function<void(const std::optional<platform::Error>&)>)>
            kickOutAll;
        std::function<void(std::function<void(const std::vector<LoginEntry>&)>,
                           std::function<void(const std::optional<platform::Error>&)>)>
            loginList;
        // Loads the user configuration, blocking; none on success. Without it the real load
        // (getRegisterUserInfo) runs.
        std::function<std::optional<platform::Error>()> requestUserDetail;
        // This machine's current IP address.
        std::function<std::string()> currentIPAddress;
    };

    static KQLoginManager& defaultManager();

    void setPushChannel(std::shared_ptr<PushChannel> channel);
    std::shared_ptr<PushChannel> pushChannel() const;
    void setServices(Services services);
    Services services() const;

    const std::shared_ptr<platform::Queue>& queue() const { return queue_; }
    std::recursive_mutex& lock() { return lock_; }

    platform::UserInfo loginInfo() const;
    std::optional<KQLogin> userInfo() const;
    platform::UserInfo cmsInfo() const;
    std::optional<std::chrono::steady_clock::time_point> connectMqttDate() const;
    void setConnectMqttDate(std::optional<std::chrono::steady_clock::time_point> date);

    void setupLoginInfo(const KQLogin& login);
    void ssoLoginFinished(const KQLogin& login);
    void mqttAuthorizeLogin(const KQLogin& login);
    void logOut();
    void cmsDisconnectedWithErrorDescription(const std::optional<std::string>& text, bool showErrorInFirstLoginPage);
    // The completion gets the failure of the request (none on success).
    void kickOutAll(std::function<void(const std::optional<platform::Error>&)> completion);
    void getAdminConfig();
    // This client's push client key ("" without one).
    std::string getMqttClientkey() const;
    // The account's signed-in clients, on a global queue; with ignoreSelf this client's own
    // entry (its push client key) is left out, clients behind the same address stay.
    void loginListIngnoreSelf(bool ignoreSelf, std::function<void(const std::vector<LoginEntry>&)> successBlock,
                              std::function<void(const std::optional<platform::Error>&)> failureBlock);
    bool requestUserDetailInfo();
    // The blocking load of the user configuration; fills the user options. Must not run on
    // the request layer's completion queue.
    bool getRegisterUserInfo(std::optional<platform::Error>* error);
    // Written by the shell: 2 while it counts as signed in, else 0.
    int64_t loginState() const { return loginState_.load(); }
    void setLoginState(int64_t state) { loginState_.store(state); }
    std::string currentIPAddress() const;

    // Posts on the main thread: directly when already there, else asynchronously.
    static void postOnMain(const std::string& name, const platform::UserInfo& info = {});

private:
    KQLoginManager();
    std::shared_ptr<platform::Queue> queue_;
    mutable std::recursive_mutex lock_;
    mutable std::mutex stateMutex_;
    std::shared_ptr<PushChannel> push_;
    Services services_;
    platform::UserInfo loginInfo_;
    std::optional<KQLogin> userInfo_;
    platform::UserInfo cmsInfo_;
    std::optional<std::chrono::steady_clock::time_point> connectMqttDate_;
    std::atomic<int64_t> loginState_{0};
};
