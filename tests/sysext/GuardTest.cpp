// The real guard as root on a sync root in a temporary folder: real placeholders, real other
// programs opening them, the real connector sending message 100.
#include <gtest/gtest.h>

#include "tests/sysext/GuardTestSupport.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <atomic>
#include <future>

#include "platform/dispatch/Queue.h"

#include "app/shared/core/SystemExtensionNames.h"
#include "app/integration/KQESConnector.h"
#include "app/localfs/KQSparseFileManager.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "platform/fs/ExtendedAttributes.h"
#include "tests/support/Process.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plexo::test::ChildProcess;
using plexo::test::runCommand;

using guard_test::eventually;
using guard_test::readFile;

class GuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the guard holds opens with fanotify permission marks: needs root";
        char pattern[] = "/tmp/plexo-guard-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base = pattern;
        ::chmod(base.c_str(), 0755);
        if (mountScope()) {
            // A private tmpfs: the mount mark holds opens on it and nowhere else.
            fs::create_directories(base / "mnt");
            ASSERT_EQ(::mount("tmpfs", (base / "mnt").c_str(), "tmpfs", 0, "size=16m,mode=0755"), 0) << std::strerror(errno);
            mounted = true;
            root = base / "mnt" / "Drive";
        } else {
            root = base / "Drive";
        }
        logs = base / "logs";
        fs::create_directories(root / "Sub");
        fs::create_directories(logs);
        placeholder = (root / "online.docx").string();
        nested = (root / "Sub" / "deep.pdf").string();
        ASSERT_EQ(KQSparseFileManager::createSparseFileWith(placeholder, 4096), 0);
        ASSERT_EQ(KQSparseFileManager::createSparseFileWith(nested, 4096), 0);
        real = (root / "real.txt").string();
        std::ofstream(real) << "hello";
        readOnly = (root / "readonly.txt").string();
        std::ofstream(readOnly) << "keep";
        ASSERT_TRUE(platform::ExtendedAttributes::set(readOnly, kq_xattr::kReadOnly, std::string("\1\0\0\0", 4)));

        KQESConnector::Settings settings;
        settings.location = {platform::ServiceLocation::Scope::System, base / "run"};
        settings.owner = 0;
        settings.recoveryDelay = 100ms;
        settings.isRunning = [this] {
            pid_t pid = guardPid.load();
            return pid > 0 && ::kill(pid, 0) == 0;
        };
        connector = KQESConnector::create(settings);
    }
    void TearDown() override {
        connector->disconnect();
        connector.reset();  // what it still has queued does nothing once it is gone
        if (guard.pid() > 0) guard.stop(SIGKILL);
        // A sanitizer build of the guard reports into its output.
        auto out = readFile(base / "guard.out");
        for (const char* report : {"ThreadSanitizer", "AddressSanitizer", "runtime error"})
            EXPECT_EQ(out.find(report), std::string::npos) << out;
        if (mounted) ::umount2((base / "mnt").c_str(), MNT_DETACH);
        std::error_code ec;
        if (!base.empty()) fs::remove_all(base, ec);
    }

    virtual bool mountScope() const { return false; }
    // env: NAME=value settings of the guard's environment; app: the program it admits.
    void startGuard(const std::vector<std::string>& env = {}, std::string app = "") {
        if (app.empty()) app = fs::read_symlink("/proc/self/exe").string();
        std::vector<std::string> argv{"/usr/bin/env"};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.insert(argv.end(), {GUARD_PATH, "--socket-dir", (base / "run").string(), "--app-executable", app,
                                 "--log-fallback", (base / "fallback").string()});
        // Tree scope is the default.
        if (mountScope()) argv.insert(argv.end(), {"--mark-scope", "mount"});
        guard = ChildProcess(argv, (base / "guard.out").string());
        guardPid = guard.pid();
        auto socket = base / "run" / (sysext_names::serviceName() + ".sock");
        ASSERT_TRUE(eventually([&] { return fs::exists(socket); })) << readFile(base / "guard.out");
    }
    std::string syncInfo() const {
        return nlohmann::json{{"username", "1001"},
                              {"loginStatus", 1},
                              {"logPath", logs.string()},
                              {"result", {{"syncPath", root.string()}, {"grouppath", ""}}}}
            .dump();
    }
    // The real connector sends the roots; answers when the guard has marked them.
    void sendRoots() {
        ASSERT_TRUE(eventually([&] {
            connector->connect();
            return connector->isConnected();
        }));
        connector->sendMessageToSE(syncInfo(), 100);
        ASSERT_TRUE(eventually([&] { return readFile(logFile()).find("did set rootPath") != std::string::npos; }));
    }
    fs::path logFile() const { return logs / "system extension.log"; }
    // The guard's counts (SIGUSR1): opens that waited for it.
    uint64_t openEvents() {
        auto lines = [&] {
            auto out = readFile(base / "guard.out");
            size_t n = 0;
            for (size_t at = out.find("open events: "); at != std::string::npos; at = out.find("open events: ", at + 1))
                ++n;
            return n;
        };
        size_t before = lines();
        EXPECT_EQ(::kill(guard.pid(), SIGUSR1), 0);
        EXPECT_TRUE(eventually([&] { return lines() > before; }));
        auto out = readFile(base / "guard.out");
        return std::stoull(out.substr(out.rfind("open events: ") + 13));
    }
    // Exit status of the other program opening path ("r" or "w"): 0 or the errno.
    int peerOpen(const std::string& path, const std::string& mode, std::string* output = nullptr) {
        return runCommand({PEER_PATH, "open", path, mode}, output);
    }

    fs::path base, root, logs;
    bool mounted = false;
    std::string placeholder, nested, real, readOnly;
    ChildProcess guard;
    std::shared_ptr<KQESConnector> connector;
    std::atomic<pid_t> guardPid{0};
};

class GuardScopeTest : public GuardTest, public ::testing::WithParamInterface<std::string> {
protected:
    bool mountScope() const override { return GetParam() == "mount"; }
};

TEST_P(GuardScopeTest, OtherProgramsCannotReadPlaceholdersTheApplicationCan) {
    startGuard();
    // Before any roots nothing is held.
    EXPECT_EQ(peerOpen(placeholder, "r"), 0);
    sendRoots();

    std::string out;
    EXPECT_NE(runCommand({"cat", placeholder}, &out), 0);
    EXPECT_NE(out.find("Operation not permitted"), std::string::npos) << out;
    EXPECT_EQ(out.find('\0'), std::string::npos) << "cat read bytes of a placeholder";
    EXPECT_EQ(peerOpen(placeholder, "r"), EPERM);
    EXPECT_EQ(peerOpen(nested, "r"), EPERM);
    EXPECT_NE(runCommand({"cp", placeholder, (base / "copy").string()}), 0);
    EXPECT_FALSE(fs::exists(base / "copy") && fs::file_size(base / "copy") > 0);

    // The application's own process (this one) reads it.
    int fd = ::open(placeholder.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    char buffer[16];
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), 16);
    ::close(fd);

    // Real files open normally; a read-only item reads but takes no write open but ours.
    EXPECT_EQ(runCommand({"cat", real}, &out), 0);
    EXPECT_EQ(out, "hello");
    EXPECT_EQ(peerOpen(readOnly, "r"), 0);
    EXPECT_EQ(peerOpen(readOnly, "w"), EPERM);
    EXPECT_NE(runCommand({"cp", real, readOnly}), 0);
    EXPECT_EQ(readFile(readOnly), "keep");
    fd = ::open(readOnly.c_str(), O_WRONLY | O_APPEND);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);

    // The log's first entry names its own path.
    auto log = readFile(logFile());
    auto firstLine = log.substr(0, log.find("\r\n"));
    EXPECT_NE(firstLine.find(": set log path: " + logFile().string()), std::string::npos) << firstLine;
    EXPECT_EQ(firstLine.substr(0, 2), "20");

    // A folder made later is covered too.
    fs::create_directories(root / "New");
    std::string later = (root / "New" / "later.xlsx").string();
    ASSERT_EQ(KQSparseFileManager::createSparseFileWith(later, 100), 0);
    EXPECT_TRUE(eventually([&] { return peerOpen(later, "r") == EPERM; }));

    // Renames cannot be held on Linux: they are logged and tidied up afterwards.
    auto outside = root.parent_path() / "Outside";
    fs::create_directories(outside);
    std::string mvOut;
    EXPECT_EQ(runCommand({"mv", nested, outside.string()}, &mvOut), 0) << mvOut;
    EXPECT_TRUE(eventually([&] { return readFile(logFile()).find("move sparse file outside denied") != std::string::npos; }))
        << readFile(logFile());
    if (mountScope()) {
        // A placeholder put in the volume's Trash is deleted there.
        auto trash = base / "mnt" / ".Trash-0" / "files";
        fs::create_directories(trash);
        EXPECT_EQ(runCommand({"mv", placeholder, trash.string()}), 0);
        EXPECT_TRUE(eventually([&] { return !fs::exists(trash / "online.docx"); }));
        placeholder = later;
    }

    // Signed out: the placeholders stay protected.
    connector->sendMessageToSE(R"({"loginStatus":0})", 100);
    ASSERT_TRUE(eventually([&] { return readFile(logFile()).find("did set rootPath: ()") != std::string::npos; }));
    EXPECT_EQ(peerOpen(placeholder, "r"), EPERM);

    // SIGINT ends the guard with status 0, and the marks, its socket and its lock go with it.
    EXPECT_EQ(guard.stop(SIGINT), 0);
    EXPECT_EQ(peerOpen(placeholder, "r"), 0);
    EXPECT_TRUE(fs::is_empty(base / "run")) << fs::directory_iterator(base / "run")->path();
}

// Tree scope decides nothing outside the roots; mount scope makes every open on the mount wait.
TEST_P(GuardScopeTest, OpensOutsideTheRootsWaitOnlyInMountScope) {
    startGuard();
    sendRoots();
    auto outside = root.parent_path() / "Outside";
    fs::create_directories(outside);
    constexpr int kOutside = 1000;
    std::vector<std::string> files;
    for (int i = 0; i < kOutside; ++i) {
        files.push_back((outside / ("f" + std::to_string(i))).string());
        std::ofstream(files.back()) << "x";
    }
    auto openAll = [](const std::vector<std::string>& paths) {
        for (const auto& path : paths) {
            int fd = ::open(path.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0) << path;
            ::close(fd);
        }
    };
    uint64_t start = openEvents();
    openAll(files);
    uint64_t afterOutside = openEvents();
    if (mountScope())
        EXPECT_GE(afterOutside - start, static_cast<uint64_t>(kOutside));
    else
        EXPECT_EQ(afterOutside, start);
    // Opens inside the roots are counted in both.
    openAll(std::vector<std::string>(10, real));
    EXPECT_GE(openEvents() - afterOutside, 10u);
}

INSTANTIATE_TEST_SUITE_P(MarkScopes, GuardScopeTest, ::testing::Values("tree", "mount"));

TEST_F(GuardTest, OnlyTheApplicationSetsTheRoots) {
    startGuard();
    auto service = sysext_names::serviceName();
    std::string dir = (base / "run").string();
    // Another program, as root and as another user: refused, nothing changes.
    EXPECT_EQ(runCommand({PEER_PATH, "send", dir, service, syncInfo()}), 3);
    EXPECT_NE(runCommand({PEER_PATH, "--uid", "65534", "send", dir, service, syncInfo()}), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(peerOpen(placeholder, "r"), 0);
    EXPECT_FALSE(fs::exists(logFile()));
    sendRoots();
    EXPECT_EQ(peerOpen(placeholder, "r"), EPERM);
}

TEST_F(GuardTest, TheGuardTellsTheApplicationItRunsAndAnswersItsCheck) {
    std::atomic<int> launched{0};
    connector->setLaunchHandler([&] { ++launched; });
    startGuard();
    connector->isSocketAvailableSync();
    // Nobody heard the notice at start: it follows the first connection.
    EXPECT_TRUE(eventually([&] {
        platform::Queue::drainMain();
        return launched.load() == 1;
    }));
    std::promise<bool> answer;
    connector->isAllowedFullDiskPermissionWithCompletionHandler(
        [&](bool allowed) { answer.set_value(allowed); });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(future.get());
    connector->setLaunchHandler(nullptr);
}

TEST_F(GuardTest, AKilledGuardLeavesNoOpenWaitingAndIsFoundAgain) {
    startGuard();
    sendRoots();
    // The guard stops answering; an open waits for it...
    ASSERT_EQ(::kill(guard.pid(), SIGSTOP), 0);
    ChildProcess reader({PEER_PATH, "open", placeholder, "r"});
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(reader.running());
    // ...and is answered by the kernel once the guard is gone.
    guard.stop(SIGKILL);
    EXPECT_EQ(reader.wait(5s), 0);

    // The guard comes back: the connector finds it and gives it the roots again by itself.
    startGuard();
    EXPECT_TRUE(eventually([&] { return peerOpen(placeholder, "r") == EPERM; }, 10s));
    EXPECT_TRUE(connector->isConnected());
}

// The service manager's side of the watchdog: a notify socket that counts the guard's pings.
class NotifySocket {
public:
    explicit NotifySocket(const fs::path& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() { ::close(fd_); }
    bool bound() const { return bound_; }
    // Messages that name state within the time, counted per kind.
    int count(const std::string& state, std::chrono::milliseconds within) {
        int n = 0;
        auto end = std::chrono::steady_clock::now() + within;
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return n;
            timeval timeout{0, static_cast<suseconds_t>(std::min<long>(left.count(), 999) * 1000)};
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            char buffer[512];
            ssize_t got = ::recv(fd_, buffer, sizeof buffer - 1, 0);
            if (got <= 0) continue;
            if (std::string(buffer, static_cast<size_t>(got)).find(state) != std::string::npos) ++n;
        }
    }

private:
    fs::path path_;
    int fd_ = -1;
    bool bound_ = false;
};

// Stops the threads of pid whose name starts with prefix (each alone, the others run on),
// and lets them go again at destruction.
class ThreadFreeze {
public:
    ThreadFreeze(pid_t pid, const std::string& prefix) {
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
            if (readFile(task.path() / "comm").rfind(prefix, 0) != 0) continue;
            pid_t tid = std::stoi(task.path().filename().string());
            if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) continue;
            ::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
            int status = 0;
            ::waitpid(tid, &status, __WALL);
            stopped_.push_back(tid);
        }
    }
    ~ThreadFreeze() {
        for (pid_t tid : stopped_) ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    }
    size_t size() const { return stopped_.size(); }

private:
    std::vector<pid_t> stopped_;
};

TEST_F(GuardTest, WatchdogPingsStopWhenTheGuardHangsOrADecisionStalls) {
    NotifySocket notify(base / "notify");
    ASSERT_TRUE(notify.bound());
    // A period of 400 ms: the guard pings about every 100 ms.
    startGuard({"NOTIFY_SOCKET=" + (base / "notify").string(), "WATCHDOG_USEC=400000"});
    EXPECT_EQ(notify.count("READY=1", 2s), 1);
    EXPECT_GE(notify.count("WATCHDOG=1", 1s), 3);

    // A stopped guard pings no more; it pings again when it goes on.
    ASSERT_EQ(::kill(guard.pid(), SIGSTOP), 0);
    notify.count("WATCHDOG=1", 100ms);  // one that was on its way
    EXPECT_EQ(notify.count("WATCHDOG=1", 1s), 0);
    ASSERT_EQ(::kill(guard.pid(), SIGCONT), 0);
    EXPECT_GE(notify.count("WATCHDOG=1", 1s), 1);

    // A decision that stalls: its open is let go at the deadline, and the pings stop until the
    // decision comes back. The decision queues' threads exist after one decision.
    sendRoots();
    ASSERT_EQ(peerOpen(placeholder, "r"), EPERM);
    {
        ThreadFreeze freeze(guard.pid(), "com.didadaviv.q");
        ASSERT_GE(freeze.size(), 1u);
        ChildProcess reader({PEER_PATH, "open", placeholder, "r"});
        EXPECT_EQ(reader.wait(10s), 0);  // allowed by the deadline
        notify.count("WATCHDOG=1", 200ms);
        EXPECT_EQ(notify.count("WATCHDOG=1", 1s), 0);
    }
    EXPECT_GE(notify.count("WATCHDOG=1", 1s), 1);
    EXPECT_EQ(peerOpen(placeholder, "r"), EPERM);
}

// Two users with their own roots: each one's messages leave the other's entry as it was, and
// only the owner's application reads the owner's placeholders.
TEST_F(GuardTest, EachUsersMessagesChangeOnlyThatUsersRoots) {
    struct User {
        uid_t uid;
        fs::path root, logs;
        std::string placeholder;
    };
    std::vector<User> users;
    for (uid_t uid : {60001u, 60002u}) {
        User user{uid, base / std::to_string(uid) / "Drive", base / std::to_string(uid) / "logs", ""};
        fs::create_directories(user.root);
        fs::create_directories(user.logs);
        user.placeholder = (user.root / "online.docx").string();
        ASSERT_EQ(KQSparseFileManager::createSparseFileWith(user.placeholder, 4096), 0);
        for (const auto& path : {user.root.parent_path(), user.root, user.logs, fs::path(user.placeholder)})
            ASSERT_EQ(::chown(path.c_str(), uid, uid), 0);
        users.push_back(user);
    }
    auto& a = users[0];
    auto& b = users[1];
    // The peer program plays the application of both users.
    startGuard({}, PEER_PATH);
    auto service = sysext_names::serviceName();
    auto send = [&](const User& user, const std::string& text) {
        return runCommand({PEER_PATH, "--uid", std::to_string(user.uid), "send", (base / "run").string(), service, text});
    };
    auto signIn = [&](const User& user, const fs::path& root) {
        auto text = nlohmann::json{{"loginStatus", 1},
                                   {"logPath", user.logs.string()},
                                   {"result", {{"syncPath", root.string()}, {"grouppath", ""}}}}
                        .dump();
        auto taken = [&] {
            auto log = readFile(user.logs / "system extension.log");
            size_t n = 0;
            for (auto at = log.find("did set rootPath: (" + root.string() + ")"); at != std::string::npos;
                 at = log.find("did set rootPath: (" + root.string() + ")", at + 1))
                ++n;
            return n;
        };
        size_t before = taken();
        ASSERT_EQ(send(user, text), 0);
        ASSERT_TRUE(eventually([&] { return taken() > before; }));
    };
    auto openAs = [&](const User& user, const std::string& path) {
        return runCommand({PEER_PATH, "--uid", std::to_string(user.uid), "open", path, "r"});
    };
    signIn(a, a.root);
    signIn(b, b.root);
    auto bothGuarded = [&] {
        for (const auto& user : users) {
            EXPECT_EQ(peerOpen(user.placeholder, "r"), EPERM) << user.uid;  // another program
            EXPECT_EQ(openAs(user, user.placeholder), 0) << user.uid;        // the owner's application
        }
        // The other user's application is another program for these items.
        EXPECT_EQ(openAs(b, a.placeholder), EPERM);
        EXPECT_EQ(openAs(a, b.placeholder), EPERM);
    };
    bothGuarded();

    // B moves to another root and back, and signs out: A's entry is untouched and A's
    // placeholders are guarded all the while (deep in a tree, the last folder to be marked),
    // B's stay guarded.
    auto elsewhere = b.root.parent_path() / "Elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_EQ(::chown(elsewhere.c_str(), b.uid, b.uid), 0);
    for (int i = 0; i < 2000; ++i) fs::create_directories(a.root / "tree" / ("d" + std::to_string(i)));
    std::string deep = (a.root / "tree" / "d1999" / "deep.docx").string();
    ASSERT_EQ(KQSparseFileManager::createSparseFileWith(deep, 100), 0);
    ASSERT_TRUE(eventually([&] { return peerOpen(deep, "r") == EPERM; }));
    ChildProcess opener({PEER_PATH, "keep-opening", deep, "4000"}, (base / "opener.out").string());
    for (int i = 0; i < 3; ++i) {
        signIn(b, elsewhere);
        signIn(b, b.root);
    }
    EXPECT_EQ(opener.wait(10s), 0) << "opens of A's placeholder got through: " << readFile(base / "opener.out");
    signIn(b, elsewhere);
    ASSERT_EQ(send(b, R"({"loginStatus":0})"), 0);
    ASSERT_TRUE(eventually([&] {
        return readFile(b.logs / "system extension.log").find("did set rootPath: ()") != std::string::npos;
    }));
    EXPECT_EQ(peerOpen(a.placeholder, "r"), EPERM);
    EXPECT_EQ(openAs(a, a.placeholder), 0);
    EXPECT_EQ(openAs(b, a.placeholder), EPERM);

    // Each log holds only its own user's paths.
    auto logA = readFile(a.logs / "system extension.log");
    auto logB = readFile(b.logs / "system extension.log");
    EXPECT_EQ(logA.find(b.root.parent_path().string()), std::string::npos) << logA;
    EXPECT_EQ(logB.find(a.root.parent_path().string()), std::string::npos) << logB;
}

// Every option is checked: a wrong or missing value is refused with the usage and status 2.
TEST(GuardArguments, EveryOptionIsCheckedAndTheUsageListsThemAll) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--mark-scope", "bogus"}, 2, "unknown value of --mark-scope: bogus"},
        {{"--socket-dir"}, 2, "missing value of --socket-dir"},
        {{"--app-executable", ""}, 2, "empty value of --app-executable"},
        {{"--frobnicate"}, 2, "unknown option --frobnicate"},
        {{"extra"}, 2, "unknown argument extra"},
        {{"--install", "--uninstall"}, 2, "exclude each other"},
    };
    char pattern[] = "/tmp/plexo-guard-args-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string socketDir = pattern;
    for (const auto& c : cases) {
        // A guard that takes the arguments and starts is stopped after a while, and serves no
        // socket of the machine meanwhile.
        std::vector<std::string> argv{"timeout", "5", GUARD_PATH, "--socket-dir", socketDir};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(runCommand(argv, &out), c.status) << c.args.front();
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_NE(out.find("usage: "), std::string::npos) << out;
    }
    std::string help;
    EXPECT_EQ(runCommand({GUARD_PATH, "--help"}, &help), 0);
    auto usage = help.substr(0, help.find("\nThe file-access guard"));
    for (const char* option : {"--help", "--version", "--install", "--uninstall", "--socket-dir", "--app-executable",
                               "--team-identifier", "--mark-scope tree|mount", "--log-fallback"})
        EXPECT_NE(usage.find(option), std::string::npos) << option << "\n" << help;
    std::error_code ec;
    fs::remove_all(socketDir, ec);
}

}  // namespace
