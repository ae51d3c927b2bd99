#include "app/logging/ZPLManager.h"

ZPLManager& ZPLManager::shared() {
    static ZPLManager* manager = new ZPLManager();
    return *manager;
}

void ZPLManager::handleMqttMessageWithPayload(const nlohmann::json& payload,
                                              std::function<void(const std::optional<Command>&)> onFinished) {
    std::function<std::optional<Command>(const nlohmann::json&)> service;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        payloads_.push_back(payload);
        service = service_;
    }
    std::optional<Command> answer = service ? service(payload) : std::nullopt;
    if (onFinished) onFinished(answer);
}

void ZPLManager::launchZPLWithCommand(const std::optional<Command>& command) {
    if (!command) return;
    std::function<void(const Command&)> launcher;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        launches_.push_back(*command);
        launcher = launcher_;
    }
    if (launcher) launcher(*command);
}

void ZPLManager::setService(std::function<std::optional<Command>(const nlohmann::json&)> service) {
    std::lock_guard<std::mutex> lock(mutex_);
    service_ = std::move(service);
}
void ZPLManager::setLauncher(std::function<void(const Command&)> launcher) {
    std::lock_guard<std::mutex> lock(mutex_);
    launcher_ = std::move(launcher);
}
std::vector<nlohmann::json> ZPLManager::payloads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return payloads_;
}
std::vector<ZPLManager::Command> ZPLManager::launches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return launches_;
}
