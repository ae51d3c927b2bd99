/*
 * Ties the session manager to the MQTT connection: KQLoginManager drives this object as its
 * PushChannel, and KQMQTTManager reports to it as its delegate. An arriving message goes from
 * mqttDidReceive() to handleMqttMessage(), which picks a handler by action number and puts
 * ordinary drive changes on resourceQueue(). There notifyEventHandle() asks for a sync job, queues
 * it and may show a notice. The topic map links both sides, since the sync type and child root of
 * a message are found through its topic. Queued work holds a shared_ptr to the object, so a
 * shared_ptr must own it.
 */
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/push/KQDriveMqttMessage.h"
#include "app/push/KQDriveTopic.h"
#include "app/push/KQMQTTManager.h"
#include "app/session/KQLoginManager.h"
#include "platform/system/ReachabilityMonitor.h"
#include "platform/system/ReachabilitySource.h"

// A declaration is enough, as the header names the type only inside a shared_ptr.
class KQJobInfo;

// The push half of the session manager: push login, session topics, reconnection, the topic
// map and the dispatch of push messages. One instance, installed into KQLoginManager.
class KQLoginManagerMQTT : public KQLoginManager::PushChannel,
                           public KQMQTTManagerDelegate,
                           public std::enable_shared_from_this<KQLoginManagerMQTT> {
public:
    static constexpr const char* kResourceQueueLabel = "kqconnection.resource.access.queue";
    static constexpr const char* kNoticeTopicFormat = "drive.mac.did.%@";
    static constexpr int64_t kInvalidParameterCode = 77;
    static constexpr int64_t kConnectErrorCode = 21;
    // Deployment-file key: the CA bundle (PEM) that signs the broker's certificate, instead of
    // the system's store.
    static constexpr const char* kBrokerCAFileKey = "BrokerCAFile";

    // User-default keys of the connect guard and the unit of the retry setting's step, in
    // milliseconds; unset, the defaults below hold.
    static constexpr const char* kConnectGuardKey = "KQMQTTConnectGuard";
    static constexpr const char* kRetryUnitKey = "KQMQTTRetryUnit";
    struct Timing {
        std::chrono::milliseconds connectGuard{1000};
        std::chrono::milliseconds retryUnit{1000};
    };

    static std::shared_ptr<KQLoginManagerMQTT> shared();
    // Installs the push half into KQLoginManager::defaultManager().
    static void install();

    // Push login.
    void processMqttLogin(const KQLogin& login) override;
    void showMultiLoginPage(const std::vector<LoginEntry>& list);
    enum class ConnectResult { Started, Guarded, InvalidParameters, ConfigFailed };
    ConnectResult connectMqtt(const std::optional<std::string>& userId, const std::optional<std::string>& password);
    void mqttLoginFailed(const platform::Error& error, int64_t errorCode);
    void finishMqttLogin();
    void subscribeNecessaryTopic();
    void closeMqtt() override;
    // With an empty result, a kick-out that names a client never matches this one; see
    // isKickoutMySelf().
    std::optional<std::string> mqttclientKey() override;

    // Topic map.
    void subscribeTopics(const std::optional<std::vector<KQDriveTopic>>& topics);
    void subscribeTopic(const KQDriveTopic& topic);
    void unsubscribeTopics(const std::vector<std::vector<std::string>>& groups);
    void unsubscribeTopic(const std::string& topic);
    void unsubscribeAllTopics();
    void updateTopicPath(const std::string& path, const std::string& key);
    void updateTopicInfoDetail(const KQDriveTopic& topic);
    // The dispatch code takes an empty result as sync type 0 and no child root, so a message for
    // an unknown topic is not an error.
    std::optional<KQDriveTopic> getTopicInfo(const std::string& topic);
    bool isTopicSubscribed(const std::optional<std::string>& topic);
    std::map<std::string, KQDriveTopic> topicMaps();

    std::string currentUserId() const;
    std::string noticeTopic() const;
    bool reConnetMqttFlag() const;
    std::shared_ptr<KQMQTTManager> mqttManager() const;
    // What tells a reconnect whether the network is reachable (the wiring hands it the
    // system's; none installed, the default route is asked).
    void setReachabilitySource(std::shared_ptr<const platform::ReachabilitySource> source);

    // KQMQTTManagerDelegate.
    void mqttDidConnect(KQMQTTManager& mqtt, const std::optional<platform::Error>& error) override;
    void mqttDidDisconnect(KQMQTTManager& mqtt, const std::optional<platform::Error>& error) override;
    void mqttDidSubscribe(KQMQTTManager& mqtt, const std::string& topic,
                          const std::optional<platform::Error>& error) override;
    void mqttDidUnsubscribe(KQMQTTManager& mqtt, const std::string& topic,
                            const std::optional<platform::Error>& error) override;
    // The message comes by value because the topic is written into it before it is shared as
    // const.
    void mqttDidReceive(KQMQTTManager& mqtt, KQMqttMessage message, const std::string& topic) override;
    void mqttDidReceiveNotice(KQMQTTManager& mqtt, const KQMqttNoticeMessage& notice, const std::string& topic) override;

    // Dispatch.
    void handleMqttMessage(const std::shared_ptr<const KQMqttMessage>& message);
    void handleKickoutMessage(const KQMqttMessage& message);
    void handleAutoLoginMessage(const KQMqttMessage& message);
    void handleZPLMessage(const KQMqttMessage& message);
    // Takes shared ownership because the message outlives the MQTT callback that delivered it:
    // handleMqttMessage() only queues the call.
    void notifyEventHandle(const std::shared_ptr<const KQMqttMessage>& message);
    bool isSelfOperateMqttNoti(const KQMqttMessage& message);
    bool isNeedIgnoreMqttNoti(const KQMqttMessage& message);
    bool isKickoutMySelf(const KQMqttMessage& message);
    // The notice code branches on the result: 0 has no child root, 1 gets its display name from
    // the share names in KQCommonData, and 2 has some notices merged into one kind.
    int64_t getSyncTargetByMessage(const KQMqttMessage& message);
    std::optional<std::string> getChildRootNodeName(const std::optional<std::string>& topic, int64_t type);
    std::optional<std::string> getChildRootNodeDisplayName(const std::optional<std::string>& topic, int64_t type);
    // Null unless the action is 14 or 15 and the owner id has a topic record.
    std::shared_ptr<KQJobInfo> getTaskOfGroupNameChangedMqttMessage(const KQDriveMqttMessage& message);
    // Decides whether the message concerns a path worth a notice; tooltipsHandle() then works out
    // the name and kind and applies the user's notification settings.
    void tooltipsHandleWithDriveMessage(const KQDriveMqttMessage& message);
    void tooltipsHandle(const KQMqttMessage& message);
    // The serial queue drive changes are converted on.
    static const std::shared_ptr<platform::Queue>& resourceQueue();

private:
    // Private, so other code can't create an instance without a shared_ptr owner.
    // shared_from_this() throws on such an object, and the dispatch code calls it for each drive
    // message.
    KQLoginManagerMQTT() = default;
    void handleConnected(const std::shared_ptr<KQMQTTManager>& mqtt, const std::optional<platform::Error>& error);
    void handleDisconnected(const std::shared_ptr<KQMQTTManager>& mqtt, const std::optional<platform::Error>& error);
    void catchUpChanges();
    void scheduleReconnect(uint64_t generation, const std::string& why);
    void attemptReconnect(uint64_t generation, const std::string& why);
    void waitForNetwork(uint64_t generation, const std::string& why);
    void giveUpReconnecting();
    bool isCurrent(const KQMQTTManager& mqtt) const;
    bool reachable();

    // Looked up on each call, so no pointer to the manager is stored here.
    KQLoginManager& manager() const { return KQLoginManager::defaultManager(); }

    // Mutable so that const methods can lock it too.
    mutable std::mutex stateMutex_;  // fields below (the topic map takes the manager's lock)
    std::map<std::string, KQDriveTopic> topicMaps_;
    std::string currentUserId_;
    std::string noticeTopic_;
    bool reConnetMqttFlag_ = false;
    bool firstAccepted_ = false;
    bool finishedPosted_ = false;
    unsigned reconnectAttempts_ = 0;
    uint64_t generation_ = 0;
    bool waitingForNetwork_ = false;
    std::shared_ptr<KQMQTTManager> mqttManager_;
    std::shared_ptr<const platform::ReachabilitySource> reachability_;
    // Declared last and so destroyed first, while the reachability source and the other fields
    // still exist.
    std::unique_ptr<platform::ReachabilityMonitor> monitor_;
};
