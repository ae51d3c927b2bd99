/*
 * Checks how file events become sync jobs, deletion prompts and notices about lost folders. Some
 * tests hand event records straight to KQWatchFileSystemMgr, while others change the disk through
 * a helper process and wait for what the watcher makes of it. Jobs arrive in a recorder and are
 * gathered in the fixture's job list, while notices arrive through notification observers and are
 * kept under a mutex. The preferences, tree manager, database manager and engine state are
 * process-wide, so the fixture prepares them before each test and resets the tree and database
 * afterwards. A test that depends on live events must first see the job of a probe file, since
 * changes made before the stream runs would be missed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ReadyTree.h"
#include "app/core/KQPreferences.h"
#include "app/localfs/OwnChangeRegistry.h"
#include "app/localfs/KQSparseFileManager.h"
#include "app/localfs/KQWatchFileSystemMgr.h"
#include "app/shared/localfs/KQFileExtraTool.h"
#include "app/log/KQLog.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/sync/tree/TreeManagerLookup.h"
#include "tests/app/localfs/LocalUpdateRecorder.h"
#include "app/ui/notices/KQDeleteAlertManager.h"
#include "tests/support/DeleteAlertRecorder.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/fs/FileManager.h"
#include "tests/support/FileEventBackendName.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"
#include "tests/support/WatchProbe.h"

namespace fs = std::filesystem;
using LocalUpdate = plexo::test::LocalUpdate;

namespace {

constexpr auto kWait = std::chrono::seconds(30);

// Gives a job the compact form that the expected lists use: event number, path, destination,
// target and F for a folder. A destination equal to the path is left out and a missing one reads
// "nodest", so a rename from /a to /b prints as "11 /a>/b t0".
std::string show(const LocalUpdate& u) {
    std::string s = std::to_string(u.eventType) + " " + u.path;
    if (u.destPath && *u.destPath != u.path) s += ">" + *u.destPath;
    if (!u.destPath) s += " nodest";
    s += " t" + std::to_string(u.syncTarget);
    if (u.isFolder) s += " F";
    return s;
}

// Error records of the log, while installed.
class ErrorLog : public LogFileSink {
public:
    // The object makes itself the process-wide sink, and its destructor sets none instead of
    // bringing back an earlier one. Only one may therefore live at a time, in a scope around the
    // calls whose errors are wanted.
    ErrorLog() { KQLogSetFileSink(this); }
    ~ErrorLog() override { KQLogSetFileSink(nullptr); }
    void logInfo(const std::string&, const std::string&) override {}
    void logError(const std::string&, const std::string& message) override {
        // The same lock guards writing and searching, so a record logged on another thread cannot
        // disturb a search.
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
    }
    void logFatal(const std::string&, const std::string&) override {}
    bool contains(const std::string& text) {
        std::lock_guard lock(mutex_);
        for (const auto& m : messages_)
            if (m.find(text) != std::string::npos) return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

struct Posted {
    std::string name;
    platform::UserInfo userInfo;
};

// Gives each test a fresh home with the four root folders, a started engine and recorders for
// jobs, deletion prompts and notices. Members are destroyed in reverse order, so the temporary
// home, declared first, outlives everything that works inside it.
class WatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // drainMain is called from the test's own thread, so that thread has to be registered as
        // the main one.
        platform::Queue::setMainThreadToCurrent();
        KQPreferences::setUserIDNum("1001");
        fs::create_directories(fs::path(KQPreferences::userConfigPath()).parent_path());
        // An empty dictionary is written so that the test begins with a readable settings file
        // that has no entries.
        platform::PropertyList::writeFile(KQPreferences::userConfigPath(), platform::Value(platform::Value::Dictionary{}));
        root = (home.tmpDir() / "PlexoDrive").string();
        for (const char* name : {"My Drive.localized", "Shared folder.localized", "Group Folder.localized",
                                 "Shared Drive.localized"})
            fs::create_directories(root + "/" + name);
        KQPreferences::setUrlFormatRootDirectory(root);
        my = root + "/My Drive.localized";
        share = root + "/Shared folder.localized";
        group = root + "/Group Folder.localized";
        drive = root + "/Shared Drive.localized";
        outside = (home.tmpDir() / "outside").string();
        fs::create_directories(outside);
        // Drops jobs recorded up to this point, so that a test counts only its own.
        updates.take();
        KQCoreSyncController::sharedInstance().syncEngine().markPassStarted();
        for (const char* name : {KQWatchFileSystemMgr::kFirstLayerRootFolderChange,
                                 KQWatchFileSystemMgr::kDissmissSyncLocationNotification})
            tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const platform::Notification& n) {
                    // The observer may run on a thread other than the test's, so the list is
                    // touched only under the mutex.
                    std::lock_guard lock(mutex);
                    posted.push_back({n.name, n.userInfo});
                }));
    }

    void TearDown() override {
        // The watcher goes first, while the observers, the tree and the database it may still use
        // are in place.
        watcher.reset();
        for (auto t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
        // The tree manager and the database manager are shared by the process; a root path or tree
        // left behind would be seen by the next test.
        KQTreeNodeManger::shareManager().setRootPath("");
        KQTreeNodeManger::shareManager().installRootNode(nullptr);
        KQSyncDataBaseMgr::clear();
    }

    // Waits until a queued job satisfies the test; every job seen stays in `jobs`.
    bool waitForJob(const std::function<bool(const LocalUpdate&)>& test,
                    std::chrono::steady_clock::duration timeout = kWait) {
        // Jobs kept from earlier waits are tested first, so a wait can succeed at once on
        // something that already arrived. The index makes sure that one call tests each job once.
        // The deadline is looked at only after the list has been searched, so even a zero timeout
        // gets one full pass.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        size_t checked = 0;
        while (true) {
            for (auto& u : updates.take()) jobs.push_back(u);
            for (; checked < jobs.size(); ++checked)
                if (test(jobs[checked])) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            updates.waitFor(1, std::chrono::milliseconds(50));
        }
    }
    // Without a destination any destination is accepted; with one, a job that has none does not
    // match.
    bool waitForJob(KQChangeEvent event, const std::string& path, std::optional<std::string> dest = std::nullopt) {
        return waitForJob([&](const LocalUpdate& u) {
            return u.eventType == event && u.path == path && (!dest || u.destPath == dest);
        });
    }
    // Blocks queued for the main thread run only when it drains them, hence the drain in each
    // round. The notice found stays in the list, so a second wait for the same name means
    // something only after takePosted has emptied it.
    bool waitForPost(const std::string& name) {
        auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            platform::Queue::drainMain();
            {
                std::lock_guard lock(mutex);
                for (const auto& p : posted)
                    if (p.name == name) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::vector<Posted> takePosted() {
        // Draining comes before taking the lock, because the observer needs the same mutex and may
        // run during the drain.
        platform::Queue::drainMain();
        std::lock_guard lock(mutex);
        auto out = posted;
        posted.clear();
        return out;
    }
    // Returns what earlier waits left in the list together with what the recorder holds, oldest
    // first, and empties both. The next call then shows only later jobs.
    std::vector<std::string> takeJobs() {
        for (auto& u : updates.take()) jobs.push_back(u);
        std::vector<std::string> out;
        for (const auto& u : jobs) out.push_back(show(u));
        jobs.clear();
        return out;
    }
    void startWatching() {
        watcher = std::make_unique<KQWatchFileSystemMgr>();
        watcher->startWatchPaths({root});
        waitUntilWatching();
    }
    // Waits for the job of a probe file made in My Drive; the probes' jobs are left out of `jobs`.
    void waitUntilWatching() {
        // A stream reports nothing that happened before it was running, so probe files are made
        // until one of them yields a job. The failed assertion ends only this helper, not the test
        // that called it.
        ASSERT_TRUE(plexo::test::waitUntilWatching(
            my,
            [&](const std::string& probe, std::chrono::milliseconds each) {
                return waitForJob([&](const LocalUpdate& u) { return u.eventType == kKQChangeEventLocalAdd && u.path == probe; },
                                  each);
            },
            kWait));
        // Probe jobs are taken out again, or they would turn up in the exact job lists that tests
        // compare.
        std::erase_if(jobs, [](const LocalUpdate& u) { return plexo::test::isWatchProbe(u.path); });
    }
    std::shared_ptr<KQDBMgr> openDatabase() {
        auto db = KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(std::string("tester"), std::string("1001"));
        return db;
    }
    // Stores a setting for a synced folder and one file row below it, so a test can see separately
    // whether each of them was deleted. For the server path "/Group Folder.localized/g1" the file
    // row is "/Group Folder.localized/g1/doc.txt". The local folder is not created here.
    KQLocalSyncInfo addRow(const std::shared_ptr<KQDBMgr>& db, const std::string& localPath, const std::string& serverPath,
                           KQSyncTarget type) {
        KQLocalSyncInfo row;
        row.setLocalPath(localPath);
        row.setServerPath(serverPath);
        row.setIsDir(1);
        row.setSyncInfoType(type);
        EXPECT_TRUE(db->addConfigInfo(&row));
        KQFileInformationDB file;
        file.setRelativePath(serverPath + "/doc.txt");
        file.setFileName(std::string("doc.txt"));
        file.setResourceKey("rk" + serverPath);
        EXPECT_TRUE(db->insertFileInformationDB(&file));
        return row;
    }
    static bool hasFileRow(const std::shared_ptr<KQDBMgr>& db, const std::string& serverPath) {
        return db->queryItemRelativePathFromFileInformationDB(serverPath + "/doc.txt").has_value();
    }
    // Reloads the settings on each call, so the answer is not a list kept from before the change
    // under test. The order is that of the reloaded list and callers compare it exactly; a row
    // without a local path appears as an empty string.
    static std::vector<std::string> rowPaths() {
        std::vector<std::string> out;
        auto list = KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
        if (list)
            for (const auto& r : *list) out.push_back(r.localPath().value_or(""));
        return out;
    }

    plexo::test::TempHome home;
    std::string root, my, share, group, drive, outside;
    LocalUpdateRecorder updates;
    plexo::test::DeleteAlertRecorder deleteAlerts;
    std::unique_ptr<KQWatchFileSystemMgr> watcher;
    // Jobs already taken from the recorder but not yet handed out; waits add to it and takeJobs
    // empties it.
    std::vector<LocalUpdate> jobs;
    std::mutex mutex;
    std::vector<Posted> posted;
    std::vector<platform::NotificationCenter::ObserverToken> tokens;
};

// Builds an event record by hand. The first path is the source and is empty for events that have
// just one place, which is then given as the destination.
KQFileSystemEventObject rec(int32_t code, std::optional<std::string> org, const std::string& dest, bool folder = false,
                            bool temp = false) {
    KQFileSystemEventObject r(code, std::move(org), dest, folder);
    r.setIsTemp(temp);
    return r;
}

// Changes on disk are made by another process: the watcher drops its own process's changes.
void peer(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {PLEXO_LOCALFS_PEER};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    // The command has ended when this returns, so the change is on disk; an exit code other than 0
    // fails the test and prints the command's output.
    EXPECT_EQ(plexo::test::runCommand(argv, &out), 0) << out;
}
// Appending also creates a missing file, so the first write to a path is seen as an addition and
// the next one as a modification.
void write(const std::string& path, const std::string& text) { peer({"append", path, text}); }
void move(const std::string& from, const std::string& to) { peer({"mv", from, to}); }
void makeFolder(const std::string& path) { peer({"mkdir", path}); }
void removeItem(const std::string& path) { peer({"rm", path}); }

}  // namespace

// Feeds hand-made batches to the watcher and compares the complete job list of each, so an extra
// job fails as surely as a missing one.
TEST_F(WatcherTest, RecordsBecomeJobsByTheirRootFolders) {
    fs::create_directories(share + "/s1");
    startWatching();  // records are handed in directly; nothing changes on disk meanwhile
    struct Case {
        const char* name;
        std::vector<KQFileSystemEventObject> records;
        std::vector<std::string> expected;
    };
    // A rename record, code 4, shows how paths decide the job: within one folder it gives 11,
    // between folders of one root 100, and from My Drive into a synced shared folder 120 for the
    // copy plus 3 for the source. When the source lies outside the four roots or has a temporary
    // name, only the arrival is left, as 2. The number after t is 0 for My Drive, 1 for the shared
    // folder and 2 for the group folder, and a copy between roots carries that of its source.
    const std::vector<Case> cases = {
        {"empty batch", {}, {}},
        {"removed", {rec(1, {}, my + "/a")}, {"3 " + my + "/a t0"}},
        {"created", {rec(2, {}, group + "/g/x", true)}, {"1 " + group + "/g/x t2 F"}},
        {"creating the sync root", {rec(2, {}, root, true)}, {}},
        {"modified", {rec(16, {}, share + "/s1/a")}, {"4 " + share + "/s1/a t1"}},
        {"other", {rec(0, {}, my + "/a")}, {}},
        {"rename in one folder", {rec(4, my + "/a", my + "/b")}, {"11 " + my + "/a>" + my + "/b t0"}},
        {"move between folders", {rec(4, my + "/a", my + "/d/a")}, {"100 " + my + "/a>" + my + "/d/a t0"}},
        {"from outside the root folders",
         {rec(4, root + "/loose", my + "/loose")},
         {"2 " + my + "/loose t0"}},
        {"personal into a synced shared folder: copy and delete",
         {rec(4, my + "/a", share + "/s1/a")},
         {"120 " + my + "/a>" + share + "/s1/a t0", "3 " + my + "/a t0"}},
        {"to the top of the group root: copy only", {rec(4, my + "/a", group + "/a")}, {"120 " + my + "/a>" + group + "/a t0"}},
        {"shared folder to the top of My Drive: copy and delete",
         {rec(4, share + "/s1/a", my + "/a")},
         {"120 " + share + "/s1/a>" + my + "/a t1", "3 " + share + "/s1/a t1"}},
        {"replace or keep both: the duplicate created record goes",
         {rec(2, {}, my + "/r.txt"), rec(4, my + "/tmp.txt", my + "/r.txt")},
         {"11 " + my + "/tmp.txt>" + my + "/r.txt t0"}},
        {"moved in, a file", {rec(8, {}, my + "/in.txt")}, {"2 " + my + "/in.txt t0"}},
        {"moved in, the watched root", {rec(8, {}, root, true)}, {}},
        {"moved in, a folder gone again", {rec(8, {}, my + "/gone", true)}, {"122 " + my + "/gone nodest t0 F"}},
        {"moved out, unknown to the tree", {rec(32, {}, my + "/o.txt")}, {"122 " + my + "/o.txt t0"}},
        {"moved out, a temporary copy", {rec(32, {}, my + "/t.txt", false, true)}, {"122 " + my + "/t.txt t0"}},
        {"cloned: kind of the source", {rec(64, share + "/s1/a", my + "/a")}, {"120 " + share + "/s1/a>" + my + "/a t1"}},
        {"copied out", {rec(65, my + "/a", outside + "/a")}, {"121 " + my + "/a>" + outside + "/a t4"}},
        {"ignored and temporary names",
         {rec(2, {}, my + "/.DS_Store"), rec(2, {}, my + "/~$r.docx"), rec(2, {}, my + "/r.docx.sb-1a2B3c"),
          rec(2, {}, my + "/.localized/en.strings")},
         {}},
        {"safe save onto a real name: the arrival of that file",
         {rec(4, my + "/r.docx.sb-1a2B3c", my + "/r.docx"), rec(4, my + "/.goutputstream-Q1W2E3", my + "/n.txt")},
         {"2 " + my + "/r.docx t0", "2 " + my + "/n.txt t0"}},
        {"renamed to a backup name: no job", {rec(4, my + "/n.txt", my + "/n.txt~")}, {}},
        {"Linux temporary names", {rec(2, {}, my + "/.goutputstream-Q1W2E3"), rec(2, {}, my + "/.n.txt.swp")}, {}},
    };
    for (const auto& c : cases) {
        // Filtering comes first because it needs the whole batch: a created record for r.txt is
        // dropped when a rename in the same batch ends on r.txt, which leaves the single job 11.
        // The jobs are already recorded when checkFileEvents returns, so no wait is needed.
        watcher->checkFileEvents(KQWatchFileSystemMgr::filterDuplicateEvent(c.records));
        EXPECT_EQ(takeJobs(), c.expected) << c.name;
    }
    // Losing the sync root is reported by a notice, which arrives through the main queue and so
    // has to be waited for.
    watcher->checkFileEvents({rec(128, root, root, true)});
    EXPECT_TRUE(waitForPost(KQWatchFileSystemMgr::kDissmissSyncLocationNotification));
}

TEST_F(WatcherTest, DeletionsOfServerItemsWaitForTheGuard) {
    startWatching();
    // The watcher object stays usable after the stop; from here on the records passed in by hand
    // are the only source of jobs.
    watcher->stopWatch();
    auto top = std::make_shared<KQMergeRootFolder>();
    top->setLocalPath(root);
    top->setServerPath("/");
    auto folder = std::make_shared<KQMergeFolder>();
    folder->setName("My Drive.localized");
    top->addSubItem(folder);
    auto known = std::make_shared<KQMergeFile>();
    known->setName("known.txt");
    known->setFileNO(77);
    // This position decides the path of a deletion: an item that exists on the server is held for
    // the user's answer, while one that is only local goes on directly.
    known->setExistPos(kKQExistPositionServer, true);
    folder->addSubItem(known);
    auto localOnly = std::make_shared<KQMergeFile>();
    localOnly->setName("local.txt");
    localOnly->setExistPos(kKQExistPositionLocal, true);
    folder->addSubItem(localOnly);
    installTreeManagerLookup();
    plexo::test::ScopedReadyTree readyTree(root, top);

    auto& guard = deleteAlerts;
    // Both files leave in one batch, yet only local.txt gives a job. known.txt reaches the guard
    // with its number 77 and is flagged, so the pending deletion can be told from an ordinary one.
    watcher->checkFileEvents({rec(32, {}, my + "/known.txt"), rec(32, {}, my + "/local.txt")});
    EXPECT_EQ(takeJobs(), (std::vector<std::string>{"122 " + my + "/local.txt t0"}));
    EXPECT_TRUE(known->isIgnoreDeleteEvent());
    auto held = guard.takeDeletions();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].path, my + "/known.txt");
    EXPECT_EQ(held[0].fileNO, 77);
    EXPECT_FALSE(held[0].isLogoutDel);
    // A refusal makes no job. The test then calls the same completion again with true, which
    // clears the flag and sends the held job 122.
    held[0].complete(false);
    EXPECT_TRUE(takeJobs().empty());
    held[0].complete(true);
    EXPECT_FALSE(known->isIgnoreDeleteEvent());
    EXPECT_EQ(takeJobs(), (std::vector<std::string>{"122 " + my + "/known.txt t0"}));

    // A temporary copy moved away with the guard on is not lost: a server item waits for the
    // guard, a local one goes at once.
    auto temp = std::make_shared<KQMergeFile>();
    temp->setName("temp.txt");
    temp->setFileNO(78);
    temp->setExistPos(kKQExistPositionServer, true);
    folder->addSubItem(temp);
    // t.txt has no node in the tree, so nothing says that the server knows it and it is treated
    // like a local item.
    watcher->checkFileEvents({rec(32, {}, my + "/temp.txt", false, true), rec(32, {}, my + "/t.txt", false, true)});
    EXPECT_EQ(takeJobs(), (std::vector<std::string>{"122 " + my + "/t.txt t0"}));
    held = guard.takeDeletions();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].path, my + "/temp.txt");
    held[0].complete(true);
    EXPECT_EQ(takeJobs(), (std::vector<std::string>{"122 " + my + "/temp.txt t0"}));

    // With the guard switched off everything goes at once, temporary copies too.
    KQPreferences::setDeleteAlertEnable(false);
    // known.txt is still a server item in the tree, so its immediate job is due to the changed
    // preference alone.
    watcher->checkFileEvents({rec(32, {}, my + "/known.txt"), rec(32, {}, my + "/t.txt", false, true)});
    EXPECT_EQ(takeJobs(), (std::vector<std::string>{"122 " + my + "/known.txt t0", "122 " + my + "/t.txt t0"}));
    EXPECT_TRUE(guard.takeDeletions().empty());
}

// Makes real changes and waits for the job of each one before the next, so that two changes to the
// same path cannot be reported as one.
TEST_F(WatcherTest, ChangesOnDiskBecomeJobs) {
    startWatching();
    const std::string a = my + "/a.txt";
    write(a, "one");
    ASSERT_TRUE(waitForJob(kKQChangeEventLocalAdd, a)) << plexo::test::fileEventBackendInUse();
    write(a, "two");
    ASSERT_TRUE(waitForJob(kKQChangeEventLocalModify, a));
    const std::string b = my + "/b.txt";
    move(a, b);
    ASSERT_TRUE(waitForJob(kKQChangeEventLocalRename, a, b));
    makeFolder(my + "/dir");
    // The wait by path alone would also accept a job that took the new item for a file, so the
    // folder flag is tested here.
    ASSERT_TRUE(waitForJob([&](const LocalUpdate& u) {
        return u.eventType == kKQChangeEventLocalAdd && u.path == my + "/dir" && u.isFolder;
    }));
    EXPECT_TRUE(KQFileExtraTool::getSparsefileFlagForFolder(my + "/dir"));
    move(b, my + "/dir/b.txt");
    ASSERT_TRUE(waitForJob(kKQChangeEventLocalMove, b, my + "/dir/b.txt"));

    // The outside folder is not under the watched root, so items can be prepared there without
    // making jobs. What counts is the move across the border.
    write(outside + "/in.txt", "in");
    makeFolder(outside + "/tree/deep");
    move(outside + "/in.txt", my + "/in.txt");
    ASSERT_TRUE(waitForJob(kKQChangeEventLocalMoveIn, my + "/in.txt"));
    move(outside + "/tree", group + "/tree");
    ASSERT_TRUE(waitForJob(kKQChangeEventLocalMoveIn, group + "/tree"));
    // The moved tree is waited for by its top folder only, yet the folder below it must have
    // received the flag as well.
    EXPECT_TRUE(KQFileExtraTool::getSparsefileFlagForFolder(group + "/tree/deep"));
    move(my + "/in.txt", outside + "/back.txt");
    ASSERT_TRUE(waitForJob(kKQChangeEventLocalMoveOut, my + "/in.txt"));
    removeItem(my + "/dir/b.txt");
    ASSERT_TRUE(waitForJob(kKQChangeEventLocalDelete, my + "/dir/b.txt"));

    for (const char* name : {".DS_Store", "~$r.docx", "r.docx.sb-1a2B3c"}) write(my + "/" + name, "x");
    // Ignored names cannot be waited for, so an ordinary file is written after them. Once its job
    // is there, a job for one of the earlier names should have shown up in the list too.
    write(my + "/sentinel.txt", "x");
    ASSERT_TRUE(waitForJob(kKQChangeEventLocalAdd, my + "/sentinel.txt"));
    for (const auto& u : jobs) {
        for (const char* name : {".DS_Store", "~$r.docx", ".sb-"})
            EXPECT_EQ(u.path.find(name), std::string::npos) << show(u);
        // rfind with position 0 matches only at the start of the path, which makes it a prefix
        // test. Of the roots used in this test, paths under the group folder are group items and
        // all others are personal.
        EXPECT_EQ(u.syncTarget, u.path.rfind(group, 0) == 0 ? kKQSyncTargetGroup : kKQSyncTargetPersonal) << show(u);
    }

    // The sync root itself goes.
    move(root, root + ".moved");
    EXPECT_TRUE(waitForPost(KQWatchFileSystemMgr::kDissmissSyncLocationNotification));
}

// Removes a whole root folder and then a single synced folder, and checks that their settings and
// file rows go while unrelated ones stay.
TEST_F(WatcherTest, LostRootFoldersAndSyncedSubRootsRemoveTheirRows) {
    auto db = openDatabase();
    ASSERT_TRUE(db);
    for (const char* g : {"/g1", "/g2"}) fs::create_directories(group + g);
    fs::create_directories(share + "/s1");
    fs::create_directories(drive + "/team/deeper");
    fs::create_directories(my + "/holder/s2");
    addRow(db, group + "/g1", "/Group Folder.localized/g1", kKQSyncTargetGroup);
    addRow(db, group + "/g2", "/Group Folder.localized/g2", kKQSyncTargetGroup);
    addRow(db, share + "/s1", "/Shared folder.localized/s1", kKQSyncTargetShare);
    addRow(db, drive + "/team/deeper", "/Shared Drive.localized/team/deeper", kKQSyncTargetPublic);
    addRow(db, my, "/My Drive.localized", kKQSyncTargetPersonal);
    // The rows were added through the database object, so the manager's list is reloaded before
    // the watcher starts to work with it.
    KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
    startWatching();

    // The group root moved to the Trash: both group rows and their file rows go, one notice.
    move(group, outside + "/Group Folder.localized");
    ASSERT_TRUE(waitForPost(KQWatchFileSystemMgr::kFirstLayerRootFolderChange));
    auto notices = takePosted();
    ASSERT_EQ(notices.size(), 1u);
    // The notice names the lost root folder, not g1 or g2, because both rows went for the same
    // reason.
    EXPECT_EQ(notices[0].userInfo["sharedFolderName"].stringValue(), group);
    EXPECT_EQ(notices[0].userInfo["syncType"].intValue(), 2);
    EXPECT_FALSE(hasFileRow(db, "/Group Folder.localized/g1"));
    EXPECT_FALSE(hasFileRow(db, "/Group Folder.localized/g2"));
    EXPECT_EQ(rowPaths(), (std::vector<std::string>{share + "/s1", drive + "/team/deeper", my}));

    // The synced shared folder deleted: its row goes and the notice names it.
    removeItem(share + "/s1");
    // takePosted has emptied the list, so this wait cannot be satisfied by the notice about the
    // group folder.
    ASSERT_TRUE(waitForPost(KQWatchFileSystemMgr::kFirstLayerRootFolderChange));
    notices = takePosted();
    // More than one notice is accepted here, and only the first is examined.
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices[0].userInfo["sharedFolderName"].stringValue(), share + "/s1");
    EXPECT_EQ(notices[0].userInfo["syncType"].intValue(), 1);
    EXPECT_FALSE(hasFileRow(db, "/Shared folder.localized/s1"));
    // The shared drive's folder still exists, so its file row must survive both losses.
    EXPECT_TRUE(hasFileRow(db, "/Shared Drive.localized/team/deeper"));

    // No job came for any of the lost folders.
    write(my + "/sentinel.txt", "x");
    ASSERT_TRUE(waitForJob(kKQChangeEventLocalAdd, my + "/sentinel.txt"));
    for (const auto& u : jobs) {
        EXPECT_EQ(u.path.find("Group Folder.localized"), std::string::npos) << show(u);
        EXPECT_NE(u.path, share + "/s1") << show(u);
    }
}

TEST_F(WatcherTest, SubRootRulesAndKeptSettingsWhenFileRowsStay) {
    auto db = openDatabase();
    ASSERT_TRUE(db);
    fs::create_directories(drive + "/team/deeper");
    fs::create_directories(share + "/s1");
    addRow(db, drive + "/team/deeper", "/Shared Drive.localized/team/deeper", kKQSyncTargetPublic);
    addRow(db, share + "/s1", "/Shared folder.localized/s1", kKQSyncTargetShare);
    addRow(db, my + "/p", "/My Drive.localized/p", kKQSyncTargetPersonal);
    KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
    startWatching();
    // Stopping the stream leaves the checks to be called directly, and the renames and removals
    // below cannot trigger them a second time.
    watcher->stopWatch();

    // A synced folder of a shared drive that is not directly in its root: not a sub-root.
    bool called = false;
    // The flag shows that the callback has already run when the call returns, and that a path
    // without a match is still answered, with no row and false.
    watcher->checkIsSubrootChanged(drive + "/team/deeper", [&](const std::optional<KQLocalSyncInfo>& row, bool changed) {
        called = true;
        EXPECT_FALSE(row);
        EXPECT_FALSE(changed);
    });
    EXPECT_TRUE(called);
    // Personal rows are never matched by the sub-root walk.
    EXPECT_FALSE(watcher->checkShareAndGroupByDeleted(my + "/p"));
    // A folder holding a synced folder somewhere below counts as that sub-root.
    watcher->checkIsSubrootChanged(drive + "/team", [&](const std::optional<KQLocalSyncInfo>& row, bool changed) {
        EXPECT_TRUE(changed);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->localPath(), drive + "/team/deeper");
    });
    // A root folder whose synced folders all still exist is no lost root; and an item still
    // on disk is never taken for deleted.
    watcher->checkFileEvents({rec(1, {}, share, true)});
    EXPECT_EQ(takeJobs(), (std::vector<std::string>{}));
    // Only the path of a root folder itself has a target here; anything below it, such as x in My
    // Drive, is unknown.
    EXPECT_EQ(watcher->getChangedTarget(group), kKQSyncTargetGroup);
    EXPECT_EQ(watcher->getChangedTarget(my), kKQSyncTargetPersonal);
    EXPECT_EQ(watcher->getChangedTarget(my + "/x"), kKQSyncTargetUnknown);

    // A new name for the shared-drive root: the vanished rows go, the notice carries the new name.
    fs::rename(drive, root + "/Renamed.localized");
    // The folder is renamed on disk first, because a row is removed only if its local folder has
    // vanished. s1 still exists and stays. The personal row p stays as well, although its folder
    // was never created.
    EXPECT_TRUE(watcher->checkIsRootPathChanged(drive, root + "/Renamed.localized"));
    auto notices = takePosted();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].userInfo["sharedFolderName"].stringValue(), root + "/Renamed.localized");
    EXPECT_EQ(notices[0].userInfo["syncType"].intValue(), 3);
    EXPECT_EQ(rowPaths(), (std::vector<std::string>{share + "/s1", my + "/p"}));

    // While file rows cannot be deleted the setting stays, and goes once they can.
    db->closeDB();
    fs::remove_all(share + "/s1");
    {
        ErrorLog log;
        // The answer is true even though nothing could be deleted: it says that the folder was
        // recognised as a lost sub-root, not that the clean-up succeeded.
        EXPECT_TRUE(watcher->checkShareAndGroupByDeleted(share + "/s1"));
        EXPECT_TRUE(log.contains("delete DB files failed, it will lead to files be deleted, when re-login: "
                                 "/Shared folder.localized/s1"));
    }
    db->openDB();
    EXPECT_TRUE(hasFileRow(db, "/Shared folder.localized/s1"));
    EXPECT_EQ(rowPaths(), (std::vector<std::string>{share + "/s1", my + "/p"}));
    // The database is open again, so the remembered deletion can be finished: first the file rows,
    // and with them the setting.
    watcher->retryPendingRowDeletions();
    EXPECT_FALSE(hasFileRow(db, "/Shared folder.localized/s1"));
    EXPECT_EQ(rowPaths(), (std::vector<std::string>{my + "/p"}));
    // Nothing waits any more: the same setting made again stays through another retry.
    addRow(db, share + "/s1", "/Shared folder.localized/s1", kKQSyncTargetShare);
    watcher->retryPendingRowDeletions();
    EXPECT_TRUE(hasFileRow(db, "/Shared folder.localized/s1"));
    auto kept = rowPaths();
    EXPECT_NE(std::find(kept.begin(), kept.end(), share + "/s1"), kept.end());
}

// Follows a stream operation through cancelling, failing and restarting, and counts open
// descriptors to show that an ended operation holds none.
TEST_F(WatcherTest, StreamOperationLifecycle) {
    // A stop before the operation runs: no stream is ever made.
    // No stream holds a file-event descriptor open afterwards.
    auto streamsHeld = [] {
        // Both kinds are added up, so the count holds whichever backend is in use.
        const auto open = plexo::test::openFileEventDescriptors();
        return open.fanotify + open.inotify;
    };
    // Only the difference from this starting count matters, since the process may hold such
    // descriptors for other reasons.
    const int heldBefore = streamsHeld();
    platform::OperationQueue queue;
    // No watcher has been made yet, so the pointer passed here is null; the operation is cancelled
    // before it is queued and has nothing to report.
    auto early = std::make_shared<KQWatchFileSystemOperation>(std::vector<std::string>{root}, watcher.get());
    early->cancel();
    queue.addOperation(early);
    ASSERT_TRUE(early->waitUntilFinished(kWait));
    // Finishing and tearing down are waited for separately, and the descriptors are counted only
    // after the second.
    EXPECT_TRUE(early->waitUntilTornDown(kWait));
    EXPECT_EQ(streamsHeld(), heldBefore);

    // A stream that cannot be made ends the operation.
    auto missing = std::make_shared<KQWatchFileSystemOperation>(std::vector<std::string>{root + "/none"}, nullptr);
    queue.addOperation(missing);
    ASSERT_TRUE(missing->waitUntilFinished(kWait));
    EXPECT_TRUE(missing->waitUntilTornDown(kWait));
    EXPECT_EQ(streamsHeld(), heldBefore);

    // No paths: the operation waits to be cancelled.
    auto empty = std::make_shared<KQWatchFileSystemOperation>(std::vector<std::string>{}, nullptr);
    queue.addOperation(empty);
    // Here a timeout is the expected result: after 200 ms the operation must still be running, and
    // only the cancel below ends it.
    EXPECT_TRUE(empty->waitUntilFinished(std::chrono::milliseconds(200)) == false);
    empty->cancel();
    EXPECT_TRUE(empty->waitUntilFinished(kWait));

    // Watching again after a stop starts a fresh stream; the guard hears of both.
    startWatching();
    EXPECT_FALSE(KQDeleteAlertManager::share().isStopWatch());
    watcher->stopWatch();
    EXPECT_TRUE(KQDeleteAlertManager::share().isStopWatch());
    // After a stop no operation is kept, so the next start has to make a new one instead of
    // reusing a cancelled one.
    EXPECT_FALSE(watcher->currentOperation());
    watcher->startWatchPaths({root});
    ASSERT_TRUE(watcher->currentOperation());
    // The second stream needs its own probe, because the first one proved only that the earlier
    // stream was running.
    waitUntilWatching();
    write(my + "/again.txt", "x");
    EXPECT_TRUE(waitForJob(kKQChangeEventLocalAdd, my + "/again.txt"));
    EXPECT_FALSE(watcher->syncSettingURLIDs().empty());
}

// Placeholder changes made by this process must not come back as user changes, so the same steps
// run under each backend name.
TEST_F(WatcherTest, OwnPlaceholderChangesMakeNoJobsWhateverTheBackend) {
    for (const char* backend : {"fanotify", "inotify"}) {
        // The variable has to be set before the watcher starts, as the backend is chosen for the
        // stream made there.
        setenv("PLEXO_FSEVENTS_BACKEND", backend, 1);
        startWatching();
        const std::string own = my + "/own-" + backend + ".bin";
        ASSERT_TRUE(KQSparseFileManager::operateSparseFileWith(kKQSparseFileOperationCreate, own, 4096));
        // Freeing the file changes the same path a second time, so creation and replacement are
        // both covered.
        ASSERT_TRUE(KQSparseFileManager::fileFreeSpaceWith(own));
        const std::string user = my + "/user-" + backend + ".txt";
        // This file is written by the helper process and must give a job. Its arrival also shows
        // that events are being delivered, so the absence of a job for the own file means
        // something.
        write(user, "x");
        EXPECT_TRUE(waitForJob(kKQChangeEventLocalAdd, user)) << backend;
        for (const auto& u : jobs) EXPECT_NE(u.path, own) << backend << ": " << show(u);
        jobs.clear();
        // The watcher has to go before the next round, or the old stream would still be running
        // while the variable names the other backend.
        watcher.reset();
    }
    // The environment belongs to the whole process, so the setting is removed to keep it from
    // steering later tests.
    unsetenv("PLEXO_FSEVENTS_BACKEND");
    // A mark covers the given path only: the neighbour n in the same folder is not taken for an
    // own change.
    OwnChangeRegistry::markOwnChange(my + "/m");
    EXPECT_TRUE(OwnChangeRegistry::isOwnChange(my + "/m"));
    EXPECT_FALSE(OwnChangeRegistry::isOwnChange(my + "/n"));
}
