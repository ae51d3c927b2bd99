// The real guard as root on a sync root in a temporary folder: real placeholders, real other
// programs opening them, the real connector sending message 100.
#include <gtest/gtest.h>

#include "tests/sysext/GuardTestSupport.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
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
    void startGuard() {
        guard = ChildProcess({GUARD_PATH, "--socket-dir", (base / "run").string(), "--app-executable",
                              fs::read_symlink("/proc/self/exe").string(), "--mark-scope",
                              mountScope() ? "mount" : "tree", "--log-fallback",
                              (base / "fallback").string()},
                             (base / "guard.out").string());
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

    // SIGINT ends the guard with status 0, and the marks go with it.
    EXPECT_EQ(guard.stop(SIGINT), 0);
    EXPECT_EQ(peerOpen(placeholder, "r"), 0);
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

}  // namespace
