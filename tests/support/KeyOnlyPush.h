#pragma once

#include <optional>
#include <string>

#include "app/session/KQLoginManager.h"

namespace plexo::test {

// A push channel that only answers its client key (the other-devices lists leave that client out).
class KeyOnlyPush : public KQLoginManager::PushChannel {
public:
    void processMqttLogin(const KQLogin&) override {}
    void closeMqtt() override {}
    std::optional<std::string> mqttclientKey() override { return key; }
    std::string key;
};

}  // namespace plexo::test
