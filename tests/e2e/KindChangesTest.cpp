// An item that changes its kind, a file becoming a folder of the same name or a folder a file,
// on either side, while the client runs and while it is stopped: a deletion of the one kind and
// an addition of the other. Every byte stays: the new item reaches the other side with all its
// content, the next session keeps it, and an edit of the former item made meanwhile on the
// other side survives beside it.
#include <fstream>
#include <optional>
#include <sstream>

#include "app/sync/engine/ConflictPrompt.h"
#include "app/ui/notices/KQDeleteAlertManager.h"
#include "app/ui/notices/KQTipsAlert.h"
#include "tests/e2e/SyncWorld.h"
#include "tests/support/DeleteGuardTap.h"

namespace fs = std::filesystem;

namespace plexo::e2e {
namespace {

constexpr const char* kOtherDevice = "kind-changing-device";
const std::string kMy = std::string("/") + KQCommonDef::kPersonalRootName;

const std::string kFileBytes = "a file that is to become a folder";
const std::string kInsideBytes = "inside the folder that is to become a file";
const std::string kMadeBytes = "made in the new folder";
const std::string kDeeperBytes(70000, 'd');  // more than one read of a transfer
const std::string kNowFileBytes = "the folder is a file now";

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Entry fileEntry(const std::string& bytes) { return Entry{false, bytes.size(), sha256(bytes), false}; }
const Entry kFolder{true, 0, "", false};

enum class Side { Local, Server };
enum class Swap { FileToFolder, FolderToFile };

struct Case {
    const char* name;
    Side side;
    Swap swap;
    bool running;
};

class KindChangesTest : public SyncWorld {
public:
    void SetUp() override {
        SyncWorld::SetUp();
        if (HasFatalFailure()) return;
        // The guard lets the few deletions through, deciding on the main thread.
        deleteGuard_.emplace(KQDeleteAlertManager::share(), plexo::test::yesOnMainThread());
        // A conflict question is recorded and skipped: each copy stays where it is.
        ConflictPrompt::setAlertPresenter([this](const ConflictAlertRequest& request) {
            std::lock_guard lock(mutex_);
            asked_.push_back(request.view.fileName);
            return ConflictPrompt::kResponseSkip;
        });
    }
    void TearDown() override {
        SyncWorld::TearDown();
        ConflictPrompt::setAlertPresenter(KQTipsAlert::presentConflictAlert);
        deleteGuard_.reset();
        KQDeleteAlertManager::share().reset();
    }
    std::vector<std::string> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

    // A synced drive, written locally (full files on both sides): a file and a folder with a
    // file inside, beside an item that stays as it is.
    void syncedStart() {
        writeFile(my() + "/Kinds/item.txt", kFileBytes);
        writeFile(my() + "/Kinds/Folder/inside.txt", kInsideBytes);
        writeFile(my() + "/Kinds/stays.txt", "stays");
        syncPersonalDrive();
        startSync();
        ASSERT_TRUE(waitUntilIdle());
        Snapshot expected{{"/Kinds", kFolder},
                          {"/Kinds/item.txt", fileEntry(kFileBytes)},
                          {"/Kinds/Folder", kFolder},
                          {"/Kinds/Folder/inside.txt", fileEntry(kInsideBytes)},
                          {"/Kinds/stays.txt", fileEntry("stays")}};
        ASSERT_EQ(serverTree(), expected) << printSnapshot(serverTree());
        ASSERT_EQ(treeDifferences(localTree(my()), expected), "");
    }

    // The changed item's path within the drive.
    static std::string pathOf(Swap swap) { return swap == Swap::FileToFolder ? "/Kinds/item.txt" : "/Kinds/Folder"; }

    // The drive once the item changed its kind (with the rest as before).
    static Snapshot expectedAfter(Swap swap) {
        Snapshot s{{"/Kinds", kFolder}, {"/Kinds/stays.txt", fileEntry("stays")}};
        if (swap == Swap::FileToFolder) {
            s["/Kinds/Folder"] = kFolder;
            s["/Kinds/Folder/inside.txt"] = fileEntry(kInsideBytes);
            s["/Kinds/item.txt"] = kFolder;
            s["/Kinds/item.txt/made.txt"] = fileEntry(kMadeBytes);
            s["/Kinds/item.txt/Deeper"] = kFolder;
            s["/Kinds/item.txt/Deeper/more.bin"] = fileEntry(kDeeperBytes);
        } else {
            s["/Kinds/item.txt"] = fileEntry(kFileBytes);
            s["/Kinds/Folder"] = fileEntry(kNowFileBytes);
        }
        return s;
    }

    // The change as the user's programs make it on the disk.
    void changeLocally(Swap swap) {
        ASSERT_TRUE(inAnotherProcess([&] {
            const std::string at = my() + pathOf(swap);
            if (swap == Swap::FileToFolder) {
                fs::remove(at);
                writeFile(at + "/made.txt", kMadeBytes);
                writeFile(at + "/Deeper/more.bin", kDeeperBytes);
            } else {
                fs::remove_all(at);
                writeFile(at, kNowFileBytes);
            }
        }));
    }
    // The change as another device of the user makes it on the server.
    void changeOnServer(Swap swap) {
        auto acted = [&](json body) {
            body["clientKey"] = kOtherDevice;
            json made = act(body);
            ASSERT_FALSE(made.contains("code")) << body.dump() << " -> " << made.dump();
        };
        const std::string at = pathOf(swap), name = at.substr(at.rfind('/') + 1);
        acted({{"op", "delete"}, {"path", at}});
        if (swap == Swap::FileToFolder) {
            acted({{"op", "mkdir"}, {"parentPath", "/Kinds"}, {"name", name}});
            acted({{"op", "upload"}, {"parentPath", at}, {"name", "made.txt"}, {"content", kMadeBytes}});
            acted({{"op", "mkdir"}, {"parentPath", at}, {"name", "Deeper"}});
            acted({{"op", "upload"}, {"parentPath", at + "/Deeper"}, {"name", "more.bin"}, {"content", kDeeperBytes}});
        } else {
            acted({{"op", "upload"}, {"parentPath", "/Kinds"}, {"name", name}, {"content", kNowFileBytes}});
        }
    }

    // Runs the client until the drive is as expected on both sides and it is idle again.
    void settle(const Snapshot& expected) {
        const auto end = Clock::now() + 90s;  // a loaded machine takes its time
        while (Clock::now() < end &&
               (serverTree() != expected || treeDifferences(localTree(my()), expected) != ""))
            pumpFor(200ms);
        ASSERT_TRUE(waitUntilIdle());
    }

    // Both sides hold the expected drive, full files byte for byte where the user wrote them
    // (placeholders of the server's new files match by size), with a row per item and nothing
    // failed or asked.
    void expectDrive(const Snapshot& expected, const std::string& what) {
        Snapshot server = serverTree(), local = localTree(my());
        EXPECT_EQ(server, expected) << what << "\nserver:\n" << printSnapshot(server);
        EXPECT_EQ(treeDifferences(local, expected), "") << what << "\nlocal:\n" << printSnapshot(local);
        EXPECT_EQ(rowDifferences(kMy), "") << what;
        EXPECT_EQ(failedItems(), std::vector<std::string>{}) << what;
        EXPECT_EQ(asked(), std::vector<std::string>{}) << what;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> asked_;
    std::optional<plexo::test::DeleteGuardTap> deleteGuard_;
};

class KindSwapTest : public KindChangesTest, public ::testing::WithParamInterface<Case> {};

TEST_P(KindSwapTest, IsADeletionAndAnAdditionThatKeepEveryByte) {
    const Case c = GetParam();
    syncedStart();
    if (HasFatalFailure()) return;
    if (!c.running) stopSync();
    if (c.side == Side::Local)
        changeLocally(c.swap);
    else
        changeOnServer(c.swap);
    if (HasFatalFailure()) return;
    if (!c.running) startSync();
    const Snapshot expected = expectedAfter(c.swap);
    settle(expected);
    if (HasFatalFailure()) return;
    expectDrive(expected, "after the change");
    // The user's own bytes on the disk, read back whole.
    if (c.side == Side::Local && c.swap == Swap::FileToFolder) {
        EXPECT_EQ(readAll(my() + "/Kinds/item.txt/made.txt"), kMadeBytes);
        EXPECT_EQ(readAll(my() + "/Kinds/item.txt/Deeper/more.bin"), kDeeperBytes);
    } else if (c.side == Side::Local) {
        EXPECT_EQ(readAll(my() + "/Kinds/Folder"), kNowFileBytes);
    }
    // The next session finds both sides alike and keeps them so.
    restartSync();
    ASSERT_TRUE(waitUntilIdle());
    expectDrive(expected, "after the next sign-in");
}

// The paths of a snapshot's files holding exactly these bytes.
std::vector<std::string> filesHolding(const Snapshot& s, const std::string& bytes) {
    std::vector<std::string> out;
    for (const auto& [path, e] : s)
        if (!e.folder && e.size == bytes.size() && (e.placeholder || e.hash == sha256(bytes))) out.push_back(path);
    return out;
}

// While the client is away, the user replaces a file by a folder and another device edits the
// file: the folder with its content and the server's edit both stay, on both sides.
TEST_F(KindChangesTest, ALocalFolderReplacingAFileEditedOnTheServerKeepsBoth) {
    syncedStart();
    if (HasFatalFailure()) return;
    stopSync();
    const std::string edit = "the file as another device saved it meanwhile";
    json edited = act({{"op", "modify"}, {"path", "/Kinds/item.txt"}, {"content", edit}, {"clientKey", kOtherDevice}});
    ASSERT_FALSE(edited.contains("code")) << edited.dump();
    changeLocally(Swap::FileToFolder);
    if (HasFatalFailure()) return;
    startSync();
    Snapshot expected = expectedAfter(Swap::FileToFolder);
    const auto end = Clock::now() + 90s;  // a loaded machine takes its time
    auto done = [&] {
        Snapshot server = serverTree();
        return filesHolding(server, edit).size() == 1 && server.count("/Kinds/item.txt/Deeper/more.bin") &&
               treeDifferences(localTree(my()), server).empty();
    };
    while (Clock::now() < end && !done()) pumpFor(200ms);
    ASSERT_TRUE(waitUntilIdle());
    Snapshot server = serverTree(), local = localTree(my());
    // The server's edit lies beside the folder under a name of its own.
    auto copies = filesHolding(server, edit);
    ASSERT_EQ(copies.size(), 1u) << printSnapshot(server);
    EXPECT_EQ(copies[0].rfind("/Kinds/", 0), 0u) << copies[0];
    expected[copies[0]] = fileEntry(edit);
    EXPECT_EQ(server, expected) << printSnapshot(server);
    EXPECT_EQ(treeDifferences(local, server), "") << printSnapshot(local);
    EXPECT_EQ(readAll(my() + "/Kinds/item.txt/made.txt"), kMadeBytes);
    EXPECT_EQ(readAll(my() + "/Kinds/item.txt/Deeper/more.bin"), kDeeperBytes);
    EXPECT_EQ(rowDifferences(kMy), "");
    EXPECT_EQ(failedItems(), std::vector<std::string>{});
}

// While the client is away, the user edits a file that another device replaces by a folder:
// the edit and the folder both stay, on both sides.
TEST_F(KindChangesTest, AServerFolderReplacingAFileEditedLocallyKeepsBoth) {
    syncedStart();
    if (HasFatalFailure()) return;
    stopSync();
    const std::string edit = "the file as the user saved it meanwhile";
    changeOnServer(Swap::FileToFolder);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(inAnotherProcess([&] { writeFile(my() + "/Kinds/item.txt", edit); }));
    startSync();
    Snapshot expected = expectedAfter(Swap::FileToFolder);
    const auto end = Clock::now() + 90s;  // a loaded machine takes its time
    auto done = [&] {
        Snapshot server = serverTree();
        return filesHolding(server, edit).size() == 1 && treeDifferences(localTree(my()), server).empty();
    };
    while (Clock::now() < end && !done()) pumpFor(200ms);
    ASSERT_TRUE(waitUntilIdle());
    Snapshot server = serverTree(), local = localTree(my());
    auto copies = filesHolding(server, edit);
    ASSERT_EQ(copies.size(), 1u) << printSnapshot(server);
    EXPECT_EQ(copies[0].rfind("/Kinds/", 0), 0u) << copies[0];
    expected[copies[0]] = fileEntry(edit);
    EXPECT_EQ(server, expected) << printSnapshot(server);
    EXPECT_EQ(treeDifferences(local, server), "") << printSnapshot(local);
    EXPECT_EQ(readAll(my() + copies[0]), edit);
    EXPECT_EQ(rowDifferences(kMy), "");
    EXPECT_EQ(failedItems(), std::vector<std::string>{});
}

const Case kCases[] = {
    {"LocalFileBecomesAFolderWhileRunning", Side::Local, Swap::FileToFolder, true},
    {"LocalFileBecomesAFolderWhileStopped", Side::Local, Swap::FileToFolder, false},
    {"LocalFolderBecomesAFileWhileRunning", Side::Local, Swap::FolderToFile, true},
    {"LocalFolderBecomesAFileWhileStopped", Side::Local, Swap::FolderToFile, false},
    {"ServerFileBecomesAFolderWhileRunning", Side::Server, Swap::FileToFolder, true},
    {"ServerFileBecomesAFolderWhileStopped", Side::Server, Swap::FileToFolder, false},
    {"ServerFolderBecomesAFileWhileRunning", Side::Server, Swap::FolderToFile, true},
    {"ServerFolderBecomesAFileWhileStopped", Side::Server, Swap::FolderToFile, false},
};
INSTANTIATE_TEST_SUITE_P(Kinds, KindSwapTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plexo::e2e
