#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/endpointsecurity/EsMessage.h"

namespace platform::es {

enum class NewClientResult { Success = 0, ErrNotEntitled = 3, ErrNotPermitted = 4, ErrInternal = 5 };

// Where events come from and where answers go. The client owns one backend.
class Backend {
public:
    using Sink = std::function<void(Message message)>;
    virtual ~Backend() = default;
    // Starts delivering events to the sink (from the backend's own threads).
    virtual NewClientResult start(Sink sink) = 0;
    // Answers an auth message; called exactly once per auth message.
    virtual void respond(const Message& message, bool allow) = 0;
    // The folders whose events are wanted; replaces the earlier set.
    virtual bool watch(const std::vector<std::string>& roots) = 0;
    // Stops delivery; every message not answered yet is allowed.
    virtual void stop() = 0;
    // Opens whose file (an open descriptor) the filter does not want decided are allowed at
    // once, before any fact about the process is read. Backends without descriptors ignore it.
    using OpenFilter = std::function<bool(int fd)>;
    virtual void setOpenFilter(OpenFilter) {}
    // Called from the backend's own event loop at least every interval, also while no event
    // comes, so that a stalled loop shows as missing beats. Backends without a loop ignore it.
    using Heartbeat = std::function<void()>;
    virtual void setHeartbeat(Heartbeat, std::chrono::milliseconds /*interval*/) {}
    // What the backend has seen: opens the kernel made wait for an answer, and those of them
    // that reached the decisions (past the open filter and this process's own opens).
    struct Counters {
        uint64_t openEvents = 0;
        uint64_t openDecisions = 0;
    };
    virtual Counters counters() const { return {}; }
};

}  // namespace platform::es
