// The other process of the IPC tests. Modes:
//   listen <dir> <name>          serves echo / pid / silent / callback / 100
//   call <dir> <name>            calls echo once; exit 0 answered, 3 invalidated, 4 other error
//   port <dir> <name>            a local port answering "got <id>:<data>" (id 99 answers 1.5 s late)
//   notify-echo <name>           posts <name>.ready, then re-posts every <name> as <name>.echo
// Every mode ends by itself after a minute so that no test leaves it behind.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/ipc/Connection.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/LocalPort.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr auto kLifetime = 60s;

// Serves from the queue while the main thread sleeps, which is what keeps the process and its
// listener alive. Returns 2 when the name cannot be taken.
int listen(const std::string& dir, const std::string& name) {
    auto queue = Queue::create("peer.listener");
    ListenerOptions options;
    options.location.baseDirectory = dir;
    Error error;
    auto listener = Listener::create(name, options, queue, &error);
    if (!listener) {
        std::fprintf(stderr, "listen failed: %s\n", error.description().c_str());
        return 2;
    }
    listener->setNewConnectionHandler([](const std::shared_ptr<Connection>& connection) {
        // The connection stores the handler, so a strong pointer captured inside it would form a
        // cycle and keep the connection alive after the client has gone.
        std::weak_ptr<Connection> weak = connection;
        connection->setMessageHandler([weak](const Message& m, const Connection::Responder& reply) {
            // Numeric methods are sorted out before the text is read; a number other than 100 gets
            // no reply.
            if (m.hasNumericMethod()) {
                if (m.numericMethod() == 100) reply({IpcValue::string("hundred"), m.arg(0)});
                return;
            }
            const std::string method = m.textMethod();
            if (method == "echo") {
                reply(m.args());
            } else if (method == "pid") {
                reply({IpcValue::integer(::getpid())});
            } else if (method == "callback") {
                // Calls the caller back on the same connection and passes its answer on.
                auto connection = weak.lock();
                if (!connection) return;
                // Sent asynchronously, so the queue stays free to deliver the answer. The 5 s
                // limit is shorter than the 10 s the test waits, so a missing answer is reported
                // as "callback failed" before the caller gives up. The responder is copied into
                // the handler and used after this function has returned.
                connection->send(Message::call(std::string("ping"), m.args()), 5s,
                                 [reply](std::optional<Message> answer, std::optional<Error> e) {
                                     if (!answer) {
                                         reply({IpcValue::string("callback failed"),
                                                IpcValue::string(e ? e->description() : "")});
                                         return;
                                     }
                                     // Puts its own marker in front of the caller's answer:
                                     // {"pong", 7} becomes {"callback ok", "pong", 7}.
                                     std::vector<IpcValue> values{IpcValue::string("callback ok")};
                                     for (const auto& v : answer->args()) values.push_back(v);
                                     reply(values);
                                 });
            }
            // "silent" and anything else: no reply.
        });
        return true;
    });
    listener->resume();
    std::this_thread::sleep_for(kLifetime);
    return 0;
}

int call(const std::string& dir, const std::string& name) {
    ConnectionOptions options;
    options.location.baseDirectory = dir;
    auto connection = Connection::toService(name, options, Queue::create("peer.client"));
    Error error;
    auto reply = connection->sendSync(Message::call(std::string("echo"), {IpcValue::string("hello")}), 5s, &error);
    // A reply with another text counts as a failure too, although error need not have been set
    // then.
    if (reply && reply->arg(0).text() == "hello") return 0;
    std::fprintf(stderr, "call failed: %s\n", error.description().c_str());
    // The two comparisons are joined before the conditional applies, so Invalid and Interrupted
    // both give 3 and other codes give 4. The executable check in ConnectionTest.cpp relies on the
    // 3.
    return error.code() == IpcError::Invalid || error.code() == IpcError::Interrupted ? 3 : 4;
}

// Answers through the return value of the handler: id 7 with the data "abc" yields "got 7:abc".
// The data is copied byte by byte by length, so zero bytes in it do not cut it short.
int port(const std::string& dir, const std::string& name) {
    PortOptions options;
    options.location.baseDirectory = dir;
    Error error;
    auto local = LocalPort::create(
        name,
        [](int32_t id, const Bytes& data) -> std::optional<Bytes> {
            // The handler itself sleeps, which delays this answer past a caller's shorter time
            // limit.
            if (id == 99) std::this_thread::sleep_for(1500ms);
            std::string text = "got " + std::to_string(id) + ":" + std::string(data.begin(), data.end());
            return Bytes(text.begin(), text.end());
        },
        Queue::create("peer.port"), options, &error);
    if (!local) {
        std::fprintf(stderr, "port failed: %s\n", error.description().c_str());
        return 2;
    }
    std::this_thread::sleep_for(kLifetime);
    return 0;
}

// The observer is in place before ".ready" goes out, so whoever waits for that post can start
// sending at once.
int notifyEcho(const std::string& name) {
    auto& center = DistributedNotificationCenter::shared();
    Error error;
    auto token = center.addObserver(
        name, std::nullopt, Queue::create("peer.observer"),
        [name](const std::string&, const std::optional<std::string>& object, const std::optional<nlohmann::json>& info) {
            // The echo has a longer name than the one observed, so it does not trigger this
            // handler again. Object and info are passed on as they came, absent ones included.
            DistributedNotificationCenter::shared().post(name + ".echo", object, info);
        },
        &error);
    // A token of 0 means the registration failed, and then nothing is announced.
    if (token == 0 || !center.post(name + ".ready", std::nullopt, std::nullopt, &error)) {
        std::fprintf(stderr, "observe failed: %s\n", error.description().c_str());
        return 2;
    }
    std::this_thread::sleep_for(kLifetime);
    center.stop();
    return 0;
}

}  // namespace

// argc includes the program name, so 4 means a mode with two arguments. An unknown mode or a wrong
// count falls through to the usage text and status 64, which differs from the codes the modes
// return.
int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "listen" && argc == 4) return listen(argv[2], argv[3]);
    if (mode == "call" && argc == 4) return call(argv[2], argv[3]);
    if (mode == "port" && argc == 4) return port(argv[2], argv[3]);
    if (mode == "notify-echo" && argc == 3) return notifyEcho(argv[2]);
    std::fprintf(stderr, "usage: IpcPeer listen|call|port <dir> <name> | notify-echo <name>\n");
    return 64;
}
