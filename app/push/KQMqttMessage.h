#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Error.h"

using OptionalText = std::optional<std::string>;
using OptionalTextList = std::optional<std::vector<std::string>>;

// Why a payload did not decode; only decodingError is ever raised.
enum class KQMappingError { noData, decodingError, unknown };

// The detail object of a push message; every field is optional and never fails decoding.
struct KQMqttMessageDetail {
    OptionalText actionName;
    OptionalText userName;
    OptionalText resourceName;
    OptionalText targetSrc;
    OptionalText targetDst;
    OptionalText autologin;  // JSON key "auto-login"
    OptionalText kickoutReason;
};

// One decoded push message. Made only by decoding; read-only afterwards except for the topic.
class KQMqttMessage {
public:
    // Decodes UTF-8 JSON bytes; none with the description of the failure.
    static std::optional<KQMqttMessage> decode(const std::string& bytes, std::string* failure = nullptr);
    // The same for a text; a failure is logged ("decode json failed: ").
    static std::optional<KQMqttMessage> initWithJson(const std::string& text);

    const OptionalTextList& target() const { return target_; }
    const OptionalTextList& targetId() const { return targetId_; }
    const OptionalTextList& targetPath() const { return targetPath_; }
    const std::string& ownerId() const { return ownerId_; }
    const std::string& action() const { return action_; }
    const OptionalText& clientKey() const { return clientKey_; }
    const OptionalText& topic() const { return topic_; }
    void setTopic(const OptionalText& topic) { topic_ = topic; }
    const std::optional<KQMqttMessageDetail>& detail() const { return detail_; }
    const OptionalText& data() const { return data_; }

    // The action number of the action name (10-18, 99 for any other name).
    int64_t messageAction() const;
    // The message as a JSON object: only the fields that have a value ("auto-login" in the detail).
    nlohmann::json dictionary() const;
    // Every readable property, messageAction and dictionary included, as one JSON text.
    std::string jsonString() const;

private:
    KQMqttMessage() = default;
    OptionalTextList target_;
    OptionalTextList targetId_;
    OptionalTextList targetPath_;
    std::string ownerId_;
    std::string action_;
    OptionalText clientKey_;
    OptionalText topic_;
    std::optional<KQMqttMessageDetail> detail_;
    OptionalText data_;
};
