#include "platform/ipc/Connection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include "platform/ipc/IpcLog.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/system/Subprocess.h"

namespace platform {

using Clock = std::chrono::steady_clock;

struct Connection::Channel {
    explicit Channel(int f) : fd(f) {}
    ~Channel() { ::close(fd); }
    // Wakes the reader and makes every further read and write fail; the descriptor itself is
    // closed when the last holder lets go, so its number is never reused under a reader.
    void shut() {
        stop = true;
        ::shutdown(fd, SHUT_RDWR);
    }
    const int fd;
    std::atomic<bool> stop{false};
};

namespace {

Error ipcError(int64_t code, const std::string& description) {
    return Error(IpcError::kDomain, code, {{Error::kDescriptionKey, description}});
}

void logLine(IpcLog::Level level, const std::string& name, const std::string& text) {
    IpcLog::write(level, "[" + name + "] " + text);
}

// A service that is not running is reported once until it answers again, not on every attempt
// (a missing helper would otherwise cost lines per file). Process-lifetime.
struct AbsentServices {
    std::mutex mutex;
    std::set<std::string> names;
};
AbsentServices& absentServices() {
    static auto* services = new AbsentServices;
    return *services;
}
bool firstAbsence(const std::string& name) {
    auto& a = absentServices();
    std::lock_guard<std::mutex> lock(a.mutex);
    return a.names.insert(name).second;
}
void answered(const std::string& name) {
    auto& a = absentServices();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.names.erase(name);
}

}  // namespace

Connection::Connection(std::string name, ConnectionOptions options, std::shared_ptr<Queue> queue, bool client)
    : name_(std::move(name)),
      options_(std::move(options)),
      queue_(queue ? std::move(queue) : Queue::global()),
      ioQueue_(Queue::create("ipc.connection." + name_)),
      client_(client) {}

std::shared_ptr<Connection> Connection::toService(const std::string& name, ConnectionOptions options,
                                                  std::shared_ptr<Queue> queue) {
    if (options.server.uids.empty() && !options.server.anyUid &&
        options.location.scope == ServiceLocation::Scope::System)
        options.server.uids = {0};
    return std::shared_ptr<Connection>(new Connection(name, std::move(options), std::move(queue), true));
}

std::shared_ptr<Connection> Connection::accepted(int fd, const PeerCredentials& peer, const std::string& name,
                                                 std::shared_ptr<Queue> queue) {
    auto c = std::shared_ptr<Connection>(new Connection(name, {}, std::move(queue), false));
    c->channel_ = std::make_shared<Channel>(fd);
    c->peer_ = peer;
    c->generation_ = 1;
    c->state_ = State::Connected;
    return c;
}

Connection::~Connection() {
    std::shared_ptr<Channel> channel;
    std::thread reader;
    std::map<uint64_t, Pending> pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        channel = std::move(channel_);
        reader = std::move(reader_);
        pending.swap(pending_);
    }
    if (channel) channel->shut();
    if (reader.joinable()) {
        if (reader.get_id() == std::this_thread::get_id())
            reader.detach();
        else
            reader.join();
    }
    for (auto& [id, p] : pending) {
        if (!p.handler) continue;
        auto handler = p.handler;
        Error e = ipcError(IpcError::Invalid, "connection to " + name_ + " released");
        if (p.onQueue)
            queue_->async([handler, e] { handler(std::nullopt, e); });
        else
            handler(std::nullopt, e);
    }
}

void Connection::setMessageHandler(MessageHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Invalid) messageHandler_ = std::move(handler);
}

void Connection::setInvalidationHandler(Block handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Invalid) invalidationHandler_ = std::move(handler);
}

void Connection::setInterruptionHandler(Block handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Invalid) interruptionHandler_ = std::move(handler);
}

void Connection::resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (resumed_) return;
    resumed_ = true;
    if (!client_ && state_ == State::Connected && channel_ && !reader_.joinable()) startReaderLocked();
}

bool Connection::isInvalidated() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == State::Invalid;
}

bool Connection::isConnected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == State::Connected;
}

std::optional<PeerCredentials> Connection::peer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peer_;
}

Error Connection::stateError(State state) const {
    if (state == State::Interrupted) return ipcError(IpcError::Interrupted, "connection to " + name_ + " interrupted");
    return ipcError(IpcError::Invalid, "connection to " + name_ + " invalid");
}

bool Connection::connectNow(Error* error) {
    bool ok = false;
    Error err;
    auto self = shared_from_this();
    // On the send queue, so it never races a send that is connecting.
    ioQueue_->sync([&] {
        std::shared_ptr<Channel> channel;
        uint64_t generation = 0;
        ok = self->ensureConnected(&channel, &generation, &err);
    });
    if (!ok && error) *error = err;
    return ok;
}

void Connection::send(Message message) { submit(std::move(message), Duration::zero(), nullptr, true, std::nullopt); }

void Connection::send(Message message, Duration replyTimeout, ReplyHandler handler) {
    submit(std::move(message), replyTimeout, std::move(handler), true, std::nullopt);
}

std::optional<Message> Connection::sendSync(Message message, Duration replyTimeout, Error* error,
                                            std::optional<Duration> sendTimeout) {
    struct Box {
        std::mutex mutex;
        std::optional<Message> reply;
        std::optional<Error> error;
        Semaphore done;
    };
    auto box = std::make_shared<Box>();
    submit(std::move(message), replyTimeout,
           [box](std::optional<Message> reply, std::optional<Error> e) {
               {
                   std::lock_guard<std::mutex> lock(box->mutex);
                   box->reply = std::move(reply);
                   box->error = std::move(e);
               }
               box->done.signal();
           },
           false, sendTimeout);
    // The reply timer bounds the answer; this outer bound only covers connecting and writing.
    Duration connectBound = options_.launchExecutable.empty() ? options_.connectTimeout : options_.launchTimeout;
    Duration bound = replyTimeout + connectBound + options_.writeTimeout + std::chrono::seconds(5);
    if (!box->done.wait(bound)) {
        if (error) *error = ipcError(IpcError::ReplyTimedOut, "no reply from " + name_);
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(box->mutex);
    if (box->error) {
        if (error) *error = *box->error;
        return std::nullopt;
    }
    return box->reply;
}

void Connection::submit(Message message, Duration replyTimeout, ReplyHandler handler, bool onQueue,
                        std::optional<Duration> sendTimeout) {
    message.setRequestId(handler ? nextRequestId_.fetch_add(1) : 0);
    Pending pending{std::move(handler), onQueue, 0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State::Invalid) {
            if (pending.handler) finish(pending, std::nullopt, stateError(State::Invalid));
            return;
        }
    }
    auto self = shared_from_this();
    ioQueue_->async([self, message = std::move(message), replyTimeout, pending = std::move(pending), sendTimeout] {
        self->transmit(message, replyTimeout, pending, sendTimeout);
    });
}

void Connection::finish(const Pending& pending, std::optional<Message> reply, std::optional<Error> error) {
    if (!pending.handler) return;
    if (pending.onQueue) {
        auto handler = pending.handler;
        queue_->async([handler, reply = std::move(reply), error = std::move(error)] { handler(reply, error); });
    } else {
        pending.handler(std::move(reply), std::move(error));
    }
}

void Connection::transmit(const Message& message, Duration replyTimeout, Pending pending,
                          std::optional<Duration> sendTimeout) {
    Bytes payload = message.encode();
    if (payload.size() > Message::kMaxFrameSize) {
        logLine(IpcLog::Level::Error, name_, "message of " + std::to_string(payload.size()) + " bytes not sent: too large");
        finish(pending, std::nullopt, Error::fromErrno(EMSGSIZE).setInfo(Error::kDescriptionKey, "message too large"));
        return;
    }
    std::shared_ptr<Channel> channel;
    uint64_t generation = 0;
    Error error;
    if (!ensureConnected(&channel, &generation, &error)) {
        finish(pending, std::nullopt, error);
        return;
    }
    const uint64_t id = message.requestId();
    if (id != 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending.generation = generation;
        pending_[id] = pending;
    }
    Duration bound = sendTimeout ? (*sendTimeout > kShortSendBound ? *sendTimeout : kShortSendBound)
                                 : options_.writeTimeout;
    int err = 0;
    if (!UnixSocket::writeFrame(channel->fd, payload, Clock::now() + bound, &err)) {
        logLine(IpcLog::Level::Warning, name_, std::string("cannot send: ") + std::strerror(err));
        std::optional<Pending> mine;
        if (id != 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = pending_.find(id);
            if (it != pending_.end()) {
                mine = it->second;
                pending_.erase(it);
            }
        }
        if (mine)
            finish(*mine, std::nullopt,
                   err == ETIMEDOUT ? ipcError(IpcError::SendTimedOut, "peer did not take the message in time")
                                    : stateError(client_ && options_.reconnects ? State::Interrupted : State::Invalid));
        // A frame cut short leaves the stream unusable: drop this channel.
        closeChannel(generation);
        return;
    }
    if (id != 0) {
        std::weak_ptr<Connection> weak = shared_from_this();
        Queue::global()->after(replyTimeout, [weak, id] {
            if (auto self = weak.lock()) self->expire(id);
        });
    }
}

void Connection::expire(uint64_t requestId) {
    std::optional<Pending> mine;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = pending_.find(requestId);
        if (it == pending_.end()) return;
        mine = it->second;
        pending_.erase(it);
    }
    finish(*mine, std::nullopt, ipcError(IpcError::ReplyTimedOut, "no reply from " + name_ + " in time"));
}

void Connection::sendReply(Message reply, uint64_t generation) {
    auto self = shared_from_this();
    ioQueue_->async([self, reply = std::move(reply), generation] {
        std::shared_ptr<Channel> channel;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (self->state_ != State::Connected || self->generation_ != generation) return;  // the caller is gone
            channel = self->channel_;
        }
        Bytes payload = reply.encode();
        if (payload.size() > Message::kMaxFrameSize) {
            logLine(IpcLog::Level::Error, self->name_, "reply too large; sending an error instead");
            payload = Message::errorReply(reply.requestId(), "reply too large").encode();
        }
        int err = 0;
        if (!UnixSocket::writeFrame(channel->fd, payload, Clock::now() + self->options_.writeTimeout, &err)) {
            logLine(IpcLog::Level::Warning, self->name_, std::string("cannot send reply: ") + std::strerror(err));
            self->closeChannel(generation);
        }
    });
}

bool Connection::socketMissing(const std::string& name, const ServiceLocation& location, Error* error) {
    // A socket that cannot be named (a path too long for an address, no runtime folder) is as
    // absent as one that is not there.
    Error missing;
    auto path = location.socketPath(name, &missing);
    if (path) {
        struct stat st {};
        if (::lstat(path->c_str(), &st) == 0 || errno != ENOENT) return false;
        missing = Error::fromErrno(ENOENT, path->string());
        missing.setInfo(Error::kDescriptionKey, "cannot connect to " + name + ": " + std::strerror(ENOENT));
    } else {
        missing.setInfo(Error::kDescriptionKey, "cannot connect to " + name + ": " + missing.localizedDescription());
    }
    if (firstAbsence(name))
        logLine(IpcLog::Level::Warning, name, missing.localizedDescription() + " (not said again until it answers)");
    if (error) *error = missing;
    return true;
}

int Connection::connectSocket(const std::string& path, Error* error, bool* absentPeer) {
    const bool launch = !options_.launchExecutable.empty();
    const auto deadline = Clock::now() + (launch ? options_.launchTimeout : options_.connectTimeout);
    int err = 0;
    int fd = UnixSocket::connectTo(path, deadline, &err);
    if (fd >= 0) return fd;
    auto absent = [](int e) { return e == ENOENT || e == ECONNREFUSED; };
    *absentPeer = absent(err);
    if (!absent(err) || !launch) {
        *error = Error::fromErrno(err, path);
        error->setInfo(Error::kDescriptionKey, "cannot connect to " + name_ + ": " + std::strerror(err));
        return -1;
    }
    // One launch at a time in this process: a second connection to the same service then
    // finds it running instead of starting another instance.
    static std::mutex launchMutex;
    std::lock_guard<std::mutex> launchLock(launchMutex);
    fd = UnixSocket::connectTo(path, deadline, &err);
    if (fd >= 0) return fd;
    logLine(IpcLog::Level::Info, name_, "not running; starting " + options_.launchExecutable);
    std::vector<std::string> argv{options_.launchExecutable};
    argv.insert(argv.end(), options_.launchArguments.begin(), options_.launchArguments.end());
    int launchError = 0;
    auto service = Subprocess::launch(argv, {}, &launchError);
    if (!service) {
        *error = ipcError(IpcError::LaunchFailed,
                          "cannot start " + options_.launchExecutable + ": " + std::strerror(launchError));
        return -1;
    }
    std::optional<Clock::time_point> endedAt;
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        fd = UnixSocket::connectTo(path, deadline, &err);
        if (fd >= 0) return fd;
        if (!absent(err)) break;
        // The program ended without serving. Another instance (started elsewhere) may still be
        // coming up, so keep trying a little longer, not for the whole bound.
        if (service->hasTerminated() && !endedAt) endedAt = Clock::now();
        if (endedAt && Clock::now() - *endedAt > std::chrono::seconds(1)) break;
    }
    *error = ipcError(IpcError::LaunchFailed, options_.launchExecutable + " did not start serving " + name_ +
                                                  " (" + std::strerror(err == 0 ? ETIMEDOUT : err) + ")");
    return -1;
}

bool Connection::ensureConnected(std::shared_ptr<Channel>* channel, uint64_t* generation, Error* error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State::Connected) {
            *channel = channel_;
            *generation = generation_;
            return true;
        }
        if (state_ == State::Invalid || !client_) {
            *error = stateError(State::Invalid);
            return false;
        }
    }
    auto path = options_.location.socketPath(name_, error);
    if (!path) {
        invalidateWith(*error);
        return false;
    }
    bool absent = false;
    int fd = connectSocket(path->string(), error, &absent);
    if (fd < 0) {
        const bool report = !absent || firstAbsence(name_);
        if (report)
            logLine(IpcLog::Level::Warning, name_,
                    error->localizedDescription() + (absent ? " (not said again until it answers)" : ""));
        invalidateWith(*error, false);  // the cause is in the line above
        return false;
    }
    answered(name_);
    auto creds = PeerCredentials::of(fd);
    std::string reason = "no peer credentials";
    if (!creds || !options_.server.admits(*creds, &reason)) {
        ::close(fd);
        logLine(IpcLog::Level::Error, name_, "refusing the listening process: " + reason);
        *error = ipcError(IpcError::PeerRefused, "listener of " + name_ + " refused: " + reason);
        invalidateWith(*error);
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::Invalid) {
        ::close(fd);
        *error = stateError(State::Invalid);
        return false;
    }
    if (reader_.joinable()) reader_.detach();  // the old reader is finishing on its own
    channel_ = std::make_shared<Channel>(fd);
    peer_ = creds;
    ++generation_;
    state_ = State::Connected;
    startReaderLocked();
    *channel = channel_;
    *generation = generation_;
    return true;
}

void Connection::startReaderLocked() {
    reader_ = std::thread(readerLoop, weak_from_this(), channel_, generation_);
}

void Connection::readerLoop(std::weak_ptr<Connection> weak, std::shared_ptr<Channel> channel, uint64_t generation) {
    FrameReader frames;
    std::string reason = "peer closed the connection";
    bool protocolError = false;
    std::string name;
    if (auto self = weak.lock()) name = self->name_;
    std::vector<uint8_t> buffer(64 * 1024);
    while (!channel->stop) {
        if (!UnixSocket::waitReadable(channel->fd, std::chrono::milliseconds(250))) continue;
        ssize_t n = ::recv(channel->fd, buffer.data(), buffer.size(), 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            reason = std::string("read failed: ") + std::strerror(errno);
            break;
        }
        frames.append(buffer.data(), static_cast<size_t>(n));
        Bytes payload;
        std::string why;
        FrameReader::Result r;
        while ((r = frames.next(payload, &why)) == FrameReader::Result::Frame) {
            auto message = Message::decode(payload.data(), payload.size(), &why);
            if (!message) {
                r = FrameReader::Result::Malformed;
                break;
            }
            auto self = weak.lock();
            if (!self) return;
            self->handleIncoming(std::move(*message), generation);
        }
        if (r == FrameReader::Result::Malformed) {
            protocolError = true;
            reason = "malformed frame: " + why;
            logLine(IpcLog::Level::Error, name, "closing the connection: " + reason);
            break;
        }
    }
    channel->shut();
    if (auto self = weak.lock()) self->channelClosed(generation, reason, protocolError);
}

void Connection::handleIncoming(Message message, uint64_t generation) {
    if (message.kind() == Message::Kind::Call) {
        const uint64_t id = message.requestId();
        bool haveHandler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            haveHandler = static_cast<bool>(messageHandler_);
        }
        if (!haveHandler) {
            logLine(IpcLog::Level::Warning, name_, "message without a handler dropped");
            if (id != 0) sendReply(Message::errorReply(id, "no handler for this message"), generation);
            return;
        }
        Responder responder = [](std::vector<IpcValue>) {};
        if (id != 0) {
            std::weak_ptr<Connection> weak = shared_from_this();
            auto used = std::make_shared<std::atomic<bool>>(false);
            responder = [weak, id, generation, used](std::vector<IpcValue> values) {
                if (used->exchange(true)) return;
                if (auto self = weak.lock()) self->sendReply(Message::reply(id, std::move(values)), generation);
            };
        }
        auto self = shared_from_this();
        queue_->async([self, message = std::move(message), responder] {
            MessageHandler handler;
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                handler = self->messageHandler_;
            }
            if (handler) handler(message, responder);
        });
        return;
    }
    std::optional<Pending> mine;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = pending_.find(message.requestId());
        if (it != pending_.end()) {
            mine = it->second;
            pending_.erase(it);
        }
    }
    if (!mine) {
        logLine(IpcLog::Level::Debug, name_, "late or unknown reply " + std::to_string(message.requestId()));
        return;
    }
    if (message.kind() == Message::Kind::ErrorReply)
        finish(*mine, std::nullopt, ipcError(IpcError::RemoteError, message.arg(0).text()));
    else
        finish(*mine, std::move(message), std::nullopt);
}

void Connection::closeChannel(uint64_t generation) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation_ == generation && channel_) channel_->shut();
}

void Connection::channelClosed(uint64_t generation, const std::string& reason, bool protocolError) {
    std::vector<Pending> failed;
    Block handler;
    std::function<void()> hook;
    bool interrupted = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation != generation_ || state_ != State::Connected) return;
        channel_.reset();
        if (reader_.joinable() && reader_.get_id() == std::this_thread::get_id()) reader_.detach();
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.generation == generation) {
                failed.push_back(std::move(it->second));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
        interrupted = client_ && options_.reconnects && !protocolError;
        if (interrupted) {
            state_ = State::Interrupted;
            handler = interruptionHandler_;
        } else {
            state_ = State::Invalid;
            handler = std::move(invalidationHandler_);
            invalidationHandler_ = nullptr;
            interruptionHandler_ = nullptr;
            messageHandler_ = nullptr;
            hook = std::move(closeHook_);
            closeHook_ = nullptr;
        }
    }
    // A client going away is routine for a listener; losing the service is worth a line.
    logLine(protocolError ? IpcLog::Level::Error : client_ ? IpcLog::Level::Info : IpcLog::Level::Debug, name_,
            (interrupted ? "interrupted: " : "invalidated: ") + reason);
    Error error = stateError(interrupted ? State::Interrupted : State::Invalid);
    for (auto& p : failed) finish(p, std::nullopt, error);
    if (handler) queue_->async(handler);
    if (hook) hook();
}

void Connection::invalidate() { invalidateWith(std::nullopt); }

void Connection::invalidateWith(const std::optional<Error>& cause, bool logCause) {
    std::shared_ptr<Channel> channel;
    std::thread reader;
    std::map<uint64_t, Pending> pending;
    Block handler;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State::Invalid) return;
        state_ = State::Invalid;
        channel = std::move(channel_);
        reader = std::move(reader_);
        pending.swap(pending_);
        handler = std::move(invalidationHandler_);
        invalidationHandler_ = nullptr;
        interruptionHandler_ = nullptr;
        messageHandler_ = nullptr;
        hook = std::move(closeHook_);
        closeHook_ = nullptr;
    }
    if (cause && logCause) logLine(IpcLog::Level::Info, name_, "invalidated: " + cause->localizedDescription());
    if (channel) channel->shut();
    if (reader.joinable()) {
        if (reader.get_id() == std::this_thread::get_id())
            reader.detach();
        else
            reader.join();
    }
    Error error = cause ? *cause : stateError(State::Invalid);
    for (auto& [id, p] : pending) finish(p, std::nullopt, error);
    if (handler) queue_->async(handler);
    if (hook) hook();
}

}  // namespace platform
