// Applying the sync-folder page through the preferences document against the real controller:
// the chosen folders, a new sync root, and a move that fails.
#include <optional>

#include "app/core/KQPreferences.h"
#include "app/ui/preferences/KQPreferenceDocument.h"
#include "platform/fs/FileSystem.h"
#include "platform/system/Workspace.h"
#include "tests/e2e/SyncWorld.h"
#include "tests/support/ProgramsOnPath.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ScopedFileSystem.h"

namespace plexo::e2e {
namespace {

using Doc = KQPreferenceDocument;

// The page as the user left it.
struct Page : Doc::SyncPage {
    // The test fills these three fields before it presses OK; the overrides below hand them back
    // unchanged, so a field left alone means an empty path, no selection or no deselected folder.
    std::string path;
    json selection = json::array();
    std::vector<std::string> deleted;
    std::string syncPath() const override { return path; }
    json selectedFolders() const override { return selection; }
    std::vector<std::string> deletedFolders() const override { return deleted; }
    bool enableSynchronized() override { return true; }
    bool isEmptySyncConfiguration() const override { return false; }
    void rallBackLastStatus() override {}
};

// Answers every question with the first button and remembers what was asked.
struct AgreeingWindow : Doc::Window {
    // Both pointers lead to the fixture's own members, which collect the results after the
    // document has taken the window. The window factory has to set them before the first alert or
    // close, as neither has a default.
    std::vector<Doc::Alert>* alerts;
    int* closes;
    void show() override {}
    void closeWindow() override { ++*closes; }
    void showAlert(Doc::Alert a, std::function<void(int)> done) override {
        alerts->push_back(a);
        // The answer is given before showAlert returns, so a flow that asks a question runs on
        // within the same call and a test can check its result without pumping.
        done(Doc::kFirstResponse);
    }
    void setSwitch(int, bool) override {}
    void devicesChanged() override {}
    void openUrl(const std::string&) override {}
};

class PreferencesApplyTest : public SyncWorld {
public:
    const std::string kMy = std::string("/") + KQCommonDef::kPersonalRootName;

    // Brings the drive to a known synced state: folders A, B and C, each with an in.txt whose
    // content is the folder's name, all downloaded before the test body starts.
    void SetUp() override {
        SyncWorld::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so it has to be
        // checked here before going on.
        if (HasFatalFailure()) return;
        programs.emplace(home().root() / "bin");
        programs->add("xdg-open", "exit 0\n");
        Doc::setFullDiskAccessCheck([] { return true; });
        // The factory is static and captures this fixture, so TearDown must clear it before the
        // fixture is destroyed.
        Doc::setWindowFactory([this](Doc&) {
            auto w = std::make_unique<AgreeingWindow>();
            w->alerts = &alerts;
            w->closes = &closes;
            return w;
        });
        for (const char* folder : {"A", "B", "C"}) {
            act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", folder}});
            act({{"op", "upload"}, {"parentPath", std::string("/") + folder}, {"name", "in.txt"}, {"content", folder}});
        }
        syncPersonalDrive();
        startSync();
        ASSERT_TRUE(waitUntilIdle());
        // Proves that B was on disk to begin with; otherwise its absence after deselection would
        // show nothing.
        ASSERT_TRUE(std::filesystem::exists(my() + "/B/in.txt"));
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed or the test never called open(), so the document
        // may be null. It is released here while the page and the alert list it uses still exist.
        if (doc) doc->close();
        doc.reset();
        Doc::setWindowFactory({});
        Doc::setFullDiskAccessCheck({});
        programs.reset();
        SyncWorld::TearDown();
    }
    // A folder entry as the page would return it. For "/A", fullPath is kMy + "/A" while
    // resourcePath stays "/A"; the key is looked up on the server and is empty if the item has
    // none.
    json selected(const std::string& drivePath) const {
        return {{"fullPath", kMy + drivePath}, {"isFolder", 1}, {"syncType", 0},
                {"resourceKey", item(drivePath).value("resourceKey", "")}, {"resourcePath", drivePath}};
    }
    json wholeDrive() const {
        return {{"fullPath", kMy}, {"isFolder", 1}, {"syncType", 0}, {"resourceKey", rootKey}, {"resourceLocation", 0}};
    }
    // The document gets a plain pointer to the fixture's page, so a test may still fill the page
    // in after this call, as long as it does so before pressing OK.
    std::shared_ptr<Doc> open() {
        doc = std::make_shared<Doc>();
        doc->makeWindowControllers();
        doc->windowDidLoad();
        doc->setSyncPage(&page);
        return doc;
    }
    // Walks the disk below root but looks up rows by kMy plus the relative path, so the result
    // names no sync root and lists before and after a move can be compared. An item counts only if
    // it is both on disk and in the database.
    std::vector<std::string> rowsBelow(const std::string& root) {
        std::vector<std::string> out;
        for (const auto& [path, entry] : localTree(root))
            if (hasRow(kMy + path)) out.push_back(path);
        return out;
    }

    Page page;
    std::shared_ptr<Doc> doc;
    std::vector<Doc::Alert> alerts;
    std::optional<plexo::test::ProgramsOnPath> programs;
    int closes = 0;
};

TEST_F(PreferencesApplyTest, ApplyingASelectionSyncsExactlyTheChosenFolders) {
    const Snapshot server = serverTree();
    open();
    page.path = syncRoot;
    page.selection = json::array({selected("/A"), selected("/C")});
    // The deselected folder is named by its full path with a trailing slash, unlike the selected
    // ones.
    page.deleted = {kMy + "/B/"};
    doc->okButttonClick();
    EXPECT_EQ(alerts, std::vector<Doc::Alert>{Doc::Alert::SettingChanged});
    EXPECT_EQ(closes, 1);
    // The folder's removal is waited for, since it need not be finished when the click returns.
    ASSERT_TRUE(pumpUntil([&] { return !std::filesystem::exists(my() + "/B"); }, 20s));
    ASSERT_TRUE(waitUntilIdle());
    const Snapshot local = localTree(my());
    // Each count is 0 or 1, so the sum is 2 only if both files are still there.
    EXPECT_EQ(local.count("/A/in.txt") + local.count("/C/in.txt"), 2u) << printSnapshot(local);
    EXPECT_EQ(local.count("/B"), 0u);
    EXPECT_FALSE(hasRow(kMy + "/B/in.txt"));
    EXPECT_TRUE(hasRow(kMy + "/A/in.txt"));
    // The deselected folder left the disk for the Trash; nothing changed on the server.
    EXPECT_EQ(serverTree(), server);
    EXPECT_EQ(writeRequests(), std::vector<std::string>{});
    EXPECT_EQ(KQPreferences::getUrlFormatRootDirectory(), syncRoot);
}

TEST_F(PreferencesApplyTest, ANewSyncRootTakesTheContentAndTheRows) {
    const auto rowsBefore = rowsBelow(my());
    ASSERT_FALSE(rowsBefore.empty());
    const std::string moved = home().home().string() + "/Elsewhere/" + KQPreferences::getLocationRootName();
    open();
    // Path and selection are passed directly, without the OK button, so the page keeps its empty
    // defaults.
    ASSERT_TRUE(doc->startSyncWithSyncPath(moved, json::array({wholeDrive()}), {}));
    EXPECT_FALSE(std::filesystem::exists(syncRoot));
    EXPECT_EQ(KQPreferences::getUrlFormatRootDirectory(), moved);
    const std::string newMy = moved + "/" + KQCommonDef::kPersonalRootName;
    EXPECT_TRUE(std::filesystem::exists(newMy + "/B/in.txt"));
    // Synchronisation goes on in the new place.
    act({{"op", "upload"}, {"parentPath", "/A"}, {"name", "later.txt"}, {"content", "later"}});
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(newMy + "/A/later.txt"); }, 30s));
    ASSERT_TRUE(waitUntilIdle());
    // Rows are keyed by the path below the sync root, so the same keys must be found after the
    // move.
    for (const auto& path : rowsBefore) EXPECT_TRUE(hasRow(kMy + path)) << path;
    EXPECT_EQ(failedItems(), std::vector<std::string>{});
}

TEST_F(PreferencesApplyTest, AFailedMoveKeepsTheOldRootAndEveryRowWithSyncStopped) {
    const auto rowsBefore = rowsBelow(my());
    const Snapshot localBefore = localTree(my());
    const std::string moved = home().home().string() + "/Elsewhere/" + KQPreferences::getLocationRootName();
    {
        // (Gone again before sync runs, which reaches the file system from its own threads.)
        plexo::test::FaultInjectingFileSystem faults;
        // Declared after faults and so destroyed before it when the block ends.
        plexo::test::ScopedFileSystem scoped(faults);
        faults.failCall(plexo::test::FileCall::Rename, 0, EIO, "\n" + moved);
        open();
        EXPECT_FALSE(doc->startSyncWithSyncPath(moved, json::array({wholeDrive()}), {}));
    }
    EXPECT_EQ(alerts, std::vector<Doc::Alert>{Doc::Alert::MovefilesFailed});
    EXPECT_FALSE(std::filesystem::exists(moved));  // the folder made for the move is gone again
    EXPECT_EQ(KQPreferences::getUrlFormatRootDirectory(), syncRoot);
    EXPECT_EQ(localTree(my()), localBefore);
    EXPECT_EQ(rowsBelow(my()), rowsBefore);
    // Synchronisation stays stopped until it is started again, then goes on in the old root.
    act({{"op", "upload"}, {"parentPath", "/C"}, {"name", "later.txt"}, {"content", "later"}});
    // That something does not happen cannot be waited for, so the test gives sync a fixed time in
    // which the file could have arrived.
    pumpFor(3s);
    EXPECT_FALSE(std::filesystem::exists(my() + "/C/later.txt"));
    restartSync();
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(my() + "/C/later.txt"); }, 30s));
    ASSERT_TRUE(waitUntilIdle());
    // The one extra row is later.txt; its folder C was there before.
    EXPECT_EQ(rowsBelow(my()).size(), rowsBefore.size() + 1);
}

}  // namespace
}  // namespace plexo::e2e
