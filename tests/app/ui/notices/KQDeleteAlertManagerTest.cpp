// The mass-delete guard with real files and a real Trash in a temporary home: the pause, the
// nine/ten rule, the question's texts and check box, restore from the Trash with the resync it
// asks for, and the deletions that wait when nobody answers.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>

#include "app/core/KQPreferences.h"
#include "app/log/KQLog.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/nodes/TreeNodeLookup.h"
#include "app/ui/notices/KQDeleteAlertManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/Trash.h"
#include "tests/support/SignedInFixture.h"
#include "tests/support/ScopedEnv.h"

namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The lines of the local log, while installed.
class LogLines : public LogFileSink {
public:
    LogLines() : previous_(KQLogCurrentFileSink()) { KQLogSetFileSink(this); }
    ~LogLines() override { KQLogSetFileSink(previous_); }
    void logInfo(const std::string&, const std::string& message) override { add(message); }
    void logError(const std::string&, const std::string& message) override { add(message); }
    void logFatal(const std::string&, const std::string& message) override { add(message); }
    size_t count(const std::string& text) {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& line : lines_) n += line.find(text) != std::string::npos;
        return n;
    }

private:
    void add(const std::string& message) {
        std::lock_guard lock(mutex_);
        lines_.push_back(message);
    }
    LogFileSink* previous_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class KQDeleteAlertManagerTest : public plexo::test::SignedInFixture {
protected:
    void SetUp() override {
        SignedInFixture::SetUp();
        if (HasFatalFailure()) return;
        platform::Queue::setMainThreadToCurrent();
        // Read when the guard is made, by its first use below.
        platform::UserDefaults::standard().setInteger(KQDeleteAlertManager::kPauseKey, 100);
        guard().reset();
        guardServices.isSignedIn = [this] { return signedIn.load(); };
        guardServices.isTreeReady = [] { return true; };
        guardServices.startSyncPass = [this] { ++passes; };
        guardServices.resynchronize = [this](const std::string& path) {
            std::lock_guard lock(mutex);
            resynced.push_back(path);
        };
        guard().setServices(guardServices);
        guard().setAlertPresenter([this](const DeleteAlertRequest& request) {
            std::lock_guard lock(mutex);
            asked.push_back(request);
            return answer;
        });
        TreeNodeLookup::set([this](const std::string& path, std::optional<bool>) -> std::shared_ptr<KQMergeBase> {
            std::lock_guard lock(mutex);
            auto it = nodes.find(path);
            return it == nodes.end() ? nullptr : it->second;
        });
        KQPreferences::setDeleteAlertEnable(true);
    }
    void TearDown() override {
        guard().setAlertPresenter(nullptr);
        guard().setServices({});
        guard().reset();
        platform::UserDefaults::standard().removeObject(KQDeleteAlertManager::kPauseKey);
        TreeNodeLookup::set(nullptr);
        SignedInFixture::TearDown();
    }
    static KQDeleteAlertManager& guard() { return KQDeleteAlertManager::share(); }
    std::string my(const std::string& name) const { return root(KQCommonDef::kPersonalRootName) + "/" + name; }

    // Reports a deletion; its completion's answers land in `decided` under the path.
    void report(const std::string& path, bool isLogoutDel, int64_t fileNO = 0, bool isFolder = false) {
        {
            std::lock_guard lock(mutex);
            ++reports;
        }
        guard().deleteAlert(path, fileNO, isFolder, isLogoutDel, [this, path](bool mayDelete) {
            std::lock_guard lock(mutex);
            decided[path].push_back(mayDelete);
        });
    }
    bool pumpUntil(const std::function<bool()>& done, Clock::duration bound = 5s) {
        const auto end = Clock::now() + bound;
        while (Clock::now() < end) {
            platform::Queue::drainMain();
            {
                std::lock_guard lock(mutex);
                if (done()) return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // Runs the main queue until the guard is idle: every report decided or dropped (as its log
    // says), no question under way.
    void settle() {
        pumpUntil([&] {
            size_t answers = 0;
            for (const auto& [path, list] : decided) answers += list.size();
            return answers + log.count("delete alert drops: ") >= reports && !guard().isDeleteAlertProcessing();
        });
        pumpUntil([] { return false; }, 150ms);
    }
    size_t decidedCount() {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (const auto& [path, answers] : decided) n += answers.size();
        return n;
    }
    std::shared_ptr<KQMergeFile> fileNode(const std::string& path) {
        auto node = std::make_shared<KQMergeFile>();
        node->setName(fs::path(path).filename().string());
        node->setExistPos(kKQExistPositionServer, true);
        node->setExistPos(kKQExistPositionDB, true);
        node->setIsIgnoreDeleteEvent(true);
        std::lock_guard lock(mutex);
        nodes[path] = node;
        return node;
    }
    // Moves a file to the home Trash as a file manager does; answers its file number.
    int64_t trash(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0);
        const fs::path trashDir = platform::Trash::homeTrashDirectory();
        fs::create_directories(trashDir / "files");
        fs::create_directories(trashDir / "info");
        const std::string name = fs::path(path).filename().string();
        std::ofstream(trashDir / "info" / (name + ".trashinfo")) << platform::Trash::infoText(path, std::time(nullptr));
        fs::rename(path, trashDir / "files" / name);
        return static_cast<int64_t>(st.st_ino);
    }

    LogLines log;
    KQDeleteAlertManager::Services guardServices;
    std::atomic<bool> signedIn{true};
    std::atomic<int> passes{0};
    std::mutex mutex;
    DeleteAlertAnswer answer{KQDeleteAlertManager::kResponseDelete, false};
    std::vector<DeleteAlertRequest> asked;
    std::vector<std::string> resynced;
    std::map<std::string, std::vector<bool>> decided;
    size_t reports = 0;
    std::map<std::string, std::shared_ptr<KQMergeBase>> nodes;
};

// Deletions found by a sync pass: nine go on silently, ten are asked about without the check
// box; live deletions are always asked about, with the check box and the name of the
// shallowest item.
TEST_F(KQDeleteAlertManagerTest, TheNineTenRuleAndTheQuestionsTexts) {
    struct Case {
        int logout, live;
        bool asks;
        std::string message;
        bool checkBox;
    };
    const Case cases[] = {
        {9, 0, false, "", false},
        {10, 0, true, "alert_logout_delete", false},
        {0, 1, true, "hybrid_delete_checkpopup_single", true},
        {0, 2, true, "hybrid_delete_checkpopup", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.logout) + " logout, " + std::to_string(c.live) + " live");
        {
            std::lock_guard lock(mutex);
            asked.clear();
            decided.clear();
        }
        for (int i = 0; i < c.logout; ++i) report(my("dir/f" + std::to_string(i)), true);
        // The deeper item first: the question names the shallowest.
        for (int i = c.live; i-- > 0;) report(my(i == 0 ? "top.txt" : "dir/deep" + std::to_string(i) + ".txt"), false);
        const size_t total = c.logout + c.live;
        ASSERT_TRUE(pumpUntil([&] {
            size_t n = 0;
            for (const auto& [p, a] : decided) n += a.size();
            return n == total;
        }));
        settle();
        std::lock_guard lock(mutex);
        for (const auto& [path, answers] : decided) EXPECT_EQ(answers, std::vector<bool>{true}) << path;
        ASSERT_EQ(asked.size(), c.asks ? 1u : 0u);
        if (!c.asks) continue;
        EXPECT_EQ(asked[0].message, c.message);
        EXPECT_EQ(asked[0].showsSuppressionButton, c.checkBox);
        EXPECT_EQ(asked[0].okTitle, "OK");
        EXPECT_EQ(asked[0].cancelTitle, "cancel btn title");
        EXPECT_EQ(asked[0].paths.size(), total);
        if (c.live) {
            EXPECT_EQ(asked[0].paths.front(), my("top.txt"));
        }
    }
}

// The question's formats take the item's name and the count of the others as arguments: a name
// holding format characters is shown as it is.
TEST_F(KQDeleteAlertManagerTest, ANameIsAnArgumentNeverTheFormat) {
    // Without string tables the format is the key; give it real formats through a table.
    const fs::path resources = home.root() / "Resources" / "en.lproj";
    fs::create_directories(resources);
    std::ofstream(resources / "Localizable.strings")
        << "\"hybrid_delete_checkpopup_single\" = \"Delete \\\"%@\\\"?\";\n"
           "\"hybrid_delete_checkpopup\" = \"Delete \\\"%@\\\" and %ld more?\";\n";
    auto folder = std::make_unique<plexo::test::ScopedEnv>("PLEXO_RESOURCES_DIR", resources.parent_path().string());
    auto language = std::make_unique<plexo::test::ScopedEnv>("LANGUAGE", "en");
    report(my("100%@ %ld %s.txt"), false);
    ASSERT_TRUE(pumpUntil([&] { return !asked.empty(); }));
    settle();
    report(my("a %1$@.txt"), false);
    report(my("sub/b.txt"), false);
    ASSERT_TRUE(pumpUntil([&] { return asked.size() == 2; }));
    settle();
    language.reset();
    folder.reset();
    std::lock_guard lock(mutex);
    EXPECT_EQ(asked[0].message, "Delete \"100%@ %ld %s.txt\"?");
    EXPECT_EQ(asked[1].message, "Delete \"a %1$@.txt\" and 1 more?");
}

// The same path twice before the check is one entry; the second completion never runs. Reports
// outside the guarded places, and any while signed out, are dropped and free their node.
TEST_F(KQDeleteAlertManagerTest, DuplicatesAndDroppedReports) {
    report(my("twice.txt"), true);
    report(my("twice.txt"), true);
    auto signedOutNode = fileNode(my("signed-out.txt"));
    auto rootNode = fileNode(root(KQCommonDef::kShareRootName) + "/SharedOne");
    report(root(KQCommonDef::kShareRootName) + "/SharedOne", false);  // first level of the shared root
    report("/elsewhere/file.txt", false);
    report(root(KQCommonDef::kPersonalRootName), false);
    settle();
    signedIn = false;
    report(my("signed-out.txt"), false);
    settle();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(decided.size(), 1u);
    EXPECT_EQ(decided[my("twice.txt")], std::vector<bool>{true});
    // A dropped report leaves no node marked as held: a later pass asks again instead of
    // deleting on the server.
    EXPECT_FALSE(signedOutNode->isIgnoreDeleteEvent());
    EXPECT_FALSE(rootNode->isIgnoreDeleteEvent());
}

// A thousand deletions at once are one question.
TEST_F(KQDeleteAlertManagerTest, AThousandDeletionsAreOneQuestion) {
    for (int i = 0; i < 1000; ++i) report(my("many/f" + std::to_string(i)), false);
    ASSERT_TRUE(pumpUntil([&] {
        size_t n = 0;
        for (const auto& [p, a] : decided) n += a.size();
        return n == 1000;
    }));
    settle();
    std::lock_guard lock(mutex);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].paths.size(), 1000u);
}

// The first button puts back what is in the Trash (its completion says no and its node is no
// longer held) and has the rest downloaded again by resynchronising their folders.
TEST_F(KQDeleteAlertManagerTest, RestoreFromTheTrashAndResyncTheRest) {
    answer = {KQDeleteAlertManager::kResponseRestore, false};
    fs::create_directories(my("docs"));
    fs::create_directories(my("album"));
    for (const char* name : {"docs/kept.txt", "docs/gone1.txt", "docs/gone2.txt", "album/pic.jpg"})
        std::ofstream(my(name)) << name;
    auto kept = fileNode(my("docs/kept.txt"));
    auto gone1 = fileNode(my("docs/gone1.txt"));
    auto gone2 = fileNode(my("docs/gone2.txt"));
    auto album = std::make_shared<KQMergeFolder>();
    album->setName("album");
    for (auto at : {kKQExistPositionServer, kKQExistPositionDB, kKQExistPositionLocal}) album->setExistPos(at, true);
    auto pic = std::make_shared<KQMergeFile>();
    pic->setName("pic.jpg");
    pic->setExistPos(kKQExistPositionDB, true);
    pic->setExistPos(kKQExistPositionLocal, true);
    album->addSubItem(pic);
    {
        std::lock_guard lock(mutex);
        nodes[my("album")] = album;
    }
    const int64_t keptNo = trash(my("docs/kept.txt"));
    const int64_t albumNo = trash(my("album"));
    fs::remove(my("docs/gone1.txt"));
    fs::remove(my("docs/gone2.txt"));
    report(my("docs/kept.txt"), false, keptNo);
    report(my("docs/gone1.txt"), false, 0);
    report(my("docs/gone2.txt"), false, 0);
    report(my("album"), false, albumNo, true);
    ASSERT_TRUE(pumpUntil([&] { return decided.size() == 4 && resynced.size() == 2; }));
    settle();

    EXPECT_TRUE(fs::exists(my("docs/kept.txt")));
    EXPECT_TRUE(fs::exists(my("album/pic.jpg")));
    const fs::path trashDir = platform::Trash::homeTrashDirectory();
    EXPECT_FALSE(fs::exists(trashDir / "info" / "kept.txt.trashinfo"));
    EXPECT_FALSE(fs::exists(trashDir / "files" / "kept.txt"));
    std::lock_guard lock(mutex);
    for (const auto& [path, answers] : decided) EXPECT_EQ(answers, std::vector<bool>{false}) << path;
    // Restored files keep their positions; the others become server-only.
    EXPECT_TRUE(kept->isExist(kKQExistPositionDB));
    EXPECT_FALSE(gone1->isExist(kKQExistPositionDB) || gone1->isExist(kKQExistPositionLocal));
    EXPECT_TRUE(gone2->isExist(kKQExistPositionServer));
    // The children of a put-back folder are decided afresh by its resync.
    EXPECT_FALSE(pic->isExist(kKQExistPositionLocal) || pic->isExist(kKQExistPositionDB));
    for (const auto& node : {kept, gone1, gone2}) EXPECT_FALSE(node->isIgnoreDeleteEvent());
    // Two missing files of one folder: one resync of that folder; a restored folder: its own.
    EXPECT_EQ(resynced, (std::vector<std::string>{my("album"), my("docs")}));
}

// A ticked check box turns the guard off for the watcher's later reports; the answer still
// lets this batch go.
TEST_F(KQDeleteAlertManagerTest, TheCheckBoxTurnsTheGuardOff) {
    answer = {KQDeleteAlertManager::kResponseDelete, true};
    report(my("a.txt"), false);
    ASSERT_TRUE(pumpUntil([&] { return decided.size() == 1; }));
    settle();
    EXPECT_FALSE(KQPreferences::isDeleteAlertEnable());
    EXPECT_EQ(decided[my("a.txt")], std::vector<bool>{true});
}

// While the watcher is stopped nothing is asked; once it runs again the batch is asked about.
// Nobody to answer (no window): the deletions keep waiting, until someone can answer.
TEST_F(KQDeleteAlertManagerTest, StoppedWatcherAndNobodyToAnswer) {
    auto held = fileNode(my("while-stopped.txt"));
    guard().setIsStopWatch(true);
    report(my("while-stopped.txt"), false);
    pumpUntil([] { return false; }, 400ms);
    EXPECT_TRUE(asked.empty());
    // Held, not dropped: undecided, its node still marked, no drop in the log.
    EXPECT_EQ(decidedCount(), 0u);
    EXPECT_TRUE(held->isIgnoreDeleteEvent());
    EXPECT_EQ(log.count("delete alert drops: "), 0u);
    guard().setAlertPresenter([this](const DeleteAlertRequest& request) {
        std::lock_guard lock(mutex);
        asked.push_back(request);
        return DeleteAlertAnswer{};
    });
    guard().setIsStopWatch(false);
    ASSERT_TRUE(pumpUntil([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked[0].paths, std::vector<std::string>{my("while-stopped.txt")});
    pumpUntil([] { return false; }, 400ms);
    EXPECT_EQ(decidedCount(), 0u);
    EXPECT_TRUE(held->isIgnoreDeleteEvent());
    EXPECT_EQ(log.count("delete alert not answered (0): 1 deletions wait"), 1u);
    EXPECT_FALSE(guard().isDeleteAlertProcessing());
    // Someone can answer now: the waiting batch is asked again.
    guard().setAlertPresenter([this](const DeleteAlertRequest& request) {
        std::lock_guard lock(mutex);
        asked.push_back(request);
        return DeleteAlertAnswer{KQDeleteAlertManager::kResponseDelete, false};
    });
    ASSERT_TRUE(pumpUntil([&] { return decided.size() == 1; }));
    ASSERT_EQ(asked.size(), 2u);
    // The one deletion kept waiting is the whole batch asked again.
    EXPECT_EQ(asked[1].paths, std::vector<std::string>{my("while-stopped.txt")});
}

// Deletions reported while the question is open form a new batch, asked about after the answer
// (the live flag carries over).
TEST_F(KQDeleteAlertManagerTest, ReportsDuringTheQuestionFormTheNextBatch) {
    bool first = true;
    guard().setAlertPresenter([&](const DeleteAlertRequest& request) {
        if (first) {
            first = false;
            report(my("later.txt"), true);
            std::this_thread::sleep_for(300ms);  // the user reads the question
        }
        std::lock_guard lock(mutex);
        asked.push_back(request);
        return DeleteAlertAnswer{KQDeleteAlertManager::kResponseDelete, false};
    });
    report(my("first.txt"), false);
    ASSERT_TRUE(pumpUntil([&] { return decided.size() == 2; }));
    std::lock_guard lock(mutex);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].paths, std::vector<std::string>{my("later.txt")});
    EXPECT_EQ(asked[1].message, "hybrid_delete_checkpopup_single");
}

// Lost events: the next check starts a fresh sync pass instead of taking the batch; the next
// report after it is then decided.
TEST_F(KQDeleteAlertManagerTest, LostEventsAskForAFreshPassFirst) {
    guard().setIsEventDropped(true);
    report(my("x.txt"), true);
    ASSERT_TRUE(pumpUntil([&] { return passes.load() == 1; }));
    EXPECT_EQ(decidedCount(), 0u);
    report(my("y.txt"), true);
    ASSERT_TRUE(pumpUntil([&] { return decided.size() == 2; }));
    EXPECT_EQ(passes.load(), 1);
}

// What a question holds is on disk before it shows, and a "delete" answer before the first
// deletion goes on: a process ended with the question open asks again about the same items, in
// the kind they had, whatever their count; one ended after the answer carries them out unasked.
TEST_F(KQDeleteAlertManagerTest, HeldDeletionsOutliveTheProcess) {
    const std::string file = syncRoot + ".held-deletions";
    guardServices.heldDeletionsFile = [file] { return file; };
    guard().setServices(guardServices);
    const std::vector<std::string> paths{my("a.txt"), my("b.txt")};
    {
        std::lock_guard lock(mutex);
        answer = DeleteAlertAnswer{0, false};
    }
    for (const auto& path : paths) report(path, false);
    ASSERT_TRUE(pumpUntil([&] { return asked.size() == 1; }));
    pumpUntil([] { return false; }, 200ms);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(decidedCount(), 0u);

    // The next process: its pass reports the two as its own deletions.
    guard().reset();
    {
        std::lock_guard lock(mutex);
        answer = DeleteAlertAnswer{KQDeleteAlertManager::kResponseDelete, false};
    }
    std::vector<bool> answeredOnDisk;
    for (const auto& path : paths)
        guard().deleteAlert(path, 0, false, true, [&, path](bool mayDelete) {
            const auto text = platform::FileManager::contents(file).value_or("");
            std::lock_guard lock(mutex);
            decided[path].push_back(mayDelete);
            answeredOnDisk.push_back(text.find("\"confirmed\":true") != std::string::npos);
        });
    ASSERT_TRUE(pumpUntil([&] { return decided.size() == 2; }));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[1].message, "hybrid_delete_checkpopup");
        EXPECT_EQ(asked[1].paths.size(), 2u);
        EXPECT_EQ(answeredOnDisk, (std::vector<bool>{true, true}));
        decided.clear();
    }

    // Ended before the deletions went out: the next process lets them go without a question.
    guard().reset();
    for (const auto& path : paths) report(path, true);
    ASSERT_TRUE(pumpUntil([&] { return decided.size() == 2; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(asked.size(), 2u);
        for (const auto& path : paths) EXPECT_EQ(decided[path], std::vector<bool>{true}) << path;
    }
    EXPECT_FALSE(fs::exists(file));
}

// A batch found by a pass counts the rows it deletes: one folder of twelve rows is asked about.
TEST_F(KQDeleteAlertManagerTest, AFolderCountsWithTheRowsBelowIt) {
    guardServices.rowCount = [](const std::string&, bool isFolder) -> size_t { return isFolder ? 12 : 1; };
    guard().setServices(guardServices);
    report(my("box"), true, 0, true);
    ASSERT_TRUE(pumpUntil([&] { return asked.size() == 1; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(asked[0].message, "alert_logout_delete");
}

}  // namespace
