#include "app/shell/SingleInstance.h"

#include <nlohmann/json.hpp>

#include "platform/ipc/RemotePort.h"

std::string SingleInstance::encode(const std::vector<std::string>& arguments) {
    return nlohmann::json(arguments).dump();
}

std::optional<std::vector<std::string>> SingleInstance::decode(const std::string& data) {
    auto value = nlohmann::json::parse(data, nullptr, false);
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> arguments;
    for (const auto& item : value) {
        if (!item.is_string()) return std::nullopt;
        arguments.push_back(item.get<std::string>());
    }
    return arguments;
}

std::shared_ptr<SingleInstance> SingleInstance::claim(Handler handler, std::shared_ptr<platform::Queue> queue,
                                                      const platform::PortOptions& options, platform::Error* error) {
    auto port = platform::LocalPort::create(
        kPortName,
        [handler](int32_t id, const platform::Bytes& data) -> std::optional<platform::Bytes> {
            if (id != kHandOverArguments) return std::nullopt;
            auto arguments = decode(std::string(data.begin(), data.end()));
            if (!arguments) return std::nullopt;
            if (handler) handler(*arguments);
            const std::string taken = kTaken;
            return platform::Bytes(taken.begin(), taken.end());
        },
        std::move(queue), options, error);
    if (!port) return nullptr;
    return std::shared_ptr<SingleInstance>(new SingleInstance(port));
}

bool SingleInstance::handOver(const std::vector<std::string>& arguments, const platform::PortOptions& options,
                              platform::Error* error) {
    auto port = platform::RemotePort::create(kPortName, options, error);
    if (!port) return false;
    const std::string data = encode(arguments);
    auto result = port->send(kHandOverArguments, platform::Bytes(data.begin(), data.end()), kHandOverTimeout,
                             kHandOverTimeout);
    port->invalidate();
    return result.status == platform::RemotePort::Status::Success &&
           std::string(result.reply.begin(), result.reply.end()) == kTaken;
}

void SingleInstance::invalidate() { port_->invalidate(); }

bool SingleInstance::isValid() const { return port_->isValid(); }
