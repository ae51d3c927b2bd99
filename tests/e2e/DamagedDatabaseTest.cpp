// The user's database damaged between two runs (truncated, scribbled over, emptied, deleted):
// a damaged file is kept aside and a new one started, the user is told once, and the next pass
// is a first sync that deletes nothing on either side.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/core/AlertQueue.h"
#include "app/store/KQAccessDBSource.h"
#include "app/ui/notices/KQAlertManager.h"
#include "tests/e2e/SyncWorld.h"

namespace fs = std::filesystem;

namespace plexo::e2e {
namespace {

enum class Damage { Halved, Scribbled, Emptied, Deleted };

struct Case {
    const char* name;
    Damage damage;
    bool keptAside;  // a file with content that is not a whole database
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DamagedDatabaseTest : public SyncWorld, public ::testing::WithParamInterface<Case> {
protected:
    void TearDown() override {
        SyncWorld::TearDown();
        KQAlertManager::installAsAlertQueue();
    }

    static void damage(const fs::path& file, Damage how) {
        switch (how) {
            case Damage::Halved:
                fs::resize_file(file, fs::file_size(file) / 2);
                break;
            case Damage::Scribbled: {
                std::mt19937 random(7);
                std::string noise(fs::file_size(file), '\0');
                for (auto& c : noise) c = static_cast<char>(random());
                std::fstream(file, std::ios::in | std::ios::out | std::ios::binary).write(noise.data(), noise.size());
                break;
            }
            case Damage::Emptied:
                fs::resize_file(file, 0);
                break;
            case Damage::Deleted:
                fs::remove(file);
                break;
        }
    }

    static std::vector<fs::path> keptAside(const fs::path& file) {
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            if (entry.path().filename().string().rfind(file.filename().string() + ".damaged-", 0) == 0 &&
                entry.path().string().find("-wal") == std::string::npos &&
                entry.path().string().find("-shm") == std::string::npos)
                kept.push_back(entry.path());
        return kept;
    }
};

TEST_P(DamagedDatabaseTest, IsKeptAsideAndTheNextPassDeletesNothing) {
    act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", "Docs"}});
    act({{"op", "upload"}, {"parentPath", "/Docs"}, {"name", "a.txt"}, {"content", "alpha"}});
    writeFile(my() + "/mine/b.txt", "bravo");
    syncPersonalDrive();
    startSync();
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(treeDifferences(localTree(my()), serverTree()), "");

    // Between two runs: the database is damaged, and each side gains a file.
    stopSync();
    KQSyncDataBaseMgr::clear();
    db.reset();
    const fs::path file = KQAccessDBSource::dbSetupPath().value_or("");
    ASSERT_TRUE(fs::exists(file));
    damage(file, GetParam().damage);
    const std::string damagedBytes = GetParam().keptAside ? fileHash(file) : "";
    writeFile(my() + "/mine/c.txt", "charlie");
    act({{"op", "upload"}, {"parentPath", "/Docs"}, {"name", "d.txt"}, {"content", "delta"}});
    const Snapshot expected = [&] {
        Snapshot s = serverTree();
        s["/mine/c.txt"] = localTree(my())["/mine/c.txt"];
        return s;
    }();

    std::vector<std::string> told;
    AlertQueue::install([&told](const std::string&, const std::string& message, const std::string&, std::function<void()>) {
        told.push_back(message);
    });
    db = KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(std::string("user") + kUser, std::string(kUser));
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->dbIsOpen());
    auto kept = keptAside(file);
    if (GetParam().keptAside) {
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(fileHash(kept.front()), damagedBytes) << "the damaged file is kept as it was";
        EXPECT_EQ(told.size(), 1u);
    } else {
        EXPECT_EQ(kept.size(), 0u);
        EXPECT_EQ(told.size(), 0u);
    }
    // The folder selection went with the old file: the user chooses the drive again (the new
    // database takes the write), and the first sync keeps every file of both sides.
    KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
    const int64_t since = lastRequest();
    syncPersonalDrive();
    startSync();
    ASSERT_TRUE(waitUntilIdle());
    for (const auto& w : writeRequests(since)) EXPECT_EQ(w.rfind("DELETE", 0), std::string::npos) << w;
    Snapshot server = serverTree();
    EXPECT_EQ(treeDifferences(server, expected), "") << printSnapshot(server);
    EXPECT_EQ(treeDifferences(localTree(my()), server), "");
    EXPECT_EQ(told.size(), GetParam().keptAside ? 1u : 0u) << "told once";
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedDatabaseTest,
                         ::testing::Values(Case{"Halved", Damage::Halved, true}, Case{"Scribbled", Damage::Scribbled, true},
                                           Case{"Emptied", Damage::Emptied, false},
                                           Case{"Deleted", Damage::Deleted, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plexo::e2e
