#pragma once
// Stand-in: least form of the companion log-collection client; it records what it is handed and answers through installed hooks.

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

class ZPLManager {
public:
    using Command = nlohmann::json;
    static ZPLManager& shared();

    // Hands the payload to the companion service as data; the completion gets its command or none.
    void handleMqttMessageWithPayload(const nlohmann::json& payload,
                                      std::function<void(const std::optional<Command>&)> onFinished);
    // Starts the companion application with the command unless one runs; none does nothing.
    void launchZPLWithCommand(const std::optional<Command>& command);

    // The companion service's answer to a payload (none without a hook), and the launcher.
    void setService(std::function<std::optional<Command>(const nlohmann::json&)> service);
    void setLauncher(std::function<void(const Command&)> launcher);
    std::vector<nlohmann::json> payloads() const;
    std::vector<Command> launches() const;

private:
    mutable std::mutex mutex_;
    std::function<std::optional<Command>(const nlohmann::json&)> service_;
    std::function<void(const Command&)> launcher_;
    std::vector<nlohmann::json> payloads_;
    std::vector<Command> launches_;
};
