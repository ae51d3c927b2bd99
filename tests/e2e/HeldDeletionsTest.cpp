// Deletions the mass-delete guard holds are never lost to a kill, nor taken from what a pass
// cannot see: a client killed while its question is open asks again at the next start, about
// the same items and in the same kind, and deletes nothing unanswered; a sync root whose file
// system is not mounted (empty root folders under the mount point) is read not at all, and sync
// resumes by itself once it is back; a pass's batch counts the rows its folders hold.
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/localfs/OwnChangeRegistry.h"
#include "tests/e2e/ChildWorld.h"
#include "tests/e2e/DeleteQuestions.h"
#include "tests/e2e/SyncWorld.h"
#include "tests/support/Process.h"

namespace fs = std::filesystem;

namespace plexo::e2e {
namespace {

constexpr auto kPause = std::chrono::milliseconds(1300);
constexpr int kKilledStatus = 128 + SIGKILL;

SyncSession::Options withShortPause(SyncSession::Options options = {}) {
    options.deleteAlertPause = kPause;
    return options;
}

// ---- a client killed while the question is open ----

class KilledDuringQuestionTest : public ChildWorld<::testing::TestWithParam<int>> {
protected:
    KilledDuringQuestionTest() : ChildWorld("plexo-held") {}
    void TearDown() override {
        if (session_) {
            session_->tearDown();
            session_.reset();
        }
        Questions::uninstall();
        ChildWorld::TearDown();
    }
    std::string log() const {
        std::ifstream in(dir_->path() / "child.log");
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all.size() > 6000 ? all.substr(all.size() - 6000) : all;
    }

    std::unique_ptr<SyncSession> session_;
};

// A live deletion is always asked about: five files as well as twelve. Killed with the question
// open, the next start finds them gone by its pass, and asks again as a live deletion.
TEST_P(KilledDuringQuestionTest, TheNextStartAsksAgainAndDeletesNothingUnanswered) {
    const int count = GetParam();
    constexpr int kFiles = 14;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(service_.act({{"op", "upload"}, {"parentPath", "/"}, {"name", "f" + std::to_string(i) + ".txt"},
                                  {"content", "file " + std::to_string(i)}})
                        .contains("resourceKey"));
    const Snapshot before = service_.serverTree("/");
    const fs::path ready = dir_->path() / "ready", until = dir_->path() / "until";
    plexo::test::ChildProcess child({PLEXO_SYNC_CHILD, "--home", world().string(), "--hosts",
                                     emu_->hostTable(), "--report", (dir_->path() / "child.json").string(), "--ready",
                                     ready.string(), "--until", until.string(), "--kill", "delete alert with count:1:0"},
                                    (dir_->path() / "child.log").string());
    const auto end = Clock::now() + 120s;
    while (!fs::exists(ready) && Clock::now() < end && child.running()) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(ready)) << log();
    // The user acts once the client's marks of its own placeholder changes have lapsed.
    std::this_thread::sleep_for(OwnChangeRegistry::kOwnChangeWindow + 500ms);
    for (int i = 0; i < count; ++i) fs::remove(my_ / ("f" + std::to_string(i) + ".txt"));
    const int status = child.wait(60s);
    std::ofstream(until) << "go\n";
    ASSERT_EQ(status, kKilledStatus) << "the question was not shown\n" << log();
    EXPECT_EQ(treeDifferences(service_.serverTree("/"), before), "");

    // The next start, with nobody to answer: the same items, asked as live deletions.
    service_.control("/_control/sessions/expire", {{"user", std::string(SyncSession::kUser)}});
    Questions questions;
    session_ = std::make_unique<SyncSession>(withShortPause({world(), emu_->hostTable(), false}));
    ASSERT_NO_THROW(session_->setUp());
    questions.install(0);
    const int64_t since = session_->lastRequest();
    session_->startSync();
    ASSERT_TRUE(session_->pumpUntil([&] { return !questions.asked().empty(); }, 60s)) << "asked nothing again";
    session_->waitUntilIdle(30s);
    session_->pumpFor(kPause * 2);
    const auto asked = questions.asked();
    ASSERT_EQ(asked.size(), 1u) << Questions::describe(asked);
    EXPECT_EQ(asked[0].message.rfind("hybrid_delete_checkpopup", 0), 0u) << asked[0].message;
    EXPECT_EQ(asked[0].paths.size(), size_t(count)) << Questions::describe(asked);
    EXPECT_EQ(session_->writeRequests(since), std::vector<std::string>{});
    EXPECT_EQ(treeDifferences(service_.serverTree("/"), before), "");
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(session_->hasRow(std::string("/") + KQCommonDef::kPersonalRootName + "/f" + std::to_string(i) + ".txt")) << i;
}

INSTANTIATE_TEST_SUITE_P(Counts, KilledDuringQuestionTest, ::testing::Values(5, 12));

// ---- what a pass finds ----

class PassDeletionsTest : public SyncWorld {
protected:
    PassDeletionsTest() : SyncWorld(withShortPause()) {}
    void TearDown() override {
        unmountAll();
        SyncWorld::TearDown();
        Questions::uninstall();
        platform::UserDefaults::standard().removeObject(KQCoreSyncController::kRootRecheckKey);
    }
    void unmountAll() {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        mounts_.clear();
    }
    void mountAt(const char* source, const std::string& target, const char* type, unsigned long flags) {
        ASSERT_EQ(::mount(source, target.c_str(), type, flags, nullptr), 0) << target << ": " << std::strerror(errno);
        mounts_.push_back(target);
    }
    void unmount(const std::string& target) {
        ASSERT_EQ(::umount2(target.c_str(), 0), 0) << target << ": " << std::strerror(errno);
        mounts_.erase(std::find(mounts_.begin(), mounts_.end(), target));
    }
    // Three folders of ten files each, synced.
    void syncThreeFolders() {
        act({{"op", "populate"}, {"parentPath", "/"}, {"folders", 3}, {"filesPerFolder", 10}, {"size", 16}});
        act({{"op", "upload"}, {"parentPath", "/"}, {"name", "top.txt"}, {"content", "top"}});
        syncPersonalDrive();
        startSync();
        ASSERT_TRUE(waitUntilIdle());
        before_ = serverTree();
        ASSERT_EQ(before_.size(), 34u) << printSnapshot(before_);
        ASSERT_EQ(treeDifferences(localTree(my()), before_), "");
        pumpFor(OwnChangeRegistry::kOwnChangeWindow + 500ms);
    }
    std::vector<std::string> folders() const {
        std::vector<std::string> out;
        for (const auto& [path, entry] : before_)
            if (entry.folder && path.find('/', 1) == std::string::npos) out.push_back(path);
        return out;
    }

    Questions questions_;
    Snapshot before_;
    std::vector<std::string> mounts_;
};

// Three folders removed while the client was away are 33 rows: asked about, not let through.
TEST_F(PassDeletionsTest, ThreeFoldersHoldingThirtyFilesAreAskedAbout) {
    questions_.install(0);
    syncThreeFolders();
    const auto removed = folders();
    ASSERT_EQ(removed.size(), 3u);
    stopSync();
    ASSERT_TRUE(inAnotherProcess([&] {
        for (const auto& folder : removed) fs::remove_all(my() + folder);
    }));
    const int64_t since = lastRequest();
    startSync();
    ASSERT_TRUE(pumpUntil([&] { return !questions_.asked().empty(); }, 60s)) << "asked nothing";
    waitUntilIdle(30s);
    const auto asked = questions_.asked();
    ASSERT_EQ(asked.size(), 1u) << Questions::describe(asked);
    EXPECT_EQ(asked[0].message, "alert_logout_delete");
    EXPECT_EQ(asked[0].paths.size(), 3u) << Questions::describe(asked);
    EXPECT_EQ(writeRequests(since), std::vector<std::string>{});
    EXPECT_EQ(treeDifferences(serverTree(), before_), "");
}

// The sync root on its own file system (a tmpfs, reached through a bind mount so that the same
// file system can come back), not mounted at the next start: the empty root folders left under
// the mount point are read not at all; once it is mounted again sync resumes by itself.
TEST_F(PassDeletionsTest, ARootWhoseFileSystemIsNotMountedDeletesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts a file system: runs as root";
    platform::UserDefaults::standard().setInteger(KQCoreSyncController::kRootRecheckKey, 300);
    questions_.install(0);
    // The root's file system, with the root folders the session made.
    const fs::path store = home().root() / "store";
    fs::create_directories(store);
    mountAt("tmpfs", store.string(), "tmpfs", 0);
    if (HasFatalFailure()) return;
    const fs::path disk = store / "root";
    fs::copy(syncRoot, disk, fs::copy_options::recursive);
    mountAt(disk.c_str(), syncRoot, nullptr, MS_BIND);
    if (HasFatalFailure()) return;
    syncThreeFolders();
    if (HasFatalFailure()) return;
    stopSync();
    unmount(syncRoot);
    if (HasFatalFailure()) return;
    // Under the mount point: the session's four empty root folders.
    ASSERT_TRUE(fs::is_directory(my()));
    ASSERT_TRUE(fs::is_empty(my()));
    const int64_t since = lastRequest();
    startSync();
    pumpFor(5s);
    EXPECT_EQ(questions_.asked().size(), 0u) << Questions::describe(questions_.asked());
    EXPECT_EQ(writeRequests(since), std::vector<std::string>{});
    EXPECT_EQ(treeDifferences(serverTree(), before_), "");
    EXPECT_TRUE(hasRow(std::string("/") + KQCommonDef::kPersonalRootName + "/top.txt"));
    EXPECT_TRUE(fs::is_empty(my()));

    // The file system is back: sync resumes by itself, finds everything in place and takes in
    // what the server got meanwhile.
    act({{"op", "upload"}, {"parentPath", "/"}, {"name", "late.txt"}, {"content", "late"}});
    const Snapshot server = serverTree();
    mountAt(disk.c_str(), syncRoot, nullptr, MS_BIND);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pumpUntil([&] { return localTree(my()).count("/late.txt") != 0; }, 60s)) << "sync did not resume";
    ASSERT_TRUE(waitUntilIdle(30s));
    EXPECT_EQ(writeRequests(since), std::vector<std::string>{});
    EXPECT_EQ(treeDifferences(serverTree(), server), "");
    EXPECT_EQ(treeDifferences(localTree(my()), server), "");
    EXPECT_EQ(questions_.asked().size(), 0u) << Questions::describe(questions_.asked());
}

}  // namespace
}  // namespace plexo::e2e
