#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Message.h"
#include "platform/ipc/PortOptions.h"

namespace platform {

// The sending end of another process's LocalPort. It is valid while that port serves; once
// the port goes away it stays invalid (make a new one to reach a restarted port).
class RemotePort {
public:
    enum class Status { Success = 0, SendTimeout = -1, ReceiveTimeout = -2, Invalid = -3, TransportError = -4 };
    struct Result {
        Status status = Status::Invalid;
        Bytes reply;
    };

    // None when no process serves the name (or its peer check fails).
    static std::shared_ptr<RemotePort> create(const std::string& name, PortOptions options = {},
                                              Error* error = nullptr);
    ~RemotePort();

    // Sends a request. A zero send time-out does not wait for a busy port (a short fixed bound
    // covers the write itself); a zero reply time-out sends without waiting for an answer.
    Result send(int32_t messageId, const Bytes& data, Duration sendTimeout, Duration replyTimeout);

    const std::string& name() const { return name_; }
    bool isValid() const;
    void invalidate();
    // Runs on a queue of the port's own when the port becomes invalid.
    void setInvalidationHandler(Block handler);

private:
    explicit RemotePort(std::string name) : name_(std::move(name)) {}
    const std::string name_;
    std::shared_ptr<Connection> connection_;
};

}  // namespace platform
