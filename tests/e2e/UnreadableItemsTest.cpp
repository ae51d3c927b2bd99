// Local items the client cannot read (a folder without search or read permission, a file whose
// facts fail) are unknown, never deleted: nothing reaches the server while they are unreadable,
// whether that happened between runs or while running, and everything is in step once they read
// again. The suite runs as root, where modes do not bind: this program gives up the two
// capabilities that override them before anything else runs, so the client inside it reads as a
// user would.
#include <dirent.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "app/store/KQSyncDataBaseMgr.h"
#include "tests/e2e/GuardAnswers.h"
#include "tests/e2e/LocalChangeRecorder.h"
#include "tests/e2e/SyncWorld.h"
#include "tests/support/DeleteAlertRecorder.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ScopedFileSystem.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kOverrides = (1ull << CAP_DAC_OVERRIDE) | (1ull << CAP_DAC_READ_SEARCH);

// Before main, while the process has one thread: out of the bounding, permitted, effective and
// inheritable sets, so that no thread and no child has them.
const bool kOverridesDropped = [] {
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (auto& part : data) {
        part.effective &= ~static_cast<uint32_t>(kOverrides);
        part.permitted &= ~static_cast<uint32_t>(kOverrides);
        part.inheritable &= ~static_cast<uint32_t>(kOverrides);
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}();

// The named capability set ("CapEff", "CapBnd" …) of every thread of this process, or'ed.
uint64_t capabilitiesOfThreads(const std::string& set) {
    uint64_t all = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(set + ":", 0) == 0) all |= std::stoull(line.substr(set.size() + 1), nullptr, 16);
    }
    return all;
}

}  // namespace

namespace plexo::e2e {
namespace {

// Photos/{a.jpg, b.jpg, Trip/t.jpg} and one.txt in the personal drive.
class UnreadableItemsTest : public SyncWorld {
protected:
    void SetUp() override {
        ASSERT_TRUE(kOverridesDropped);
        SyncWorld::SetUp();
        if (HasFatalFailure()) return;
        act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", "Photos"}});
        act({{"op", "mkdir"}, {"parentPath", "/Photos"}, {"name", "Trip"}});
        for (const char* name : {"a.jpg", "b.jpg"})
            act({{"op", "upload"}, {"parentPath", "/Photos"}, {"name", name}, {"content", name}});
        act({{"op", "upload"}, {"parentPath", "/Photos/Trip"}, {"name", "t.jpg"}, {"content", "trip"}});
        act({{"op", "upload"}, {"parentPath", "/"}, {"name", "one.txt"}, {"content", "one"}});
        syncPersonalDrive();
        startSync();
        ASSERT_TRUE(waitUntilIdle(120s));
        before_ = serverTree();
        ASSERT_EQ(before_.size(), 6u) << printSnapshot(before_);
        ASSERT_EQ(treeDifferences(localTree(my()), before_), "");
        letOwnChangesPass(*this);
        // The client in this process runs without the capabilities that override modes.
        EXPECT_EQ(capabilitiesOfThreads("CapEff") & kOverrides, 0u);
        EXPECT_EQ(capabilitiesOfThreads("CapPrm") & kOverrides, 0u);
        if (::geteuid() == 0) EXPECT_EQ(capabilitiesOfThreads("CapBnd") & kOverrides, 0u);
    }
    void TearDown() override {
        inAnotherProcess([&] {
            std::error_code ignored;
            fs::permissions(syncRoot, fs::perms(0755), fs::perm_options::replace, ignored);
        });
        restoreModes();
        SyncWorld::TearDown();
    }

    std::string photos() const { return my() + "/Photos"; }

    // As `chmod -R mode` leaves it: items below first, then the folder (whose new mode may keep
    // its items out of reach).
    void changeModes(fs::perms mode) {
        ASSERT_TRUE(inAnotherProcess([&] {
            for (const char* item : {"/Trip/t.jpg", "/Trip", "/a.jpg", "/b.jpg", ""})
                fs::permissions(photos() + item, mode, fs::perm_options::replace);
        }));
    }
    void restoreModes() {
        inAnotherProcess([&] {
            std::error_code ignored;
            fs::permissions(photos(), fs::perms(0755), fs::perm_options::replace, ignored);
            fs::permissions(photos() + "/Trip", fs::perms(0755), fs::perm_options::replace, ignored);
            for (const char* file : {"/a.jpg", "/b.jpg", "/Trip/t.jpg"})
                fs::permissions(photos() + file, fs::perms(0644), fs::perm_options::replace, ignored);
        });
    }

    // Whatever the guard is asked is answered yes: only what the client decides counts. Nothing
    // may have been asked, nothing written to the server, and it holds what it held.
    void expectNothingChanged(plexo::test::DeleteAlertRecorder& guard, int64_t since) {
        auto answered = answerUntilIdle(*this, guard, true);
        ASSERT_TRUE(answered) << "the client did not settle";
        EXPECT_EQ(*answered, 0u);
        EXPECT_EQ(writeRequests(since), std::vector<std::string>{});
        EXPECT_EQ(treeDifferences(serverTree(), before_), "");
    }
    // Once it reads again, both sides are in step with nothing written.
    void expectInStep(int64_t since) {
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(writeRequests(since), std::vector<std::string>{});
        EXPECT_EQ(treeDifferences(serverTree(), before_), "");
        EXPECT_EQ(treeDifferences(localTree(my()), before_), "");
        EXPECT_EQ(rowDifferences(std::string("/") + KQCommonDef::kPersonalRootName), "");
    }

    Snapshot before_;
};

// A folder of mode 0644 (listed, never searched) or 000 (not listed).
class UnreadableFolderTest : public UnreadableItemsTest, public testing::WithParamInterface<int> {
protected:
    fs::perms mode() const { return fs::perms(GetParam()); }
    // A pass over the unreadable folder goes on with the rest: a server file beside it arrives.
    void addServerFileElsewhere(const std::string& name) {
        act({{"op", "upload"}, {"parentPath", "/"}, {"name", name}, {"content", "elsewhere"}});
        before_ = serverTree();
    }
    bool arrived(const std::string& name) const { return fs::exists(my() + "/" + name); }
};

TEST_P(UnreadableFolderTest, BetweenRunsDeletesNothing) {
    plexo::test::DeleteAlertRecorder guard;
    stopSync();
    changeModes(mode());
    addServerFileElsewhere("elsewhere.txt");
    const int64_t since = lastRequest();
    startSync();
    expectNothingChanged(guard, since);
    EXPECT_TRUE(arrived("elsewhere.txt"));
    const auto failed = failedItems();
    EXPECT_NE(std::find(failed.begin(), failed.end(), photos()), failed.end()) << testing::PrintToString(failed);
    stopSync();
    restoreModes();
    startSync();
    expectInStep(since);
}

TEST_P(UnreadableFolderTest, WhileRunningDeletesNothing) {
    plexo::test::DeleteAlertRecorder guard;
    const int64_t since = lastRequest();
    changeModes(mode());
    pumpFor(2s);
    expectNothingChanged(guard, since);
    // A pass while it stays so, then the modes restored while running.
    addServerFileElsewhere("elsewhere.txt");
    restartSync();
    expectNothingChanged(guard, since);
    EXPECT_TRUE(arrived("elsewhere.txt"));
    restoreModes();
    pumpFor(2s);
    expectInStep(since);
    restartSync();
    expectInStep(since);
}

INSTANTIATE_TEST_SUITE_P(Modes, UnreadableFolderTest, testing::Values(0644, 0),
                         [](const testing::TestParamInfo<int>& mode) { return mode.param ? "Mode644" : "Mode000"; });

// The sync root itself of mode 0644: its root folders cannot be read, so none of them is taken
// for missing (which would drop its synced folders and their rows).
TEST_F(UnreadableItemsTest, ASyncRootWithoutSearchPermissionKeepsItsSyncedFolders) {
    plexo::test::DeleteAlertRecorder guard;
    stopSync();
    ASSERT_TRUE(inAnotherProcess([&] { fs::permissions(syncRoot, fs::perms(0644), fs::perm_options::replace); }));
    const int64_t since = lastRequest();
    startSync();
    expectNothingChanged(guard, since);
    auto synced = KQSyncDataBaseMgr::getSyncSettingList();
    EXPECT_TRUE(synced && !synced->empty());
    stopSync();
    ASSERT_TRUE(inAnotherProcess([&] { fs::permissions(syncRoot, fs::perms(0755), fs::perm_options::replace); }));
    startSync();
    expectInStep(since);
}

// A file whose facts fail with EIO or EACCES (the fault-injecting file system fails its reads).
class UnreadableFileTest : public UnreadableItemsTest, public testing::WithParamInterface<int> {};

TEST_P(UnreadableFileTest, IsNoDeletion) {
    plexo::test::DeleteAlertRecorder guard;
    stopSync();
    const int64_t since = lastRequest();
    {
        plexo::test::FaultInjectingFileSystem faults;
        faults.failCall(plexo::test::FileCall::Stat, 0, GetParam(), "one.txt");
        plexo::test::ScopedFileSystem installed(faults);
        startSync();
        expectNothingChanged(guard, since);
        EXPECT_GT(faults.calls(plexo::test::FileCall::Stat), 0);
        stopSync();
    }
    startSync();
    expectInStep(since);
}

INSTANTIATE_TEST_SUITE_P(Errors, UnreadableFileTest, testing::Values(EIO, EACCES),
                         [](const testing::TestParamInfo<int>& err) { return err.param == EIO ? "EIO" : "EACCES"; });

}  // namespace
}  // namespace plexo::e2e
