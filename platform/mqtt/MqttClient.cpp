#include "platform/mqtt/MqttClient.h"

#include <mqtt/async_client.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

namespace {

constexpr const char* kLibraryCodeKey = "MQTTLibraryCode";
constexpr int kMqttVersion311 = 4;

Error makeError(int64_t code, const std::string& text, std::optional<int> libraryCode = std::nullopt) {
    Error e(MqttError::kDomain, code, {{Error::kDescriptionKey, text}});
    if (libraryCode) e.setInfo(kLibraryCodeKey, std::to_string(*libraryCode));
    return e;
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

// The library's return code of an exception, when it has one.
std::optional<int> codeOf(const std::exception& e) {
    if (auto* m = dynamic_cast<const mqtt::exception*>(&e)) return m->get_return_code();
    return std::nullopt;
}

void* contextOf(int requestId) { return reinterpret_cast<void*>(static_cast<intptr_t>(requestId)); }
int requestOf(const mqtt::token& tok) {
    return static_cast<int>(reinterpret_cast<intptr_t>(tok.get_user_context()));
}

}  // namespace

struct MqttClient::Core : std::enable_shared_from_this<MqttClient::Core>, mqtt::iaction_listener {
    enum class Kind { Connect, Subscribe, Unsubscribe, Publish };
    struct Pending {
        Kind kind;
        std::vector<std::string> topics;
        mqtt::token_ptr token;
        // What the library's token shares with us (topic lists, options), released with it.
        std::shared_ptr<const void> shared;
    };

    Options options;
    std::shared_ptr<Queue> queue;
    std::string uri;
    std::unique_ptr<mqtt::async_client> client;
    std::string createError;

    mutable std::mutex mutex;
    State state = State::Disconnected;
    int attempt = 0;  // request id of the connect attempt under way, 0 when none
    int nextRequest = 0;
    std::map<int, Pending> pending;
    // Library tokens are released on the library's thread when their request completes, so the
    // last reference never goes away on two threads at once. Tokens of requests given up here
    // (and of disconnects) are kept until the library client is gone.
    std::vector<mqtt::token_ptr> retired;
    std::vector<std::shared_ptr<const void>> retiredShared;

    std::mutex handlersMutex;
    std::shared_ptr<const Handlers> handlers = std::make_shared<Handlers>();

    std::atomic<bool> closed{false};
    std::atomic<int> inLibraryCallback{0};

    // Counts a library callback for the destructor; refuses once the client is closing.
    struct CallbackScope {
        explicit CallbackScope(Core& c) : core(c) { ++core.inLibraryCallback; }
        ~CallbackScope() { --core.inLibraryCallback; }
        Core& core;
    };

    void deliver(std::function<void(const Handlers&)> fn) {
        auto self = shared_from_this();
        queue->async([self, fn = std::move(fn)] {
            if (self->closed) return;
            std::shared_ptr<const Handlers> h;
            {
                std::lock_guard<std::mutex> lock(self->handlersMutex);
                h = self->handlers;
            }
            fn(*h);
        });
    }

    // Ends every outstanding request with `error`; called with `mutex` held, delivers later.
    void failPendingLocked(const Error& error) {
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->second.kind == Kind::Connect) {
                ++it;
                continue;
            }
            deliverFailure(it->first, it->second, error);
            retire(it->second);
            it = pending.erase(it);
        }
    }

    void deliverFailure(int id, const Pending& p, const Error& error) {
        switch (p.kind) {
        case Kind::Subscribe: {
            std::vector<TopicResult> results;
            for (const auto& t : p.topics) results.push_back({t, kSubscribeFailure});
            deliver([id, results, error](const Handlers& h) {
                if (h.subscribed) h.subscribed(id, results, error);
            });
            break;
        }
        case Kind::Unsubscribe: {
            auto topics = p.topics;
            deliver([id, topics, error](const Handlers& h) {
                if (h.unsubscribed) h.unsubscribed(id, topics, error);
            });
            break;
        }
        case Kind::Publish:
            deliver([id, error](const Handlers& h) {
                if (h.published) h.published(id, error);
            });
            break;
        case Kind::Connect:
            break;
        }
    }

    void deliverConnectFailure(int rc, const Error& error) {
        deliver([rc, error](const Handlers& h) {
            if (h.connected) h.connected(rc, error);
        });
        deliver([error](const Handlers& h) {
            if (h.disconnected) h.disconnected(error);
        });
    }

    // Library events (on the library's threads).

    void on_success(const mqtt::token& tok) override {
        CallbackScope scope(*this);
        if (closed) return;
        int id = requestOf(tok);
        std::unique_lock<std::mutex> lock(mutex);
        auto it = pending.find(id);
        if (it == pending.end()) return;
        Pending p = std::move(it->second);
        pending.erase(it);
        switch (p.kind) {
        case Kind::Connect:
            if (attempt != id || state != State::Connecting) {
                // Abandoned by disconnect(): close the link nobody wants any more.
                lock.unlock();
                try {
                    client->disconnect(0);
                } catch (const std::exception&) {
                }
                return;
            }
            attempt = 0;
            state = State::Connected;
            deliver([](const Handlers& h) {
                if (h.connected) h.connected(0, std::nullopt);
            });
            break;
        case Kind::Subscribe: {
            std::vector<TopicResult> results;
            std::vector<mqtt::ReasonCode> codes;
            try {
                codes = tok.get_subscribe_response().get_reason_codes();
            } catch (const std::exception&) {
            }
            for (size_t i = 0; i < p.topics.size(); ++i) {
                int code = i < codes.size() ? static_cast<int>(codes[i]) : kSubscribeFailure;
                results.push_back({p.topics[i], code});
            }
            deliver([id, results](const Handlers& h) {
                if (h.subscribed) h.subscribed(id, results, std::nullopt);
            });
            break;
        }
        case Kind::Unsubscribe: {
            auto topics = std::move(p.topics);
            deliver([id, topics](const Handlers& h) {
                if (h.unsubscribed) h.unsubscribed(id, topics, std::nullopt);
            });
            break;
        }
        case Kind::Publish:
            deliver([id](const Handlers& h) {
                if (h.published) h.published(id, std::nullopt);
            });
            break;
        }
    }

    void on_failure(const mqtt::token& tok) override {
        CallbackScope scope(*this);
        if (closed) return;
        int id = requestOf(tok);
        int rc = tok.get_return_code();
        std::lock_guard<std::mutex> lock(mutex);
        auto it = pending.find(id);
        if (it == pending.end()) return;
        Pending p = std::move(it->second);
        pending.erase(it);
        switch (p.kind) {
        case Kind::Connect: {
            if (attempt != id || state != State::Connecting) return;  // abandoned
            attempt = 0;
            state = State::Disconnected;
            if (rc >= 1 && rc <= 5) {
                deliverConnectFailure(rc, makeError(rc, refusalText(rc), rc));
            } else {
                deliverConnectFailure(-1, makeError(MqttError::ConnectFailed,
                                                    "could not connect to " + uri + ": " +
                                                        mqtt::exception::error_str(rc),
                                                    rc));
            }
            break;
        }
        case Kind::Subscribe:
            if (rc == kSubscribeFailure) {
                // A single refused topic comes as a failure of the whole request.
                std::vector<TopicResult> results;
                for (const auto& t : p.topics) results.push_back({t, kSubscribeFailure});
                deliver([id, results](const Handlers& h) {
                    if (h.subscribed) h.subscribed(id, results, std::nullopt);
                });
                break;
            }
            [[fallthrough]];
        default:
            deliverFailure(id, p,
                           makeError(MqttError::RequestFailed,
                                     "the request failed: " + mqtt::exception::error_str(rc), rc));
            break;
        }
    }

    void onConnectionLost(const std::string& cause) {
        CallbackScope scope(*this);
        if (closed) return;
        std::lock_guard<std::mutex> lock(mutex);
        if (state != State::Connected) return;  // a requested close reports itself
        state = State::Disconnected;
        Error error = makeError(MqttError::ConnectionLost,
                                cause.empty() ? "the connection to the broker was lost"
                                              : "the connection to the broker was lost: " + cause);
        failPendingLocked(makeError(MqttError::Cancelled, "the connection ended before the answer"));
        deliver([error](const Handlers& h) {
            if (h.disconnected) h.disconnected(error);
        });
    }

    void onMessage(const mqtt::const_message_ptr& msg) {
        CallbackScope scope(*this);
        if (closed || !msg) return;
        std::string topic = msg->get_topic();
        const auto& bytes = msg->get_payload_ref();
        std::vector<uint8_t> payload(bytes.data(), bytes.data() + bytes.size());
        int qos = msg->get_qos();
        bool retained = msg->is_retained();
        deliver([topic = std::move(topic), payload = std::move(payload), qos, retained](const Handlers& h) {
            if (h.messageArrived) h.messageArrived(topic, payload, qos, retained);
        });
    }

    // Reserves a request id while connected; 0 with the error otherwise.
    int reserve(Kind kind, std::vector<std::string> topics, Error* error) {
        std::lock_guard<std::mutex> lock(mutex);
        if (state != State::Connected || !client) {
            if (error) *error = makeError(MqttError::NotConnected, "the client is not connected");
            return 0;
        }
        int id = ++nextRequest;
        pending[id] = Pending{kind, std::move(topics), nullptr, nullptr};
        return id;
    }

    void unreserve(int id) {
        std::lock_guard<std::mutex> lock(mutex);
        pending.erase(id);
    }

    // Keeps the library's token with its request (or retires it when the request is over).
    void attach(int id, mqtt::token_ptr tok, std::shared_ptr<const void> shared) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = pending.find(id);
        if (it != pending.end()) {
            it->second.token = std::move(tok);
            it->second.shared = std::move(shared);
        } else {
            retired.push_back(std::move(tok));
            retiredShared.push_back(std::move(shared));
        }
    }

    void retire(Pending& p) {
        if (p.token) retired.push_back(std::move(p.token));
        if (p.shared) retiredShared.push_back(std::move(p.shared));
    }

    // Closes the link; answers whether there was one (or an attempt) to close and whether the
    // library confirmed in time.
    std::pair<bool, bool> close(std::chrono::milliseconds timeout) {
        State was;
        {
            std::lock_guard<std::mutex> lock(mutex);
            was = state;
            if (was == State::Disconnected || was == State::Disconnecting) return {false, true};
            state = State::Disconnecting;
            attempt = 0;
            failPendingLocked(makeError(MqttError::Cancelled, "the client was disconnected"));
        }
        bool confirmed = true;
        if (was == State::Connected && client) {
            try {
                auto tok = client->disconnect(static_cast<int>(timeout.count()));
                confirmed = tok->wait_for(timeout + std::chrono::seconds(1));
                std::lock_guard<std::mutex> lock(mutex);
                retired.push_back(std::move(tok));
            } catch (const std::exception&) {
                confirmed = false;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            state = State::Disconnected;
        }
        return {true, confirmed};
    }
};

MqttClient::MqttClient(Options options, std::shared_ptr<Queue> queue) : core_(std::make_shared<Core>()) {
    core_->options = std::move(options);
    core_->queue = queue ? std::move(queue) : Queue::create("platform.mqtt");
    const auto& o = core_->options;
    core_->uri = std::string(o.tls ? "ssl://" : "tcp://") + o.host + ":" + std::to_string(o.port);
    try {
        core_->client = std::make_unique<mqtt::async_client>(core_->uri, o.clientId, nullptr);
        Core* core = core_.get();
        core_->client->set_connection_lost_handler([core](const std::string& cause) { core->onConnectionLost(cause); });
        core_->client->set_message_callback([core](mqtt::const_message_ptr msg) { core->onMessage(msg); });
    } catch (const std::exception& e) {
        core_->client.reset();
        core_->createError = e.what();
    }
}

MqttClient::~MqttClient() {
    core_->close(std::chrono::seconds(2));
    core_->closed = true;
    if (core_->client) {
        // The library refuses this while its connect attempt is under way; the handlers then
        // still see `closed` and do nothing.
        try {
            core_->client->disable_callbacks();
        } catch (const std::exception&) {
        }
        // A library callback may still be finishing on its thread; give it a bounded moment.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (core_->inLibraryCallback > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        core_->client.reset();
    }
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->pending.clear();
    core_->retired.clear();
    core_->retiredShared.clear();
}

void MqttClient::setHandlers(Handlers handlers) {
    auto h = std::make_shared<const Handlers>(std::move(handlers));
    std::lock_guard<std::mutex> lock(core_->handlersMutex);
    core_->handlers = std::move(h);
}

const MqttClient::Options& MqttClient::options() const { return core_->options; }
std::string MqttClient::serverURI() const { return core_->uri; }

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
    if (!c.client) {
        if (error) *error = makeError(MqttError::NotStarted, "the client could not be created: " + c.createError);
        return false;
    }
    const auto& o = c.options;
    auto optsRef = std::make_shared<mqtt::connect_options>();
    auto& opts = *optsRef;
    opts.set_mqtt_version(kMqttVersion311);
    opts.set_clean_session(o.cleanSession);
    opts.set_keep_alive_interval(o.keepAlive);
    opts.set_connect_timeout(o.connectTimeout);
    opts.set_automatic_reconnect(false);
    if (!o.userName.empty()) {
        opts.set_user_name(o.userName);
        if (o.password) opts.set_password(*o.password);
    }
    if (o.tls) {
        mqtt::ssl_options ssl;
        if (!o.caFile.empty()) ssl.set_trust_store(o.caFile);
        ssl.set_enable_server_cert_auth(o.verifyPeer);
        ssl.set_verify(o.verifyPeer);
        opts.set_ssl(std::move(ssl));
    }

    int id;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.state != State::Disconnected) {
            if (error) *error = makeError(MqttError::NotStarted, "the client is already connecting or connected");
            return false;
        }
        id = ++c.nextRequest;
        c.pending[id] = Core::Pending{Core::Kind::Connect, {}, nullptr, nullptr};
        c.attempt = id;
        c.state = State::Connecting;
    }
    try {
        c.attach(id, c.client->connect(opts, contextOf(id), c), optsRef);
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.pending.erase(id);
        if (c.attempt == id) {
            c.attempt = 0;
            c.state = State::Disconnected;
        }
        std::string why = codeOf(e) == MQTTASYNC_COMMAND_IGNORED
                              ? "the library is still winding down the previous connection attempt"
                              : e.what();
        if (error) *error = makeError(MqttError::NotStarted, "the connection did not start: " + why, codeOf(e));
        return false;
    }
    return true;
}

int MqttClient::subscribe(const std::vector<TopicRequest>& topics, Error* error) {
    std::vector<std::string> names;
    std::vector<int> qos;
    for (const auto& t : topics) {
        if (t.topic.empty() || t.qos < 0 || t.qos > 2) {
            if (error) *error = makeError(MqttError::NotStarted, "invalid topic or QoS in the subscription");
            return 0;
        }
        names.push_back(t.topic);
        qos.push_back(t.qos);
    }
    if (names.empty()) {
        if (error) *error = makeError(MqttError::NotStarted, "no topic to subscribe");
        return 0;
    }
    int id = core_->reserve(Core::Kind::Subscribe, names, error);
    if (id == 0) return 0;
    try {
        auto list = mqtt::string_collection::create(names);
        core_->attach(id, core_->client->subscribe(list, qos, contextOf(id), *core_), list);
    } catch (const std::exception& e) {
        core_->unreserve(id);
        if (error) *error = makeError(MqttError::NotStarted, std::string("subscribe failed: ") + e.what(), codeOf(e));
        return 0;
    }
    return id;
}

int MqttClient::unsubscribe(const std::vector<std::string>& topics, Error* error) {
    for (const auto& t : topics) {
        if (t.empty()) {
            if (error) *error = makeError(MqttError::NotStarted, "empty topic in the unsubscription");
            return 0;
        }
    }
    if (topics.empty()) {
        if (error) *error = makeError(MqttError::NotStarted, "no topic to unsubscribe");
        return 0;
    }
    int id = core_->reserve(Core::Kind::Unsubscribe, topics, error);
    if (id == 0) return 0;
    try {
        auto list = mqtt::string_collection::create(topics);
        core_->attach(id, core_->client->unsubscribe(list, contextOf(id), *core_), list);
    } catch (const std::exception& e) {
        core_->unreserve(id);
        if (error) *error = makeError(MqttError::NotStarted, std::string("unsubscribe failed: ") + e.what(), codeOf(e));
        return 0;
    }
    return id;
}

int MqttClient::publish(const std::string& topic, const std::vector<uint8_t>& payload, int qos, bool retain,
                        Error* error) {
    if (topic.empty() || qos < 0 || qos > 2) {
        if (error) *error = makeError(MqttError::NotStarted, "invalid topic or QoS for publishing");
        return 0;
    }
    int id = core_->reserve(Core::Kind::Publish, {topic}, error);
    if (id == 0) return 0;
    try {
        static const uint8_t none = 0;
        const void* bytes = payload.empty() ? &none : payload.data();
        core_->attach(id, core_->client->publish(topic, bytes, payload.size(), qos, retain, contextOf(id), *core_),
                      nullptr);
    } catch (const std::exception& e) {
        core_->unreserve(id);
        if (error) *error = makeError(MqttError::NotStarted, std::string("publish failed: ") + e.what(), codeOf(e));
        return 0;
    }
    return id;
}

bool MqttClient::disconnect(std::chrono::milliseconds timeout) {
    auto [hadLink, confirmed] = core_->close(timeout);
    if (hadLink) {
        core_->deliver([](const Handlers& h) {
            if (h.disconnected) h.disconnected(std::nullopt);
        });
    }
    return confirmed;
}

}  // namespace platform
