#pragma once
// Stand-in: least form of the account session; the push half lives in app/push, the service calls are installed hooks.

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

// The one session manager.
class KQLoginManager {
public:
    static constexpr const char* kQueueLabel = "drive.pingtimer.queue";
    static constexpr const char* kDidDisconnectedNotification = "KQCMSDidDisconnectedNotification";
    static constexpr const char* kDidDisconnectedErrorKey = "KQCMSDidDisconnectedErrorKey";
    static constexpr const char* kDidDisconnectedErrorDisplayPageKey = "KQCMSDidDisconnectedErrorDisplayPageKey";
    static constexpr const char* kUpdateLoginButtonNotification = "KQUpdateLoginButtonNotification";
    static constexpr const char* kLoginDidFinishedNotification = "KQCMSLoginDidFinishedNotification";
    static constexpr const char* kLoginDidFailedNotification = "KQCMSLoginDidFailedNotification";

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
        // Signs out every other session, sending this client's push key and option "A".
        std::function<void(const std::string& myClientKey, std::function<void(const std::optional<platform::Error>&)>)>
            kickOutAll;
        std::function<void(std::function<void(const std::vector<LoginEntry>&)>,
                           std::function<void(const std::optional<platform::Error>&)>)>
            loginList;
        // Loads the user configuration, blocking; none on success.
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
    void kickOutAll(std::function<void()> completion);
    void loginListIngnoreSelf(bool ignoreSelf, std::function<void(const std::vector<LoginEntry>&)> successBlock,
                              std::function<void(const std::optional<platform::Error>&)> failureBlock);
    bool requestUserDetailInfo();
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
};
