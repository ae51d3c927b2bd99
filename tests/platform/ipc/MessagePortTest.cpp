#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/ipc/Connection.h"
#include "platform/ipc/IpcLog.h"
#include "platform/ipc/LocalPort.h"
#include "platform/ipc/RemotePort.h"
#include "tests/platform/ipc/IpcTestSupport.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

using namespace platform;
using namespace std::chrono_literals;
using plexo::test::ChildProcess;
using plexo::test::TempDir;

namespace {

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

class IpcMessagePort : public ::testing::Test {
protected:
    TempDir dir{"plexo-port"};
    PortOptions options() const {
        PortOptions o;
        o.location.baseDirectory = dir.path();
        return o;
    }
};

}  // namespace

TEST_F(IpcMessagePort, RequestsToAnotherProcessGetReplies) {
    const std::string name = "group.PlexoDriveApp.host";
    ChildProcess peer({ipctest::kPeer, "port", dir.path().string(), name});
    ASSERT_TRUE(ipctest::waitForSocket(dir.path() / (name + ".sock")));
    Error error;
    auto remote = RemotePort::create(name, options(), &error);
    ASSERT_TRUE(remote) << error.description();
    std::atomic<int> invalidations{0};
    remote->setInvalidationHandler([&] { ++invalidations; });

    // The callers' time-outs: 0 s to send, 5 s for the reply.
    std::string json = "{\n  \"KQFinderSyncPathKey\" : \"/r/a\"\n}";
    auto r = remote->send(0, bytesOf(json), 0s, 5s);
    EXPECT_EQ(r.status, RemotePort::Status::Success);
    EXPECT_EQ(textOf(r.reply), "got 0:" + json);
    r = remote->send(2, {}, 0s, 5s);
    EXPECT_EQ(r.status, RemotePort::Status::Success);
    EXPECT_EQ(textOf(r.reply), "got 2:");

    // A reply that comes too late is a receive time-out; the port stays usable.
    r = remote->send(99, bytesOf("slow"), 0s, 300ms);
    EXPECT_EQ(r.status, RemotePort::Status::ReceiveTimeout);
    EXPECT_TRUE(remote->isValid());

    // A port that takes nothing now: a zero send time-out does not wait for it, and the
    // half-sent request leaves this remote end invalid.
    ASSERT_EQ(::kill(peer.pid(), SIGSTOP), 0);
    r = remote->send(1, Bytes(4 * 1024 * 1024, 'x'), 0s, 5s);
    EXPECT_EQ(r.status, RemotePort::Status::SendTimeout);
    EXPECT_TRUE(ipctest::waitUntil([&] { return !remote->isValid(); }));
    EXPECT_TRUE(ipctest::waitUntil([&] { return invalidations == 1; }));
    ASSERT_EQ(::kill(peer.pid(), SIGCONT), 0);
    remote = RemotePort::create(name, options(), &error);
    ASSERT_TRUE(remote) << error.description();
    std::atomic<int> laterInvalidations{0};
    remote->setInvalidationHandler([&] { ++laterInvalidations; });
    EXPECT_EQ(remote->send(3, bytesOf("again"), 0s, 5s).status, RemotePort::Status::Success);

    // Once the port's process is gone, the remote end turns invalid.
    peer.stop(SIGKILL);
    ASSERT_TRUE(ipctest::waitUntil([&] { return !remote->isValid(); }));
    EXPECT_TRUE(ipctest::waitUntil([&] { return laterInvalidations == 1; }));
    EXPECT_EQ(remote->send(0, bytesOf("x"), 0s, 5s).status, RemotePort::Status::Invalid);
    EXPECT_FALSE(RemotePort::create(name, options()));
}

TEST_F(IpcMessagePort, MissingPortsAndTakenNames) {
    Error error;
    EXPECT_FALSE(RemotePort::create("nobody.serves.this", options(), &error));
    EXPECT_FALSE(error.localizedDescription().empty());
    // A socket whose path is too long for an address can never answer: it counts as missing.
    ServiceLocation deep;
    deep.baseDirectory = dir.path() / std::string(120, 'd');
    Error tooLong;
    EXPECT_TRUE(Connection::socketMissing("nobody.serves.this", deep, &tooLong));
    EXPECT_EQ(tooLong.code(), Error::fromErrno(ENAMETOOLONG).code()) << tooLong.localizedDescription();

    auto queue = Queue::create("test.port");
    std::atomic<int> calls{0};
    auto local = LocalPort::create(
        "FileLaunchHelper-ZeltaPlexo.client",
        [&](int32_t id, const Bytes& data) -> std::optional<Bytes> {
            ++calls;
            if (id == 101) return std::nullopt;  // no answer: empty reply
            return bytesOf("ok " + textOf(data));
        },
        queue, options(), &error);
    ASSERT_TRUE(local) << error.description();
    EXPECT_FALSE(LocalPort::create("FileLaunchHelper-ZeltaPlexo.client", nullptr, queue, options(), &error));

    auto remote = RemotePort::create("FileLaunchHelper-ZeltaPlexo.client", options(), &error);
    ASSERT_TRUE(remote) << error.description();
    auto r = remote->send(100, bytesOf("launched"), 0s, 5s);
    EXPECT_EQ(r.status, RemotePort::Status::Success);
    EXPECT_EQ(textOf(r.reply), "ok launched");
    r = remote->send(101, bytesOf("/a/b"), 0s, 5s);
    EXPECT_EQ(r.status, RemotePort::Status::Success);
    EXPECT_TRUE(r.reply.empty());
    // One-way: no reply time-out, nothing waited for.
    EXPECT_EQ(remote->send(102, bytesOf("x"), 0s, 0s).status, RemotePort::Status::Success);
    EXPECT_TRUE(ipctest::waitUntil([&] { return calls == 3; }));

    std::atomic<int> invalidations{0};
    local->setInvalidationHandler([&] { ++invalidations; });
    local->invalidate();
    EXPECT_FALSE(local->isValid());
    EXPECT_TRUE(ipctest::waitUntil([&] { return invalidations == 1; }));
    EXPECT_TRUE(ipctest::waitUntil([&] { return !remote->isValid(); }));
    // The name is free again.
    EXPECT_TRUE(LocalPort::create("FileLaunchHelper-ZeltaPlexo.client", nullptr, queue, options(), &error));
}

TEST_F(IpcMessagePort, APortNobodyServesIsSaidOnceUntilItAnswers) {
    std::mutex mutex;
    std::vector<std::string> lines;
    IpcLog::setHandler([&](IpcLog::Level, const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    });
    auto linesAbout = [&](const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find("[" + name + "]") != std::string::npos; });
    };
    const std::string name = "helper.not.running";
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(RemotePort::create(name, options(), nullptr));
    EXPECT_EQ(linesAbout(name), 1);

    // Once it has answered, a new absence is worth a line again.
    Error error;
    auto local = LocalPort::create(
        name, [](int32_t, const Bytes&) -> std::optional<Bytes> { return std::nullopt; }, Queue::create("test.port"),
        options(), &error);
    ASSERT_TRUE(local) << error.description();
    EXPECT_TRUE(RemotePort::create(name, options(), nullptr));
    local->invalidate();
    local.reset();
    const auto before = linesAbout(name);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(RemotePort::create(name, options(), nullptr));
    EXPECT_EQ(linesAbout(name), before + 1);
    IpcLog::setHandler(nullptr);
}

// A port nobody serves costs no thread: a message for each of many files while the peer is
// away must not leave a queue thread per attempt.
TEST_F(IpcMessagePort, APortWithoutASocketMakesNoThread) {
    auto threads = [] {
        std::error_code ec;
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            ++n;
        return n;
    };
    Error error;
    EXPECT_FALSE(RemotePort::create("helper.away", options(), &error));  // the first may start shared workers
    const size_t before = threads();
    for (int i = 0; i < 20; ++i) {
        error = Error();
        EXPECT_FALSE(RemotePort::create("helper.away", options(), &error));
        EXPECT_EQ(error.code(), ENOENT);
    }
    EXPECT_LE(threads(), before);
}
