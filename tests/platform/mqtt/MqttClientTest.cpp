/*
 * Drives MqttClient against two kinds of peer: a mosquitto process, and FakeBroker, a loopback
 * socket that sends exact bytes. Client callbacks are stored in Recorder under its mutex, and the
 * test thread waits on its condition variable and reads through the same lock. Fixture joins
 * queue, recorder and client and turns asynchronous calls into blocking ones by waiting for the
 * callback that belongs to the request. Tests that script FakeBroker call the client directly
 * instead, because the test thread itself has to play the broker between the steps.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/mqtt/MqttClient.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

using namespace platform;
using namespace std::chrono_literals;
using plexo::test::MosquittoBroker;

namespace {

// An upper bound for waits that normally end early. It must stay well above the 5 s keep-alive,
// because some tests wait for the keep-alive to drop the link.
constexpr auto kWait = 60s;

// Anonymous clients may subscribe under "ok/" only (dynamic-security plugin), so SUBACK carries a
// refusal for any other topic.
MosquittoBroker::Options restricted() {
    MosquittoBroker::Options o;
    // Subscribing is denied by default and allowed by the one pattern, so "ok/one" is granted and
    // "other/topic" refused. Publishing is allowed on every topic, so a missing message cannot be
    // blamed on the sender's rights.
    o.dynamicSecurityConfig =
        R"({"clients":[],"groups":[{"groupname":"anon","roles":[{"rolename":"r"}]}],)"
        R"("anonymousGroup":"anon","roles":[{"rolename":"r","acls":[)"
        R"({"acltype":"subscribePattern","topic":"ok/#","allow":true},)"
        R"({"acltype":"publishClientSend","topic":"#","allow":true}]}],)"
        R"("defaultACLAccess":{"publishClientSend":false,"publishClientReceive":true,)"
        R"("subscribe":false,"unsubscribe":true}})";
    return o;
}

MosquittoBroker::Options withTls() {
    MosquittoBroker::Options o;
    o.tls = true;
    return o;
}

// Records every callback of a client and checks that each ran on the expected queue.
class Recorder {
public:
    // rc is the broker's CONNACK code once it has answered, 0 meaning accepted, and -1 when the
    // attempt ended without an answer.
    struct Connect {
        int rc;
        std::optional<Error> error;
    };
    struct Message {
        std::string topic;
        std::vector<uint8_t> payload;
        int qos;
        bool retained;
    };
    struct Subscribe {
        // The number that the subscribe call returned; it ties this outcome to its request.
        int id;
        std::vector<MqttClient::TopicResult> results;
        std::optional<Error> error;
    };

    explicit Recorder(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

    // The handlers capture this, so the recorder must live until the client has stopped calling
    // them. Each passes its arguments on by reference, which holds because add runs the inner
    // lambda before the handler returns.
    MqttClient::Handlers handlers() {
        MqttClient::Handlers h;
        h.connected = [this](int rc, const std::optional<Error>& e) { add([&] { connects.push_back({rc, e}); }); };
        h.disconnected = [this](const std::optional<Error>& e) { add([&] { disconnects.push_back(e); }); };
        h.messageArrived = [this](const std::string& t, const std::vector<uint8_t>& p, int q, bool r) {
            add([&] { messages.push_back({t, p, q, r}); });
        };
        h.subscribed = [this](int id, const std::vector<MqttClient::TopicResult>& r, const std::optional<Error>& e) {
            add([&] { subscribes.push_back({id, r, e}); });
        };
        h.unsubscribed = [this](int id, const std::vector<std::string>&, const std::optional<Error>& e) {
            add([&] { unsubscribes.push_back({id, e}); });
        };
        h.published = [this](int id, const std::optional<Error>& e) { add([&] { publishes.push_back({id, e}); }); };
        return h;
    }

    // Waits (bounded) until the predicate holds; it runs under the recorder's lock.
    template <typename P>
    bool waitFor(P predicate, std::chrono::milliseconds timeout = kWait) {
        // The predicate is tested before the first sleep, so an event recorded earlier counts and
        // none is missed. It runs with the mutex held, which is not recursive: a predicate that
        // calls read, waitFor or allOnQueue would deadlock.
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, predicate);
    }
    template <typename F>
    auto read(F f) {
        // The result leaves by value, since a plain auto return type drops references. The caller
        // therefore keeps a copy that later callbacks cannot change or move. As in waitFor, f must
        // not take the lock again.
        std::lock_guard<std::mutex> lock(mutex_);
        return f();
    }
    bool allOnQueue() { return read([&] { return offQueue_ == 0; }); }

    // Callbacks append to these lists while a test runs, so they are to be touched within read or
    // waitFor.
    std::vector<Connect> connects;
    std::vector<std::optional<Error>> disconnects;
    std::vector<Message> messages;
    std::vector<Subscribe> subscribes;
    std::vector<std::pair<int, std::optional<Error>>> unsubscribes;
    std::vector<std::pair<int, std::optional<Error>>> publishes;

private:
    template <typename F>
    void add(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A callback on the wrong queue is counted but still recorded. The waits then end as usual
        // and allOnQueue reports the mistake, instead of a time-out that hides the cause.
        if (Queue::current().get() != queue_.get()) ++offQueue_;
        f();
        cv_.notify_all();
    }
    std::shared_ptr<Queue> queue_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int offQueue_ = 0;
};

MqttClient::Options optionsFor(int port, const std::string& clientId) {
    MqttClient::Options o;
    o.host = "127.0.0.1";
    o.port = port;
    o.clientId = clientId;
    o.keepAlive = 5s;  // the shortest the library takes
    o.connectTimeout = 10s;
    return o;
}

struct Fixture {
    // The handlers are in place before a test can start a connect, so the first callback is
    // already recorded.
    explicit Fixture(MqttClient::Options options)
        : queue(Queue::create("test.mqtt.callbacks")), recorder(queue), client(std::move(options), queue) {
        client.setHandlers(recorder.handlers());
    }
    // Connects and waits for the broker's answer; the return code of the CONNACK.
    int connect() {
        // The count is taken before the connect call, since the outcome may arrive before that
        // call returns. It also keeps a second connect from taking the first answer for its own:
        // with one outcome stored, the wait ends at the second.
        size_t before = recorder.read([&] { return recorder.connects.size(); });
        Error error;
        if (!client.connect(&error)) {
            ADD_FAILURE() << "connect did not start: " << error.description();
            // Differs from the codes the tests expect (0, -1, 4 and 5), so the caller's own check
            // fails as well.
            return -100;
        }
        if (!recorder.waitFor([&] { return recorder.connects.size() > before; })) {
            ADD_FAILURE() << "no connect outcome";
            return -100;
        }
        return recorder.read([&] { return recorder.connects.back().rc; });
    }
    Recorder::Subscribe subscribe(const std::vector<MqttClient::TopicRequest>& topics) {
        Error error;
        int id = client.subscribe(topics, &error);
        EXPECT_GT(id, 0) << error.description();
        // The callback may come before subscribe has returned its id. The search goes through
        // everything stored so far, so either order works.
        bool done = recorder.waitFor([&] {
            for (auto& s : recorder.subscribes)
                if (s.id == id) return true;
            return false;
        });
        EXPECT_TRUE(done) << "no SUBACK for request " << id;
        return recorder.read([&] {
            for (auto& s : recorder.subscribes)
                if (s.id == id) return s;
            // Reached when the wait above failed. The empty result list then fails the size checks
            // of callers that look at it.
            return Recorder::Subscribe{id, {}, std::nullopt};
        });
    }
    void publish(const std::string& topic, const std::vector<uint8_t>& payload, int qos = 1, bool retain = false) {
        Error error;
        int id = client.publish(topic, payload, qos, retain, &error);
        // A failed ASSERT leaves this helper but not the test that called it, which goes on to its
        // next check. Such macros also need a function returning void, so the id is not handed
        // back.
        ASSERT_GT(id, 0) << error.description();
        // Waits for the client's published callback at every QoS. Messages sent with QoS 0 pass
        // through here too, so the client has to report those as well.
        ASSERT_TRUE(recorder.waitFor([&] {
            for (auto& p : recorder.publishes)
                if (p.first == id) return true;
            return false;
        }));
    }
    bool waitForMessageOn(const std::string& topic) {
        // Messages stored earlier count too: if a test uses a topic twice, the first message
        // already satisfies the second wait.
        return recorder.waitFor([&] {
            for (auto& m : recorder.messages)
                if (m.topic == topic) return true;
            return false;
        });
    }

    // The order of these members matters. The recorder and the client are built from the queue,
    // and the client, declared last, is destroyed first, while the recorder that its handlers
    // point to still exists.
    std::shared_ptr<Queue> queue;
    Recorder recorder;
    MqttClient client;
};

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A broker on a loopback socket that answers only what a test tells it to, for what mosquitto
// never does: withhold a ping answer, send broken packets.
class FakeBroker {
public:
    // first is the opening byte of the MQTT fixed header, with the packet type in the high four
    // bits and the flags in the low four. 0x34 is type 3, PUBLISH, with flags 0100, meaning QoS 2.
    // The length field is not kept, as the size of body gives it.
    struct Packet {
        uint8_t first = 0;
        std::vector<uint8_t> body;
        int type() const { return first >> 4; }
    };

    FakeBroker() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is 0, so the kernel picks a free one and getsockname reads it
        // back. If a step fails, port_ stays 0, which the tests check before they use the broker.
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_, 4) == 0 &&
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~FakeBroker() {
        if (client_ >= 0) ::close(client_);
        if (listen_ >= 0) ::close(listen_);
    }
    int port() const { return port_; }

    // Takes the next client, reads its CONNECT and answers CONNACK (accepted) plus `extra`.
    bool accept(const std::vector<uint8_t>& extra = {}) {
        // accept4 on this blocking socket would wait without end if no client came; the poll puts
        // a bound on it.
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) != 1) return false;
        client_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        auto connect = read();
        if (!connect || connect->type() != 1) return false;
        // CONNACK: type 2, two bytes of body, no session present, return code 0. The extra bytes
        // go out in the same send, so the client can meet them directly behind the answer, before
        // it has reported the connect.
        std::vector<uint8_t> answer = {0x20, 0x02, 0x00, 0x00};
        answer.insert(answer.end(), extra.begin(), extra.end());
        return write(answer);
    }
    // The next packet from the client; none when it closed the link or nothing came in time.
    std::optional<Packet> read(std::chrono::milliseconds timeout = kWait) {
        Packet packet;
        uint8_t b;
        if (!readBytes(&packet.first, 1, timeout)) return std::nullopt;
        size_t length = 0;
        // The remaining length holds seven bits per byte, lowest group first, and a set high bit
        // means that another byte follows. The bytes c8 01 give 72 + (1 << 7) = 200. Four bytes
        // are the most MQTT allows, hence the stop at shift 28.
        for (int shift = 0; shift < 28; shift += 7) {
            if (!readBytes(&b, 1, timeout)) return std::nullopt;
            length |= static_cast<size_t>(b & 0x7f) << shift;
            if (!(b & 0x80)) break;
        }
        packet.body.resize(length);
        if (length && !readBytes(packet.body.data(), length, timeout)) return std::nullopt;
        return packet;
    }
    bool write(const std::vector<uint8_t>& bytes) {
        // MSG_NOSIGNAL turns a send to a closed client into an error return; without it SIGPIPE
        // would end the whole test process. A partial send counts as a failure.
        return ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Whether the client closed its end (after reading whatever it still sent).
    bool clientClosed() {
        // read returns none both at the end of the stream and on a time-out, so the recv after the
        // loop tells them apart: 0 means closed, while an open link with nothing to read gives -1.
        // A client that keeps the link open but stays silent costs the full kWait.
        while (read()) {
        }
        uint8_t b;
        return ::recv(client_, &b, 1, MSG_DONTWAIT) == 0;
    }

private:
    bool readBytes(uint8_t* data, size_t size, std::chrono::milliseconds timeout) {
        while (size > 0) {
            pollfd p{client_, POLLIN, 0};
            // The time-out covers each wait for more bytes, not the packet as a whole, so a peer
            // that trickles bytes can take longer.
            if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
            // TCP keeps no packet borders: recv may return part of what was asked for, and the
            // loop fetches the rest. Never asking for more than size leaves the next packet in the
            // socket.
            ssize_t n = ::recv(client_, data, size, 0);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    int listen_ = -1;
    int client_ = -1;
    int port_ = 0;
};

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(MqttClient, ConnectsAnonymouslyAndDeliversEveryCallbackOnTheGivenQueue) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.started()) << broker.log();
    Fixture f(optionsFor(broker.port(), "anon-client"));
    EXPECT_EQ(f.client.state(), MqttClient::State::Disconnected);

    ASSERT_EQ(f.connect(), 0);
    EXPECT_FALSE(f.recorder.read([&] { return f.recorder.connects.back().error.has_value(); }));
    EXPECT_EQ(f.client.state(), MqttClient::State::Connected);
    EXPECT_TRUE(f.client.isConnectingOrConnected());

    Error error;
    // The refusal must not disturb the running link; the subscribe and publish below still use it.
    EXPECT_FALSE(f.client.connect(&error)) << "a second connect must not start";
    EXPECT_TRUE(error.is(MqttError::kDomain, MqttError::NotStarted));

    // One message sent round through the broker makes the subscribed, published and arrival
    // callbacks run, so that the queue check at the end covers them too.
    f.subscribe({{"q/x", 1}});
    f.publish("q/x", bytes("hello"));
    ASSERT_TRUE(f.waitForMessageOn("q/x"));

    EXPECT_TRUE(f.client.disconnect(5s));
    EXPECT_EQ(f.client.state(), MqttClient::State::Disconnected);
    ASSERT_TRUE(f.recorder.waitFor([&] { return f.recorder.disconnects.size() == 1; }));
    EXPECT_FALSE(f.recorder.read([&] { return f.recorder.disconnects[0].has_value(); }))
        << "a requested close carries no error";
    EXPECT_TRUE(f.recorder.allOnQueue());

    // After the close a request fails at once: id 0 and an error, with no callback to wait for.
    EXPECT_EQ(f.client.subscribe({{"q/x", 1}}, &error), 0);
    EXPECT_TRUE(error.is(MqttError::kDomain, MqttError::NotConnected));
}

TEST(MqttClient, BrokerWithPasswordsAcceptsTheRightOneAndRefusesOthersWithAClearError) {
    MosquittoBroker::Options options;
    options.user = "drive-user";
    options.password = "right-secret";
    MosquittoBroker broker(options);
    ASSERT_TRUE(broker.started()) << broker.log();
    struct Case {
        const char* name;
        std::string user;
        std::optional<std::string> password;
        bool accepted;
    };
    const Case cases[] = {
        {"right password", "drive-user", "right-secret", true},
        {"wrong password", "drive-user", "wrong-secret", false},
        {"unknown user", "someone-else", "right-secret", false},
        {"anonymous", "", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first letters differ (r, w, u, a), so each case has its own client id. A broker
        // drops an older connection when a new one brings the same id.
        auto o = optionsFor(broker.port(), std::string("pw-") + c.name[0]);
        o.userName = c.user;
        o.password = c.password;
        Fixture f(o);
        int rc = f.connect();
        if (c.accepted) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(f.client.state(), MqttClient::State::Connected);
            continue;
        }
        // In MQTT 3.1.1 code 4 is a bad user name or password and code 5 is not authorized; a
        // broker may use either for a failed login.
        EXPECT_TRUE(rc == 4 || rc == 5) << "CONNACK code " << rc;
        auto connect = f.recorder.read([&] { return f.recorder.connects.back(); });
        ASSERT_TRUE(connect.error.has_value());
        EXPECT_EQ(connect.error->domain(), MqttError::kDomain);
        EXPECT_EQ(connect.error->code(), rc);
        EXPECT_NE(connect.error->localizedDescription().find("refused"), std::string::npos);
        // Both passwords in the table contain "secret", so this fails if the text shown to users
        // repeats the password.
        EXPECT_EQ(connect.error->localizedDescription().find("secret"), std::string::npos);
        // A refused attempt reports twice: the connect outcome with its code, then a disconnect.
        ASSERT_TRUE(f.recorder.waitFor([&] { return f.recorder.disconnects.size() == 1; }));
        EXPECT_EQ(f.client.state(), MqttClient::State::Disconnected);
        EXPECT_TRUE(f.recorder.allOnQueue());
    }
}

TEST(MqttClient, SubscribesAListInOneRequestWithAResultPerTopic) {
    MosquittoBroker broker(restricted());
    ASSERT_TRUE(broker.started()) << "mosquitto with the dynamic-security plugin did not start";
    Fixture f(optionsFor(broker.port(), "sub-list"));
    ASSERT_EQ(f.connect(), 0);

    auto s = f.subscribe({{"ok/zero", 0}, {"ok/one", 1}, {"other/topic", 1}, {"ok/two/#", 2}});
    EXPECT_FALSE(s.error.has_value());
    ASSERT_EQ(s.results.size(), 4u);
    // Results come in the order of the request. A refused topic is marked in its own entry and
    // leaves the other three granted, so the request as a whole carries no error.
    const std::pair<const char*, int> expected[] = {
        {"ok/zero", 0}, {"ok/one", 1}, {"other/topic", MqttClient::kSubscribeFailure}, {"ok/two/#", 2}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.results[i].topic, expected[i].first);
        EXPECT_EQ(s.results[i].grantedQos, expected[i].second) << expected[i].first;
    }
    EXPECT_FALSE(s.results[2].accepted());

    // A request of one refused topic answers the same way.
    auto single = f.subscribe({{"denied", 1}});
    EXPECT_FALSE(single.error.has_value());
    ASSERT_EQ(single.results.size(), 1u);
    EXPECT_EQ(single.results[0].grantedQos, MqttClient::kSubscribeFailure);
    EXPECT_NE(single.id, s.id);

    // The accepted subscriptions are live.
    f.publish("ok/two/deep", bytes("x"));
    EXPECT_TRUE(f.waitForMessageOn("ok/two/deep"));
}

TEST(MqttClient, PublishedBinaryPayloadsComeBackUnchanged) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.started()) << broker.log();
    Fixture f(optionsFor(broker.port(), "round-trip"));
    ASSERT_EQ(f.connect(), 0);
    // A broker delivers at the lower of the published and the granted QoS. With 2 granted here,
    // each message below must arrive with the QoS it was sent with.
    auto s = f.subscribe({{"bin/#", 2}});
    ASSERT_EQ(s.results.size(), 1u);
    EXPECT_EQ(s.results[0].grantedQos, 2);

    std::vector<uint8_t> all;
    // Every byte value once, so a conversion that changes or stops at some byte shows up.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    // 204800 bytes need a remaining length of three bytes, since two reach only 16383.
    std::vector<uint8_t> large(200 * 1024);
    // The pattern makes lost or shifted pieces visible: index 1 gives 7919 >> 3 = 989, stored as
    // 221.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>((i * 7919) >> 3);
    const std::vector<uint8_t> nul = {0, 0, 0};
    struct Case {
        std::string topic;
        std::vector<uint8_t> payload;
        int qos;
    };
    const Case cases[] = {
        {"bin/q0", all, 0}, {"bin/q1", all, 1}, {"bin/q2", all, 2}, {"bin/large", large, 1},
        {"bin/nul", nul, 1}, {"bin/empty", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic);
        f.publish(c.topic, c.payload, c.qos);
        // Each case has a topic of its own, so this cannot be satisfied by the message of an
        // earlier case.
        ASSERT_TRUE(f.waitForMessageOn(c.topic));
        auto m = f.recorder.read([&] {
            for (auto& m : f.recorder.messages)
                if (m.topic == c.topic) return m;
            return Recorder::Message{};
        });
        EXPECT_EQ(m.payload, c.payload);
        EXPECT_EQ(m.qos, c.qos);
        EXPECT_FALSE(m.retained);
    }

    // A retained message reaches a later subscriber flagged as retained.
    f.publish("kept/state", bytes("\x01\x02"), 1, true);
    // This client connects after the publish has been acknowledged, so what it receives can only
    // be the copy the broker kept.
    Fixture late(optionsFor(broker.port(), "late-subscriber"));
    ASSERT_EQ(late.connect(), 0);
    late.subscribe({{"kept/state", 1}});
    ASSERT_TRUE(late.waitForMessageOn("kept/state"));
    auto m = late.recorder.read([&] { return late.recorder.messages.back(); });
    EXPECT_EQ(m.payload, bytes("\x01\x02"));
    EXPECT_TRUE(m.retained);
    EXPECT_TRUE(f.recorder.allOnQueue());
    EXPECT_TRUE(late.recorder.allOnQueue());
}

TEST(MqttClient, UnsubscribedTopicsAreNoLongerDelivered) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.started()) << broker.log();
    Fixture f(optionsFor(broker.port(), "unsub"));
    ASSERT_EQ(f.connect(), 0);
    // The sentinel topic stays subscribed; its message later marks the point by which the other
    // two would have arrived.
    f.subscribe({{"u/a", 1}, {"u/b", 1}, {"u/sentinel", 1}});

    Error error;
    int id = f.client.unsubscribe({"u/a", "u/b"}, &error);
    ASSERT_GT(id, 0) << error.description();
    ASSERT_TRUE(f.recorder.waitFor([&] { return f.recorder.unsubscribes.size() == 1; }));
    auto u = f.recorder.read([&] { return f.recorder.unsubscribes[0]; });
    EXPECT_EQ(u.first, id);
    EXPECT_FALSE(u.second.has_value());

    // The broker keeps one publisher's order: once the sentinel is here, the others were not sent.
    f.publish("u/a", bytes("a"));
    f.publish("u/b", bytes("b"));
    f.publish("u/sentinel", bytes("s"));
    ASSERT_TRUE(f.waitForMessageOn("u/sentinel"));
    f.recorder.read([&] {
        // Checks the whole list, not just the last entry, as a stray "u/a" or "u/b" would stand
        // before the sentinel.
        for (auto& m : f.recorder.messages) EXPECT_EQ(m.topic, "u/sentinel");
        return 0;
    });
    // The client is still connected here, so the 0 comes from the empty list and not from a
    // missing link.
    EXPECT_EQ(f.client.unsubscribe({}, &error), 0);
}

TEST(MqttClient, KilledBrokerIsReportedAsALostConnectionAndANewConnectWorksAfterRestart) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.started()) << broker.log();
    Fixture f(optionsFor(broker.port(), "survivor"));
    ASSERT_EQ(f.connect(), 0);
    f.subscribe({{"r/t", 1}});

    broker.kill();
    ASSERT_TRUE(f.recorder.waitFor([&] { return f.recorder.disconnects.size() == 1; }));
    auto lost = f.recorder.read([&] { return f.recorder.disconnects[0]; });
    // An error in the disconnect callback tells a loss from a requested close, which brings none.
    ASSERT_TRUE(lost.has_value());
    EXPECT_TRUE(lost->is(MqttError::kDomain, MqttError::ConnectionLost)) << lost->description();
    EXPECT_EQ(f.client.state(), MqttClient::State::Disconnected);

    // Nothing reconnects by itself; a new connect call does.
    ASSERT_TRUE(broker.restart()) << broker.log();
    EXPECT_EQ(f.client.state(), MqttClient::State::Disconnected);
    // Fixture::connect waits for an outcome beyond the one already stored, so the 0 belongs to the
    // restarted broker.
    ASSERT_EQ(f.connect(), 0);
    f.subscribe({{"r/t", 1}});
    f.publish("r/t", bytes("again"));
    EXPECT_TRUE(f.waitForMessageOn("r/t"));
    EXPECT_TRUE(f.recorder.allOnQueue());
}

TEST(MqttClient, FrozenBrokerIsDroppedByTheKeepAlive) {
    MosquittoBroker broker(restricted());
    ASSERT_TRUE(broker.started()) << "mosquitto with the dynamic-security plugin did not start";
    auto o = optionsFor(broker.port(), "keep-alive");
    o.keepAlive = 5s;
    Fixture f(o);
    ASSERT_EQ(f.connect(), 0);

    // The socket stays open, only the pings go unanswered.
    broker.pause();
    // No end of stream reaches the client, so this wait has to cover the ping interval and the
    // time allowed for the answer; kWait leaves ample room over the 5 s.
    ASSERT_TRUE(f.recorder.waitFor([&] { return f.recorder.disconnects.size() == 1; }));
    auto lost = f.recorder.read([&] { return f.recorder.disconnects[0]; });
    ASSERT_TRUE(lost.has_value());
    EXPECT_TRUE(lost->is(MqttError::kDomain, MqttError::ConnectionLost)) << lost->description();
}

TEST(MqttClient, ConnectingToAClosedPortFailsCleanly) {
    // The port was just found free and nothing listens on it, so the attempt fails at the TCP
    // level, before any CONNACK: the outcome is -1.
    int port = plexo::test::freeLoopbackPort();
    Fixture f(optionsFor(port, "nobody-home"));
    EXPECT_EQ(f.connect(), -1);
    auto c = f.recorder.read([&] { return f.recorder.connects.back(); });
    ASSERT_TRUE(c.error.has_value());
    EXPECT_TRUE(c.error->is(MqttError::kDomain, MqttError::ConnectFailed)) << c.error->description();
    // A failed attempt also ends with a disconnect callback, as a refused one does.
    ASSERT_TRUE(f.recorder.waitFor([&] { return f.recorder.disconnects.size() == 1; }));
    EXPECT_EQ(f.client.state(), MqttClient::State::Disconnected);

    Error error;
    EXPECT_EQ(f.client.publish("t", bytes("x"), 1, false, &error), 0);
    EXPECT_TRUE(error.is(MqttError::kDomain, MqttError::NotConnected));
    // Nothing is connected any more, yet disconnect must still return true.
    EXPECT_TRUE(f.client.disconnect(1s));
    EXPECT_TRUE(f.recorder.allOnQueue());
}

TEST(MqttClient, TlsConnectionsCheckTheBrokerCertificate) {
    MosquittoBroker broker(withTls());
    ASSERT_TRUE(broker.started()) << broker.log();
    struct Case {
        const char* name;
        std::string caFile;
        bool verify;
        bool accepted;
    };
    const Case cases[] = {
        {"signing CA", broker.caFile().string(), true, true},
        {"unrelated CA", broker.otherCaFile().string(), true, false},
        {"unrelated CA, checks off", broker.otherCaFile().string(), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases can share one client id because each Fixture is destroyed at the end of its
        // pass, before the next one connects.
        auto o = optionsFor(broker.port(), "tls-client");
        o.tls = true;
        o.caFile = c.caFile;
        o.verifyPeer = c.verify;
        Fixture f(o);
        int rc = f.connect();
        if (!c.accepted) {
            // The TLS handshake fails before an MQTT packet is exchanged, so the outcome is -1 and
            // not a CONNACK code.
            EXPECT_EQ(rc, -1);
            auto e = f.recorder.read([&] { return f.recorder.connects.back().error; });
            ASSERT_TRUE(e.has_value());
            EXPECT_TRUE(e->is(MqttError::kDomain, MqttError::ConnectFailed)) << e->description();
            continue;
        }
        ASSERT_EQ(rc, 0);
        f.subscribe({{"tls/t", 1}});
        f.publish("tls/t", bytes("sealed"));
        EXPECT_TRUE(f.waitForMessageOn("tls/t"));
    }
}

TEST(MqttClient, ConnectAttemptsToASilentBrokerEndByTheTimeOutOrByDisconnect) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.started()) << broker.log();
    // The kernel still completes the TCP handshake; no CONNACK ever comes.
    broker.pause();

    auto o = optionsFor(broker.port(), "silent-timeout");
    o.connectTimeout = 1s;
    {
        Fixture f(o);
        // The wait inside connect is bounded by kWait, far above the 1 s time-out, so it is the
        // client that ends the attempt.
        EXPECT_EQ(f.connect(), -1);
        auto e = f.recorder.read([&] { return f.recorder.connects.back().error; });
        ASSERT_TRUE(e.has_value());
        EXPECT_TRUE(e->is(MqttError::kDomain, MqttError::ConnectFailed)) << e->description();
        EXPECT_EQ(f.client.state(), MqttClient::State::Disconnected);
    }

    {
        // Destroyed in the middle of an attempt: no hang, no callback afterwards.
        o.clientId = "silent-destroyed";
        Fixture gone(o);
        ASSERT_TRUE(gone.client.connect());
        // The attempt is still open when the scope ends, so the destructors run in the middle of
        // it.
        EXPECT_EQ(gone.client.state(), MqttClient::State::Connecting);
    }

    o.clientId = "silent-abandoned";
    // Long enough that the time-out cannot end this attempt before the disconnect below does.
    o.connectTimeout = 30s;
    Fixture f(o);
    ASSERT_TRUE(f.client.connect());
    EXPECT_EQ(f.client.state(), MqttClient::State::Connecting);
    f.client.disconnect(1s);
    EXPECT_EQ(f.client.state(), MqttClient::State::Disconnected);
    ASSERT_TRUE(f.recorder.waitFor([&] { return f.recorder.disconnects.size() == 1; }));
    f.recorder.read([&] {
        EXPECT_FALSE(f.recorder.disconnects[0].has_value());
        EXPECT_TRUE(f.recorder.connects.empty()) << "an abandoned attempt reports no outcome";
        return 0;
    });
    // Until the library is done with the abandoned attempt a new one may be refused; once the
    // broker answers, a new connect goes through.
    broker.resume();
    auto deadline = std::chrono::steady_clock::now() + kWait;
    Error error;
    bool started = false;
    // The assignment inside the condition keeps the last result for the check after the loop. Each
    // refusal on the way has to be NotStarted; a different error fails the test.
    while (!(started = f.client.connect(&error)) && std::chrono::steady_clock::now() < deadline) {
        EXPECT_TRUE(error.is(MqttError::kDomain, MqttError::NotStarted)) << error.description();
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(started) << error.description();
    // The abandoned attempt added no outcome, so the count starts from zero and the first entry
    // belongs to the new connect.
    ASSERT_TRUE(f.recorder.waitFor([&] { return f.recorder.connects.size() == 1; }));
    EXPECT_EQ(f.recorder.read([&] { return f.recorder.connects[0].rc; }), 0);

    // Clients destroyed while their attempt to the live broker is under way.
    for (int i = 0; i < 5; ++i) {
        o.clientId = "destroyed-early-" + std::to_string(i);
        // Destroyed at the end of each pass, wherever the handshake has got to by then. The test
        // passes if none of the five hangs or crashes.
        Fixture early(o);
        EXPECT_TRUE(early.client.connect());
    }
}

TEST(MqttClient, MalformedPacketsFromTheBrokerEndTheLinkAsLost) {
    // A good message on "m/ok" goes first in the same write and still arrives.
    const std::vector<uint8_t> good = {0x30, 0x06, 0x00, 0x04, 'm', '/', 'o', 'k'};
    // The library lets a few of them by (`tolerated`): the link then stays, and a packet
    // announced larger than anything sent only waits for its bytes.
    const struct Case {
        const char* name;
        // Sent as they stand, fixed header included. For instance, ff ff ff 7f is a length of
        // 268435455, the largest that four bytes can hold, while a fifth length byte breaks the
        // format itself.
        std::vector<uint8_t> bytes;
        bool tolerated = false;
    } cases[] = {
        {"remaining length of five bytes", {0x30, 0xff, 0xff, 0xff, 0xff, 0x7f}},
        {"larger than anything sent", {0x30, 0xff, 0xff, 0xff, 0x7f}, true},
        {"a packet only clients send", {0xc0, 0x00}, true},
        {"reserved packet type", {0xf0, 0x00}},
        {"QoS 3", {0x36, 0x03, 0x00, 0x01, 'a'}},
        {"topic longer than the packet", {0x30, 0x03, 0x00, 0x09, 'a'}},
        {"wildcard in a message topic", {0x30, 0x03, 0x00, 0x01, '#'}},
        {"topic not UTF-8", {0x30, 0x04, 0x00, 0x02, 0xc3, 0x28}},
        {"a second CONNACK", {0x20, 0x02, 0x00, 0x00}},
        {"acknowledgement of a wrong length", {0x40, 0x03, 0x00, 0x01, 0x00}, true},
        {"PUBREL without its flags", {0x60, 0x02, 0x00, 0x01}},
        {"subscribe result 3", {0x90, 0x03, 0x00, 0x01, 0x03}},
        {"packet identifier 0", {0x40, 0x02, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBroker broker;
        ASSERT_GT(broker.port(), 0);
        Fixture f(optionsFor(broker.port(), "malformed"));
        ASSERT_TRUE(f.client.connect());
        ASSERT_TRUE(broker.accept());
        ASSERT_TRUE(f.recorder.waitFor([&] { return f.recorder.connects.size() == 1; }));
        // The broker sends no valid SUBACK for this request. It is still pending when the link
        // ends and has to be reported as Cancelled below.
        int id = f.client.subscribe({{"m/#", 1}});
        ASSERT_GT(id, 0);
        // Reading the SUBSCRIBE first makes sure that the request is out before the broken packet
        // can end the link. Type 8 is SUBSCRIBE.
        auto subscribe = broker.read();
        ASSERT_TRUE(subscribe && subscribe->type() == 8);

        ASSERT_TRUE(broker.write(concat(good, c.bytes)));
        if (c.tolerated) {
            // The link stays up here, so there is no disconnect to wait for; the good message
            // shows that the client has read this write.
            ASSERT_TRUE(f.waitForMessageOn("m/ok"));
            EXPECT_EQ(f.client.state(), MqttClient::State::Connected);
            EXPECT_TRUE(f.client.disconnect(1s));
            continue;
        }
        ASSERT_TRUE(f.recorder.waitFor([&] { return f.recorder.disconnects.size() == 1; }));
        f.recorder.read([&] {
            const auto& lost = f.recorder.disconnects[0];
            EXPECT_TRUE(lost && lost->is(MqttError::kDomain, MqttError::ConnectionLost));
            EXPECT_NE(lost->description().find("malformed"), std::string::npos) << lost->description();
            // Exactly the good message: none of the broken PUBLISH packets may reach the handler.
            EXPECT_EQ(f.recorder.messages.size(), 1u);
            return 0;
        });
        EXPECT_EQ(f.client.state(), MqttClient::State::Disconnected);
        // Waited for on its own, so the test does not depend on whether the disconnect or the
        // cancelled subscribe is reported first.
        ASSERT_TRUE(f.recorder.waitFor([&] { return f.recorder.subscribes.size() == 1; }));
        f.recorder.read([&] {
            const auto& s = f.recorder.subscribes[0];
            EXPECT_EQ(s.id, id);
            EXPECT_TRUE(s.error && s.error->is(MqttError::kDomain, MqttError::Cancelled));
            return 0;
        });
        EXPECT_TRUE(broker.clientClosed());
        EXPECT_TRUE(f.recorder.allOnQueue());
    }
}

TEST(MqttClient, KeepAlivePingsAreAnsweredAndAMissingAnswerEndsTheLink) {
    FakeBroker broker;
    ASSERT_GT(broker.port(), 0);
    auto o = optionsFor(broker.port(), "pinger");
    o.keepAlive = 5s;
    Fixture f(o);
    ASSERT_TRUE(f.client.connect());
    ASSERT_TRUE(broker.accept());
    ASSERT_TRUE(f.recorder.waitFor([&] { return f.recorder.connects.size() == 1; }));

    // An idle client sends nothing but its pings.
    for (int i = 0; i < 3; ++i) {
        auto ping = broker.read();
        ASSERT_TRUE(ping.has_value());
        // 0xc0 is PINGREQ, which has no body; the answer written below, d0 00, is PINGRESP. Three
        // rounds show that an answered ping starts the interval anew.
        EXPECT_EQ(ping->first, 0xc0);
        EXPECT_TRUE(ping->body.empty());
        ASSERT_TRUE(broker.write({0xd0, 0x00}));
    }
    // The fourth ping is read but not answered. The socket stays open, so the missing answer is
    // the one thing that can end the link.
    auto unanswered = broker.read();
    ASSERT_TRUE(unanswered && unanswered->first == 0xc0);
    // The ping has only just arrived, so the client must still be waiting for its answer and not
    // have given up on sending.
    EXPECT_EQ(f.recorder.read([&] { return f.recorder.disconnects.size(); }), 0u);
    EXPECT_EQ(f.client.state(), MqttClient::State::Connected);

    ASSERT_TRUE(f.recorder.waitFor([&] { return f.recorder.disconnects.size() == 1; }));
    auto lost = f.recorder.read([&] { return f.recorder.disconnects[0]; });
    ASSERT_TRUE(lost.has_value());
    EXPECT_TRUE(lost->is(MqttError::kDomain, MqttError::ConnectionLost)) << lost->description();
    // ConnectionLost alone would also fit a closed socket; the text shows that the ping was the
    // cause.
    EXPECT_NE(lost->description().find("keep-alive"), std::string::npos) << lost->description();
    EXPECT_TRUE(broker.clientClosed());
}

TEST(MqttClient, IncomingMessagesAreAcknowledgedAndAQos2RepeatIsDeliveredOnce) {
    FakeBroker broker;
    ASSERT_GT(broker.port(), 0);
    Fixture f(optionsFor(broker.port(), "acks"));
    ASSERT_TRUE(f.client.connect());
    // QoS 1 (id 5) right behind the CONNACK, then QoS 2 (id 7) twice, the second flagged as a
    // repeat, then its release.
    ASSERT_TRUE(broker.accept({0x32, 0x08, 0x00, 0x03, 'q', '/', '1', 0x00, 0x05, 'a'}));
    // 0x34 is a PUBLISH with QoS 2 and 0x3c the same with the repeat bit 0x08. The length 8 is 2
    // for the topic length, 3 for the topic, 2 for the id and 1 for the payload. 0x62 is PUBREL,
    // whose low bits must be 0010.
    ASSERT_TRUE(broker.write({0x34, 0x08, 0x00, 0x03, 'q', '/', '2', 0x00, 0x07, 'b',  //
                              0x3c, 0x08, 0x00, 0x03, 'q', '/', '2', 0x00, 0x07, 'b',  //
                              0x62, 0x02, 0x00, 0x07}));
    // PUBACK for id 5, PUBREC for id 7 twice, then PUBCOMP for id 7. The repeat is acknowledged
    // again, since its sender may have missed the first PUBREC, although it is not delivered
    // again.
    const std::vector<uint8_t> expected[] = {
        {0x40, 0x02, 0x00, 0x05}, {0x50, 0x02, 0x00, 0x07}, {0x50, 0x02, 0x00, 0x07}, {0x70, 0x02, 0x00, 0x07}};
    for (const auto& e : expected) {
        auto ack = broker.read();
        ASSERT_TRUE(ack.has_value());
        // Puts the length byte back between the type and the body. One byte is enough because
        // these bodies are shorter than 128.
        EXPECT_EQ(concat({ack->first, static_cast<uint8_t>(ack->body.size())}, ack->body), e);
    }
    // Waits for at least two, so a repeat delivered as a third message shows up in the exact count
    // below instead of running out the wait.
    ASSERT_TRUE(f.recorder.waitFor([&] { return f.recorder.messages.size() >= 2; }));
    f.recorder.read([&] {
        EXPECT_EQ(f.recorder.messages.size(), 2u);
        EXPECT_EQ(f.recorder.messages[0].topic, "q/1");
        EXPECT_EQ(f.recorder.messages[0].qos, 1);
        EXPECT_EQ(f.recorder.messages[1].topic, "q/2");
        EXPECT_EQ(f.recorder.messages[1].payload, bytes("b"));
        EXPECT_EQ(f.recorder.messages[1].qos, 2);
        return 0;
    });

    // Our own QoS 2 message is published once the broker completed its handshake.
    int id = f.client.publish("q/out", bytes("c"), 2, false);
    ASSERT_GT(id, 0);
    auto publish = broker.read();
    ASSERT_TRUE(publish && publish->first == 0x34);
    // The body starts with two length bytes and the five of "q/out", so the packet id is at
    // offsets 7 and 8, ahead of the payload.
    std::vector<uint8_t> packetId(publish->body.begin() + 7, publish->body.begin() + 9);
    // PUBREC, which the client must answer with PUBREL (0x62) for the same id.
    ASSERT_TRUE(broker.write(concat({0x50, 0x02}, packetId)));
    auto release = broker.read();
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(release->first, 0x62);
    EXPECT_EQ(release->body, packetId);
    // With PUBREL sent but no PUBCOMP back yet, reporting the message as published would be too
    // early.
    EXPECT_EQ(f.recorder.read([&] { return f.recorder.publishes.size(); }), 0u);
    ASSERT_TRUE(broker.write(concat({0x70, 0x02}, packetId)));
    ASSERT_TRUE(f.recorder.waitFor([&] { return f.recorder.publishes.size() == 1; }));
    auto published = f.recorder.read([&] { return f.recorder.publishes[0]; });
    EXPECT_EQ(published.first, id);
    EXPECT_FALSE(published.second.has_value());
    EXPECT_TRUE(f.client.disconnect(5s));
    auto goodbye = broker.read();
    ASSERT_TRUE(goodbye.has_value());
    // 0xe0 is DISCONNECT. A requested close has to send it before the socket goes down, which
    // tells the broker that the client left by intent.
    EXPECT_EQ(goodbye->first, 0xe0);
    EXPECT_TRUE(broker.clientClosed());
}

TEST(MqttClient, TopicsAreCheckedBeforeAnythingIsSent) {
    Fixture f(optionsFor(plexo::test::freeLoopbackPort(), "topics"));
    // In a filter "#" must be the last level and, like "+", fill its level alone; a publish topic
    // may hold neither. Both refuse an empty string, a null character and invalid UTF-8. 70000
    // bytes exceed the 65535 that the two-byte length in front of a topic can state.
    const struct Case {
        std::string topic;
        bool filter;  // acceptable to subscribe to
        bool name;    // acceptable to publish to
    } cases[] = {
        {"a/b", true, true},
        {"#", true, false},
        {"a/+/c", true, false},
        {"+", true, false},
        {"/", true, true},
        {"a//b", true, true},
        {"\xc3\xa9t\xc3\xa9", true, true},
        {"", false, false},
        {"a/#/b", false, false},
        {"a#", false, false},
        {"a/b+", false, false},
        {std::string("a\0b", 3), false, false},
        {"\xc3\x28", false, false},
        {"\xed\xa0\x80", false, false},  // a surrogate
        {"\xc0\xaf", false, false},      // overlong
        {std::string(70000, 'x'), false, false},
    };
    for (const auto& c : cases) {
        // Shortened so that a failure in the longest case does not print all 70000 characters.
        SCOPED_TRACE(c.topic.substr(0, 20));
        // A topic that passes the check meets the missing connection next.
        const int64_t filterCode = c.filter ? MqttError::NotConnected : MqttError::NotStarted;
        // For "#" the subscribe gets as far as NotConnected, while the publish stops at
        // NotStarted.
        const int64_t nameCode = c.name ? MqttError::NotConnected : MqttError::NotStarted;
        Error error;
        EXPECT_EQ(f.client.subscribe({{c.topic, 1}}, &error), 0);
        EXPECT_TRUE(error.is(MqttError::kDomain, filterCode)) << error.description();
        // unsubscribe follows the rules for filters, so wildcards pass here as they do in
        // subscribe.
        EXPECT_EQ(f.client.unsubscribe({c.topic}, &error), 0);
        EXPECT_TRUE(error.is(MqttError::kDomain, filterCode)) << error.description();
        EXPECT_EQ(f.client.publish(c.topic, bytes("x"), 1, false, &error), 0);
        EXPECT_TRUE(error.is(MqttError::kDomain, nameCode)) << error.description();
    }
}
