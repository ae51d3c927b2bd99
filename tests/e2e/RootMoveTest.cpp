// A move of the sync root to another file system (a tmpfs) that stops part way: by an item of
// the old root that cannot be removed, and by a kill of the client during the move. Nothing is
// deleted on the server, and every item ends in one synced root.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "app/core/KQPreferences.h"
#include "app/ui/preferences/KQPreferenceDocument.h"
#include "platform/fs/FileManager.h"
#include "tests/e2e/SyncWorld.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ProgramsOnPath.h"
#include "tests/support/ScopedFileSystem.h"

namespace plexo::e2e {
namespace {

namespace fs = std::filesystem;
using Doc = KQPreferenceDocument;
constexpr int kKilledStatus = 128 + SIGKILL;
const char* const kServerFiles[] = {"/A/in.txt", "/B/in.txt", "/C/one.txt", "/C/two.txt"};

// A tmpfs over a folder (needs root), gone again at the end.
struct Tmpfs {
    std::string at;
    bool mounted = false;
    explicit Tmpfs(fs::path where) : at(where.string()) {
        fs::create_directories(where);
        mounted = ::geteuid() == 0 && ::mount("plexo-moved-root", at.c_str(), "tmpfs", 0, "size=64m") == 0;
    }
    ~Tmpfs() {
        if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
};

void seedServer(const SyncSession& s) {
    for (const char* folder : {"A", "B", "C"}) s.act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", folder}});
    for (const std::string path : kServerFiles) {
        const auto slash = path.rfind('/');
        s.act({{"op", "upload"}, {"parentPath", path.substr(0, slash)}, {"name", path.substr(slash + 1)}, {"content", path}});
    }
}

// The requests among the writes that delete or trash something on the server.
std::vector<std::string> deletions(const std::vector<std::string>& writes) {
    std::vector<std::string> out;
    for (const auto& w : writes)
        if (w.rfind("DELETE", 0) == 0 || w.find("delete") != std::string::npos || w.find("trash") != std::string::npos)
            out.push_back(w);
    return out;
}

// Answers nothing; the scenario reads what was asked.
struct SilentWindow : Doc::Window {
    std::vector<Doc::Alert>* alerts;
    void show() override {}
    void closeWindow() override {}
    void showAlert(Doc::Alert a, std::function<void(int)>) override { alerts->push_back(a); }
    void setSwitch(int, bool) override {}
    void devicesChanged() override {}
    void openUrl(const std::string&) override {}
};

class RootMoveTest : public SyncWorld {
public:
    void SetUp() override {
        SyncWorld::SetUp();
        if (HasFatalFailure()) return;
        programs.emplace(home().root() / "bin");
        programs->add("xdg-open", "exit 0\n");
        Doc::setWindowFactory([this](Doc&) {
            auto w = std::make_unique<SilentWindow>();
            w->alerts = &alerts;
            return w;
        });
        seedServer(*this);
        syncPersonalDrive();
        startSync();
        ASSERT_TRUE(waitUntilIdle());
        ASSERT_TRUE(pumpUntil([] { return KQSyncDataBaseMgr::shareManager().isCompletedSaveFilesToDB(); }, 20s));
    }
    void TearDown() override {
        if (!immutable.empty()) platform::FileManager::setImmutable(immutable, false);
        Doc::setWindowFactory({});
        programs.reset();
        SyncWorld::TearDown();
        scoped.reset();  // once sync, which reaches the file system from its threads, is over
    }
    json wholeDrive() const {
        return {{"fullPath", std::string("/") + KQCommonDef::kPersonalRootName}, {"isFolder", 1}, {"syncType", 0},
                {"resourceKey", rootKey}, {"resourceLocation", 0}};
    }

    std::optional<plexo::test::ProgramsOnPath> programs;
    std::vector<Doc::Alert> alerts;
    std::string immutable;
    plexo::test::FaultInjectingFileSystem faults;
    std::optional<plexo::test::ScopedFileSystem> scoped;
};

TEST_F(RootMoveTest, AnItemThatCannotBeRemovedLeavesEveryItemInTheOldRoot) {
    Tmpfs other(home().home() / "Other");
    if (!other.mounted) GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
    const Snapshot server = serverTree();
    const Snapshot localBefore = localTree(my());
    const int64_t since = lastRequest();
    // The old root's removal takes /A and /B, then stops at /C/one.txt.
    immutable = my() + "/C/one.txt";
    ASSERT_TRUE(platform::FileManager::setImmutable(immutable, true));
    const std::string moved = other.at + "/" + KQPreferences::getLocationRootName();

    auto doc = std::make_shared<Doc>();
    doc->makeWindowControllers();
    doc->windowDidLoad();
    EXPECT_FALSE(doc->startSyncWithSyncPath(moved, json::array({wholeDrive()}), {}));
    EXPECT_EQ(alerts, std::vector<Doc::Alert>{Doc::Alert::MovefilesFailed});
    EXPECT_EQ(KQPreferences::getUrlFormatRootDirectory(), syncRoot);
    // What the removal took is back; what was copied stays in the new place.
    EXPECT_EQ(treeDifferences(localTree(my()), localBefore), "");
    EXPECT_EQ(treeDifferences(localTree(moved + "/" + KQCommonDef::kPersonalRootName), localBefore), "");
    // Sync stays stopped until it is started again; then the old root is synced as it is.
    act({{"op", "upload"}, {"parentPath", "/A"}, {"name", "later.txt"}, {"content", "later"}});
    pumpFor(3s);
    EXPECT_FALSE(fs::exists(my() + "/A/later.txt"));
    EXPECT_EQ(deletions(writeRequests(since)), std::vector<std::string>{});
    doc->close();
    restartSync();
    EXPECT_TRUE(pumpUntil([&] { return fs::exists(my() + "/A/later.txt"); }, 30s));
    ASSERT_TRUE(waitUntilIdle());
    Snapshot want = server;
    want["/A/later.txt"] = Entry{false, 5, sha256("later")};
    EXPECT_EQ(serverTree(), want);
    EXPECT_EQ(deletions(writeRequests(since)), std::vector<std::string>{});
    EXPECT_EQ(treeDifferences(localTree(my()), serverTree()), "");
    EXPECT_EQ(rowDifferences(std::string("/") + KQCommonDef::kPersonalRootName), "");
}

TEST_F(RootMoveTest, AnOldRootThatCannotBePutBackGivesWayToTheCompleteCopy) {
    Tmpfs other(home().home() / "Other");
    if (!other.mounted) GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
    const Snapshot server = serverTree();
    const int64_t since = lastRequest();
    const std::string moved = other.at + "/" + KQPreferences::getLocationRootName();
    const std::string movedMy = moved + "/" + KQCommonDef::kPersonalRootName;
    // The removal stops at /C/one.txt, and /A/in.txt cannot be written back.
    scoped.emplace(faults);
    faults.failCall(plexo::test::FileCall::Unlink, 0, EPERM, my() + "/C/one.txt");
    faults.failCall(plexo::test::FileCall::Open, 0, EIO, my() + "/A/in.txt");
    auto doc = std::make_shared<Doc>();
    doc->makeWindowControllers();
    doc->windowDidLoad();
    EXPECT_TRUE(doc->startSyncWithSyncPath(moved, json::array({wholeDrive()}), {}));
    doc->close();
    EXPECT_EQ(alerts, std::vector<Doc::Alert>{});
    EXPECT_EQ(KQPreferences::getUrlFormatRootDirectory(), moved);
    // Sync goes on in the new root, which holds every item.
    act({{"op", "upload"}, {"parentPath", "/C"}, {"name", "later.txt"}, {"content", "later"}});
    EXPECT_TRUE(pumpUntil([&] { return fs::exists(movedMy + "/C/later.txt"); }, 30s));
    ASSERT_TRUE(waitUntilIdle());
    Snapshot want = server;
    want["/C/later.txt"] = Entry{false, 5, sha256("later")};
    EXPECT_EQ(serverTree(), want);
    EXPECT_EQ(deletions(writeRequests(since)), std::vector<std::string>{});
    EXPECT_EQ(treeDifferences(localTree(movedMy), serverTree()), "");
    EXPECT_EQ(rowDifferences(std::string("/") + KQCommonDef::kPersonalRootName), "");
    EXPECT_EQ(failedItems(), std::vector<std::string>{});
}

// The client in a child process, killed during the move; the next process settles it.
struct KillPoint {
    const char* name;
    const char* step;  // "created" below the new root, "removed" below the old one, or a log line
    const char* item;  // the personal folder's item the step passed last (none for a log line)
    bool newRoot;      // the next start finds the move complete: the new place is the root
};

class RootMoveKillTest : public ::testing::TestWithParam<KillPoint> {
protected:
    void SetUp() override {
        dir_ = std::make_unique<plexo::test::TempDir>("plexo-root-move");
        home_ = std::make_unique<plexo::test::TempHome>(dir_->path() / "world");
        emu_ = service_.serveChildren();
        ASSERT_TRUE(emu_);
        root_ = home_->home() / "ZELTA PLEXO Drive";
        fs::create_directories(root_ / KQCommonDef::kPersonalRootName);
    }
    void TearDown() override {
        emu_.reset();
        home_.reset();
        dir_.reset();
    }
    int runChild(const std::string& name, const std::vector<std::string>& more, json* report) {
        const std::string reportFile = (dir_->path() / (name + ".json")).string();
        std::vector<std::string> argv{PLEXO_SYNC_CHILD, "--home", (dir_->path() / "world").string(), "--hosts",
                                      emu_->hostTable(), "--report", reportFile};
        argv.insert(argv.end(), more.begin(), more.end());
        service_.control("/_control/sessions/expire", {{"user", std::string(SyncSession::kUser)}});
        log_ = (dir_->path() / (name + ".log")).string();
        plexo::test::ChildProcess child(argv, log_);
        int status = child.wait(std::chrono::seconds(150));
        if (status == -1) child.stop(SIGKILL);
        if (report) *report = json::parse(std::ifstream(reportFile), nullptr, false);
        return status;
    }
    std::string logTail() const { return SyncSession::tailOf(log_); }

    std::unique_ptr<plexo::test::TempDir> dir_;
    std::unique_ptr<plexo::test::TempHome> home_;
    std::unique_ptr<plexo::test::EmulatorProcess> emu_;
    SyncSession service_;
    fs::path root_;
    std::string log_;
};

TEST_P(RootMoveKillTest, TheNextStartSyncsEveryItemInOneRoot) {
    Tmpfs other(home_->home() / "Other");
    if (!other.mounted) GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
    seedServer(service_);
    ASSERT_TRUE(service_.flushNotices());
    const Snapshot server = service_.serverTree("/");
    const std::string my = (root_ / KQCommonDef::kPersonalRootName).string();
    const std::string moved = other.at + "/ZELTA PLEXO Drive";
    const std::string movedMy = moved + "/" + KQCommonDef::kPersonalRootName;
    const KillPoint& kill = GetParam();
    const std::string marker =
        *kill.item ? std::string(kill.step) + " " + (kill.step[0] == 'c' ? movedMy : my) + kill.item : kill.step;
    const int killed = runChild("killed", {"--move-root", moved, "--kill", marker + ":1:0"}, nullptr);
    ASSERT_EQ(killed, kKilledStatus) << logTail();
    const int64_t since = service_.lastRequest();

    json report;
    ASSERT_EQ(runChild("next", {"--keep-root", "1"}, &report), 0) << logTail();
    EXPECT_EQ(service_.serverTree("/"), server);
    EXPECT_EQ(deletions(service_.writeRequests()), std::vector<std::string>{});
    EXPECT_EQ(service_.writeRequests(since), std::vector<std::string>{});
    // One root holds every item, with its rows.
    EXPECT_EQ(report.value("root", ""), kill.newRoot ? moved : root_.string());
    EXPECT_EQ(treeDifferences(SyncSession::localTree(kill.newRoot ? movedMy : my), server), "") << logTail();
    // (The next process made the old root's folders again, empty.)
    if (kill.newRoot) EXPECT_EQ(SyncSession::localTree(my), Snapshot{});
    else EXPECT_EQ(report.value("missingRows", json::array()), json::array());
    EXPECT_EQ(report.value("rowDifferences", std::string("no report")), "");
    EXPECT_EQ(report.value("failedItems", json::array()), json::array());
}

INSTANTIATE_TEST_SUITE_P(Points, RootMoveKillTest,
                         ::testing::Values(KillPoint{"DuringTheCopy", "created", "/B/in.txt", false},
                                           KillPoint{"DuringTheRemoval", "removed", "/B/in.txt", false},
                                           KillPoint{"AfterTheRemoval", "move folder success!", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plexo::e2e
