// First synchronisation of a populated side into an empty one, both directions.
#include "tests/e2e/SyncWorld.h"

namespace plexo::e2e {
namespace {

// Runs a real client against a test server whose drive and local root start out unlike, then
// compares three views: the server tree, the tree on disk and the client's rows. Each test fills
// one side, starts sync and lets the session settle before taking snapshots, since a snapshot is a
// copy that later changes don't reach. The last test starts with nothing selected, hands over two
// folders, then checks that the selection limits traffic in both directions.
class FirstSyncTest : public SyncWorld {
public:
    // Row paths carry this prefix, while my() gives the place on disk and server paths start at
    // the drive itself: "/A" on the server is kMy + "/A" in the rows.
    const std::string kMy = std::string("/") + KQCommonDef::kPersonalRootName;

    // Local, server and rows agree below the personal drive, and nothing failed.
    void expectConverged() {
        Snapshot server = serverTree();
        Snapshot local = localTree(my());
        EXPECT_EQ(treeDifferences(local, server), "") << "local:\n" << printSnapshot(local) << "server:\n" << printSnapshot(server);
        EXPECT_EQ(rowDifferences(kMy), "");
        EXPECT_EQ(failedItems(), std::vector<std::string>{});
    }
    // A selection entry as the preferences window sends it for a folder of the personal drive.
    json selected(const std::string& drivePath) const {
        // The key is read from the server's item, so the folder must exist there before this is
        // called.
        return {{"fullPath", kMy + drivePath}, {"isFolder", 1}, {"syncType", 0},
                {"resourceKey", item(drivePath).value("resourceKey", "")}, {"resourcePath", drivePath}};
    }
};

TEST_F(FirstSyncTest, ServerDriveComesDownIntoAnEmptyRoot) {
    act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", "Docs"}});
    act({{"op", "upload"}, {"parentPath", "/Docs"}, {"name", "a.txt"}, {"content", "alpha"}});
    act({{"op", "upload"}, {"parentPath", "/"}, {"name", "b.bin"}, {"content", std::string(70000, 'b')}});
    syncPersonalDrive();
    startSync();
    ASSERT_TRUE(waitUntilIdle()) << "states: " << states().size();
    Snapshot server = serverTree();
    Snapshot local = localTree(my());
    // Placeholders carry no hash, so this comparison can't vouch for their content.
    EXPECT_EQ(treeDifferences(local, server), "") << "local:\n" << printSnapshot(local) << "server:\n" << printSnapshot(server);
    // Online-only until opened: the first sync brings placeholders.
    EXPECT_EQ(placeholders(local), (std::vector<std::string>{"/Docs/a.txt", "/b.bin"}));
    EXPECT_TRUE(hasRow(std::string("/") + KQCommonDef::kPersonalRootName + "/Docs/a.txt"));
}

TEST_F(FirstSyncTest, LocalRootGoesUpIntoAnEmptyDrive) {
    std::string big(1536 * 1024 + 7, '\0');
    // The multiplier is odd, so the bytes run through all 256 values before repeating, and i /
    // 4096 shifts each 4096-byte block by one: byte 0 is 0, byte 4096 is 1. Neighbouring blocks
    // therefore differ, and swapping or repeating one changes the hash.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + i / 4096);
    writeFile(my() + "/a.txt", "alpha");
    writeFile(my() + "/empty.txt", "");
    writeFile(my() + "/Docs/big.bin", big);
    writeFile(my() + "/Docs/mid.bin", std::string(70000, 'm'));
    writeFile(my() + "/Docs/Deep/Deeper/n.txt", "nested");
    writeFile(my() + "/Docs/Deep/empty", "");
    // No file inside would cause this folder to be created on the way, so it has to travel by
    // itself.
    std::filesystem::create_directories(my() + "/Empty folder");
    syncPersonalDrive();
    startSync();
    ASSERT_TRUE(waitUntilIdle()) << "states: " << states().size();
    Snapshot server = serverTree();
    // Six files and four folders: Docs, Deep, Deeper and "Empty folder". The count comes before
    // the lookups below because operator[] adds an entry for an absent path.
    EXPECT_EQ(server.size(), 10u) << printSnapshot(server);
    EXPECT_EQ(server["/Docs/big.bin"], (Entry{false, big.size(), sha256(big), false}));
    EXPECT_EQ(server["/Empty folder"], (Entry{true, 0, "", false}));
    expectConverged();
    // Nothing of the client's own (display files, hidden markers) reached the drive.
    for (const auto& [path, e] : server) EXPECT_EQ(path.find("/."), std::string::npos) << path;
}

TEST_F(FirstSyncTest, OnlySelectedFoldersAreSynced) {
    for (const char* folder : {"A", "B", "C"}) {
        act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", folder}});
        act({{"op", "upload"}, {"parentPath", std::string("/") + folder}, {"name", "in.txt"}, {"content", folder}});
    }
    act({{"op", "mkdir"}, {"parentPath", "/A"}, {"name", "Sub"}});
    act({{"op", "upload"}, {"parentPath", "/A/Sub"}, {"name", "deep.txt"}, {"content", "deep"}});
    act({{"op", "upload"}, {"parentPath", "/"}, {"name", "top.txt"}, {"content", "top"}});
    startSync();
    ASSERT_TRUE(waitUntilIdle());
    KQCoreSyncController::sharedInstance().startSyncWithSelectedPaths({selected("/A"), selected("/C")}, {});
    // Waits for a visible effect first, as the client may still count as idle just after the call.
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(my() + "/A"); }, 20s));
    ASSERT_TRUE(waitUntilIdle());
    Snapshot local = localTree(my());
    const Entry folder{true, 0, "", false};
    auto placeholder = [](uint64_t size) { return Entry{false, size, "", true}; };
    // Exact equality also proves that "/B" and "/top.txt" stayed away. Sizes follow the uploads:
    // "A" is 1 byte, "deep" is 4.
    EXPECT_EQ(local, (Snapshot{{"/A", folder}, {"/A/in.txt", placeholder(1)}, {"/A/Sub", folder},
                               {"/A/Sub/deep.txt", placeholder(4)}, {"/C", folder}, {"/C/in.txt", placeholder(1)}}))
        << printSnapshot(local);
    EXPECT_FALSE(hasRow(kMy + "/B/in.txt"));
    EXPECT_FALSE(hasRow(kMy + "/top.txt"));
    EXPECT_EQ(rowDifferences(kMy + "/A", "/A"), "");
    EXPECT_EQ(rowDifferences(kMy + "/C", "/C"), "");

    // Local changes inside the selection go up; outside it they stay local.
    const Snapshot before = serverTree();
    ASSERT_TRUE(inAnotherProcess([&] {
        writeFile(my() + "/A/new.txt", "inside");
        writeFile(my() + "/B/stray.txt", "outside");
        writeFile(my() + "/loose.txt", "outside too");
        std::filesystem::create_directories(my() + "/D/E");
    }));
    // The upload itself is the signal; idleness alone could be reported before the new file was
    // noticed.
    ASSERT_TRUE(pumpUntil([&] { return item("/A/new.txt").contains("resourceKey"); }, 20s));
    ASSERT_TRUE(waitUntilIdle());
    Snapshot after = serverTree();
    Snapshot expected = before;
    expected["/A/new.txt"] = Entry{false, 6, sha256("inside"), false};
    // One added entry is the only difference allowed, so "/B/stray.txt", "/loose.txt", "/D" and
    // "/D/E" must all be absent from the server.
    EXPECT_EQ(after, expected) << printSnapshot(after);
    // The server's own "/B/in.txt" must not come down beside the stray file, although a local "/B"
    // now exists.
    EXPECT_EQ(SyncSession::localTree(my() + "/B"), (Snapshot{{"/stray.txt", {false, 7, sha256("outside"), false}}}));
    EXPECT_FALSE(hasRow(kMy + "/B/stray.txt"));
    EXPECT_EQ(failedItems(), std::vector<std::string>{});
}

}  // namespace
}  // namespace plexo::e2e
