#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A notice message: receiving one is the whole signal, its values are not read.
class KQMqttNoticeMessage {
public:
    // Decodes UTF-8 JSON bytes holding the integers "code", "platform" and "domainId".
    static std::optional<KQMqttNoticeMessage> decode(const std::string& bytes, std::string* failure = nullptr);

    int64_t code() const { return code_; }
    int64_t platform() const { return platform_; }
    int64_t domainId() const { return domainId_; }

private:
    KQMqttNoticeMessage() = default;
    int64_t code_ = 0;
    int64_t platform_ = 0;
    int64_t domainId_ = 0;
};
