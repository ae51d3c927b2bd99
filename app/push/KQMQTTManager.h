#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/push/KQMqttMessage.h"
#include "app/push/KQMqttNoticeMessage.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/mqtt/MqttClient.h"

enum class KQMqttQosLevel : uint8_t { atMostOnce = 0, atLeastOnce = 1, exactlyOnce = 2 };
enum class KQMqttClientType : int64_t { sync = 0, mount = 1 };
enum class KQMqttEnvironment : int64_t { first = 0, second = 1 };

// The configuration of one connect attempt.
class KQMqttClientConfig {
public:
    KQMqttClientConfig(std::optional<std::string> userId, std::optional<std::string> cookie, std::string ip,
                       KQMqttClientType clientType, KQMqttEnvironment env, std::string host, uint16_t port,
                       bool tls = true)
        : userId_(std::move(userId)), cookie_(std::move(cookie)), ip_(std::move(ip)), clientType_(clientType),
          env_(env), host_(std::move(host)), port_(port), tls_(tls) {}
    const std::optional<std::string>& userId() const { return userId_; }
    const std::optional<std::string>& cookie() const { return cookie_; }
    const std::string& ip() const { return ip_; }
    KQMqttClientType clientType() const { return clientType_; }
    KQMqttEnvironment env() const { return env_; }
    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }
    // TLS with certificate and host-name checks; off only where the broker setting names a
    // plain scheme.
    bool tls() const { return tls_; }
    // The deployment's CA bundle the broker's certificate is checked against; empty: the
    // system's store.
    const std::string& caFile() const { return caFile_; }
    void setCaFile(std::string file) { caFile_ = std::move(file); }

private:
    std::optional<std::string> userId_;
    std::optional<std::string> cookie_;
    std::string ip_;
    KQMqttClientType clientType_;
    KQMqttEnvironment env_;
    std::string host_;
    uint16_t port_;
    bool tls_;
    std::string caFile_;
};

class KQMQTTManager;

// Errors handed to the delegate.
namespace MqttClientError {
constexpr const char* kDomain = "KQMQTTManager.MqttClientError";
// The library did not start the connection (host and port in the user info).
constexpr int64_t connect = 1;
}  // namespace MqttClientError

class KQMQTTManagerDelegate {
public:
    virtual ~KQMQTTManagerDelegate() = default;
    virtual void mqttDidConnect(KQMQTTManager& mqtt, const std::optional<platform::Error>& error) = 0;
    virtual void mqttDidDisconnect(KQMQTTManager& mqtt, const std::optional<platform::Error>& error) = 0;
    virtual void mqttDidSubscribe(KQMQTTManager& mqtt, const std::string& topic,
                                  const std::optional<platform::Error>& error) = 0;
    virtual void mqttDidUnsubscribe(KQMQTTManager& mqtt, const std::string& topic,
                                    const std::optional<platform::Error>& error) = 0;
    virtual void mqttDidReceive(KQMQTTManager& mqtt, KQMqttMessage message, const std::string& topic) = 0;
    virtual void mqttDidReceiveNotice(KQMQTTManager& mqtt, const KQMqttNoticeMessage& notice,
                                      const std::string& topic) = 0;
};

// The MQTT client of one push session. It never publishes and never reconnects by itself.
//
// The library has no ping/pong events: its keep-alive (kKeepAlive) replaces the liveness
// check, and a lost keep-alive arrives as an ordinary drop.
class KQMQTTManager : public std::enable_shared_from_this<KQMQTTManager> {
public:
    static constexpr const char* cookieSeparator = ";";
    static constexpr const char* plexoLocation = "PLEXO_RE_LOC";
    static constexpr const char* zmbPrefix = "zmb.%@.%@";
    static constexpr const char* zmbShortPrefix = "zmb.%@";
    static constexpr const char* plexoPrefix = "plexo.%@.%@";
    static constexpr const char* kPasswordCookie = "OXA_ZKG";

    // User-default keys of the timings, in seconds; unset, the defaults below hold.
    static constexpr const char* kKeepAliveKey = "KQMQTTKeepAlive";
    static constexpr const char* kConnectTimeoutKey = "KQMQTTConnectTimeout";
    struct Timing {
        std::chrono::seconds keepAlive{80};
        std::chrono::seconds connectTimeout{30};
    };
    // The timings as the user defaults set them now.
    static Timing timing();

    struct RetrySetting {
        bool retry = true;
        unsigned maxCount = 10;
        double step = 1.2;
        unsigned fusingDepth = 60;
        double fusingDuration = 60.0;
    };

    struct SubscribedTopic {
        std::string topic;
        KQMqttQosLevel qos;
        bool isSubscribing;  // true once the broker acknowledged it
    };

    // Class operations.
    static std::optional<std::string> find(const std::string& name, const std::optional<std::string>& cookie);
    static std::optional<std::string> makeUsernameWith(int64_t isSwitch, const std::optional<std::string>& domainId,
                                                       const std::optional<std::string>& cookie);
    static std::string makeClientKey();
    static std::optional<std::string> getDeviceUUID();
    static std::optional<std::string> makeClientIdWith(KQMqttClientType type, const std::string& clientKey,
                                                       const std::string& ip);

    static std::shared_ptr<KQMQTTManager> make(const std::optional<std::string>& username,
                                               const std::optional<std::string>& clientId,
                                               const std::string& clientKey, bool isCleanSession,
                                               const std::string& tagString, const KQMqttClientConfig& config);
    ~KQMQTTManager();
    KQMQTTManager(const KQMQTTManager&) = delete;
    KQMQTTManager& operator=(const KQMQTTManager&) = delete;

    void connect();
    void disconnect();
    void subscribeWithTopic(const std::string& topic, KQMqttQosLevel qos);
    void subscribeWithTopics(const std::vector<std::string>& topics);
    void unsubscribeWithTopic(const std::string& topic);
    void unsubscribeWithTopics(const std::vector<std::string>& topics);

    bool autoResubscribeTopic() const { return autoResubscribeTopic_; }
    void setAutoResubscribeTopic(bool on) { autoResubscribeTopic_ = on; }
    RetrySetting retrySetting() const;
    void setRetrySetting(const RetrySetting& setting);
    std::shared_ptr<KQMQTTManagerDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<KQMQTTManagerDelegate>& delegate);
    std::string clientId() const;
    std::string username() const;
    std::string mqttClientKey() const;
    const KQMqttClientConfig& config() const { return config_; }
    uint16_t keepAlive() const { return keepAlive_; }
    std::vector<SubscribedTopic> subscribedTopics() const;
    // Whether the library client is connecting or connected.
    bool isConnectingOrConnected() const;

private:
    KQMQTTManager(const std::optional<std::string>& username, const std::optional<std::string>& clientId,
                  const std::string& clientKey, const KQMqttClientConfig& config);
    void install();
    void subscribeRequests(const std::vector<std::pair<std::string, KQMqttQosLevel>>& requests);
    void onConnected(int returnCode, const std::optional<platform::Error>& error);
    void onDisconnected(const std::optional<platform::Error>& error);
    void onSubscribed(const std::vector<platform::MqttClient::TopicResult>& results);
    void onUnsubscribed(const std::vector<std::string>& topics);
    void onMessage(const std::string& topic, const std::vector<uint8_t>& payload);

    struct RetryState {
        bool retry = true;
        unsigned maxRetryCount = 10;
        double step = 1.2;
        unsigned fusingDepth = 60;
        double fusingDuration = 60.0;
        unsigned retriedCount = 0;
        bool retrying = false;
    };

    bool autoResubscribeTopic_ = true;
    mutable std::mutex mutex_;  // delegate, texts, retry
    RetrySetting retrySetting_;
    RetryState retry_;
    std::weak_ptr<KQMQTTManagerDelegate> delegate_;
    std::string clientId_;
    std::string username_;
    std::string mqttClientKey_;
    KQMqttClientConfig config_;
    uint16_t keepAlive_;
    std::string logTag_;
    std::shared_ptr<platform::Queue> deliveryQueue_;
    std::unique_ptr<platform::MqttClient> session_;
    std::vector<SubscribedTopic> subscribedTopics_;
    std::shared_ptr<platform::Queue> updateQueue_;
    // A refused CONNACK was already reported as a connect error; its closing drop is not.
    bool refusedAttempt_ = false;  // delivery queue only
};
