// Many local items removed at once: the deletions wait for the mass-delete guard, whose question
// is answered by a scripted answer source installed as the shell installs its window. "OK" puts
// the items back (from the Trash, else by downloading them again) and deletes nothing on the
// server; the second button lets the deletions reach the server; nobody to answer deletes
// nothing.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "app/localfs/OwnChangeRegistry.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/ui/notices/KQDeleteAlertManager.h"
#include "app/ui/notices/KQTipsAlert.h"
#include "platform/fs/Trash.h"
#include "tests/e2e/DeleteQuestions.h"
#include "tests/e2e/SyncWorld.h"

namespace fs = std::filesystem;

namespace plexo::e2e {
namespace {

constexpr int kRootFiles = 10;
constexpr int kFolders = 2;
constexpr int kFilesPerFolder = 4;

// Shorter than the product's pause, still longer than the watcher's one-second batches.
SyncSession::Options withShortPause() {
    SyncSession::Options options;
    options.deleteAlertPause = std::chrono::milliseconds(1300);
    return options;
}

class MassDeleteTest : public SyncWorld {
protected:
    MassDeleteTest() : SyncWorld(withShortPause()) {}
    void SetUp() override {
        SyncWorld::SetUp();
        if (HasFatalFailure()) return;
        answerWith(0);
        act({{"op", "populate"}, {"parentPath", "/"}, {"folders", kFolders}, {"filesPerFolder", kFilesPerFolder}, {"size", 16}});
        for (int i = 0; i < kRootFiles; ++i)
            act({{"op", "upload"}, {"parentPath", "/"}, {"name", "r" + std::to_string(i) + ".txt"}, {"content", "root " + std::to_string(i)}});
        syncPersonalDrive();
        startSync();
        ASSERT_TRUE(waitUntilIdle());
        before_ = serverTree();
        ASSERT_EQ(treeDifferences(localTree(my()), before_), "");
        // The user acts once the client's marks of its own placeholder changes have lapsed.
        pumpFor(OwnChangeRegistry::kOwnChangeWindow + 500ms);
    }
    void TearDown() override {
        SyncWorld::TearDown();
        Questions::uninstall();
    }

    // The scripted user (0: nobody can answer).
    void answerWith(long response) { questions_.install(response); }
    std::vector<DeleteAlertRequest> asked() { return questions_.asked(); }

    // The top-level items of the personal root, each moved to the Trash as a file manager
    // does it; answers where each went.
    std::vector<std::pair<fs::path, fs::path>> trashEverything() {
        std::vector<std::pair<fs::path, fs::path>> moved;
        const fs::path trash = home().dataHome() / "Trash";
        fs::create_directories(trash / "files");
        fs::create_directories(trash / "info");
        std::vector<fs::path> items;
        for (const auto& entry : fs::directory_iterator(my()))
            if (entry.path().filename().string()[0] != '.') items.push_back(entry.path());
        for (const auto& item : items) moved.emplace_back(item, trash / "files" / item.filename());
        EXPECT_TRUE(inAnotherProcess([&] {
            for (const auto& [item, there] : moved) {
                std::ofstream(trash / "info" / (item.filename().string() + ".trashinfo"))
                    << platform::Trash::infoText(item.string(), std::time(nullptr));
                fs::rename(item, there);
            }
        }));
        return moved;
    }
    // The items of the tree the guard holds back (their nodes marked so), by path below the
    // sync root.
    static std::set<std::string> heldItems() {
        std::set<std::string> held;
        std::function<void(const std::shared_ptr<KQMergeFolder>&)> walk = [&](const std::shared_ptr<KQMergeFolder>& folder) {
            for (const auto& file : folder->subFiles())
                if (file->isIgnoreDeleteEvent()) held.insert(file->getRelativePath());
            for (const auto& sub : folder->subFolders()) {
                if (sub->isIgnoreDeleteEvent()) held.insert(sub->getRelativePath());
                walk(sub);
            }
        };
        if (auto root = KQTreeNodeManger::shareManager().getRootNode()) walk(root);
        return held;
    }
    // Runs the client until it is idle and the guard holds nothing more.
    bool settle() {
        auto& guard = KQDeleteAlertManager::share();
        auto done = [&] { return heldItems().empty() && !guard.isDeleteAlertProcessing(); };
        const auto end = Clock::now() + 60s;
        while (Clock::now() < end) {
            if (waitUntilIdle(20s) && done()) {
                pumpFor(1s);  // a report still on its way arms another check
                if (done() && waitUntilIdle(20s)) return true;
            }
        }
        return false;
    }
    // Removes local files while the client is signed out; the next sign-in's pass finds them gone.
    void removeWhileAway(int count) {
        stopSync();
        ASSERT_TRUE(inAnotherProcess([&] {
            for (int i = 0; i < count; ++i) fs::remove(my() + "/r" + std::to_string(i) + ".txt");
        }));
        startSync();
    }

    static std::string describe(const std::vector<DeleteAlertRequest>& questions) { return Questions::describe(questions); }

    Snapshot before_;
    Questions questions_;
};

TEST_F(MassDeleteTest, ItsOkPutsTheItemsBackFromTheTrashAndDeletesNothing) {
    answerWith(KQDeleteAlertManager::kResponseRestore);
    auto moved = trashEverything();
    ASSERT_EQ(moved.size(), size_t(kRootFiles + kFolders));
    ASSERT_TRUE(settle());
    // One question for the whole batch, with the check box of live deletions.
    auto questions = asked();
    ASSERT_EQ(questions.size(), 1u) << describe(questions);
    EXPECT_EQ(questions[0].message, "hybrid_delete_checkpopup");
    EXPECT_TRUE(questions[0].showsSuppressionButton);
    EXPECT_EQ(questions[0].paths.size(), moved.size());
    for (const auto& [original, there] : moved) {
        EXPECT_TRUE(fs::exists(original)) << original;
        EXPECT_FALSE(fs::exists(there)) << there;
    }
    Snapshot server = serverTree();
    EXPECT_EQ(treeDifferences(server, before_), "") << printSnapshot(server);
    Snapshot local = localTree(my());
    EXPECT_EQ(treeDifferences(local, server), "") << "local:\n" << printSnapshot(local);
    EXPECT_TRUE(hasRow(std::string("/") + KQCommonDef::kPersonalRootName + "/r0.txt"));
}

TEST_F(MassDeleteTest, ItsSecondButtonDeletesThemOnTheServer) {
    answerWith(KQDeleteAlertManager::kResponseDelete);
    auto moved = trashEverything();
    ASSERT_EQ(moved.size(), size_t(kRootFiles + kFolders));
    ASSERT_TRUE(settle());
    EXPECT_EQ(asked().size(), 1u) << describe(asked());
    EXPECT_EQ(serverTree(), Snapshot{}) << printSnapshot(serverTree());
    EXPECT_EQ(localTree(my()), Snapshot{});
    EXPECT_FALSE(hasRow(std::string("/") + KQCommonDef::kPersonalRootName + "/r0.txt"));
}

TEST_F(MassDeleteTest, NobodyToAnswerDeletesNothing) {
    auto moved = trashEverything();
    ASSERT_TRUE(pumpUntil([&] { return !asked().empty(); }, 20s));
    ASSERT_TRUE(waitUntilIdle());
    pumpFor(1s);
    EXPECT_EQ(treeDifferences(serverTree(), before_), "");
    // Every item moved away is held back.
    std::set<std::string> movedItems;
    for (const auto& [original, there] : moved)
        movedItems.insert(std::string("/") + KQCommonDef::kPersonalRootName + "/" + original.filename().string());
    EXPECT_EQ(heldItems(), movedItems);
}

// Deletions found by the pass after a sign-in: nine go through without a question; ten are
// asked about, and "OK" downloads them again (they were not in the Trash).
TEST_F(MassDeleteTest, NineDeletionsFoundByAPassGoThroughTenAreAsked) {
    answerWith(KQDeleteAlertManager::kResponseRestore);
    removeWhileAway(9);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(asked().empty());
    Snapshot server = serverTree();
    EXPECT_EQ(server.size(), before_.size() - 9) << printSnapshot(server);
    EXPECT_FALSE(server.count("/r0.txt"));

    // Put the server back to ten root files, synced, then lose all ten while away.
    for (int i = 0; i < 9; ++i)
        act({{"op", "upload"}, {"parentPath", "/"}, {"name", "r" + std::to_string(i) + ".txt"}, {"content", "again " + std::to_string(i)}});
    restartSync();
    ASSERT_TRUE(settle());
    const Snapshot full = serverTree();
    ASSERT_EQ(treeDifferences(localTree(my()), full), "");
    pumpFor(OwnChangeRegistry::kOwnChangeWindow + 500ms);
    removeWhileAway(10);
    ASSERT_TRUE(settle());
    auto questions = asked();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].message, "alert_logout_delete");
    EXPECT_FALSE(questions[0].showsSuppressionButton);
    EXPECT_EQ(questions[0].paths.size(), 10u);
    EXPECT_EQ(treeDifferences(serverTree(), full), "");
    Snapshot local = localTree(my());
    EXPECT_EQ(treeDifferences(local, full), "") << "local:\n" << printSnapshot(local);
}

// Rows that carry no file number (as an older client wrote them) leave the pass no record of
// the items' disappearance: their deletions go through the guard all the same.
TEST_F(MassDeleteTest, DeletionsWithoutARecordOfTheItemAreAskedToo) {
    answerWith(KQDeleteAlertManager::kResponseRestore);
    stopSync();
    const std::string base = std::string("/") + KQCommonDef::kPersonalRootName;
    for (int i = 0; i < kRootFiles; ++i) {
        auto row = db->queryItemRelativePathFromFileInformationDB(base + "/r" + std::to_string(i) + ".txt");
        ASSERT_TRUE(row.has_value()) << i;
        row->setSystemFileNumber(0);
        ASSERT_TRUE(db->updateFileInfoToDB(&*row)) << i;
    }
    ASSERT_TRUE(inAnotherProcess([&] {
        for (int i = 0; i < kRootFiles; ++i) fs::remove(my() + "/r" + std::to_string(i) + ".txt");
    }));
    startSync();
    ASSERT_TRUE(settle());
    auto questions = asked();
    ASSERT_EQ(questions.size(), 1u) << describe(questions);
    EXPECT_EQ(questions[0].message, "alert_logout_delete");
    EXPECT_EQ(questions[0].paths.size(), size_t(kRootFiles));
    EXPECT_EQ(treeDifferences(serverTree(), before_), "");
    Snapshot local = localTree(my());
    EXPECT_EQ(treeDifferences(local, before_), "") << "local:\n" << printSnapshot(local);
}

}  // namespace
}  // namespace plexo::e2e
