// First synchronisation of a populated side into an empty one, both directions.
#include "tests/e2e/SyncWorld.h"

namespace plexo::e2e {
namespace {

class FirstSyncTest : public SyncWorld {};

TEST_F(FirstSyncTest, ServerDriveComesDownIntoAnEmptyRoot) {
    act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", "Docs"}});
    act({{"op", "upload"}, {"parentPath", "/Docs"}, {"name", "a.txt"}, {"content", "alpha"}});
    act({{"op", "upload"}, {"parentPath", "/"}, {"name", "b.bin"}, {"content", std::string(70000, 'b')}});
    syncPersonalDrive();
    startSync();
    ASSERT_TRUE(waitUntilIdle()) << "states: " << states().size();
    Snapshot server = serverTree();
    Snapshot local = localTree(my());
    EXPECT_EQ(treeDifferences(local, server), "") << "local:\n" << printSnapshot(local) << "server:\n" << printSnapshot(server);
    // Online-only until opened: the first sync brings placeholders.
    EXPECT_EQ(placeholders(local), (std::vector<std::string>{"/Docs/a.txt", "/b.bin"}));
    EXPECT_TRUE(hasRow(std::string("/") + KQCommonDef::kPersonalRootName + "/Docs/a.txt"));
}

}  // namespace
}  // namespace plexo::e2e
