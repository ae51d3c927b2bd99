/*
 * Runs an MQTT 3.1.1 client on libmosquitto, with one detached I/O thread per connection attempt.
 * Public calls check their arguments, change the state kept in Core under its mutex and wake the
 * thread through an eventfd; the thread alone talks to the library about that connection. Broker
 * answers arrive in library callbacks on that thread, which update the state and queue the user's
 * handlers on the dispatch queue. A request lives in `pending` from send until its answer, its
 * failure or the end of the connection, whichever comes first. Core is shared by the client, the
 * threads and the queued callbacks, so it can outlive the client.
 */
#include "platform/mqtt/MqttClient.h"

#include <mosquitto.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// The largest remaining length MQTT's variable-length field can carry.
constexpr size_t kMaxRemainingLength = 268'435'455;
// MQTT strings carry a two-byte length in front, hence this bound.
constexpr size_t kMaxStringLength = 65'535;
// Reads of one wake-up before the loop looks at its requests again, so a flood is taken as it comes.
constexpr int kReadsPerWake = 64;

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

// Well-formed UTF-8 of MQTT's length without U+0000 (the library's check stops at a NUL).
bool isValidString(const std::string& s) {
    // The size is tested first, which also keeps the cast to int in range. A NUL has to be refused
    // because these strings reach the library as C strings and would be cut there.
    return s.size() <= kMaxStringLength && s.find('\0') == std::string::npos &&
           mosquitto_validate_utf8(s.c_str(), static_cast<int>(s.size())) == MOSQ_ERR_SUCCESS;
}
bool isValidTopicName(const std::string& s) {
    // Names one topic, so wildcards are refused: "a/b" passes, "a/+" does not.
    return !s.empty() && isValidString(s) && mosquitto_pub_topic_check2(s.c_str(), s.size()) == MOSQ_ERR_SUCCESS;
}
bool isValidTopicFilter(const std::string& s) {
    // Wildcards are allowed where MQTT permits them: "a/+/c" and "a/#" pass, "a/#/c" does not.
    return !s.empty() && isValidString(s) && mosquitto_sub_topic_check2(s.c_str(), s.size()) == MOSQ_ERR_SUCCESS;
}

// What a library result code means for a link that ends with it.
std::string endText(int rc, int savedErrno) {
    // errno is passed in as saved when the link ended, since later calls may have changed it.
    switch (rc) {
    case MOSQ_ERR_CONN_LOST: return "the broker closed the connection";
    case MOSQ_ERR_KEEPALIVE: return "no answer to the keep-alive ping";
    case MOSQ_ERR_ERRNO: return std::strerror(savedErrno);
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_MALFORMED_PACKET:
    case MOSQ_ERR_MALFORMED_UTF8:
    case MOSQ_ERR_DUPLICATE_PROPERTY:
    case MOSQ_ERR_QOS_NOT_SUPPORTED:
    case MOSQ_ERR_OVERSIZE_PACKET: return std::string("malformed packet from the broker: ") + mosquitto_strerror(rc);
    default: return mosquitto_strerror(rc);
    }
}

void initLibrary() {
    // The library's global set-up runs once per process, however many clients are created and from
    // whichever threads.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

// State shared between the client, its I/O threads and the queued callbacks. `mutex` guards the
// connection state, the links and the requests; the handlers and the count of running callbacks
// have mutexes of their own, so a running handler holds none of them and may call the client.
struct MqttClient::Core : std::enable_shared_from_this<MqttClient::Core> {
    enum class Kind { Subscribe, Unsubscribe, Publish };
    // One request from its start to its outcome. `topics` and `qos` are per topic.
    struct Pending {
        Kind kind;
        std::vector<std::string> topics;
        std::vector<int> qos;
        std::vector<uint8_t> payload;
        bool retain = false;
        std::vector<TopicResult> results;  // subscribe: filled as the broker answers
        // Set by the I/O thread when it splits the request, then counted down per SUBACK; the
        // outcome is reported at zero.
        int partsLeft = 0;                 // subscribe: one SUBSCRIBE per QoS level asked
    };

    // One connection (attempt) and its I/O thread. The fields below `wake` are guarded by the
    // core's mutex.
    struct Link {
        // An eventfd that is polled next to the socket, so that other threads can interrupt the
        // sleep.
        int wake = -1;
        std::deque<int> toSend;       // request ids for the I/O thread to hand to the library
        bool closeRequested = false;  // send DISCONNECT, then close
        bool abort = false;           // close at once, report nothing
        // Set last, after the library's client is destroyed; close and reap wait for it.
        bool finished = false;
        ~Link() {
            if (wake >= 0) ::close(wake);
        }
        // Changes to the link must be made before this call. Several pokes may merge into one
        // wake-up, which loses nothing because the loop rereads all the fields.
        void poke() const {
            uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
        }
    };

    // What the library's callbacks of one link report to its I/O thread; touched on that thread only.
    struct Session {
        Core* core = nullptr;
        std::shared_ptr<Link> link;
        bool answered = false;          // a CONNACK came
        int connackCode = -1;
        bool accepted = false;          // reported as connected
        std::string violation;          // a broker's packet the library let through but MQTT forbids
        std::optional<int> endCode;     // the library's reason when it closed the socket
        int endErrno = 0;
        struct Part {
            int request;
            std::vector<size_t> topics;  // indices into the request's topics
        };
        // Maps the library's message id to the request it belongs to. A subscription over several
        // QoS levels has one entry per packet.
        std::map<int, Part> byMessageId;
        std::set<int> publishedEarly;  // QoS 0 written before its id was recorded

        static Session& of(void* obj) { return *static_cast<Session*>(obj); }
    };

    // Filled by the client's constructor before any thread exists and not changed afterwards, so
    // it is read without the mutex.
    Options options;
    std::shared_ptr<Queue> queue;
    std::string uri;

    mutable std::mutex mutex;
    std::condition_variable linkEnded;
    State state = State::Disconnected;
    // The link that may still change the state; empty while Disconnected. An older link's thread
    // finds itself replaced here and stays silent.
    std::shared_ptr<Link> current;
    std::vector<std::shared_ptr<Link>> links;  // every link whose thread has not finished yet
    // Incremented before use, so ids start at 1 and 0 can mean that no request was made.
    int nextRequest = 0;
    std::map<int, Pending> pending;

    std::mutex handlersMutex;
    // Replaced as a whole, never edited, so a callback can go on using the set it picked up.
    std::shared_ptr<const Handlers> handlers = std::make_shared<Handlers>();

    // Set by the destructor, which then waits for the callbacks already running.
    bool closed = false;
    int running = 0;
    std::mutex callbackMutex;
    std::condition_variable callbackDone;
    // The core whose callback is running on this thread, if there is one; closeCallbacks uses it
    // to recognise a call from inside a handler.
    static thread_local const Core* runningHere;

    // Queues one handler call. Callers do this while holding `mutex`, so events are queued in the
    // order of the state changes behind them. The task keeps the core alive and picks up the
    // handlers when it runs, so a setHandlers call made in between applies to it.
    void deliver(std::function<void(const Handlers&)> fn) {
        auto self = shared_from_this();
        queue->async([self, fn = std::move(fn)] {
            std::shared_ptr<const Handlers> h;
            {
                // The test and the count share one lock: closeCallbacks either stops this callback
                // here or sees it in `running` and waits.
                std::lock_guard<std::mutex> lock(self->callbackMutex);
                if (self->closed) return;
                ++self->running;
            }
            {
                std::lock_guard<std::mutex> lock(self->handlersMutex);
                h = self->handlers;
            }
            const Core* outer = runningHere;
            // The former value is put back afterwards instead of null, so a callback nested inside
            // another core's leaves the outer mark intact.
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
        // A handler that destroys the client is itself counted in `running`. Allowing for that one
        // lets the wait end at once instead of waiting for its own caller.
        const int own = runningHere == this ? 1 : 0;
        callbackDone.wait_for(lock, bound, [&] { return running <= own; });
    }

    // Uses up p.results by moving them into the callback, so a request must be dropped after this
    // call.
    void deliverOutcome(int id, Pending& p, const std::optional<Error>& error) {
        switch (p.kind) {
        case Kind::Subscribe:
            // An error marks all topics as failed, even those the broker had already granted in an
            // earlier part.
            if (error)
                for (auto& r : p.results) r.grantedQos = kSubscribeFailure;
            deliver([id, results = std::move(p.results), error](const Handlers& h) {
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
        for (auto& [id, p] : pending) deliverOutcome(id, p, error);
        pending.clear();
    }

    // Ends one request; called with `mutex` held.
    void completeLocked(int id, const std::optional<Error>& error = std::nullopt) {
        auto it = pending.find(id);
        // An id that is no longer pending was already answered or cancelled. Ignoring it keeps
        // each request at one outcome.
        if (it == pending.end()) return;
        Pending p = std::move(it->second);
        pending.erase(it);
        deliverOutcome(id, p, error);
    }

    // Hands a request to the link's thread; 0 with the error when not connected.
    int send(Pending p, Error* error) {
        std::lock_guard<std::mutex> lock(mutex);
        if (state != State::Connected || !current) {
            if (error) *error = makeError(MqttError::NotConnected, "the client is not connected");
            return 0;
        }
        if (pending.size() >= 65535) {
            if (error) *error = makeError(MqttError::NotStarted, "too many requests are outstanding");
            return 0;
        }
        int id = ++nextRequest;
        // Every topic starts as failed, so one that never gets a result code is not taken for
        // granted.
        if (p.kind == Kind::Subscribe)
            for (const auto& t : p.topics) p.results.push_back({t, kSubscribeFailure});
        // The request is stored before its id is queued, and both under one lock, so the I/O
        // thread finds the entry unless it was cancelled in the meantime.
        pending.emplace(id, std::move(p));
        current->toSend.push_back(id);
        current->poke();
        return id;
    }

    // True while events of this link may still reach the user. It turns false as soon as close
    // sets Disconnecting, so nothing that arrives during the shutdown is delivered.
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
        // Disconnecting stays set while the wait below releases the mutex. It makes connect
        // refuse, and it keeps the link's thread from reporting the same end through dropped.
        state = State::Disconnecting;
        // Done before the wait, so the outcomes of the open requests are queued ahead of
        // `disconnected`. The I/O thread then skips ids it had not handled yet.
        failPendingLocked(makeError(MqttError::Cancelled, "the client was disconnected"));
        bool confirmed = true;
        // Without a CONNACK there is no session to end in good order, so the attempt is given up
        // without waiting for its thread.
        if (was == State::Connecting) {
            link->abort = true;
            link->poke();
        } else {
            link->closeRequested = true;
            link->poke();
            confirmed = linkEnded.wait_for(lock, timeout, [&] { return link->finished; });
            // The broker or the network did not let the DISCONNECT finish in time; the thread is
            // told to drop the connection, and the client counts as disconnected all the same.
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
        std::vector<std::shared_ptr<Link>> stuck;
        for (auto& l : links)
            if (!l->finished) stuck.push_back(l);
        // With `all`, even hanging links are forgotten. Their threads hold the link and the core
        // themselves, so both stay valid until those threads end.
        links = all ? std::vector<std::shared_ptr<Link>>{} : stuck;
    }

    // I/O thread.

    void run(const std::shared_ptr<Link>& link);
    // Reports an attempt that never became a connection: `connected` with the error, then
    // `disconnected`. rc is 1 to 5 for a refusal by the broker and -1 for everything else. An
    // attempt that close has abandoned reports nothing here.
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
        // Outstanding requests get their outcome before `disconnected` is queued, as in close.
        failPendingLocked(makeError(MqttError::Cancelled, "the connection ended before the answer"));
        Error error = makeError(MqttError::ConnectionLost, "the connection to the broker was lost: " + why);
        deliver([error](const Handlers& h) {
            if (h.disconnected) h.disconnected(error);
        });
    }
};

thread_local const MqttClient::Core* MqttClient::Core::runningHere = nullptr;

// The link's life: the library's client for one connection, driven by poll() on its socket and
// the wake fd. Between events it sleeps without a bound, or until the keep-alive's next check.
void MqttClient::Core::run(const std::shared_ptr<Link>& link) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);  // a write to a closed TLS socket answers EPIPE

    const Options& o = options;
    // Counted from the start of the thread, so time spent resolving the host name is part of it.
    const auto deadline = Clock::now() + o.connectTimeout;
    Session s;
    s.core = this;
    s.link = link;

    // Every way out of this function passes through here once. The library's client is destroyed
    // first, so whoever sees `finished` knows that the socket is closed.
    auto finish = [&](mosquitto* m) {
        if (m) mosquitto_destroy(m);
        std::lock_guard<std::mutex> lock(mutex);
        link->finished = true;
        linkEnded.notify_all();
    };
    // The link is finished before the failure is reported, so a handler that calls connect again
    // finds the old link ready to be reaped.
    auto failConnect = [&](mosquitto* m, const std::string& text) {
        finish(m);
        attemptFailed(link, -1, makeError(MqttError::ConnectFailed, "could not connect to " + uri + ": " + text));
    };

    // A null id asks the library to make one up, which it accepts only with a clean session.
    // Otherwise it returns null, and the attempt fails on the next line.
    mosquitto* m = mosquitto_new(o.clientId.empty() ? nullptr : o.clientId.c_str(), o.cleanSession, &s);
    if (!m) return failConnect(nullptr, std::strerror(errno));
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);

    mosquitto_connect_callback_set(m, [](mosquitto*, void* obj, int rc) {
        auto& s = Session::of(obj);
        if (s.answered) {
            s.violation = "a second CONNACK";
            return;
        }
        // From here on the connect deadline no longer applies and the keep-alive decides when the
        // loop wakes.
        s.answered = true;
        s.connackCode = rc;
        // The refusal is not reported from inside the callback: the loop sees answered without
        // accepted and does it after the library's client is destroyed.
        if (rc != 0) return;
        // Accepted here, so that messages right behind the CONNACK find the link live.
        s.accepted = true;
        std::lock_guard<std::mutex> lock(s.core->mutex);
        if (s.core->current != s.link || s.core->state != State::Connecting || s.link->abort) {
            s.link->abort = true;  // abandoned meanwhile: close the link nobody wants any more
            return;
        }
        s.core->state = State::Connected;
        s.core->deliver([](const Handlers& h) {
            if (h.connected) h.connected(0, std::nullopt);
        });
    });
    mosquitto_disconnect_callback_set(m, [](mosquitto*, void* obj, int rc) {
        auto& s = Session::of(obj);
        s.endErrno = errno;
        if (!s.endCode) s.endCode = rc;
    });
    mosquitto_message_callback_set(m, [](mosquitto*, void* obj, const mosquitto_message* msg) {
        auto& s = Session::of(obj);
        // After a violation the link is going to be closed, so further messages from the same read
        // are ignored.
        if (!s.violation.empty() || !msg || !msg->topic) return;
        std::string topic = msg->topic;
        if (!isValidTopicName(topic)) {
            s.violation = "a message topic that names no single topic";
            return;
        }
        const auto* bytes = static_cast<const uint8_t*>(msg->payload);
        // The library frees the message when the callback returns, so topic and payload are copied
        // for the queued handler. An empty message gives an empty vector.
        std::vector<uint8_t> payload(bytes, bytes + (msg->payloadlen > 0 ? msg->payloadlen : 0));
        int qos = msg->qos;
        bool retained = msg->retain;
        std::lock_guard<std::mutex> lock(s.core->mutex);
        if (!s.core->isLiveLocked(s.link)) return;
        s.core->deliver([topic = std::move(topic), payload = std::move(payload), qos, retained](const Handlers& h) {
            if (h.messageArrived) h.messageArrived(topic, payload, qos, retained);
        });
    });
    mosquitto_subscribe_callback_set(m, [](mosquitto*, void* obj, int mid, int count, const int* granted) {
        auto& s = Session::of(obj);
        // A result code has to be a granted QoS of 0 to 2 or kSubscribeFailure. Anything else is
        // recorded as a violation, which makes the loop end the link.
        for (int i = 0; i < count; ++i)
            if (!(granted[i] >= 0 && granted[i] <= 2) && granted[i] != kSubscribeFailure)
                s.violation = "subscribe result " + std::to_string(granted[i]);
        auto part = s.byMessageId.find(mid);
        if (part == s.byMessageId.end() || !s.violation.empty()) return;
        std::lock_guard<std::mutex> lock(s.core->mutex);
        // The request may be gone, cancelled or failed by another of its parts; the answer is then
        // dropped and only the message id is released.
        auto it = s.core->pending.find(part->second.request);
        if (it != s.core->pending.end()) {
            const auto& indices = part->second.topics;
            // Maps the packet's codes back to the caller's topic order. With indices {0, 2} and
            // codes {1, 0}, topic 0 is granted QoS 1 and topic 2 QoS 0. Topics beyond a short
            // answer count as failed.
            for (size_t i = 0; i < indices.size(); ++i)
                it->second.results[indices[i]].grantedQos = i < static_cast<size_t>(count) ? granted[i] : kSubscribeFailure;
            if (--it->second.partsLeft == 0) s.core->completeLocked(part->second.request);
        }
        s.byMessageId.erase(part);
    });
    auto acknowledged = [](mosquitto*, void* obj, int mid) {
        auto& s = Session::of(obj);
        auto part = s.byMessageId.find(mid);
        if (part == s.byMessageId.end()) {
            // The library can write a QoS 0 message and report it while mosquitto_publish is still
            // running, before the loop knows the id. The id is kept here, and the loop looks for
            // it right after the call.
            s.publishedEarly.insert(mid);
            return;
        }
        std::lock_guard<std::mutex> lock(s.core->mutex);
        s.core->completeLocked(part->second.request);
        s.byMessageId.erase(part);
    };
    mosquitto_unsubscribe_callback_set(m, acknowledged);
    mosquitto_publish_callback_set(m, acknowledged);

    // The password is handed over only together with a user name.
    if (!o.userName.empty() &&
        mosquitto_username_pw_set(m, o.userName.c_str(), o.password ? o.password->c_str() : nullptr) != MOSQ_ERR_SUCCESS)
        return failConnect(m, "the user name was not taken");
    if (o.tls) {
        // Without a CA file the system's certificate store is used; with one, that file supplies
        // the authorities.
        int rc = o.caFile.empty() ? mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                                  : mosquitto_tls_set(m, o.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        // Switching verification off takes two settings: the first drops the check of the
        // certificate chain, the second the match of the host name.
        if (rc == MOSQ_ERR_SUCCESS && !o.verifyPeer) {
            rc = mosquitto_tls_opts_set(m, 0, nullptr, nullptr);
            if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(m, true);
        }
        if (rc != MOSQ_ERR_SUCCESS) return failConnect(m, std::string("TLS settings: ") + mosquitto_strerror(rc));
    }
    bool abandoned;
    {
        // Last look before mosquitto_connect_async, which can block in name resolution and cannot
        // be interrupted by the wake fd.
        std::lock_guard<std::mutex> lock(mutex);
        abandoned = link->abort;
    }
    if (abandoned) return finish(m);
    int started = mosquitto_connect_async(m, o.host.c_str(), o.port, static_cast<int>(o.keepAlive.count()));
    if (started != MOSQ_ERR_SUCCESS) return failConnect(m, endText(started, errno));

    // The library checks its keep-alive in whole seconds of the monotonic clock: a ping is due a
    // keep-alive after the later of the last packet out and in, and an unanswered one ends the
    // link a keep-alive after it went out. The loop wakes at the first second that can be due.
    const auto keepAlive = std::chrono::duration_cast<Clock::duration>(o.keepAlive);
    // Our own record of the traffic, because the library does not expose its times. Stamps are
    // rounded down to seconds like the library's.
    Clock::time_point lastOut = Clock::now(), lastIn = lastOut;
    auto wholeSecond = [](Clock::time_point t) {
        return Clock::time_point(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()));
    };
    // The older of the two stamps decides. With a keep-alive of 60 s, the last write at 100.4 s
    // and the last read at 130.9 s, the check is due at 160.002 s; the 2 ms make sure that the
    // second has really begun.
    auto keepAliveDue = [&] {
        return wholeSecond(std::min(lastOut, lastIn)) + keepAlive + std::chrono::milliseconds(2);
    };

    bool closing = false, disconnectSent = false, moreToRead = false;
    for (;;) {
        std::vector<int> toSend;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // An abort skips the DISCONNECT and all reports; finish below closes the socket.
            if (link->abort) break;
            closing = link->closeRequested;
            // The ids are taken out under the lock and handled without it: the library may run
            // callbacks inside its calls, and those lock the same mutex.
            toSend.assign(link->toSend.begin(), link->toSend.end());
            link->toSend.clear();
        }
        // Requests go to the library from this thread only.
        for (int id : toSend) {
            Pending copy;
            {
                std::lock_guard<std::mutex> lock(mutex);
                auto it = pending.find(id);
                if (it == pending.end()) continue;  // cancelled meanwhile
                // Copied because close may erase the entry as soon as the lock is released, while
                // the library still needs the topics and the payload.
                copy = it->second;
            }
            auto failed = [&](int rc) {
                std::lock_guard<std::mutex> lock(mutex);
                completeLocked(id, makeError(MqttError::RequestFailed,
                                             std::string("the request was not sent: ") + mosquitto_strerror(rc)));
            };
            lastOut = Clock::now();
            if (copy.kind == Kind::Publish) {
                int mid = 0;
                int rc = mosquitto_publish(m, &mid, copy.topics[0].c_str(), static_cast<int>(copy.payload.size()),
                                           copy.payload.data(), copy.qos[0], copy.retain);
                if (rc != MOSQ_ERR_SUCCESS) {
                    failed(rc);
                    continue;
                }
                // Already written during the call, so the request is complete. Otherwise the id is
                // recorded, and the publish callback completes it later.
                if (s.publishedEarly.erase(mid)) {
                    std::lock_guard<std::mutex> lock(mutex);
                    completeLocked(id);
                } else {
                    s.byMessageId[mid] = {id, {}};
                }
                continue;
            }
            // One SUBSCRIBE per QoS level asked (the library takes one level per packet).
            std::map<int, std::vector<size_t>> levels;
            // Topics with QoS 1, 0, 1 give level 0 with index 1 and level 1 with indices 0 and 2,
            // so two packets and partsLeft 2. An unsubscription puts all its topics under 0 and
            // goes out as one packet.
            for (size_t i = 0; i < copy.topics.size(); ++i) levels[copy.kind == Kind::Subscribe ? copy.qos[i] : 0].push_back(i);
            {
                std::lock_guard<std::mutex> lock(mutex);
                auto it = pending.find(id);
                if (it != pending.end()) it->second.partsLeft = static_cast<int>(levels.size());
            }
            for (const auto& [qos, indices] : levels) {
                std::vector<const char*> names;
                for (size_t i : indices) names.push_back(copy.topics[i].c_str());
                int mid = 0;
                auto* list = const_cast<char* const*>(names.data());
                int rc = copy.kind == Kind::Subscribe
                             ? mosquitto_subscribe_multiple(m, &mid, static_cast<int>(names.size()), list, qos, 0, nullptr)
                             : mosquitto_unsubscribe_multiple(m, &mid, static_cast<int>(names.size()), list, nullptr);
                if (rc != MOSQ_ERR_SUCCESS) {
                    // One failed part ends the whole request. Answers to parts already sent then
                    // find no pending entry and change nothing.
                    failed(rc);
                    break;
                }
                s.byMessageId[mid] = {id, indices};
            }
        }
        // `closing` stays true on later passes, so the flag keeps the DISCONNECT to a single one.
        // The loop goes on until the library has written it and closed the socket.
        if (closing && !disconnectSent) {
            disconnectSent = true;
            lastOut = Clock::now();
            mosquitto_disconnect(m);
        }

        const int sock = mosquitto_socket(m);
        if (sock >= 0 && s.violation.empty()) {
            const auto now = Clock::now();
            std::optional<Clock::time_point> wakeAt;
            // Before the CONNACK the connect deadline bounds the sleep. Afterwards the keep-alive
            // does, and with a keep-alive of 0 the sleep is open-ended.
            if (!s.answered) wakeAt = deadline;
            else if (keepAlive.count() > 0) wakeAt = keepAliveDue();
            int timeout = -1;
            if (moreToRead) {
                // The last pass stopped with input left, some of it perhaps already inside TLS
                // where poll cannot see it, so do not sleep.
                timeout = 0;
            } else if (wakeAt) {
                // Rounded up: rounding down would wake just before the due time and spin with a
                // timeout of 0 until it came.
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count();
                timeout = static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX));
            }
            // POLLOUT is asked for only while the library has something to write; an idle socket
            // is nearly always writable and would end every poll at once.
            pollfd fds[2] = {{sock, static_cast<short>(POLLIN | (mosquitto_want_write(m) ? POLLOUT : 0)), 0},
                             {link->wake, POLLIN, 0}};
            int n = ::poll(fds, 2, timeout);
            if (n < 0 && errno != EINTR) {
                s.endCode = MOSQ_ERR_ERRNO;
                s.endErrno = errno;
            }
            if (fds[1].revents & POLLIN) {
                uint64_t count;
                // Resets the eventfd's counter; left unread, it would stay readable and keep poll
                // from sleeping.
                [[maybe_unused]] auto r = ::read(link->wake, &count, sizeof count);
            }
            int rc = MOSQ_ERR_SUCCESS;
            if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) || moreToRead) {
                lastIn = Clock::now();
                moreToRead = false;
                for (int i = 0;; ++i) {
                    if (i == kReadsPerWake) {
                        moreToRead = true;
                        break;
                    }
                    // Cleared so that an EAGAIN left over from an earlier call is not taken for
                    // the end of the input.
                    errno = 0;
                    rc = mosquitto_loop_read(m, 1);
                    // The library stops at a would-block; anything else may leave bytes in TLS.
                    if (rc != MOSQ_ERR_SUCCESS || errno == EAGAIN || errno == EWOULDBLOCK || !s.violation.empty())
                        break;
                }
            }
            // Tried without waiting for POLLOUT, so that answers produced by the reads above leave
            // in the same pass. What does not fit makes the next poll ask for POLLOUT.
            if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(m) >= 0 && mosquitto_want_write(m)) {
                lastOut = Clock::now();
                rc = mosquitto_loop_write(m, 1);
            }
            if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(m) >= 0 && s.answered && keepAlive.count() > 0 &&
                Clock::now() >= keepAliveDue()) {
                const auto now = Clock::now();
                // When the incoming side was due the library pinged (or gave up); otherwise it may
                // have waited for an acknowledgement it wrote while reading, at the last read.
                if (now >= wholeSecond(lastIn) + keepAlive) lastIn = now;
                // Moves the next check into the future. In the example of 160.002 s, lastIn stays
                // at 130.9 s and the next check falls at 190.002 s. If lastOut kept its old value,
                // the check would remain due and the loop would spin.
                lastOut = lastIn;
                rc = mosquitto_loop_misc(m);
            }
            // A reason recorded by the disconnect callback is kept; this one serves only when the
            // callback gave none.
            if (rc != MOSQ_ERR_SUCCESS && !s.endCode) {
                s.endCode = rc;
                s.endErrno = errno;
            }
        }

        // Where the link stands now.
        const bool open = mosquitto_socket(m) >= 0 && s.violation.empty();
        if (!s.answered) {
            if (!open) return failConnect(m, endText(s.endCode.value_or(MOSQ_ERR_CONN_LOST), s.endErrno));
            if (Clock::now() >= deadline) return failConnect(m, "no CONNACK in time");
            continue;
        }
        if (!s.accepted) {
            int rc = s.connackCode;
            finish(m);
            // The broker's refusal codes 1 to 5 reach the user unchanged, both as rc and as error
            // code. Other codes become ConnectFailed with -1.
            if (rc >= 1 && rc <= 5) return attemptFailed(link, rc, makeError(rc, refusalText(rc)));
            return attemptFailed(link, -1, makeError(MqttError::ConnectFailed, refusalText(rc)));
        }
        if (!open) {
            if (!closing) {
                // Not called when a close was asked for, because close makes its own report.
                dropped(link, !s.violation.empty() ? "malformed packet from the broker: " + s.violation
                                                   : endText(s.endCode.value_or(MOSQ_ERR_CONN_LOST), s.endErrno));
            }
            break;
        }
    }
    finish(m);
}

MqttClient::MqttClient(Options options, std::shared_ptr<Queue> queue) : core_(std::make_shared<Core>()) {
    initLibrary();
    core_->options = std::move(options);
    core_->queue = queue ? std::move(queue) : Queue::create("platform.mqtt");
    const auto& o = core_->options;
    // Used in error texts only; the connection is made from host and port.
    core_->uri = std::string(o.tls ? "ssl://" : "tcp://") + o.host + ":" + std::to_string(o.port);
}

// The order matters. close fails the open requests and ends the link without a `disconnected`
// report, closeCallbacks then discards callbacks that have not started and waits for running ones,
// and reap waits for the remaining threads. The bounds of 2, 5 and 5 s add up to about 12 s in the
// worst case.
MqttClient::~MqttClient() {
    core_->close(std::chrono::seconds(2), false);
    core_->closeCallbacks(std::chrono::seconds(5));
    core_->reap(true, std::chrono::seconds(5));
}

// Also applies to events that are queued but have not run yet; a handler already running finishes
// with the old set.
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

// True means only that an attempt has started; its result arrives through the `connected` handler.
// False leaves the state as it was and calls no handler.
bool MqttClient::connect(Error* error) {
    auto& c = *core_;
    const auto& o = c.options;
    auto refuse = [&](const std::string& why) {
        if (error) *error = makeError(MqttError::NotStarted, "the connection did not start: " + why);
        return false;
    };
    if (o.host.empty() || o.port <= 0 || o.port > 65535) return refuse("bad host or port in " + c.uri);
    if (!isValidString(o.clientId)) return refuse("the client identifier is not a valid MQTT string");
    // The password is binary data in MQTT, so it is not checked as UTF-8. A NUL is still refused
    // because the library receives it as a C string.
    if (!isValidString(o.userName) || (o.password && (o.password->size() > kMaxStringLength ||
                                                       o.password->find('\0') != std::string::npos)))
        return refuse("the user name or password is too long or not valid");
    // The library takes no keep-alive of 1 to 4 s.
    if (o.keepAlive.count() < 0 || o.keepAlive.count() > 65535 || (o.keepAlive.count() > 0 && o.keepAlive.count() < 5) ||
        o.connectTimeout.count() <= 0)
        return refuse("bad keep-alive or time-out");
    // Called before the lock below, since reap takes the same mutex. It waits for nothing here and
    // just drops links that have finished.
    c.reap(false, {});

    // Held until the end of the function. The new thread takes this mutex before it reports
    // anything or sends requests, so it cannot report before `current` and `state` describe it.
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.state != State::Disconnected) return refuse("the client is already connecting or connected");
    auto link = std::make_shared<Core::Link>();
    // Non-blocking, so neither a poke nor the loop's read can stall. If the thread cannot be
    // started, the link's destructor closes it.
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

// Nothing is sent unless all topics are valid. The returned id is the one passed to the
// `subscribed` handler; 0 means that no handler will be called for this request.
int MqttClient::subscribe(const std::vector<TopicRequest>& topics, Error* error) {
    Core::Pending p{Core::Kind::Subscribe, {}, {}, {}, false, {}, 0};
    for (const auto& t : topics) {
        if (!isValidTopicFilter(t.topic) || t.qos < 0 || t.qos > 2) {
            if (error) *error = makeError(MqttError::NotStarted, "invalid topic or QoS in the subscription");
            return 0;
        }
        p.topics.push_back(t.topic);
        p.qos.push_back(t.qos);
    }
    if (p.topics.empty()) {
        if (error) *error = makeError(MqttError::NotStarted, "no topic to subscribe");
        return 0;
    }
    return core_->send(std::move(p), error);
}

int MqttClient::unsubscribe(const std::vector<std::string>& topics, Error* error) {
    for (const auto& t : topics) {
        if (!isValidTopicFilter(t)) {
            if (error) *error = makeError(MqttError::NotStarted, "invalid topic in the unsubscription");
            return 0;
        }
    }
    if (topics.empty()) {
        if (error) *error = makeError(MqttError::NotStarted, "no topic to unsubscribe");
        return 0;
    }
    // The QoS values only keep the list as long as the topics; run does not read them for an
    // unsubscription.
    return core_->send({Core::Kind::Unsubscribe, topics, std::vector<int>(topics.size(), 1), {}, false, {}, 0}, error);
}

int MqttClient::publish(const std::string& topic, const std::vector<uint8_t>& payload, int qos, bool retain,
                        Error* error) {
    if (!isValidTopicName(topic) || qos < 0 || qos > 2) {
        if (error) *error = makeError(MqttError::NotStarted, "invalid topic or QoS for publishing");
        return 0;
    }
    // Counts the two-byte topic length, the topic, a two-byte packet id for QoS 1 and 2, and the
    // payload. A 10-byte topic at QoS 1 takes 14 bytes and leaves 268435441 for the payload. The
    // limit also keeps the size within the int that the library takes.
    if (2 + topic.size() + (qos > 0 ? 2 : 0) + payload.size() > kMaxRemainingLength) {
        if (error) *error = makeError(MqttError::NotStarted, "the message is larger than MQTT allows");
        return 0;
    }
    return core_->send({Core::Kind::Publish, {topic}, {qos}, payload, retain, {}, 0}, error);
}

// False means that the link did not end within the timeout and was told to abort; the client is
// disconnected either way. True also covers a call with no connection to close.
bool MqttClient::disconnect(std::chrono::milliseconds timeout) {
    return core_->close(timeout, true);
}

}  // namespace platform
