#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/ipc/Message.h"
#include "platform/ipc/PeerCredentials.h"
#include "platform/ipc/ServiceLocation.h"

namespace platform {

// Errors of connections, in their own domain. Interrupted and Invalid keep the platform's
// numbers for those two states.
namespace IpcError {
constexpr const char* kDomain = "PlexoIPCErrorDomain";
constexpr int64_t Interrupted = 4097;
constexpr int64_t Invalid = 4099;
constexpr int64_t ReplyTimedOut = 4100;
constexpr int64_t SendTimedOut = 4101;
constexpr int64_t RemoteError = 4102;
constexpr int64_t PeerRefused = 4103;
constexpr int64_t LaunchFailed = 4104;
}  // namespace IpcError

struct ConnectionOptions {
    ServiceLocation location;
    // What the listening process must be. No uids given: our own uid for user services, root
    // for system services.
    PeerRequirement server;
    // On-demand start: when nobody listens, this program is spawned (argument vector, no
    // shell) and connecting is retried until launchTimeout.
    std::string launchExecutable;
    std::vector<std::string> launchArguments;
    Duration launchTimeout = std::chrono::seconds(5);
    // Bound for connecting when there is nothing to launch.
    Duration connectTimeout = std::chrono::seconds(2);
    // A peer that takes no bytes for this long is treated as gone.
    Duration writeTimeout = std::chrono::seconds(10);
    // Client connections that lose their peer are interrupted and connect again on the next
    // send; without this they are invalidated instead.
    bool reconnects = true;
};

class Listener;

// One end of a message connection. A client connection is made with toService and connects on
// its first send (or connectNow); the listener side gets its connections from a Listener.
// Either side sends calls, with or without a reply; incoming calls and all handlers run on the
// queue given by the owner, in arrival order when that queue is serial.
//
// States: a client whose peer goes away is interrupted (interruption handler) and connects
// again on the next send; a failed connect, a refused peer, a malformed frame, invalidate(),
// or the peer of a listener-side connection going away invalidate it for good (invalidation
// handler, once; all handlers are dropped then, so they may hold the connection).
class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Replies to the call being handled (does nothing when the call wants no reply; only the
    // first use counts).
    using Responder = std::function<void(std::vector<IpcValue> values)>;
    using MessageHandler = std::function<void(const Message& message, const Responder& reply)>;
    // Either the reply or an error (interrupted, invalid, time-out, the peer's error reply).
    using ReplyHandler = std::function<void(std::optional<Message> reply, std::optional<Error> error)>;

    static std::shared_ptr<Connection> toService(const std::string& name, ConnectionOptions options,
                                                 std::shared_ptr<Queue> queue);
    // Whether the socket of `name` does not exist, so no connection can succeed: then `error`
    // and the log line are those of a failed connect (said once while the peer stays away),
    // and no connection nor queue is made.
    static bool socketMissing(const std::string& name, const ServiceLocation& location, Error* error);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void setMessageHandler(MessageHandler handler);
    void setInvalidationHandler(Block handler);
    void setInterruptionHandler(Block handler);
    // Starts delivery of incoming messages (listener side); harmless on clients.
    void resume();
    // Client: connects now (launching the service when configured) and answers whether it is
    // connected; waits at most the launch or connect bound.
    bool connectNow(Error* error = nullptr);

    // One-way call.
    void send(Message message);
    // Call with a reply; the handler runs once on the owner's queue, with the reply or an
    // error when the reply does not come within replyTimeout of the send.
    void send(Message message, Duration replyTimeout, ReplyHandler handler);
    // Call and wait for the reply on the calling thread (not on the owner's queue when that
    // queue is also needed to produce the reply). sendTimeout bounds the write (default: the
    // connection's writeTimeout); zero means a short fixed bound: do not wait for a busy peer.
    std::optional<Message> sendSync(Message message, Duration replyTimeout, Error* error = nullptr,
                                    std::optional<Duration> sendTimeout = std::nullopt);

    void invalidate();
    bool isInvalidated() const;
    bool isConnected() const;
    bool isClient() const { return client_; }
    const std::string& name() const { return name_; }
    // The process at the other end (the listener for clients), once connected.
    std::optional<PeerCredentials> peer() const;

    // The write bound used for a zero send time-out.
    static constexpr Duration kShortSendBound = std::chrono::milliseconds(100);

private:
    friend class Listener;
    struct Channel;
    struct Pending {
        ReplyHandler handler;
        bool onQueue = true;
        uint64_t generation = 0;
    };
    enum class State { Idle, Connected, Interrupted, Invalid };

    Connection(std::string name, ConnectionOptions options, std::shared_ptr<Queue> queue, bool client);
    static std::shared_ptr<Connection> accepted(int fd, const PeerCredentials& peer, const std::string& name,
                                                std::shared_ptr<Queue> queue);

    void submit(Message message, Duration replyTimeout, ReplyHandler handler, bool onQueue,
                std::optional<Duration> sendTimeout);
    void transmit(const Message& message, Duration replyTimeout, Pending pending, std::optional<Duration> sendTimeout);
    void sendReply(Message reply, uint64_t generation);
    bool ensureConnected(std::shared_ptr<Channel>* channel, uint64_t* generation, Error* error);
    // -1 and `error` when nobody listens; `absent` tells a peer not running from other failures.
    int connectSocket(const std::string& path, Error* error, bool* absent);
    void startReaderLocked();
    static void readerLoop(std::weak_ptr<Connection> weak, std::shared_ptr<Channel> channel, uint64_t generation);
    void handleIncoming(Message message, uint64_t generation);
    void channelClosed(uint64_t generation, const std::string& reason, bool protocolError);
    void closeChannel(uint64_t generation);
    void expire(uint64_t requestId);
    void finish(const Pending& pending, std::optional<Message> reply, std::optional<Error> error);
    void invalidateWith(const std::optional<Error>& cause, bool logCause = true);
    Error stateError(State state) const;

    const std::string name_;
    const ConnectionOptions options_;
    const std::shared_ptr<Queue> queue_;
    const std::shared_ptr<Queue> ioQueue_;
    const bool client_;

    mutable std::mutex mutex_;
    State state_ = State::Idle;
    bool resumed_ = false;
    uint64_t generation_ = 0;
    std::shared_ptr<Channel> channel_;
    std::thread reader_;
    std::optional<PeerCredentials> peer_;
    std::map<uint64_t, Pending> pending_;
    MessageHandler messageHandler_;
    Block invalidationHandler_;
    Block interruptionHandler_;
    std::function<void()> closeHook_;
    std::atomic<uint64_t> nextRequestId_{1};
};

}  // namespace platform
