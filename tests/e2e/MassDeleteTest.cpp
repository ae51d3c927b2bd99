// Many local items moved to the Trash at once: the deletions wait for the mass-delete guard;
// its "no" (the user put the items back) deletes nothing on the server, its "yes" deletes them.
#include <ctime>
#include <filesystem>
#include <fstream>

#include "app/localfs/OwnChangeRegistry.h"
#include "platform/fs/Trash.h"
#include "tests/e2e/SyncWorld.h"
#include "tests/e2e/GuardAnswers.h"
#include "tests/support/DeleteAlertRecorder.h"

namespace fs = std::filesystem;

namespace plexo::e2e {
namespace {

constexpr int kRootFiles = 10;
constexpr int kFolders = 2;
constexpr int kFilesPerFolder = 4;

class MassDeleteTest : public SyncWorld {
protected:
    void SetUp() override {
        SyncWorld::SetUp();
        if (HasFatalFailure()) return;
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

    size_t answerUntilIdle(plexo::test::DeleteAlertRecorder& guard, bool mayDelete) {
        auto answered = plexo::e2e::answerUntilIdle(*this, guard, mayDelete);
        if (!answered) ADD_FAILURE() << "the client did not settle";
        return answered.value_or(0);
    }

    Snapshot before_;
};

TEST_F(MassDeleteTest, TheDeletionsWaitForTheGuardAndItsNoDeletesNothing) {
    plexo::test::DeleteAlertRecorder guard;
    auto moved = trashEverything();
    ASSERT_EQ(moved.size(), size_t(kRootFiles + kFolders));
    ASSERT_TRUE(guard.waitForDeletions(moved.size(), 20s)) << "the guard was told of " << guard.takeDeletions().size();
    // Undecided: nothing reaches the server.
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(treeDifferences(serverTree(), before_), "");
    // The user puts the items back from the Trash and answers no.
    ASSERT_TRUE(inAnotherProcess([&] {
        for (const auto& [original, there] : moved) fs::rename(there, original);
    }));
    // One question per deleted item.
    EXPECT_EQ(answerUntilIdle(guard, false), moved.size());
    Snapshot server = serverTree();
    EXPECT_EQ(treeDifferences(server, before_), "") << printSnapshot(server);
    Snapshot local = localTree(my());
    EXPECT_EQ(treeDifferences(local, server), "") << "local:\n" << printSnapshot(local);
    EXPECT_TRUE(hasRow(std::string("/") + KQCommonDef::kPersonalRootName + "/r0.txt"));
}

TEST_F(MassDeleteTest, ItsYesDeletesThemOnTheServer) {
    plexo::test::DeleteAlertRecorder guard;
    auto moved = trashEverything();
    ASSERT_EQ(moved.size(), size_t(kRootFiles + kFolders));
    ASSERT_TRUE(guard.waitForDeletions(moved.size(), 20s));
    EXPECT_EQ(answerUntilIdle(guard, true), moved.size());
    EXPECT_EQ(serverTree(), Snapshot{}) << printSnapshot(serverTree());
    EXPECT_EQ(localTree(my()), Snapshot{});
    EXPECT_FALSE(hasRow(std::string("/") + KQCommonDef::kPersonalRootName + "/r0.txt"));
}

}  // namespace
}  // namespace plexo::e2e
