#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One push topic: the topic text, the server path of its folder, the sync target and the kind
// (0 session topic, 1 folder topic).
struct KQDriveTopic {
    std::string topic;
    std::string tpath;
    int64_t syncType = 0;
    int64_t topicType = 1;
};

// The session's topic map and subscriptions, as the sync tree uses them. The push channel
// installs the real one; until then (and in tests) the calls go to whatever is installed, or
// nowhere. Topics made from server data are checked here before they reach the channel.
class KQMqttTopicCommit {
public:
    virtual ~KQMqttTopicCommit() = default;
    static constexpr size_t kSubscribeGroup = 999;

    // Installed by the push channel (none: the calls below do nothing).
    static void install(std::shared_ptr<KQMqttTopicCommit> commit);
    static std::shared_ptr<KQMqttTopicCommit> installed();

    // A topic that may be subscribed: not empty, no empty level, no "#", "+" or NUL.
    static bool isValidTopic(const std::string& topic);

    // Groups of at most 999 valid topics; nothing for an empty list.
    static void subscribeBySyncList(const std::vector<KQDriveTopic>& topics);
    static void unSubscribeUnusedTopics(const std::vector<KQDriveTopic>& topics);
    // The recorded topic under the key takes the path; nothing for no key or an invalid one.
    static void updateTopicPath(const std::string& path, const std::optional<std::string>& key);
    static void updateTopicInfo(const std::optional<KQDriveTopic>& topic);

protected:
    virtual void subscribe(const std::vector<KQDriveTopic>& group) = 0;
    virtual void unSubscribeUnused(const std::vector<KQDriveTopic>& inUse) = 0;
    virtual void setTopicPath(const std::string& path, const std::string& key) = 0;
    virtual void setTopicInfo(const KQDriveTopic& topic) = 0;
};
