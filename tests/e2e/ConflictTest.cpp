// A file changed on both sides while the client was away, and deletes against edits: the
// conflict prompt is answered by a scripted answer source installed as the shell installs its
// alert; whatever the answer, no edit is lost.
#include <fstream>
#include <optional>
#include <sstream>
#include <tuple>

#include "app/localfs/KQFileTypeManager.h"
#include "app/store/KQDBManager.h"
#include "app/sync/engine/ConflictPrompt.h"
#include "app/ui/notices/KQDeleteAlertManager.h"
#include "app/ui/notices/KQTipsAlert.h"
#include "app/transport/KQDomainConfig.h"
#include "tests/support/DeleteGuardTap.h"
#include "tests/support/Process.h"
#include "tests/e2e/SyncWorld.h"

namespace plexo::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOtherDevice = "another-device";

class ConflictTest : public SyncWorld {
public:
    // What the scripted user answers, and whether the "apply to all" box is ticked first.
    struct Answer {
        long response = ConflictPrompt::kResponseSkip;
        bool applyToAll = false;
    };

    void SetUp() override {
        // The scenario changes files from the client's own process, which the fanotify stream
        // leaves out; the inotify stream leaves out only what the client marked as its own.
        setenv("PLEXO_FSEVENTS_BACKEND", "inotify", 0);
        SyncWorld::SetUp();
        ConflictPrompt::setAlertPresenter([this](const ConflictAlertRequest& request) {
            Answer a;
            {
                std::lock_guard lock(promptMutex_);
                asked_.push_back(request.view.fileName);
                a = answer_;
            }
            if (a.applyToAll && request.checkBoxAction) request.checkBoxAction(true);
            return a.response;
        });
        // The mass-delete guard lets single deletions through, deciding on the main thread.
        deleteGuard_.emplace(KQDeleteAlertManager::share(), plexo::test::yesOnMainThread());
    }
    void TearDown() override {
        SyncWorld::TearDown();
        deleteGuard_.reset();
        KQDeleteAlertManager::share().reset();
        ConflictPrompt::setAlertPresenter(KQTipsAlert::presentConflictAlert);
    }

    void answerWith(Answer a) {
        std::lock_guard lock(promptMutex_);
        answer_ = a;
    }
    std::vector<std::string> asked() {
        std::lock_guard lock(promptMutex_);
        return asked_;
    }

    // Files written locally and synced up: downloaded (not online-only) copies on both sides.
    void syncedFiles(const std::map<std::string, std::string>& files) {
        for (const auto& [name, bytes] : files) writeFile(my() + "/" + name, bytes);
        syncPersonalDrive();
        startSync();
        ASSERT_TRUE(waitUntilIdle());
        for (const auto& [name, bytes] : files) {
            ASSERT_EQ(content(item("/" + name).value("resourceKey", "")), bytes) << name;
            ASSERT_FALSE(KQFileTypeManager::isSparseFileOf(my() + "/" + name)) << name;
        }
    }
    // The client is away while both sides change; it then comes back and runs a pass.
    void away(const std::function<void()>& changes) {
        auto& controller = KQCoreSyncController::sharedInstance();
        // Stopping may wait for the pass: off the main thread, which keeps serving the engine.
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
    void serverEdit(const std::string& name, const std::string& bytes) {
        json made = act({{"op", "modify"}, {"path", "/" + name}, {"content", bytes}, {"clientKey", kOtherDevice}});
        ASSERT_TRUE(made.contains("resourceKey")) << made.dump();
    }
    // A local edit dated `age` away from now (negative: older than the server's edit).
    void localEdit(const std::string& name, const std::string& bytes, std::chrono::seconds age) {
        writeFile(my() + "/" + name, bytes);
        fs::last_write_time(my() + "/" + name, fs::file_time_type::clock::now() + age);
    }
    std::string serverBytes(const std::string& name) { return content(item("/" + name).value("resourceKey", "")); }
    static std::string localBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<int64_t> failCodes(const std::string& name) {
        std::vector<int64_t> out;
        for (const auto& f : db->dbManager()->getAllFailItems().value_or(std::vector<KQFailItemInfo>{}))
            if (f.localPath().value_or("").find(name) != std::string::npos) out.push_back(f.errCode());
        return out;
    }
    void rememberedAnswer(long response);
    std::string relative(const std::string& name) const {
        return std::string("/") + KQCommonDef::kPersonalRootName + "/" + name;
    }

private:
    std::mutex promptMutex_;
    Answer answer_;
    std::vector<std::string> asked_;
    std::optional<plexo::test::DeleteGuardTap> deleteGuard_;
};

TEST_F(ConflictTest, SkipKeepsBothEditsWhereTheyAre) {
    syncedFiles({{"both.txt", "original"}});
    away([&] {
        localEdit("both.txt", "local edit", -1h);
        serverEdit("both.txt", "server edit from elsewhere");
    });
    EXPECT_EQ(asked(), (std::vector<std::string>{"both.txt"}));
    EXPECT_EQ(localBytes(my() + "/both.txt"), "local edit");
    EXPECT_EQ(serverBytes("both.txt"), "server edit from elsewhere");
    EXPECT_FALSE(hasRow(relative("both.txt")));
    EXPECT_EQ(failCodes("both.txt"), (std::vector<int64_t>{ConflictPrompt::kResultSkipped}));
}

TEST_F(ConflictTest, MostRecentCopyWinsOnBothSides) {
    struct Case {
        const char* what;
        std::chrono::seconds localAge;  // relative to now; the server's edit is dated now
        bool localWins;
    };
    const Case cases[] = {{"local newer", std::chrono::seconds(3600), true}, {"server newer", std::chrono::seconds(-3600), false}};
    std::map<std::string, std::string> files;
    for (const auto& c : cases) files[std::string(c.what) + ".txt"] = "original of " + std::string(c.what);
    syncedFiles(files);
    answerWith({ConflictPrompt::kResponseCoverRecent, false});
    away([&] {
        for (const auto& c : cases) {
            const std::string name = std::string(c.what) + ".txt";
            localEdit(name, "local edit of " + std::string(c.what), c.localAge);
            serverEdit(name, "server edit of " + std::string(c.what) + " (longer)");
        }
    });
    EXPECT_EQ(asked().size(), 2u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string(c.what) + ".txt";
        const std::string winner = (c.localWins ? "local edit of " : "server edit of ") + std::string(c.what) +
                                   (c.localWins ? "" : " (longer)");
        EXPECT_EQ(localBytes(my() + "/" + name), winner);
        EXPECT_EQ(serverBytes(name), winner);
        EXPECT_TRUE(hasRow(relative(name)));
        EXPECT_TRUE(failCodes(name).empty());
    }
    EXPECT_EQ(treeDifferences(localTree(my()), serverTree()), "");
}

// The service's clock runs 3 h ahead of this machine's: the later edit still wins once both
// dates are read on one clock.
TEST_F(ConflictTest, MostRecentWinsOnTheServersClock) {
    struct Case {
        const char* what;
        std::chrono::seconds localAge;  // the server's edit is made just before, 3 h ahead on its clock
        bool localWins;
    };
    const Case cases[] = {{"local later", std::chrono::seconds(120), true},
                          {"server later", std::chrono::seconds(-120), false}};
    std::map<std::string, std::string> files;
    for (const auto& c : cases) files[std::string(c.what) + ".txt"] = "original";
    syncedFiles(files);
    answerWith({ConflictPrompt::kResponseCoverRecent, false});
    control("/_control/clock", {{"shiftMs", 3 * 3600 * 1000}});
    away([&] {
        for (const auto& c : cases) {
            const std::string name = std::string(c.what) + ".txt";
            serverEdit(name, "server edit of " + std::string(c.what));
            localEdit(name, "local edit of " + std::string(c.what), c.localAge);
        }
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string(c.what) + ".txt";
        const std::string winner = (c.localWins ? "local edit of " : "server edit of ") + std::string(c.what);
        EXPECT_EQ(localBytes(my() + "/" + name), winner);
        EXPECT_EQ(serverBytes(name), winner);
    }
    EXPECT_EQ(asked().size(), 2u);
}

// "Apply to all": the first conflict is asked, the next ones, in this pass and later ones, take
// the remembered answer.
void ConflictTest::rememberedAnswer(long response) {
    const bool skip = response == ConflictPrompt::kResponseSkip;
    syncedFiles({{"a.txt", "a0"}, {"b.txt", "b0"}});
    answerWith({response, true});
    away([&] {
        localEdit("a.txt", "a local", 3600s);
        localEdit("b.txt", "b local", 3600s);
        serverEdit("a.txt", "a server");
        serverEdit("b.txt", "b server");
    });
    EXPECT_EQ(asked().size(), 1u);
    for (const auto& [name, local, server] : {std::tuple{"a.txt", "a local", "a server"}, std::tuple{"b.txt", "b local", "b server"}}) {
        EXPECT_EQ(localBytes(my() + "/" + name), local) << name;
        EXPECT_EQ(serverBytes(name), skip ? server : local) << name;
        if (skip) { EXPECT_EQ(failCodes(name), (std::vector<int64_t>{ConflictPrompt::kResultSkipped})) << name; }
    }
    away([&] {
        localEdit("a.txt", "a local again", 3600s);
        serverEdit("a.txt", "a server again");
    });
    EXPECT_EQ(asked().size(), 1u);
    EXPECT_EQ(localBytes(my() + "/a.txt"), "a local again");
    EXPECT_EQ(serverBytes("a.txt"), skip ? "a server again" : "a local again");
}

TEST_F(ConflictTest, RememberedSkipCoversTheNextConflicts) { rememberedAnswer(ConflictPrompt::kResponseSkip); }
TEST_F(ConflictTest, RememberedMostRecentCoversTheNextConflicts) { rememberedAnswer(ConflictPrompt::kResponseCoverRecent); }

TEST_F(ConflictTest, LocalDeleteAgainstServerEditKeepsTheEdit) {
    syncedFiles({{"gone here.txt", "original"}});
    away([&] {
        fs::remove(my() + "/gone here.txt");
        serverEdit("gone here.txt", "edited elsewhere meanwhile");
    });
    EXPECT_EQ(serverBytes("gone here.txt"), "edited elsewhere meanwhile");
    ASSERT_TRUE(fs::exists(my() + "/gone here.txt"));
    Snapshot local = localTree(my());
    EXPECT_EQ(treeDifferences(local, serverTree()), "") << printSnapshot(local);
    EXPECT_TRUE(asked().empty());
}

TEST_F(ConflictTest, ServerDeleteAgainstLocalEditKeepsTheEdit) {
    syncedFiles({{"gone there.txt", "original"}});
    away([&] {
        localEdit("gone there.txt", "edited here meanwhile", 0s);
        act({{"op", "delete"}, {"path", "/gone there.txt"}, {"clientKey", kOtherDevice}});
    });
    EXPECT_EQ(localBytes(my() + "/gone there.txt"), "edited here meanwhile");
    EXPECT_EQ(serverBytes("gone there.txt"), "edited here meanwhile");
    EXPECT_EQ(treeDifferences(localTree(my()), serverTree()), "");
    EXPECT_TRUE(asked().empty());
}

// The user saves while the download of another device's edit runs: the download replaces
// nothing, and the two copies are a conflict (skipped here: each stays on its side).
TEST_F(ConflictTest, AnEditDuringADownloadSurvivesBesideTheServersCopy) {
    syncedFiles({{"slow.txt", "original"}});
    answerWith({ConflictPrompt::kResponseSkip, false});
    // The content is held whichever server it comes from (the file host or the storage server).
    control("/_control/faults", {{"path", "*/file/download.api"}, {"count", 1}, {"delayMs", 3000}});
    control("/_control/faults", {{"host", "storage"}, {"path", "/down/*"}, {"count", 1}, {"delayMs", 3000}});
    serverEdit("slow.txt", "server edit from elsewhere");
    auto& running = KQCoreSyncController::sharedInstance().syncingFiles();
    ASSERT_TRUE(pumpUntil([&] { return running.firstObject().has_value(); }, 20s)) << "no download started";
    pumpFor(500ms);  // the content is held 3 s by the storage server
    writeFile(my() + "/slow.txt", "saved here while it downloaded");
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(localBytes(my() + "/slow.txt"), "saved here while it downloaded");
    EXPECT_EQ(serverBytes("slow.txt"), "server edit from elsewhere");
    EXPECT_EQ(asked(), (std::vector<std::string>{"slow.txt"}));
    EXPECT_EQ(failCodes("slow.txt"), (std::vector<int64_t>{ConflictPrompt::kResultSkipped}));
}

// The local edit is seen first; another device's edit reaches the server while the upload is
// on its way: the upload finds a version it did not see and leaves it, as a conflict.
TEST_F(ConflictTest, AnUploadNeverReplacesAServerEditItDidNotSee) {
    syncedFiles({{"first.txt", "original"}});
    answerWith({ConflictPrompt::kResponseSkip, false});
    // The upload's look at the server copy is held 2 s; the other device edits meanwhile.
    control("/_control/faults", {{"path", "/service/rl/1/file/get"}, {"count", 1}, {"delayMs", 2000}});
    writeFile(my() + "/first.txt", "local side");
    auto& running = KQCoreSyncController::sharedInstance().syncingFiles();
    ASSERT_TRUE(pumpUntil([&] { return running.firstObject().has_value(); }, 20s)) << "no upload started";
    pumpFor(300ms);
    serverEdit("first.txt", "server side, saved while the upload was on its way");
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(localBytes(my() + "/first.txt"), "local side");
    EXPECT_EQ(serverBytes("first.txt"), "server side, saved while the upload was on its way");
    EXPECT_FALSE(asked().empty());
    EXPECT_EQ(failCodes("first.txt"), (std::vector<int64_t>{ConflictPrompt::kResultSkipped}));
}

// The same two races while the client runs: the local change and the server's push arrive
// close together.
TEST_F(ConflictTest, EditsRacingWhileRunningLoseNothing) {
    syncedFiles({{"race.txt", "original"}, {"race-del.txt", "original"}, {"race-gone.txt", "original"}});
    answerWith({ConflictPrompt::kResponseSkip, false});
    serverEdit("race.txt", "server side");
    localEdit("race.txt", "local side", 0s);
    serverEdit("race-del.txt", "server edit of a file deleted here");
    fs::remove(my() + "/race-del.txt");
    localEdit("race-gone.txt", "local edit of a file deleted there", 0s);
    act({{"op", "delete"}, {"path", "/race-gone.txt"}, {"clientKey", kOtherDevice}});
    // Taken up: one side moved, or the user was asked.
    ASSERT_TRUE(pumpUntil(
        [&] {
            return localBytes(my() + "/race.txt") != "local side" || serverBytes("race.txt") != "server side" ||
                   !asked().empty() || fs::exists(my() + "/race-del.txt");
        },
        30s))
        << "neither change was taken up";
    ASSERT_TRUE(waitUntilIdle());
    // Each edit survives on at least one side.
    const std::string local = localBytes(my() + "/race.txt"), server = serverBytes("race.txt");
    EXPECT_TRUE(local == "local side" || server == "local side") << local << " / " << server;
    EXPECT_TRUE(local == "server side" || server == "server side") << local << " / " << server;
    EXPECT_EQ(serverBytes("race-del.txt"), "server edit of a file deleted here");
    EXPECT_EQ(localBytes(my() + "/race-gone.txt"), "local edit of a file deleted there");
    EXPECT_TRUE(pumpUntil([&] { return serverBytes("race-gone.txt") == "local edit of a file deleted there"; }, 10s));
}

// Two homes on one account, both running, edit the same files at once: whichever uploads
// second meets a version it did not see, and every edit stays somewhere (both conflicts are
// skipped: each home keeps its own edit, the server the one that came first).
TEST_F(ConflictTest, TwoHomesEditingTheSameFilesKeepEveryEdit) {
    const std::vector<std::string> names{"a.txt", "b.txt", "c.txt"};
    std::map<std::string, std::string> files;
    for (const auto& n : names) files["Both/" + n] = "original " + n;
    fs::create_directories(my() + "/Both");
    syncedFiles(files);
    answerWith({ConflictPrompt::kResponseSkip, false});

    // The second home: its own folder, the same service and account.
    plexo::test::TempDir dir("plexo-second-home");
    const fs::path otherRoot = dir.path() / "home-b";
    const fs::path deployment = KQDomainConfig::deploymentFilePath();
    const fs::path otherDeployment = otherRoot / fs::relative(deployment, home().root());
    fs::create_directories(otherDeployment.parent_path());
    fs::copy_file(deployment, otherDeployment);
    const std::string otherMy = (otherRoot / "home/ZELTA PLEXO Drive" / KQCommonDef::kPersonalRootName).string();
    fs::create_directories(otherMy);
    const fs::path ready = dir.path() / "ready", until = dir.path() / "until", report = dir.path() / "report.json";
    plexo::test::ChildProcess other({PLEXO_SYNC_CHILD, "--home", otherRoot.string(), "--hosts", hostTable(), "--report",
                                     report.string(), "--keep", "/Both", "--ready", ready.string(), "--until",
                                     until.string()},
                                    (dir.path() / "home-b.log").string());
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(ready) || !other.running(); }, 90s));
    ASSERT_TRUE(fs::exists(ready)) << "the second home did not finish its first sync";
    for (const auto& n : names) ASSERT_EQ(localBytes(otherMy + "/Both/" + n), "original " + n) << n;

    // Both homes save each file at the same moment.
    for (const auto& n : names) {
        writeFile(my() + "/Both/" + n, "edit from home A of " + n);
        writeFile(otherMy + "/Both/" + n, "edit from home B of " + n);
    }
    ASSERT_TRUE(waitUntilIdle());
    pumpFor(3s);  // the second home's uploads and their pushes
    ASSERT_TRUE(waitUntilIdle());
    std::ofstream(until) << "done\n";
    ASSERT_EQ(other.wait(60s), 0) << "the second home did not end";
    ASSERT_TRUE(waitUntilIdle());

    for (const auto& n : names) {
        SCOPED_TRACE(n);
        const std::string here = localBytes(my() + "/Both/" + n), there = localBytes(otherMy + "/Both/" + n),
                          server = serverBytes("Both/" + n);
        const std::set<std::string> kept{here, there, server};
        EXPECT_TRUE(kept.count("edit from home A of " + n)) << here << " / " << there << " / " << server;
        EXPECT_TRUE(kept.count("edit from home B of " + n)) << here << " / " << there << " / " << server;
    }
}

}  // namespace
}  // namespace plexo::e2e
