#include "app/push/KQMqttTopicCommit.h"

#include "app/push/KQLoginManager+MQTT.h"

void KQMqttTopicCommit::subscribeBySyncList(const std::optional<std::vector<KQDriveTopic>>& list) {
    for (const auto& group : speratorGroup(list, kMaxTopicsPerRequest)) KQLoginManagerMQTT::shared()->subscribeTopics(group);
}

void KQMqttTopicCommit::unSubscribeUnusedTopics(const std::optional<std::vector<KQDriveTopic>>& list) {
    std::vector<std::string> unused;
    for (const auto& [text, record] : KQLoginManagerMQTT::shared()->topicMaps()) {
        if (record.topicType() == KQDriveTopic::kSessionTopic) continue;
        bool used = false;
        if (list)
            for (const auto& t : *list)
                if (t.topic() && *t.topic() == text) used = true;
        if (!used) unused.push_back(text);
    }
    auto groups = speratorGroup(std::optional<std::vector<std::string>>(unused), kMaxTopicsPerRequest);
    if (!groups.empty()) KQLoginManagerMQTT::shared()->unsubscribeTopics(groups);
}

void KQMqttTopicCommit::updateTopicInfo(const std::optional<KQDriveTopic>& topic) {
    if (topic) KQLoginManagerMQTT::shared()->updateTopicInfoDetail(*topic);
}

void KQMqttTopicCommit::updateTopicPath(const std::string& path, const std::string& key) {
    KQLoginManagerMQTT::shared()->updateTopicPath(path, key);
}

void KQMqttTopicCommit::unSubscribeAll() { KQLoginManagerMQTT::shared()->unsubscribeAllTopics(); }
