// Deletions against what the other side holds: a server folder deletion over items the server
// never had, and two homes of one account (the second in a child process) deleting and editing
// the same file. Whatever the order, no edit is lost.
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "app/localfs/KQFileTypeManager.h"
#include "app/sync/engine/ConflictPrompt.h"
#include "app/transport/KQDomainConfig.h"
#include "app/ui/notices/KQDeleteAlertManager.h"
#include "app/ui/notices/KQTipsAlert.h"
#include "tests/support/DeleteGuardTap.h"
#include "tests/support/Process.h"
#include "tests/e2e/SyncWorld.h"

namespace plexo::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOtherDevice = "another-device";

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ServerDeletionsTest : public SyncWorld {
public:
    void SetUp() override {
        // The scenario changes files from the client's own process, which the fanotify stream
        // leaves out; the inotify stream leaves out only what the client marked as its own.
        setenv("PLEXO_FSEVENTS_BACKEND", "inotify", 0);
        SyncWorld::SetUp();
        ConflictPrompt::setAlertPresenter([](const ConflictAlertRequest&) { return ConflictPrompt::kResponseSkip; });
        // Deletions go through at once on the main thread, unless the scenario holds them.
        deleteGuard_.emplace(KQDeleteAlertManager::share(), [this](plexo::test::DeleteGuardTap::Deletion d) {
            std::lock_guard lock(heldMutex_);
            if (holding_) {
                held_.push_back(std::move(d.complete));
                return;
            }
            platform::Queue::main()->async([complete = std::move(d.complete)] {
                if (complete) complete(true);
            });
        });
    }
    void TearDown() override {
        releaseDeletions();
        if (second_) second_->stop(SIGKILL);
        SyncWorld::TearDown();
        deleteGuard_.reset();
        KQDeleteAlertManager::share().reset();
        ConflictPrompt::setAlertPresenter(KQTipsAlert::presentConflictAlert);
    }

    // Files written locally and synced up with their content.
    void syncedFiles(const std::map<std::string, std::string>& files) {
        for (const auto& [name, bytes] : files) writeFile(my() + "/" + name, bytes);
        syncPersonalDrive();
        startSync();
        ASSERT_TRUE(waitUntilIdle());
        for (const auto& [name, bytes] : files) ASSERT_EQ(serverBytes(name), bytes) << name;
    }
    std::string serverBytes(const std::string& name) { return content(item("/" + name).value("resourceKey", "")); }

    // The client stops while `changes` run, then starts again and runs a pass.
    void away(const std::function<void()>& changes) {
        auto& controller = KQCoreSyncController::sharedInstance();
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            controller.stopSyncTask();
            stopped = true;
        });
        pumpUntil([&] { return stopped.load(); }, 30s);
        stopper.join();
        ASSERT_TRUE(pumpUntil([] { return passLine().isFree(); }, 20s)) << "the pass did not end";
        changes();
        control("/_control/flush");
        controller.startSync();
        ASSERT_TRUE(waitUntilIdle());
    }

    // The second home: its own folder, the same service and account, keeping `folder` on the
    // device; it runs until endSecondHome(). As root it is another device (its own machine id,
    // hence its own push client id); on one machine the two would take each other's broker
    // connection in turn.
    void startSecondHome(const std::string& folder) {
        dir_.emplace("plexo-second-home");
        const fs::path otherRoot = dir_->path() / "home-b";
        const fs::path deployment = KQDomainConfig::deploymentFilePath();
        const fs::path otherDeployment = otherRoot / fs::relative(deployment, home().root());
        fs::create_directories(otherDeployment.parent_path());
        fs::copy_file(deployment, otherDeployment);
        otherMy_ = (otherRoot / "home/ZELTA PLEXO Drive" / KQCommonDef::kPersonalRootName).string();
        fs::create_directories(otherMy_);
        const fs::path ready = dir_->path() / "ready";
        std::vector<std::string> argv{PLEXO_SYNC_CHILD, "--home", otherRoot.string(), "--hosts", hostTable(),
                                      "--report", (dir_->path() / "report.json").string(), "--keep", folder,
                                      "--ready", ready.string(), "--until", (dir_->path() / "until").string()};
        if (::geteuid() == 0) argv.insert(argv.end(), {"--machine-id", "0123456789abcdef0123456789abcdef"});
        second_.emplace(argv, secondLog().string());
        ASSERT_TRUE(pumpUntil([&] { return fs::exists(ready) || !second_->running(); }, 90s));
        ASSERT_TRUE(fs::exists(ready)) << "the second home did not finish its first sync\n" << secondLogTail();
        // Its watcher leaves out changes at paths it touched itself in the last 3 seconds.
        pumpFor(3500ms);
    }
    void endSecondHome() {
        std::ofstream(dir_->path() / "until") << "done\n";
        ASSERT_EQ(second_->wait(60s), 0) << "the second home did not end";
        second_.reset();
    }
    const std::string& otherMy() const { return otherMy_; }
    fs::path secondLog() const { return dir_->path() / "home-b.log"; }
    // The end of the second home's log, for a failure's message.
    std::string secondLogTail() const {
        const std::string log = bytesOf(secondLog());
        return log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    }

    void holdDeletions() {
        std::lock_guard lock(heldMutex_);
        holding_ = true;
    }
    size_t heldDeletions() {
        std::lock_guard lock(heldMutex_);
        return held_.size();
    }
    // Every held deletion is answered "delete", on the main thread.
    void releaseDeletions() {
        std::vector<LocalDeleteGuard::Completion> held;
        {
            std::lock_guard lock(heldMutex_);
            holding_ = false;
            held.swap(held_);
        }
        for (auto& complete : held)
            platform::Queue::main()->async([complete = std::move(complete)] {
                if (complete) complete(true);
            });
    }

private:
    std::optional<plexo::test::DeleteGuardTap> deleteGuard_;
    std::mutex heldMutex_;
    bool holding_ = false;
    std::vector<LocalDeleteGuard::Completion> held_;
    std::optional<plexo::test::TempDir> dir_;
    std::optional<plexo::test::ChildProcess> second_;
    std::string otherMy_;
};

// Another device deletes a folder while new items wait inside it here (made while the client
// was stopped, or while their upload is on its way): they stay where they are and go up into
// the folder made again; only what the server had, unchanged, goes to the Trash.
TEST_F(ServerDeletionsTest, AServerFolderDeletionKeepsWhatTheServerNeverHad) {
    fs::create_directories(my() + "/Box/Old");
    fs::create_directories(my() + "/Crate/Old");
    syncedFiles({{"Box/old.txt", "old box file"}, {"Box/Old/deep.txt", "old deep file"},
                 {"Crate/old.txt", "old crate file"}, {"Crate/Old/deep.txt", "old deep file"}});
    auto newItems = [&](const std::string& folder) {
        writeFile(my() + "/" + folder + "/new.txt", "new in " + folder);
        fs::create_directories(my() + "/" + folder + "/Sub");
        writeFile(my() + "/" + folder + "/Sub/inner.txt", "inner of " + folder);
    };
    // Between runs.
    away([&] {
        newItems("Box");
        act({{"op", "delete"}, {"path", "/Box"}, {"clientKey", kOtherDevice}});
    });
    // While running: the new file's upload is held by the service until the folder is gone.
    control("/_control/faults", {{"path", "/rl/1/v1/files/*"}, {"count", 1}, {"delayMs", 3000}});
    newItems("Crate");
    pumpFor(500ms);
    act({{"op", "delete"}, {"path", "/Crate"}, {"clientKey", kOtherDevice}});
    ASSERT_TRUE(waitUntilIdle());
    pumpFor(2s);  // the pushes of the folders made again
    ASSERT_TRUE(waitUntilIdle());

    for (const std::string folder : {"Box", "Crate"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(serverBytes(folder + "/new.txt"), "new in " + folder);
        EXPECT_EQ(serverBytes(folder + "/Sub/inner.txt"), "inner of " + folder);
        EXPECT_EQ(bytesOf(my() + "/" + folder + "/new.txt"), "new in " + folder);
        EXPECT_FALSE(fs::exists(my() + "/" + folder + "/old.txt"));
        EXPECT_FALSE(fs::exists(my() + "/" + folder + "/Old"));
        EXPECT_FALSE(item("/" + folder + "/old.txt").contains("resourceKey"));
    }
    EXPECT_EQ(treeDifferences(localTree(my()), serverTree()), "") << printSnapshot(localTree(my()));
    // What the server had went to the Trash.
    std::set<std::string> trashed;
    for (const auto& e : fs::recursive_directory_iterator(home().dataHome() / "Trash" / "files"))
        if (e.is_regular_file()) trashed.insert(bytesOf(e.path()));
    EXPECT_TRUE(trashed.count("old box file") && trashed.count("old crate file")) << trashed.size();
}

// Home B's edit reaches the server while home A's deletion of the version it saw waits for its
// answer (A hears nothing meanwhile: the broker is frozen): A downloads B's version instead of
// deleting it.
TEST_F(ServerDeletionsTest, ADeletionOfAnOlderVersionKeepsTheOtherHomesEdit) {
    fs::create_directories(my() + "/Both");
    syncedFiles({{"Both/x.txt", "original x"}});
    ASSERT_NO_FATAL_FAILURE(startSecondHome("/Both"));
    ASSERT_EQ(bytesOf(otherMy() + "/Both/x.txt"), "original x");

    auto* broker = emulator()->broker();
    ASSERT_NE(broker, nullptr);
    holdDeletions();
    broker->pause();
    fs::remove(my() + "/Both/x.txt");
    ASSERT_TRUE(pumpUntil([&] { return heldDeletions() > 0; }, 20s)) << "the deletion was not asked about";
    writeFile(otherMy() + "/Both/x.txt", "edit from home B, a little longer");
    const bool arrived = pumpUntil([&] { return serverBytes("Both/x.txt") == "edit from home B, a little longer"; }, 30s);
    releaseDeletions();
    ASSERT_TRUE(arrived) << "home B's edit did not reach the server\n" << secondLogTail();
    ASSERT_TRUE(waitUntilIdle());
    broker->resume();
    pumpFor(2s);
    ASSERT_TRUE(waitUntilIdle());

    EXPECT_EQ(serverBytes("Both/x.txt"), "edit from home B, a little longer");
    EXPECT_EQ(bytesOf(my() + "/Both/x.txt"), "edit from home B, a little longer");
    ASSERT_NO_FATAL_FAILURE(endSecondHome());
    EXPECT_EQ(bytesOf(otherMy() + "/Both/x.txt"), "edit from home B, a little longer");
}

// Both homes of one account hear of the server's changes by push, also after the broker
// restarted and each connected again with its own session.
TEST_F(ServerDeletionsTest, BothHomesOfOneAccountGetPush) {
    if (::geteuid() != 0) GTEST_SKIP() << "two devices on one machine need a machine id each (root)";
    fs::create_directories(my() + "/Both");
    syncedFiles({{"Both/y.txt", "original y"}});
    ASSERT_TRUE(waitUntilSubscribed());
    ASSERT_NO_FATAL_FAILURE(startSecondHome("/Both"));

    auto* broker = emulator()->broker();
    ASSERT_NE(broker, nullptr);
    auto connects = [&] {
        const std::string log = bytesOf(secondLog());
        size_t n = 0;
        for (size_t at = log.find("mqtt connect"); at != std::string::npos; at = log.find("mqtt connect", at + 1)) ++n;
        return n;
    };
    const size_t before = connects();
    broker->kill();
    ASSERT_TRUE(broker->restart()) << broker->log();
    ASSERT_TRUE(pumpUntil([&] { return connects() > before; }, 60s)) << "home B did not connect again";
    pumpFor(5s);  // home A's reconnection too
    // A file another device adds arrives at each home without a pass of its own.
    act({{"op", "upload"}, {"parentPath", "/Both"}, {"name", "pushed.txt"}, {"content", "by push"},
         {"clientKey", kOtherDevice}});
    EXPECT_TRUE(pumpUntil([&] { return fs::exists(my() + "/Both/pushed.txt"); }, 30s)) << "home A got no push";
    EXPECT_TRUE(pumpUntil([&] { return fs::exists(otherMy() + "/Both/pushed.txt"); }, 30s))
        << "home B got no push\n" << secondLogTail();
    EXPECT_EQ(bytesOf(secondLog()).find("notAuthorized"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(endSecondHome());
}

// Another device saves a file of the same size within the second of the version this client
// uploaded (the service dates it to the millisecond) while this client's next upload checks the
// server: the upload leaves it, as a conflict, and both edits survive.
TEST_F(ServerDeletionsTest, ASameSizeVersionInTheSameSecondIsNeverUploadedOver) {
    syncedFiles({{"z.txt", "original content"}});
    using namespace std::chrono;
    // The version this client uploads is dated a few seconds ahead.
    const auto second = floor<seconds>(system_clock::now()) + 4s;
    writeFile(my() + "/z.txt", "first local edit");
    fs::last_write_time(my() + "/z.txt", fs::file_time_type::clock::now() + (second + 300ms - system_clock::now()));
    ASSERT_TRUE(pumpUntil([&] { return serverBytes("z.txt") == "first local edit"; }, 20s));
    ASSERT_TRUE(waitUntilIdle());
    // The next upload's look at the server is held while the other device saves in that second.
    control("/_control/faults", {{"path", "/service/rl/1/file/get"}, {"count", 1}, {"delayMs", 4000}});
    writeFile(my() + "/z.txt", "next local edit!");
    auto& running = KQCoreSyncController::sharedInstance().syncingFiles();
    ASSERT_TRUE(pumpUntil([&] { return running.firstObject().has_value(); }, 20s)) << "no upload started";
    ASSERT_LT(system_clock::now(), second + 600ms) << "too late for the second";
    pumpUntil([&] { return system_clock::now() >= second + 600ms; }, 10s);
    act({{"op", "modify"}, {"path", "/z.txt"}, {"content", "other device's!!"}, {"clientKey", kOtherDevice}});
    const int64_t updated = item("/z.txt").value("updateDate", int64_t{0});
    ASSERT_EQ(updated / 1000, duration_cast<seconds>(second.time_since_epoch()).count()) << "not in that second";
    ASSERT_TRUE(waitUntilIdle());

    EXPECT_EQ(serverBytes("z.txt"), "other device's!!");
    EXPECT_EQ(bytesOf(my() + "/z.txt"), "next local edit!");
}

}  // namespace
}  // namespace plexo::e2e
