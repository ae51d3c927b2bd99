#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/endpointsecurity/Backend.h"
#include "platform/endpointsecurity/EsMessage.h"

namespace platform::es {

// A file-event client: takes the backend's events, drops those not subscribed and those of
// muted programs (allowing them), hands the rest to the handler and sends each answer once.
// An auth message that is not answered within the deadline is allowed by the client itself, so
// no operation of another program ever waits on a stuck handler for long. Each held message
// carries its own deadline; the client is healthy while every message the handler got was
// answered by the handler within it (a message the client had to answer itself counts against
// health until the handler's late answer comes).
class Client {
public:
    using Handler = std::function<void(const Message& message)>;
    using Reporter = std::function<void(const std::string& text)>;

    static constexpr std::chrono::milliseconds kDefaultAnswerDeadline{2000};

    // Starts the backend; answers none and the backend's result on failure. An auth message
    // the handler leaves unanswered for answerDeadline is allowed.
    static std::unique_ptr<Client> create(std::unique_ptr<Backend> backend, Handler handler,
                                          NewClientResult* result = nullptr,
                                          std::chrono::milliseconds answerDeadline = kDefaultAnswerDeadline,
                                          std::function<void()> heartbeat = nullptr,
                                          std::chrono::milliseconds heartbeatInterval = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool subscribe(const std::vector<EventType>& events);
    void unsubscribeAll();
    // Every event of a process whose executable lies under prefix (on a path-component
    // boundary) is answered "allow" and never reaches the handler.
    bool mutePathPrefix(const std::string& prefix);
    void unmuteAllPaths();
    bool watch(const std::vector<std::string>& roots);
    // Which opens reach the handler at all (see Backend::setOpenFilter).
    void setOpenFilter(Backend::OpenFilter filter);

    // Answers an open; any flag allows it.
    bool respondFlags(const Message& message, uint32_t flags);
    bool respondAuth(const Message& message, AuthResult result);

    // Told about answers the client made on its own (deadline passed).
    void setReporter(Reporter reporter);

    // Whether every message handed to the handler so far was answered by it in time, or is
    // still within its deadline.
    bool decisionsInTime() const;
    // beat runs from the backend's event loop about every interval while decisionsInTime();
    // set before any event comes (a backend takes it only before it reads).
    void setHeartbeat(std::function<void()> beat, std::chrono::milliseconds interval);
    Backend::Counters counters() const { return backend_->counters(); }

    // Whether path lies under prefix: equal, or prefix followed by "/".
    static bool isUnderPrefix(const std::string& path, const std::string& prefix);

private:
    Client(std::unique_ptr<Backend> backend, Handler handler, std::chrono::milliseconds answerDeadline);
    void receive(Message message);
    bool answer(const Message& message, bool allow);
    void watchdogLoop();

    std::unique_ptr<Backend> backend_;
    const Handler handler_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::set<EventType> subscribed_;
    std::vector<std::string> muted_;
    struct Pending {
        Message message;
        std::chrono::steady_clock::time_point deadline;
    };
    std::map<uint64_t, Pending> pending_;
    // Answered by the client after their deadline, not yet by the handler.
    std::set<uint64_t> overdue_;
    const std::chrono::milliseconds deadline_;
    Reporter reporter_;
    bool stopping_ = false;
    std::thread watchdog_;
};

}  // namespace platform::es
