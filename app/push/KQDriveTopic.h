#pragma once

#include <cstdint>
#include <optional>
#include <string>

// One subscribed push topic with the server path it stands for.
class KQDriveTopic {
public:
    static constexpr int64_t kSessionTopic = 0;
    static constexpr int64_t kFolderTopic = 1;

    const std::optional<std::string>& topic() const { return topic_; }
    void setTopic(const std::optional<std::string>& v) { topic_ = v; }
    // "" when never set.
    std::string tpath() const { return tpath_.value_or(""); }
    const std::optional<std::string>& storedTpath() const { return tpath_; }
    void setTpath(const std::optional<std::string>& v) { tpath_ = v; }
    int64_t syncType() const { return syncType_; }
    void setSyncType(int64_t v) { syncType_ = v; }
    int64_t topicType() const { return topicType_; }
    void setTopicType(int64_t v) { topicType_ = v; }

    // The folder directly below the root the topic stands for (third path component), or none
    // for the personal drive and for shorter paths.
    std::optional<std::string> getChildRootNodeName() const;

private:
    std::optional<std::string> topic_;
    std::optional<std::string> tpath_;
    int64_t syncType_ = 0;
    int64_t topicType_ = 0;
};
