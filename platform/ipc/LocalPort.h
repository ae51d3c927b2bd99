#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Message.h"
#include "platform/ipc/PortOptions.h"

namespace platform {

// A named port that answers requests: each carries a signed 32-bit message id and bytes; the
// callout's answer goes back as the reply (no answer: empty bytes). Creating a port whose name
// a live process already serves fails.
class LocalPort : public std::enable_shared_from_this<LocalPort> {
public:
    using Callout = std::function<std::optional<Bytes>(int32_t messageId, const Bytes& data)>;

    // The callout runs on queue (a serial one keeps requests in arrival order).
    static std::shared_ptr<LocalPort> create(const std::string& name, Callout callout, std::shared_ptr<Queue> queue,
                                             PortOptions options = {}, Error* error = nullptr);
    ~LocalPort();

    const std::string& name() const { return name_; }
    bool isValid() const;
    // Stops serving: the name is free again and senders get "invalid".
    void invalidate();
    // Runs on the port's queue when the port is invalidated.
    void setInvalidationHandler(Block handler);

private:
    LocalPort(std::string name, std::shared_ptr<Queue> queue) : name_(std::move(name)), queue_(std::move(queue)) {}

    const std::string name_;
    const std::shared_ptr<Queue> queue_;
    std::shared_ptr<Listener> listener_;
    mutable std::mutex mutex_;
    bool valid_ = true;
    Block invalidationHandler_;
};

}  // namespace platform
