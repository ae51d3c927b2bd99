#include "platform/mqtt/MqttClient.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/mqtt/MqttPacket.h"
#include "platform/mqtt/MqttSocket.h"

namespace platform {

namespace {

using mqtt::Clock;
using mqtt::PacketType;

// The largest packet taken from a broker; a larger one ends the link.
constexpr size_t kMaxIncomingPacket = 16 * 1024 * 1024;

Error makeError(int64_t code, const std::string& text) {
    return Error(MqttError::kDomain, code, {{Error::kDescriptionKey, text}});
}

std::string refusalText(int rc) {
    switch (rc) {
    case 1: return "the broker refused the connection: unacceptable protocol version";
    case 2: return "the broker refused the connection: client identifier rejected";
    case 3: return "the broker refused the connection: server unavailable";
    case 4: return "the broker refused the connection: bad user name or password";
    case 5: return "the broker refused the connection: not authorised";
    default: return "the broker refused the connection: reserved code " + std::to_string(rc);
    }
}

}  // namespace

struct MqttClient::Core : std::enable_shared_from_this<MqttClient::Core> {
    enum class Kind { Subscribe, Unsubscribe, Publish };
    struct Pending {
        Kind kind;
        std::vector<std::string> topics;
        uint16_t packetId = 0;  // 0: QoS 0 publish
        int qos = 0;
        bool released = false;  // QoS 2: PUBREC came, PUBREL sent
    };

    // One connection (attempt) and its I/O thread. The fields below `wake` are guarded by the
    // core's mutex.
    struct Link {
        int wake = -1;
        struct Out {
            std::vector<uint8_t> bytes;
            int qos0Request = 0;  // reported as published once written
        };
        std::deque<Out> outbox;
        bool closeRequested = false;  // flush, then close
        bool abort = false;           // close at once, report nothing
        bool finished = false;
        ~Link() {
            if (wake >= 0) ::close(wake);
        }
        void poke() const {
            uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
        }
    };

    Options options;
    std::shared_ptr<Queue> queue;
    std::string uri;

    mutable std::mutex mutex;
    std::condition_variable linkEnded;
    State state = State::Disconnected;
    std::shared_ptr<Link> current;
    std::vector<std::shared_ptr<Link>> links;  // every link whose thread has not finished yet
    int nextRequest = 0;
    std::map<int, Pending> pending;
    std::map<uint16_t, int> requestOfPacket;
    uint16_t lastPacketId = 0;

    std::mutex handlersMutex;
    std::shared_ptr<const Handlers> handlers = std::make_shared<Handlers>();

    // Set by the destructor, which then waits for the callbacks already running.
    bool closed = false;
    int running = 0;
    std::mutex callbackMutex;
    std::condition_variable callbackDone;
    static thread_local const Core* runningHere;

    void deliver(std::function<void(const Handlers&)> fn) {
        auto self = shared_from_this();
        queue->async([self, fn = std::move(fn)] {
            std::shared_ptr<const Handlers> h;
            {
                std::lock_guard<std::mutex> lock(self->callbackMutex);
                if (self->closed) return;
                ++self->running;
            }
            {
                std::lock_guard<std::mutex> lock(self->handlersMutex);
                h = self->handlers;
            }
            const Core* outer = runningHere;
            runningHere = self.get();
            fn(*h);
            runningHere = outer;
            std::lock_guard<std::mutex> lock(self->callbackMutex);
            --self->running;
            self->callbackDone.notify_all();
        });
    }

    // No callback starts after this; one still running elsewhere is waited for (bounded, in case
    // it waits for the caller), one that destroys the client itself is not.
    void closeCallbacks(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(callbackMutex);
        closed = true;
        const int own = runningHere == this ? 1 : 0;
        callbackDone.wait_for(lock, bound, [&] { return running <= own; });
    }

    void deliverOutcome(int id, const Pending& p, const std::optional<Error>& error,
                        std::vector<TopicResult> results = {}) {
        switch (p.kind) {
        case Kind::Subscribe:
            if (results.empty())
                for (const auto& t : p.topics) results.push_back({t, kSubscribeFailure});
            deliver([id, results = std::move(results), error](const Handlers& h) {
                if (h.subscribed) h.subscribed(id, results, error);
            });
            break;
        case Kind::Unsubscribe:
            deliver([id, topics = p.topics, error](const Handlers& h) {
                if (h.unsubscribed) h.unsubscribed(id, topics, error);
            });
            break;
        case Kind::Publish:
            deliver([id, error](const Handlers& h) {
                if (h.published) h.published(id, error);
            });
            break;
        }
    }

    // Ends every outstanding request with `error`; called with `mutex` held.
    void failPendingLocked(const Error& error) {
        for (const auto& [id, p] : pending) deliverOutcome(id, p, error);
        pending.clear();
        requestOfPacket.clear();
    }

    // A packet identifier no outstanding request uses; 0 when all are taken.
    uint16_t nextPacketIdLocked() {
        for (int i = 0; i < 65535; ++i) {
            lastPacketId = static_cast<uint16_t>(lastPacketId % 65535 + 1);
            if (!requestOfPacket.count(lastPacketId)) return lastPacketId;
        }
        return 0;
    }

    // Queues a request on the link; 0 with the error when not connected.
    template <typename Encode>
    int send(Kind kind, std::vector<std::string> topics, int qos, Encode encode, Error* error) {
        std::lock_guard<std::mutex> lock(mutex);
        if (state != State::Connected || !current) {
            if (error) *error = makeError(MqttError::NotConnected, "the client is not connected");
            return 0;
        }
        uint16_t packetId = 0;
        if (kind != Kind::Publish || qos > 0) {
            packetId = nextPacketIdLocked();
            if (packetId == 0) {
                if (error) *error = makeError(MqttError::NotStarted, "too many requests are outstanding");
                return 0;
            }
        }
        int id = ++nextRequest;
        pending[id] = Pending{kind, std::move(topics), packetId, qos, false};
        if (packetId) requestOfPacket[packetId] = id;
        current->outbox.push_back({encode(packetId), packetId ? 0 : id});
        current->poke();
        return id;
    }

    // The request a broker's acknowledgement answers, when it is one of ours of that kind.
    std::map<int, Pending>::iterator findLocked(uint16_t packetId, Kind kind) {
        auto r = requestOfPacket.find(packetId);
        if (r == requestOfPacket.end()) return pending.end();
        auto it = pending.find(r->second);
        if (it == pending.end() || it->second.kind != kind) return pending.end();
        return it;
    }

    void completeLocked(std::map<int, Pending>::iterator it, std::vector<TopicResult> results = {}) {
        int id = it->first;
        Pending p = std::move(it->second);
        pending.erase(it);
        if (p.packetId) requestOfPacket.erase(p.packetId);
        deliverOutcome(id, p, std::nullopt, std::move(results));
    }

    bool isLiveLocked(const std::shared_ptr<Link>& link) const {
        return current == link && state == State::Connected && !link->abort;
    }

    // Closes the link (reporting `disconnected` when asked and there was a link or an attempt);
    // answers whether the close was confirmed in time.
    bool close(std::chrono::milliseconds timeout, bool report) {
        std::unique_lock<std::mutex> lock(mutex);
        State was = state;
        if (was == State::Disconnected || was == State::Disconnecting) return true;
        auto link = current;
        state = State::Disconnecting;
        failPendingLocked(makeError(MqttError::Cancelled, "the client was disconnected"));
        bool confirmed = true;
        if (was == State::Connecting) {
            link->abort = true;
            link->poke();
        } else {
            link->outbox.push_back({mqtt::encodeDisconnect(), 0});
            link->closeRequested = true;
            link->poke();
            confirmed = linkEnded.wait_for(lock, timeout, [&] { return link->finished; });
            if (!confirmed) {
                link->abort = true;
                link->poke();
            }
        }
        current.reset();
        state = State::Disconnected;
        if (report)
            deliver([](const Handlers& h) {
                if (h.disconnected) h.disconnected(std::nullopt);
            });
        return confirmed;
    }

    // Forgets links that are over; with `all`, asks the others to stop and waits for them up to
    // `bound`, leaving any that still hangs (name resolution) to end alone.
    void reap(bool all, std::chrono::milliseconds bound) {
        std::vector<std::shared_ptr<Link>> stuck;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (all) {
                for (auto& l : links) {
                    l->abort = true;
                    l->poke();
                }
                linkEnded.wait_for(lock, bound, [&] {
                    for (auto& l : links)
                        if (!l->finished) return false;
                    return true;
                });
            }
            for (auto& l : links)
                if (!l->finished) stuck.push_back(l);
            links = all ? std::vector<std::shared_ptr<Link>>{} : stuck;
        }
    }

    // I/O thread.

    void run(const std::shared_ptr<Link>& link);
    bool stopRequested(const std::shared_ptr<Link>& link) {
        std::lock_guard<std::mutex> lock(mutex);
        return link->abort;
    }
    void attemptFailed(const std::shared_ptr<Link>& link, int rc, const Error& error) {
        std::lock_guard<std::mutex> lock(mutex);
        if (current != link || state != State::Connecting || link->abort) return;
        current.reset();
        state = State::Disconnected;
        deliver([rc, error](const Handlers& h) {
            if (h.connected) h.connected(rc, error);
        });
        deliver([error](const Handlers& h) {
            if (h.disconnected) h.disconnected(error);
        });
    }
    void dropped(const std::shared_ptr<Link>& link, const std::string& why) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!isLiveLocked(link)) return;  // a requested close reports itself
        current.reset();
        state = State::Disconnected;
        failPendingLocked(makeError(MqttError::Cancelled, "the connection ended before the answer"));
        Error error = makeError(MqttError::ConnectionLost, "the connection to the broker was lost: " + why);
        deliver([error](const Handlers& h) {
            if (h.disconnected) h.disconnected(error);
        });
    }
};

thread_local const MqttClient::Core* MqttClient::Core::runningHere = nullptr;

// The link's life: connect, CONNACK, then one poll() per event until it ends. Between events it
// sleeps without a bound, or until the next keep-alive deadline.
void MqttClient::Core::run(const std::shared_ptr<Link>& link) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);  // a write to a closed TLS socket answers EPIPE

    const Options& o = options;
    const auto keepAlive = std::chrono::duration_cast<Clock::duration>(o.keepAlive);
    const auto deadline = Clock::now() + o.connectTimeout;
    auto stop = [&] { return stopRequested(link); };
    mqtt::Socket socket(link->wake);
    mqtt::Decoder decoder(kMaxIncomingPacket);
    std::vector<uint8_t> out;  // bytes not yet written
    size_t outStart = 0;
    uint64_t queued = 0, written = 0;
    std::deque<std::pair<uint64_t, int>> qos0Marks;  // end offset, request
    std::set<uint16_t> incomingQos2;
    uint8_t chunk[16 * 1024];
    std::string why;

    auto finish = [&] {
        socket.close();
        std::lock_guard<std::mutex> lock(mutex);
        link->finished = true;
        linkEnded.notify_all();
    };
    auto connectFailed = [&](int rc, const Error& e) {
        finish();
        attemptFailed(link, rc, e);
    };
    auto failConnect = [&](const std::string& text) {
        connectFailed(-1, makeError(MqttError::ConnectFailed, "could not connect to " + uri + ": " + text));
    };
    auto enqueue = [&](std::vector<uint8_t> bytes, int qos0Request) {
        queued += bytes.size();
        out.insert(out.end(), bytes.begin(), bytes.end());
        if (qos0Request) qos0Marks.emplace_back(queued, qos0Request);
    };
    // Writes what it can; false with `why` when the socket failed.
    auto flush = [&]() -> bool {
        while (outStart < out.size()) {
            size_t n = 0;
            auto r = socket.write(out.data() + outStart, out.size() - outStart, &n, &why);
            if (r == mqtt::Socket::Io::WouldBlock) break;
            if (r != mqtt::Socket::Io::Done) {
                if (r == mqtt::Socket::Io::Closed) why = "the broker closed the connection";
                return false;
            }
            outStart += n;
            written += n;
        }
        if (outStart == out.size()) {
            out.clear();
            outStart = 0;
        }
        if (!qos0Marks.empty() && qos0Marks.front().first <= written) {
            std::lock_guard<std::mutex> lock(mutex);
            while (!qos0Marks.empty() && qos0Marks.front().first <= written) {
                auto it = pending.find(qos0Marks.front().second);
                if (it != pending.end() && isLiveLocked(link)) completeLocked(it);
                qos0Marks.pop_front();
            }
        }
        return true;
    };
    // Reads what is there into the decoder, at most 1 MiB at a time so that a flood is decoded as
    // it comes (`moreToRead` then); false with `why` when the link ended.
    bool moreToRead = false;
    auto receive = [&]() -> bool {
        moreToRead = false;
        for (int i = 0;; ++i) {
            if (i == 64) {
                moreToRead = true;
                return true;
            }
            size_t n = 0;
            auto r = socket.read(chunk, sizeof chunk, &n, &why);
            if (r == mqtt::Socket::Io::Done) {
                decoder.feed(chunk, n);
                continue;
            }
            if (r == mqtt::Socket::Io::WouldBlock) return true;
            if (r == mqtt::Socket::Io::Closed) why = "the broker closed the connection";
            return false;
        }
    };

    // Connecting.
    std::optional<mqtt::TlsSettings> tls;
    if (o.tls) tls = mqtt::TlsSettings{o.caFile, o.verifyPeer};
    if (!socket.open(o.host, o.port, tls, deadline, stop, &why)) {
        if (Clock::now() >= deadline) why += " (timed out)";
        return failConnect(why);
    }
    mqtt::ConnectFields fields{o.clientId, o.userName, o.password,
                               static_cast<uint16_t>(std::min<int64_t>(o.keepAlive.count(), 65535)),
                               o.cleanSession};
    enqueue(mqtt::encodeConnect(fields), 0);
    mqtt::Incoming packet;
    for (bool answered = false; !answered;) {
        if (!flush()) return failConnect(why);
        bool open = receive();
        std::string endReason = why;
        switch (decoder.next(packet, &why)) {
        case mqtt::Decoder::Result::Malformed: return failConnect("malformed answer: " + why);
        case mqtt::Decoder::Result::Packet:
            if (packet.type != PacketType::Connack) return failConnect("the broker answered before CONNACK");
            answered = true;
            continue;
        case mqtt::Decoder::Result::NeedMore:
            if (!open) return failConnect(endReason);
            break;
        }
        auto w = socket.wait(static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), deadline);
        if (w == mqtt::Socket::Wait::TimedOut) return failConnect("no CONNACK in time");
        if (w == mqtt::Socket::Wait::Failed) return failConnect(std::strerror(errno));
        if (stop()) return finish();
    }
    if (packet.returnCode != 0) {
        int rc = packet.returnCode;
        if (rc <= 5) return connectFailed(rc, makeError(rc, refusalText(rc)));
        return failConnect(refusalText(rc));
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (current != link || state != State::Connecting || link->abort) {
            link->abort = true;  // abandoned meanwhile: close the link nobody wants any more
        } else {
            state = State::Connected;
            deliver([](const Handlers& h) {
                if (h.connected) h.connected(0, std::nullopt);
            });
        }
    }

    // Connected.
    Clock::time_point lastSent = Clock::now();
    std::optional<Clock::time_point> pingSent;
    // Applies one packet from the broker; false when it may not come now.
    auto handle = [&](mqtt::Incoming& packet) -> bool {
        std::lock_guard<std::mutex> lock(mutex);
        switch (packet.type) {
        case PacketType::Publish: {
            int qos = packet.qos;
            uint16_t packetId = packet.packetId;
            bool fresh = qos < 2 || incomingQos2.insert(packetId).second;
            if (fresh && isLiveLocked(link)) {
                deliver([m = std::move(packet)](const Handlers& h) {
                    if (h.messageArrived) h.messageArrived(m.topic, m.payload, m.qos, m.retained);
                });
            }
            if (qos == 1) enqueue(mqtt::encodeAck(PacketType::Puback, packetId), 0);
            if (qos == 2) enqueue(mqtt::encodeAck(PacketType::Pubrec, packetId), 0);
            return true;
        }
        case PacketType::Pubrel:
            incomingQos2.erase(packet.packetId);
            enqueue(mqtt::encodeAck(PacketType::Pubcomp, packet.packetId), 0);
            return true;
        case PacketType::Puback: {
            auto it = findLocked(packet.packetId, Kind::Publish);
            if (it != pending.end() && it->second.qos == 1) completeLocked(it);
            return true;
        }
        case PacketType::Pubrec: {
            auto it = findLocked(packet.packetId, Kind::Publish);
            if (it != pending.end() && it->second.qos == 2) it->second.released = true;
            enqueue(mqtt::encodeAck(PacketType::Pubrel, packet.packetId), 0);
            return true;
        }
        case PacketType::Pubcomp: {
            auto it = findLocked(packet.packetId, Kind::Publish);
            if (it != pending.end() && it->second.released) completeLocked(it);
            return true;
        }
        case PacketType::Suback: {
            auto it = findLocked(packet.packetId, Kind::Subscribe);
            if (it == pending.end()) return true;
            std::vector<TopicResult> results;
            const auto& topics = it->second.topics;
            for (size_t i = 0; i < topics.size(); ++i)
                results.push_back({topics[i], i < packet.granted.size() ? packet.granted[i] : kSubscribeFailure});
            completeLocked(it, std::move(results));
            return true;
        }
        case PacketType::Unsuback: {
            auto it = findLocked(packet.packetId, Kind::Unsubscribe);
            if (it != pending.end()) completeLocked(it);
            return true;
        }
        case PacketType::Pingresp:
            pingSent.reset();
            return true;
        default:
            return false;
        }
    };
    bool closing = false;
    bool readable = true;  // bytes after the CONNACK may already wait in the decoder
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (link->abort) break;
            closing = link->closeRequested;
            while (!link->outbox.empty()) {
                auto& item = link->outbox.front();
                enqueue(std::move(item.bytes), item.qos0Request);
                link->outbox.pop_front();
            }
        }
        bool open = !readable || receive();
        std::string endReason = why;
        bool violated = false;
        for (;;) {
            auto r = decoder.next(packet, &why);
            if (r == mqtt::Decoder::Result::NeedMore) break;
            if (r == mqtt::Decoder::Result::Malformed || !handle(packet)) {
                if (r == mqtt::Decoder::Result::Packet) why = "a packet out of place";
                violated = true;
                break;
            }
        }
        if (violated) {
            dropped(link, "malformed packet from the broker: " + why);
            break;
        }
        if (!open) {
            if (!closing) dropped(link, endReason);
            break;
        }
        uint64_t before = written;
        if (!flush()) {
            if (!closing) dropped(link, why);
            break;
        }
        if (written != before) lastSent = Clock::now();
        if (closing && out.empty()) break;

        // Asleep until the socket, the wake fd or the keep-alive needs us.
        std::optional<Clock::time_point> due;
        if (keepAlive.count() > 0) due = pingSent ? *pingSent + keepAlive : lastSent + keepAlive;
        auto w = mqtt::Socket::Wait::Ready;
        if (!moreToRead)
            w = socket.wait(static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), due);
        else if (due && Clock::now() >= *due)
            w = mqtt::Socket::Wait::TimedOut;
        readable = w == mqtt::Socket::Wait::Ready || moreToRead;
        if (w == mqtt::Socket::Wait::TimedOut) {
            if (pingSent) {
                dropped(link, "no answer to the keep-alive ping");
                break;
            }
            pingSent = Clock::now();
            enqueue(mqtt::encodePingreq(), 0);
        } else if (w == mqtt::Socket::Wait::Failed) {
            dropped(link, std::strerror(errno));
            break;
        }
    }
    finish();
}

MqttClient::MqttClient(Options options, std::shared_ptr<Queue> queue) : core_(std::make_shared<Core>()) {
    core_->options = std::move(options);
    core_->queue = queue ? std::move(queue) : Queue::create("platform.mqtt");
    const auto& o = core_->options;
    core_->uri = std::string(o.tls ? "ssl://" : "tcp://") + o.host + ":" + std::to_string(o.port);
}

MqttClient::~MqttClient() {
    core_->close(std::chrono::seconds(2), false);
    core_->closeCallbacks(std::chrono::seconds(5));
    core_->reap(true, std::chrono::seconds(5));
}

void MqttClient::setHandlers(Handlers handlers) {
    auto h = std::make_shared<const Handlers>(std::move(handlers));
    std::lock_guard<std::mutex> lock(core_->handlersMutex);
    core_->handlers = std::move(h);
}

const MqttClient::Options& MqttClient::options() const { return core_->options; }

MqttClient::State MqttClient::state() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->state;
}

bool MqttClient::isConnectingOrConnected() const {
    State s = state();
    return s == State::Connecting || s == State::Connected;
}

bool MqttClient::connect(Error* error) {
    auto& c = *core_;
    const auto& o = c.options;
    auto refuse = [&](const std::string& why) {
        if (error) *error = makeError(MqttError::NotStarted, "the connection did not start: " + why);
        return false;
    };
    if (o.host.empty() || o.port <= 0 || o.port > 65535) return refuse("bad host or port in " + c.uri);
    if (!mqtt::isValidString(o.clientId)) return refuse("the client identifier is not a valid MQTT string");
    if (!mqtt::isValidString(o.userName) || (o.password && o.password->size() > mqtt::kMaxStringLength))
        return refuse("the user name or password is too long or not valid");
    if (o.keepAlive.count() < 0 || o.connectTimeout.count() <= 0) return refuse("bad keep-alive or time-out");
    c.reap(false, {});

    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.state != State::Disconnected) return refuse("the client is already connecting or connected");
    auto link = std::make_shared<Core::Link>();
    link->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (link->wake < 0) return refuse(std::strerror(errno));
    try {
        // Detached: the thread holds the core and its link, and a link that ended is waited for
        // through `finished`, so no finished thread is left unjoined by a client that lives on.
        std::thread([core = core_, link] { core->run(link); }).detach();
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    c.links.push_back(link);
    c.current = link;
    c.state = State::Connecting;
    return true;
}

int MqttClient::subscribe(const std::vector<TopicRequest>& topics, Error* error) {
    std::vector<std::pair<std::string, int>> filters;
    std::vector<std::string> names;
    for (const auto& t : topics) {
        if (!mqtt::isValidTopicFilter(t.topic) || t.qos < 0 || t.qos > 2) {
            if (error) *error = makeError(MqttError::NotStarted, "invalid topic or QoS in the subscription");
            return 0;
        }
        filters.emplace_back(t.topic, t.qos);
        names.push_back(t.topic);
    }
    if (names.empty()) {
        if (error) *error = makeError(MqttError::NotStarted, "no topic to subscribe");
        return 0;
    }
    return core_->send(
        Core::Kind::Subscribe, std::move(names), 1,
        [&](uint16_t packetId) { return mqtt::encodeSubscribe(packetId, filters); }, error);
}

int MqttClient::unsubscribe(const std::vector<std::string>& topics, Error* error) {
    for (const auto& t : topics) {
        if (!mqtt::isValidTopicFilter(t)) {
            if (error) *error = makeError(MqttError::NotStarted, "invalid topic in the unsubscription");
            return 0;
        }
    }
    if (topics.empty()) {
        if (error) *error = makeError(MqttError::NotStarted, "no topic to unsubscribe");
        return 0;
    }
    return core_->send(
        Core::Kind::Unsubscribe, topics, 1,
        [&](uint16_t packetId) { return mqtt::encodeUnsubscribe(packetId, topics); }, error);
}

int MqttClient::publish(const std::string& topic, const std::vector<uint8_t>& payload, int qos, bool retain,
                        Error* error) {
    if (!mqtt::isValidTopicName(topic) || qos < 0 || qos > 2) {
        if (error) *error = makeError(MqttError::NotStarted, "invalid topic or QoS for publishing");
        return 0;
    }
    if (mqtt::publishRemainingLength(topic, payload.size(), qos) > mqtt::kMaxRemainingLength) {
        if (error) *error = makeError(MqttError::NotStarted, "the message is larger than MQTT allows");
        return 0;
    }
    return core_->send(
        Core::Kind::Publish, {topic}, qos,
        [&](uint16_t packetId) { return mqtt::encodePublish(topic, payload, qos, retain, packetId); }, error);
}

bool MqttClient::disconnect(std::chrono::milliseconds timeout) {
    return core_->close(timeout, true);
}

}  // namespace platform
