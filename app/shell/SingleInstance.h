#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/ipc/LocalPort.h"
#include "platform/ipc/PortOptions.h"

// One running copy per user: the first start serves a per-user port under the runtime folder;
// a later start hands its arguments to it and ends. Only processes of our own uid may talk to
// the port (the kernel's peer credentials), and a later start talks only to a port of our uid.
class SingleInstance {
public:
    static constexpr const char* kPortName = "PlexoDriveApp.instance";
    static constexpr int32_t kHandOverArguments = 1;
    static constexpr std::chrono::seconds kHandOverTimeout{5};
    // Whatever the arguments held, the reply that says the running copy took them.
    static constexpr const char* kTaken = "taken";

    using Handler = std::function<void(const std::vector<std::string>& arguments)>;

    // Serves the port; the handler runs on queue for every hand-over. None when a live process
    // already serves it (or the folder cannot be made safe).
    static std::shared_ptr<SingleInstance> claim(Handler handler, std::shared_ptr<platform::Queue> queue,
                                                 const platform::PortOptions& options = {},
                                                 platform::Error* error = nullptr);
    // Gives the arguments to the running copy; true once it took them.
    static bool handOver(const std::vector<std::string>& arguments, const platform::PortOptions& options = {},
                         platform::Error* error = nullptr);

    // The arguments as they cross: a JSON array of texts; none for anything else.
    static std::string encode(const std::vector<std::string>& arguments);
    static std::optional<std::vector<std::string>> decode(const std::string& data);

    void invalidate();
    bool isValid() const;

private:
    explicit SingleInstance(std::shared_ptr<platform::LocalPort> port) : port_(std::move(port)) {}
    std::shared_ptr<platform::LocalPort> port_;
};
