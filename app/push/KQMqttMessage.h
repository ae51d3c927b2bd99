#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Error.h"

using KQText = std::optional<std::string>;
using KQTextList = std::optional<std::vector<std::string>>;

// Why a payload did not decode; only decodingError is ever raised.
enum class KQMappingError { noData, decodingError, unknown };

// The detail object of a push message; every field is optional and never fails decoding.
struct KQMqttMessageDetail {
    KQText actionName;
    KQText userName;
    KQText resourceName;
    KQText targetSrc;
    KQText targetDst;
    KQText autologin;  // JSON key "auto-login"
    KQText kickoutReason;
};

// One decoded push message. Made only by decoding; read-only afterwards except for the topic.
class KQMqttMessage {
public:
    // Decodes UTF-8 JSON bytes; none with the description of the failure.
    static std::optional<KQMqttMessage> decode(const std::string& bytes, std::string* failure = nullptr);
    // The same for a text; a failure is logged ("decode json failed: ").
    static std::optional<KQMqttMessage> initWithJson(const std::string& text);

    const KQTextList& target() const { return target_; }
    const KQTextList& targetId() const { return targetId_; }
    const KQTextList& targetPath() const { return targetPath_; }
    const std::string& ownerId() const { return ownerId_; }
    const std::string& action() const { return action_; }
    const KQText& clientKey() const { return clientKey_; }
    const KQText& topic() const { return topic_; }
    void setTopic(const KQText& topic) { topic_ = topic; }
    const std::optional<KQMqttMessageDetail>& detail() const { return detail_; }
    const KQText& data() const { return data_; }

    // The action number of the action name (10-18, 99 for any other name).
    int64_t messageAction() const;
    // The message as a JSON object: only the fields that have a value ("auto-login" in the detail).
    nlohmann::json dictionary() const;
    // Every readable property, messageAction and dictionary included, as one JSON text.
    std::string jsonString() const;

private:
    KQMqttMessage() = default;
    KQTextList target_;
    KQTextList targetId_;
    KQTextList targetPath_;
    std::string ownerId_;
    std::string action_;
    KQText clientKey_;
    KQText topic_;
    std::optional<KQMqttMessageDetail> detail_;
    KQText data_;
};
