/*
 * Exercises Connection and Listener over Unix sockets in a temporary folder, with the far end
 * either a child running ipctest::kPeer or a listener inside the test process. A test starts the
 * serving side first, connects with Connection::toService under the same name and base directory,
 * then sends calls and checks the replies, errors and handler counts. Handlers run apart from the
 * test thread, so shared counters are atomic and conditions are polled with waitUntil. Raw sockets
 * stand in for the client where a test needs bad frames or another uid.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/UnixSocket.h"
#include "tests/platform/ipc/IpcTestSupport.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

using namespace platform;
using namespace std::chrono_literals;
using plexo::test::ChildProcess;
using plexo::test::TempDir;

namespace {

// Gives each test a folder and a queue of its own, so socket names cannot clash between tests. The
// folder is declared first and therefore destroyed last, after the queue.
class IpcConnection : public ::testing::Test {
protected:
    TempDir dir{"plexo-ipc"};
    std::shared_ptr<Queue> queue = Queue::create("test.ipc");

    // Client and listener find each other through the base directory and the name alone, so both
    // sides have to be given this same folder.
    ConnectionOptions options() const {
        ConnectionOptions o;
        o.location.baseDirectory = dir.path();
        return o;
    }
    // Has to match the path the listener binds: for "busy" it is busy.sock directly inside the
    // temporary folder.
    std::filesystem::path socketOf(const std::string& name) const { return dir.path() / (name + ".sock"); }
    // Returns once the socket is up, because a client that connects earlier finds nobody and has
    // no program to launch. EXPECT is used since ASSERT cannot return from a function with a
    // result.
    ChildProcess startListener(const std::string& name) {
        ChildProcess peer({ipctest::kPeer, "listen", dir.path().string(), name});
        EXPECT_TRUE(ipctest::waitForSocket(socketOf(name)));
        return peer;
    }
    std::optional<Message> echo(const std::shared_ptr<Connection>& c, const std::string& text, Error* error = nullptr) {
        return c->sendSync(Message::call(std::string("echo"), {IpcValue::string(text)}), 10s, error);
    }
    // Asks the serving process itself, which tells a restarted listener from the earlier one.
    // Without a reply the result is -1, which no process has as its pid.
    static int64_t pidOf(const std::shared_ptr<Connection>& c) {
        auto reply = c->sendSync(Message::call(std::string("pid")), 10s);
        return reply ? reply->arg(0).integer() : -1;
    }
};

// An in-process listener answering "echo", for tests where this process is the server.
// The connections a listener accepted, held weakly: one still alive is one somebody keeps.
class AcceptedConnections {
public:
    // Storing a weak pointer means that recording a connection does not prolong its life. The
    // mutex lets a handler add entries while the test thread counts.
    void add(const std::shared_ptr<Connection>& connection) {
        std::lock_guard lock(mutex_);
        all_.push_back(connection);
    }
    // Expired entries stay in the vector and are just not counted, so the result can fall back to
    // 0 while the vector keeps its length.
    size_t alive() {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(
            std::count_if(all_.begin(), all_.end(), [](const auto& weak) { return !weak.expired(); }));
    }

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<Connection>> all_;
};

// Returns null after recording the failure, so callers check the result before they use it. The
// optional record is captured by value and stays alive as long as the handler that fills it.
std::shared_ptr<Listener> echoListener(const std::string& name, ListenerOptions options,
                                       const std::shared_ptr<Queue>& queue,
                                       std::shared_ptr<AcceptedConnections> accepted = nullptr) {
    Error error;
    auto listener = Listener::create(name, options, queue, &error);
    EXPECT_TRUE(listener) << error.description();
    if (!listener) return nullptr;
    listener->setNewConnectionHandler([accepted](const std::shared_ptr<Connection>& c) {
        // Sends the arguments back whatever the method is called, unlike the child process, which
        // looks at the name first.
        c->setMessageHandler([](const Message& m, const Connection::Responder& reply) { reply(m.args()); });
        if (accepted) accepted->add(c);
        return true;
    });
    // Comes after the handler is set, so that the first client already finds somebody to accept
    // it.
    listener->resume();
    return listener;
}

}  // namespace

TEST_F(IpcConnection, CallsGoBothWaysWithReplies) {
    auto peer = startListener("both.ways");
    auto c = Connection::toService("both.ways", options(), queue);
    std::atomic<int> pings{0};
    // Answers just "ping", which the child sends while it works on "callback". The counter is
    // atomic because this runs on the queue while the test thread waits.
    c->setMessageHandler([&](const Message& m, const Connection::Responder& reply) {
        if (m.textMethod() == "ping") {
            ++pings;
            reply({IpcValue::string("pong"), m.arg(0)});
        }
    });

    // One value of each kind, with a negative integer and a null among them, so that comparing the
    // whole vector shows that type and content survive both directions.
    std::vector<IpcValue> args{IpcValue::string("text"), IpcValue::json({{"KQFinderSyncPathKey", "/r/a"}}),
                               IpcValue::integer(-5), IpcValue::bytes({1, 2, 3}), IpcValue::null()};
    Error error;
    auto reply = c->sendSync(Message::call(std::string("echo"), args), 10s, &error);
    ASSERT_TRUE(reply) << error.description();
    EXPECT_EQ(reply->args(), args);
    ASSERT_TRUE(c->peer());
    EXPECT_EQ(c->peer()->pid, peer.pid());
    // canonical() resolves symbolic links and relative parts of kPeer, to make it comparable with
    // the path reported for the running process.
    EXPECT_EQ(std::filesystem::path(c->peer()->executable), std::filesystem::canonical(ipctest::kPeer));

    // Numeric methods, and an asynchronous reply handler on the owner's queue.
    std::promise<std::optional<Message>> got;
    c->send(Message::call(int64_t{100}, {IpcValue::string("{\"loginStatus\":0}")}), 10s,
            [&](std::optional<Message> m, std::optional<Error>) {
                // Replies to an asynchronous send have to arrive on the queue given to toService,
                // not on some internal thread.
                EXPECT_EQ(Queue::current(), queue);
                got.set_value(m);
            });
    auto future = got.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    auto hundred = future.get();
    ASSERT_TRUE(hundred);
    EXPECT_EQ(hundred->arg(0).text(), "hundred");
    EXPECT_EQ(hundred->arg(1).text(), "{\"loginStatus\":0}");

    // The listener calls us back on the same connection before it answers.
    reply = c->sendSync(Message::call(std::string("callback"), {IpcValue::integer(7)}), 10s, &error);
    ASSERT_TRUE(reply) << error.description();
    // The 7 travels out in "callback", comes back in "ping", is returned as {"pong", 7} and
    // reaches us as {"callback ok", "pong", 7}. The test thread is blocked in sendSync meanwhile,
    // so the ping must be handled elsewhere.
    EXPECT_EQ(reply->arg(0).text(), "callback ok");
    EXPECT_EQ(reply->arg(1).text(), "pong");
    EXPECT_EQ(reply->arg(2).integer(), 7);
    EXPECT_EQ(pings, 1);
}

// Eight threads make 40 calls each over one connection, 320 in all. Each text is unique, such as
// "3/17", so a reply handed to the wrong caller shows up as a mismatch.
TEST_F(IpcConnection, ConcurrentCallersEachGetTheirOwnReply) {
    auto peer = startListener("busy");
    auto c = Connection::toService("busy", options(), Queue::create("test.busy", Queue::Kind::Concurrent));
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop changes t while earlier threads
        // still run.
        callers.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                std::string text = std::to_string(t) + "/" + std::to_string(i);
                auto reply = echo(c, text);
                if (!reply || reply->arg(0).text() != text) ++wrong;
            }
        });
    }
    // All threads must end before the count is read and before the locals they refer to disappear.
    for (auto& th : callers) th.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(IpcConnection, AMissingReplyTimesOutAndTheConnectionGoesOn) {
    auto peer = startListener("silent");
    auto c = Connection::toService("silent", options(), queue);
    Error error;
    // The child receives "silent" and never replies, so the 300 ms limit is what ends the call.
    EXPECT_FALSE(c->sendSync(Message::call(std::string("silent")), 300ms, &error));
    EXPECT_TRUE(error.is(IpcError::kDomain, IpcError::ReplyTimedOut)) << error.description();
    // A timeout gives up one request and leaves the connection usable for the next.
    EXPECT_TRUE(echo(c, "still here"));
    EXPECT_TRUE(c->isConnected());
}

TEST_F(IpcConnection, InterruptedClientReconnectsOnTheNextSend) {
    auto first = startListener("restarts");
    auto c = Connection::toService("restarts", options(), queue);
    // Interruption and invalidation are counted apart: losing the listener should raise the first
    // and leave the second at 0.
    std::atomic<int> interruptions{0}, invalidations{0};
    c->setInterruptionHandler([&] { ++interruptions; });
    c->setInvalidationHandler([&] { ++invalidations; });
    int64_t firstPid = pidOf(c);
    EXPECT_EQ(firstPid, first.pid());

    // A call in flight when the listener dies fails as interrupted.
    std::promise<std::optional<Error>> failed;
    // The 30 s limit is longer than the waits below, so the error cannot be a timeout taken for an
    // interruption.
    c->send(Message::call(std::string("silent")), 30s,
            [&](std::optional<Message>, std::optional<Error> e) { failed.set_value(e); });
    // Calls leave in order, so once this reply is back the silent call has been sent.
    ASSERT_TRUE(echo(c, "after the silent call"));
    // SIGKILL leaves the child no chance to close in an orderly way or to remove its socket file.
    first.stop(SIGKILL);
    ASSERT_TRUE(ipctest::waitUntil([&] { return interruptions == 1; }));
    auto future = failed.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    auto e = future.get();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), IpcError::Interrupted);

    auto second = startListener("restarts");
    // No explicit reconnect happens here: this call opens the new connection by itself, and the
    // pid proves that the second process answered.
    EXPECT_EQ(pidOf(c), second.pid());
    EXPECT_EQ(invalidations, 0);
    EXPECT_FALSE(c->isInvalidated());
    // No handler may run once the counters are gone.
    c->invalidate();
    queue->sync([] {});
}

// Goes through three outcomes of connecting without a running listener: no program to start, a
// program that serves, and a program that exits without serving.
TEST_F(IpcConnection, DeadListenerInvalidatesThenOnDemandStartServes) {
    auto peer = startListener("on.demand");
    auto c = Connection::toService("on.demand", options(), queue);
    std::atomic<int> invalidations{0};
    c->setInvalidationHandler([&] { ++invalidations; });
    ASSERT_TRUE(echo(c, "a"));
    peer.stop(SIGKILL);
    // The loss has to be noticed before the next call, so that the call goes through a fresh
    // connection attempt and not into the dying socket.
    ASSERT_TRUE(ipctest::waitUntil([&] { return !c->isConnected(); }));

    // Nobody answers and nothing can be started: the connection is invalid for good.
    Error error;
    EXPECT_FALSE(echo(c, "b", &error));
    ASSERT_TRUE(ipctest::waitUntil([&] { return invalidations == 1; }));
    EXPECT_TRUE(c->isInvalidated());
    // Invalidation is final: a later call on the same object fails with Invalid, and a new
    // Connection is needed to go on.
    EXPECT_FALSE(echo(c, "c", &error));
    EXPECT_EQ(error.code(), IpcError::Invalid);

    // With the program named, the first send starts it.
    auto o = options();
    o.launchExecutable = ipctest::kPeer;
    // The arguments name the same folder and service as the client, otherwise the started program
    // would serve a socket the client never looks at.
    o.launchArguments = {"listen", dir.path().string(), "on.demand"};
    auto launched = Connection::toService("on.demand", o, queue);
    auto reply = echo(launched, "spawned", &error);
    ASSERT_TRUE(reply) << error.description();
    EXPECT_EQ(reply->arg(0).text(), "spawned");
    int64_t pid = pidOf(launched);
    // This stops the test before the kill below when pidOf failed: its -1, passed to kill(), would
    // signal every process we may signal. The pid is needed because no ChildProcess owns the
    // launched program.
    ASSERT_GT(pid, 0);
    EXPECT_NE(pid, peer.pid());
    ::kill(static_cast<pid_t>(pid), SIGKILL);

    // A program that never serves fails within the launch bound.
    auto o2 = options();
    // Starts without trouble but exits at once and creates no socket, so the launch itself works
    // and the service is what is absent.
    o2.launchExecutable = "/bin/true";
    o2.launchTimeout = 2s;
    auto never = Connection::toService("never.served", o2, queue);
    EXPECT_FALSE(never->connectNow(&error));
    EXPECT_EQ(error.code(), IpcError::LaunchFailed);
    EXPECT_TRUE(never->isInvalidated());
}

TEST_F(IpcConnection, MalformedFramesCloseOnlyThatConnection) {
    ipctest::LogCapture log;
    ListenerOptions lo;
    lo.location.baseDirectory = dir.path();
    auto accepted = std::make_shared<AcceptedConnections>();
    auto listener = echoListener("strict", lo, queue, accepted);
    ASSERT_TRUE(listener);
    auto good = Connection::toService("strict", options(), queue);
    ASSERT_TRUE(echo(good, "before"));

    // Builds a frame of four length bytes, highest first, followed by the body. A length of 6
    // becomes 00 00 00 06. The length is passed separately so that a case can announce something
    // other than what it sends.
    auto frame = [](uint32_t length, const Bytes& body) {
        Bytes out{uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    Bytes junk{0xde, 0xad, 0xbe, 0xef, 0x00, 0x01};
    // The JSON text breaks off after the colon, yet encode() still produces a frame, so the fault
    // is left for the receiver to find.
    Bytes badJson = Message::call(int64_t{0}, {IpcValue::jsonText("{\"a\":")}).encode();
    // A well-formed message with one byte appended: the frame length includes that byte, but
    // decoding the message leaves it over.
    Bytes trailing = Message::call(int64_t{0}, {}).encode();
    trailing.push_back(1);
    // The first three cases are wrong in the length alone, and the last three announce their true
    // size but carry a bad body. The case just above the limit sends no body at all, so the
    // listener has to close on the header without waiting for more.
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"oversize length", frame(0xffffffffu, {1, 2, 3})},
        {"just above the limit", frame(Message::kMaxFrameSize + 1, {})},
        {"zero length", frame(0, {})},
        {"garbage body", frame(static_cast<uint32_t>(junk.size()), junk)},
        {"invalid JSON argument", frame(static_cast<uint32_t>(badJson.size()), badJson)},
        {"stray bytes", frame(static_cast<uint32_t>(trailing.size()), trailing)},
    };
    for (const auto& c : cases) {
        // Cleared each round, or the entry from the case before would satisfy the check below.
        log.clear();
        // A plain socket is used because a Connection would send well-formed frames.
        int fd = ipctest::rawConnect(listener->socketPath());
        ASSERT_GE(fd, 0) << c.what;
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size())) << c.what;
        char buf[16];
        // The listener closes on us: end of stream (or a reset), never an answer.
        EXPECT_LE(::read(fd, buf, sizeof buf), 0) << c.what;
        ::close(fd);
        // Polled, since the log entry and the close seen above come from another thread.
        EXPECT_TRUE(ipctest::waitUntil([&] { return log.contains("malformed frame"); })) << c.what;
        // The client connected before the first case must still be served after each one.
        auto still = echo(good, c.what);
        ASSERT_TRUE(still) << c.what;
        EXPECT_EQ(still->arg(0).text(), c.what);
    }
    // Only the good client's connection is still kept.
    EXPECT_TRUE(ipctest::waitUntil([&] { return accepted->alive() == 1; }));
}

TEST_F(IpcConnection, ListenerChecksTheClientExecutable) {
    struct Case {
        std::string expected;
        int exitStatus;
        bool refused;
    } cases[] = {{ipctest::kPeer, 0, false}, {"/bin/true", 3, true}};
    for (const auto& c : cases) {
        std::atomic<int> refusals{0};
        std::atomic<int> invalidated{0};
        ListenerOptions lo;
        lo.location.baseDirectory = dir.path();
        lo.clients.executable = c.expected;
        // Must be part of the options before create(). It captures locals by reference, which is
        // why each round ends with invalidate() and a pass through the queue.
        lo.refusedHandler = [&](const PeerCredentials& peer, const std::string& reason) {
            EXPECT_NE(reason.find("executable"), std::string::npos) << reason;
            EXPECT_GT(peer.pid, 0);
            ++refusals;
        };
        Error error;
        auto listener = Listener::create("exe.check", lo, queue, &error);
        ASSERT_TRUE(listener) << error.description();
        AcceptedConnections accepted;
        listener->setNewConnectionHandler([&](const std::shared_ptr<Connection>& conn) {
            conn->setMessageHandler([](const Message& m, const Connection::Responder& reply) { reply(m.args()); });
            conn->setInvalidationHandler([&] { ++invalidated; });
            accepted.add(conn);
            return true;
        });
        listener->resume();
        // The client has to be a separate process, because the check concerns the executable of
        // the connecting program and ours is the test binary.
        ChildProcess client({ipctest::kPeer, "call", dir.path().string(), "exe.check"});
        EXPECT_EQ(client.wait(20s), c.exitStatus) << c.expected;
        EXPECT_EQ(refusals.load() > 0, c.refused) << c.expected;
        // The accepted client went away after its call: its connection here is invalidated.
        if (!c.refused) {
            EXPECT_TRUE(ipctest::waitUntil([&] { return invalidated == 1; }));
        }
        // Refused or gone, the listener keeps no connection of it.
        EXPECT_TRUE(ipctest::waitUntil([&] { return accepted.alive() == 0; }));
        // Stops further callbacks before the counters and the record of this round go out of
        // scope, and frees the name for the next round.
        listener->invalidate();
        queue->sync([] {});
    }
}

TEST_F(IpcConnection, ClientRefusesAListenerOfAnotherUid) {
    ListenerOptions lo;
    lo.location.baseDirectory = dir.path();
    auto listener = echoListener("owner.check", lo, queue);
    ASSERT_TRUE(listener);
    auto o = options();
    // The listener runs in this process under our own uid, so a list holding just the next uid can
    // never match it.
    o.server.uids = {::geteuid() + 1};
    auto c = Connection::toService("owner.check", o, queue);
    std::atomic<int> invalidations{0};
    c->setInvalidationHandler([&] { ++invalidations; });
    Error error;
    EXPECT_FALSE(echo(c, "x", &error));
    EXPECT_EQ(error.code(), IpcError::PeerRefused) << error.description();
    EXPECT_TRUE(ipctest::waitUntil([&] { return invalidations == 1; }));

    // The same listener serves a client with default options, so the refusal came from the
    // client's uid list and not from the listener.
    auto trusted = Connection::toService("owner.check", options(), queue);
    EXPECT_TRUE(echo(trusted, "x"));
}

TEST_F(IpcConnection, ListenerRefusesAPeerWithAnotherUid) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Used as both the uid and the gid of the child.
    constexpr uid_t kNobody = 65534;
    // A folder other users can reach, and a listener opened to them; the uid check decides.
    char base[] = "/tmp/plexo-ipc-uid-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the buffer must be a writable array.
    ASSERT_TRUE(::mkdtemp(base));
    // Copied after mkdtemp, when the name is final. mkdtemp creates the folder with mode 0700, so
    // the chmod below is needed before another user can pass through it.
    std::filesystem::path shared(base);
    ::chmod(base, 0755);

    Message call = Message::call(std::string("echo"), {IpcValue::string("hi")});
    // The message goes out over a plain socket, with no Connection to number it, so the id is set
    // by hand.
    call.setRequestId(1);
    Bytes request = call.encode();
    Bytes frame{uint8_t(request.size() >> 24), uint8_t(request.size() >> 16), uint8_t(request.size() >> 8),
                uint8_t(request.size())};
    frame.insert(frame.end(), request.begin(), request.end());
    // With an empty list only our own uid, here root, is let in, although mode 0666 allows anybody
    // to connect. The last case turns this round: any uid passes, and the 0660 socket admits the
    // child through its group.
    struct Case {
        std::vector<uid_t> allowed;
        bool anyUid;
        std::optional<gid_t> group;
        bool refused;
        mode_t mode;
    } cases[] = {
        {{}, false, std::nullopt, true, 0666},        // default: our own uid only
        {{0, kNobody}, false, std::nullopt, false, 0666},
        {{}, true, kNobody, false, 0660},             // any uid, socket limited to a group
    };
    for (const auto& c : cases) {
        // -1 stands for no refusal yet; the handler replaces it with the uid that was turned away.
        std::atomic<int> refusedUid{-1};
        ListenerOptions lo;
        lo.location.baseDirectory = shared / "sockets";
        lo.openToOtherUsers = true;
        lo.socketGroup = c.group;
        lo.clients.uids = c.allowed;
        lo.clients.anyUid = c.anyUid;
        lo.refusedHandler = [&](const PeerCredentials& peer, const std::string&) {
            refusedUid = static_cast<int>(peer.uid);
        };
        auto listener = echoListener("uid.check", lo, queue);
        ASSERT_TRUE(listener);
        struct stat st{};
        ASSERT_EQ(::stat(listener->socketPath().c_str(), &st), 0);
        // The mask drops the file type bits that st_mode also carries.
        EXPECT_EQ(st.st_mode & 0777, c.mode);
        if (c.group) {
            EXPECT_EQ(st.st_gid, *c.group);
        }

        // The child becomes nobody before it connects; it only uses plain system calls.
        std::string path = listener->socketPath().string();
        // The path string and the frame are ready before the fork, because a child of a threaded
        // process could hang on an allocator lock held by a thread it does not have.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The group goes first: once the uid is given up, the process may no longer change its
            // gid. Exit codes 10 and 11 match neither expected result, so a failed setup cannot
            // pass for a refusal.
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
            int fd = ipctest::rawConnect(path);
            if (fd < 0) ::_exit(11);
            // The listener may already have closed on us: no SIGPIPE, a failed write counts as closed.
            if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) ::_exit(0);
            uint8_t header[4];
            ssize_t n = ::read(fd, header, sizeof header);
            ::_exit(n <= 0 ? 0 : 1);  // 0: closed on us, 1: answered
        }
        int status = -1;
        // Polling with WNOHANG keeps a stuck child from blocking the test for more than 20 s.
        ASSERT_TRUE(ipctest::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20s));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.refused ? 0 : 1);
        if (c.refused) {
            EXPECT_TRUE(ipctest::waitUntil([&] { return refusedUid == static_cast<int>(kNobody); }));
        } else {
            EXPECT_EQ(refusedUid, -1);
        }
        listener->invalidate();
        queue->sync([] {});
    }
    std::filesystem::remove_all(shared);
}

// TempHome supplies the runtime folder, so the user paths checked here belong to the test. For the
// system scope the path is just computed and nothing is created under /run.
TEST(IpcServiceLocation, SocketsLiveInTheRuntimeFolderOrUnderRun) {
    plexo::test::TempHome home;
    ServiceLocation user;
    EXPECT_EQ(user.socketPath("PlexoDriveApp.XPCService"),
              home.runtimeDir() / "plexodrive" / "PlexoDriveApp.XPCService.sock");
    ASSERT_TRUE(user.prepareDirectory(false));
    struct stat st{};
    ASSERT_EQ(::stat((home.runtimeDir() / "plexodrive").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ServiceLocation system{ServiceLocation::Scope::System, {}};
    EXPECT_EQ(system.socketPath("T.PlexoDriveApp.SystemExtension.xpc"),
              std::filesystem::path("/run/plexodrive/T.PlexoDriveApp.SystemExtension.xpc.sock"));
}

TEST_F(IpcConnection, NamesAreCheckedAndTakenOnce) {
    ListenerOptions lo;
    lo.location.baseDirectory = dir.path();
    Error error;
    // Empty, climbing out of the folder, containing a slash, starting with a dot, and 81
    // characters long.
    for (const std::string& bad : std::vector<std::string>{"", "../escape", "a/b", ".hidden", std::string(81, 'x')}) {
        EXPECT_FALSE(Listener::create(bad, lo, queue, &error)) << bad;
        // toService returns an object even for a bad name; the failure appears when it tries to
        // connect.
        auto c = Connection::toService(bad, options(), queue);
        EXPECT_FALSE(c->connectNow()) << bad;
    }
    auto first = Listener::create("taken", lo, queue, &error);
    ASSERT_TRUE(first) << error.description();
    EXPECT_FALSE(Listener::create("taken", lo, queue, &error));
    // The code is a plain errno value here and not one of the IpcError constants.
    EXPECT_EQ(error.code(), EADDRINUSE);
    struct stat st{};
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(first->socketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    first->invalidate();
    EXPECT_FALSE(std::filesystem::exists(first->socketPath()));
    // A socket file left behind by a dead owner does not block the name.
    int e = 0;
    // Binds the socket without a Listener. Closing the descriptor does not unlink the file, which
    // leaves what a killed process would leave: a path with nobody behind it.
    int stale = UnixSocket::listenOn(first->socketPath(), 0600, &e);
    ASSERT_GE(stale, 0);
    ::close(stale);
    ASSERT_TRUE(std::filesystem::exists(first->socketPath()));
    auto second = echoListener("taken", lo, queue);
    ASSERT_TRUE(second);
    // The temporary Connection lives until the end of the full expression, long enough for the
    // call to finish.
    EXPECT_TRUE(echo(Connection::toService("taken", options(), queue), "fresh"));
}
