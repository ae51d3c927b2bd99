#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/push/KQMqttMessage.h"

// A drive push message on its way to sync jobs.
class KQDriveMqttMessage {
public:
    std::shared_ptr<const KQMqttMessage> mqttNotifyMessage;
    int64_t type = 4;  // root kind
    std::optional<std::string> childRootName;
    // Server path of the last job made for the message (written and read by the dispatcher).
    std::optional<std::string> serverPath;
};
