/*
 * Tests KQSyncDataBaseMgr, which stands between the sync nodes and the database of the signed-in
 * user. Rows are queued and stored in batches by a writer on its own thread, or written at once;
 * failed items are stored and also sent to the Finder as badges. Tests watch the writer through an
 * observer called for its passes, which can also queue more rows between two passes. The manager,
 * the observer and the badge delivery are shared by the whole process, so the fixture installs
 * them before sign-in and detaches them again. Further tests cover turning nodes into rows and
 * back, and the move of personal items under their own root.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/core/KQCommonTool.h"
#include "app/core/KQPreferences.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/store/NodeRow.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "platform/foundation/Date.h"
#include "tests/app/store/KQStoreTestSupport.h"
#include "tests/support/StatementFaults.h"
#include "tests/support/WriterPasses.h"
#include "tests/support/WriterTiming.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
// Asks again every 5 ms and once more after the limit, so a condition met during the last sleep
// still counts. The condition runs on the test's thread and has to take any lock it needs itself.
template <typename F>
bool waitUntil(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// One delivery to the Finder: the path and the status it was given.
struct Badge {
    std::string path;
    uint16_t status;
};

// The parent is "/" whatever the path says, and no resource key is set. That is enough for the
// writer tests, which look at order and number of rows.
KQFileInformationDB row(const std::string& relative) {
    KQFileInformationDB f;
    f.setRelativePath(relative);
    f.setParentPath(std::string("/"));
    return f;
}
}  // namespace

// Signs user 1001 in for each test and records the badges sent meanwhile. The manager is a
// singleton, so what a test changes in it has to be undone in TearDown.
class KQSyncDataBaseMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Short writer intervals for this program, read when the manager is made here.
        plexo::test::setWriterTiming({std::chrono::milliseconds(50), std::chrono::milliseconds(200)});
        plexo::test::WriterPasses::makeWriter();
        // The callback captures the fixture, so TearDown has to remove it before the fixture is
        // destroyed. The lock is there because deliveries may come from another thread than the
        // one reading the list.
        KQFinderExtensionHelper::setDelivery([this](const std::string& path, uint16_t status) {
            std::lock_guard lock(badgeMutex);
            badges.push_back({path, status});
        });
        // Comes last, because signing in may already start writer passes and deliveries.
        signIn("1001");
    }
    void TearDown() override {
        // The observer goes first, as the functions installed by tests refer to their local
        // variables. Clearing then signs the user out, while the badge delivery is still in place.
        plexo::test::WriterPasses::set(nullptr);
        KQSyncDataBaseMgr::clear();
        KQFinderExtensionHelper::setDelivery(nullptr);
        // The singleton outlives the test, so a changed idle interval would slow down or speed up
        // the next one.
        mgr().setDBTimeInterval(KQSyncDataBaseMgr::kIdleInterval);
    }
    static KQSyncDataBaseMgr& mgr() { return KQSyncDataBaseMgr::shareManager(); }
    // The id is stored in the preferences before the database is set up for it. A missing facade
    // is reported but does not end the test, so callers that need it check it themselves.
    std::shared_ptr<KQDBMgr> signIn(const std::string& id) {
        KQPreferences::setUserIDNum(id);
        auto facade = mgr().setupDatabaseWithUser(std::string("user") + id, id);
        EXPECT_TRUE(facade);
        return facade;
    }
    std::vector<Badge> takeBadges() {
        std::lock_guard lock(badgeMutex);
        // Leaves an empty list behind, so each call returns the badges sent since the one before.
        return std::exchange(badges, {});
    }

    plexo::test::TempHome home;
    plexo::test::CapturedLog log;
    std::mutex badgeMutex;
    std::vector<Badge> badges;
};

TEST_F(KQSyncDataBaseMgrTest, ThePerUserFolderAndItsFilesAreTheUsersOnlyWhateverTheUmask) {
    // What an older version or a wide umask left open to others is tightened at sign-in.
    const std::string folder = KQPreferences::getDataBaseDirectory().value_or("");
    ASSERT_FALSE(folder.empty());
    // Signs out so that the database is closed while its file modes are changed by hand.
    KQSyncDataBaseMgr::clear();
    // With a umask of 0 new files get the full mode they ask for. Tight modes found later must
    // therefore have been set by the store and not by the environment.
    const mode_t previous = ::umask(0);
    fs::create_directories(folder + "/Downloads/old");
    std::ofstream(folder + "/kqdrive_20260101.slog") << "x";
    // Covers the folder itself, folders on two levels below it, a log and the database, with modes
    // open to others in several ways. The database was created by the sign-in in SetUp.
    for (const auto& [path, mode] : {std::pair<std::string, mode_t>{folder, 0755}, {folder + "/Downloads", 0777},
                                     {folder + "/Downloads/old", 0755}, {folder + "/kqdrive_20260101.slog", 0666},
                                     {folder + "/DriveSync.db", 0644}})
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    auto db = signIn("1001");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->setLastSyncTime(platform::Date::now(), false));  // a write: -wal and -shm exist
    ::umask(previous);
    // Makes sure the side files exist, since the loop below would pass without looking at them if
    // they did not.
    ASSERT_TRUE(fs::exists(folder + "/DriveSync.db-wal"));
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st;
        // lstat reports a link itself and does not follow it, so the modes judged belong to
        // entries inside the folder.
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        if (S_ISDIR(st.st_mode)) {
            // A folder must have exactly 0700, with the special bits included in the mask. For
            // files it is enough that group and others have no rights.
            EXPECT_EQ(st.st_mode & 07777, 0700u) << entry.path();
        }
        if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(st.st_mode & 077, 0u) << entry.path();
            ++files;
        }
    }
    // At least the log, the database and its -wal file; this keeps the loop from passing on a
    // nearly empty folder.
    EXPECT_GE(files, 3u);
    // The recursive iterator lists what is in the folder but not the folder itself, so that is
    // checked separately.
    struct stat top;
    ASSERT_EQ(::stat(folder.c_str(), &top), 0);
    EXPECT_EQ(top.st_mode & 07777, 0700u);
}

TEST_F(KQSyncDataBaseMgrTest, TheWriterStoresAtMostTwoHundredRowsAPassInQueueOrder) {
    struct Pass {
        size_t size;
        Clock::time_point at;
    };
    // Guards the list of passes, which the writer's thread fills while this thread waits on it.
    std::mutex m;
    std::vector<Pass> passes;
    mgr().setDBTimeInterval(0.3);
    bool queued = false;
    // The first pass seen only queues the rows and is not recorded. The flag needs no lock, as it
    // is used nowhere but in this function on the writer's side.
    plexo::test::WriterPasses::set([&](const std::vector<KQFileInformationDB>& batch, bool stored) {
        EXPECT_TRUE(stored);
        if (!queued) {
            // Queued from the writer's own queue between two passes, so no pass sees half of it.
            queued = true;
            // Counting from 1000 gives names of equal length, /r1000 to /r1449, in the order in
            // which they are queued.
            for (int i = 0; i < 450; ++i) mgr().enqueueSaveFileToDBTask(row("/r" + std::to_string(1000 + i)));
            mgr().enqueueSaveFileToDBTask(std::nullopt);  // ignored
            return;
        }
        std::lock_guard lock(m);
        passes.push_back({batch.size(), Clock::now()});
    });
    // Reads the list without locking, so both callers hold the mutex already; locking here again
    // would block.
    auto nonEmpty = [&] {
        std::vector<size_t> sizes;
        for (const auto& p : passes)
            if (p.size) sizes.push_back(p.size);
        return sizes;
    };
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(m);
        auto sizes = nonEmpty();
        // Waits for an empty pass after the three with rows, so that at least one gap after the
        // 50-row pass can be measured.
        return sizes.size() >= 3 && passes.back().size == 0 && passes.size() >= 2;
    }));
    plexo::test::WriterPasses::set(nullptr);
    std::lock_guard lock(m);
    // 450 rows at no more than 200 a pass make 200, 200 and 50.
    EXPECT_EQ(nonEmpty(), (std::vector<size_t>{200, 200, 50}));
    // Re-armed no sooner than the half-second interval (shortened here) while rows waited, and
    // no sooner than the idle interval once the queue was empty.
    size_t firstFull = 0;
    while (passes[firstFull].size == 0) ++firstFull;
    for (size_t i = firstFull + 1; i < passes.size(); ++i) {
        auto gap = std::chrono::duration<double>(passes[i].at - passes[i - 1].at).count();
        // After a pass with rows the next must be at least 0.2 s away, after an empty one at least
        // 0.3 s. The 0.02 s allow for timer inaccuracy, so the limits applied are 0.18 and 0.28.
        EXPECT_GE(gap, (passes[i - 1].size ? 0.2 : 0.3) - 0.02) << i;
    }
    auto rows = mgr().getDBMgr()->getAllFileInformationDB();
    ASSERT_EQ(rows->size(), 450u);
    // Ids are given out in order of insertion, so sorting by id brings back the order in which
    // rows were written, whatever order the query used.
    std::sort(rows->begin(), rows->end(), [](const auto& a, const auto& b) { return a.ID() < b.ID(); });
    for (size_t i = 0; i < rows->size(); ++i) EXPECT_EQ((*rows)[i].relativePath(), "/r" + std::to_string(1000 + i));
    EXPECT_TRUE(mgr().isCompletedSaveFilesToDB());
}

TEST_F(KQSyncDataBaseMgrTest, AFailedBatchComesBackBehindTheRowsQueuedMeanwhile) {
    auto facade = mgr().getDBMgr();
    auto db = facade->dbManager()->dataBase();
    // The trigger makes the insert of /bad fail inside SQLite. /good is in the same batch and has
    // to wait with it, which shows that a batch is stored as a whole or not at all.
    ASSERT_TRUE(db->execute("CREATE TRIGGER refuse BEFORE INSERT ON tbn_file_info WHEN new.relativePath = '/bad' "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    std::atomic<int> failures{0};
    plexo::test::WriterPasses::set([&](const std::vector<KQFileInformationDB>& batch, bool stored) {
        // Successful and empty passes are of no interest; empty ones keep coming as long as the
        // writer runs.
        if (stored || batch.empty()) return;
        if (++failures == 2) {
            // Queued while the batch was being tried; then let the next attempt through.
            mgr().enqueueSaveFileToDBTask(row("/later"));
            db->execute("DROP TRIGGER refuse");
        }
    });
    mgr().enqueueSaveFileToDBTask(row("/bad"));
    mgr().enqueueSaveFileToDBTask(row("/good"));
    ASSERT_TRUE(waitUntil([&] { return facade->getTotalFileCount() == 3; }));
    plexo::test::WriterPasses::set(nullptr);
    EXPECT_EQ(failures.load(), 2);
    // One line for each of the two failed attempts; the third one succeeds.
    EXPECT_EQ(log.count("save files failed. file info"), 2u);
    auto rows = facade->getAllFileInformationDB();
    std::sort(rows->begin(), rows->end(), [](const auto& a, const auto& b) { return a.ID() < b.ID(); });
    // The ids show the order of writing: /later, then the batch that came back, with /bad still
    // before /good.
    EXPECT_EQ((*rows)[0].relativePath(), "/later");
    EXPECT_EQ((*rows)[1].relativePath(), "/bad");
    EXPECT_EQ((*rows)[2].relativePath(), "/good");

    mgr().enqueueSaveFileToDBTask(row("/x"));
    // Drops what is still waiting, so the queue counts as completed without the row having to be
    // written.
    mgr().clearUnCompleteData();
    EXPECT_TRUE(mgr().isCompletedSaveFilesToDB());
}

TEST_F(KQSyncDataBaseMgrTest, AStatementTheDatabaseRefusesSendsTheBatchRoundAgain) {
    // The database's own gate fails its next row insert, as a full disk would.
    auto faults = std::make_shared<plexo::test::StatementFaults>();
    auto manager = std::make_shared<KQDBManager>();
    ASSERT_TRUE(manager->openDB((home.root() / "refusing.db").string(), faults));
    auto facade = std::make_shared<KQDBMgr>(manager);
    // The nodes need a root with both paths, since the paths in their rows are built from those of
    // their parents.
    auto root = std::make_shared<KQMergeRootFolder>();
    root->setLocalPath(std::string("/sync/My Drive.localized"));
    root->setServerPath(std::string("/My Drive.localized"));
    std::atomic<int> failures{0};
    plexo::test::WriterPasses::set([&](const std::vector<KQFileInformationDB>& batch, bool stored) {
        if (!stored && !batch.empty()) ++failures;
    });
    // Fails the first matching statement. The text limits it to inserts into the file table, so
    // opening and other statements go through.
    faults->failStatement(1, "INTO `tbn_file_info`");
    for (const char* name : {"first.txt", "second.txt"}) {
        auto f = std::make_shared<KQMergeFile>();
        f->setName(name);
        f->setResourceKey(std::string("rk-") + name);
        root->addSubItem(f);
        mgr().addNodeInfoToSqlite(facade, f);
    }
    // Both rows arrive although an insert was refused, so the batch was queued again without the
    // test doing anything.
    ASSERT_TRUE(waitUntil([&] { return facade->getTotalFileCount() == 2; }));
    plexo::test::WriterPasses::set(nullptr);
    faults->clear();
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(log.count("save files failed. file info"), 1u);
    // The signed-in user's database saw none of it.
    EXPECT_EQ(mgr().getDBMgr()->getTotalFileCount(), 0);
    // This manager is not the shared one and is not signed out in TearDown, so the test closes it
    // before its file is removed.
    facade->closeDB();
}

TEST_F(KQSyncDataBaseMgrTest, RowsQueuedAtSignOutGoToTheirOwnUser) {
    // More than the 200 rows of one pass, so a sign-out that ran a single pass would leave 50
    // behind.
    for (int i = 0; i < 250; ++i) mgr().enqueueSaveFileToDBTask(row("/u1/r" + std::to_string(i)));
    KQSyncDataBaseMgr::clear();
    // Checked directly after clear() without waiting: the sign-out itself stores the rows before
    // it returns.
    EXPECT_TRUE(mgr().isCompletedSaveFilesToDB());
    mgr().enqueueSaveFileToDBTask(row("/nobody"));  // queued while no one is signed in

    auto second = signIn("2002");
    // The row queued while signed out has been dropped by the sign-in. It must not reach the next
    // user, who did not produce it.
    EXPECT_TRUE(mgr().isCompletedSaveFilesToDB());
    EXPECT_FALSE(second->queryItemRelativePathFromFileInformationDB(std::string("/nobody")));
    EXPECT_EQ(second->getTotalFileCount(), 0);
    KQSyncDataBaseMgr::clear();

    auto first = signIn("1001");
    // Exactly 250: the rows of the first user are complete, and the one queued without a user is
    // not among them.
    EXPECT_EQ(first->getTotalFileCount(), 250);
}

// Rows and failed items for another database (an engine's own) go there and only there; its
// queued rows stay queued across the signed-in user's sign-out and are dropped once it is gone.
TEST_F(KQSyncDataBaseMgrTest, RowsAndFailedItemsForAnotherDatabaseGoThereAndOnlyThere) {
    // Opens a database under a manager of its own, apart from the signed-in user's.
    auto open = [this](const std::string& name) {
        auto manager = std::make_shared<KQDBManager>();
        EXPECT_TRUE(manager->openDB((home.root() / name).string()));
        return std::make_shared<KQDBMgr>(manager);
    };
    auto other = open("other.db");
    auto root = std::make_shared<KQMergeRootFolder>();
    root->setLocalPath(std::string("/sync/My Drive.localized"));
    root->setServerPath(std::string("/My Drive.localized"));
    auto file = [&root](const std::string& name) {
        auto f = std::make_shared<KQMergeFile>();
        f->setName(name);
        f->setResourceKey("rk-" + name);
        root->addSubItem(f);
        return f;
    };
    // Takes the path from the same translation the writer uses, so the lookups match the stored
    // rows without repeating how it is built.
    auto rowPath = [](const auto& node) { return KQSyncDataBaseMgr::mergeBaseTranslateToFileInfo(*node).relativePath(); };
    auto current = mgr().getDBMgr();
    const auto theirs = file("theirs.txt"), ours = file("ours.txt"), nobodys = file("nobodys.txt");
    mgr().addNodeInfoToSqlite(other, theirs);
    mgr().addNodeInfoToSqlite(current, ours);
    mgr().addNodeInfoToSqlite(nullptr, nobodys);  // no database: dropped
    // Read before signing out, while the manager still has its file open.
    const std::string currentPath = current->dbManager()->dbPath();
    KQSyncDataBaseMgr::clear();  // the sign-out stores ours; theirs, if still queued, stays
    {
        // Ours is in the signed-out user's database before anyone signs in again.
        auto closed = std::make_shared<KQDBManager>();
        // Opens the file by its path and not by signing in, so nothing that a sign-in does can
        // have added the row.
        ASSERT_TRUE(closed->openDB(currentPath));
        EXPECT_TRUE(KQDBMgr(closed).queryItemRelativePathFromFileInformationDB(rowPath(ours)));
    }
    // A batch leaves the queue before it is written: wait for the row itself.
    ASSERT_TRUE(waitUntil([&] { return mgr().isCompletedSaveFilesToDB() && other->getTotalFileCount() == 1; }));
    EXPECT_TRUE(other->queryItemRelativePathFromFileInformationDB(rowPath(theirs)));
    current = signIn("1001");
    // One row, ours.txt. Neither the row for the other database nor the one without a database
    // ended up here.
    EXPECT_EQ(current->getTotalFileCount(), 1);
    EXPECT_TRUE(current->queryItemRelativePathFromFileInformationDB(rowPath(ours)));

    KQSyncDataBaseMgr::addFailDetail(other, theirs, kKQSyncJobUpload, 45);
    KQSyncDataBaseMgr::addFailedPath(other, "/sync/lost", kKQSyncJobBuildTree, 111);
    KQSyncDataBaseMgr::addFailedPath(nullptr, "/sync/nowhere", kKQSyncJobBuildTree, 111);  // badged only
    ASSERT_TRUE(other->getFailItems());
    EXPECT_EQ(other->getFailItems()->size(), 2u);
    // The item is found by path and keeps the code it was given.
    EXPECT_EQ(other->dbManager()->getFailItemByPath("/sync/lost")->errCode(), 111);
    EXPECT_FALSE(current->getFailItems());
    // One badge for each of the three calls, including the one without a database.
    EXPECT_EQ(takeBadges().size(), 3u);

    // Queued from the writer's own queue between two passes, its database gone before the next.
    auto gone = open("gone.db");
    const auto late = file("late.txt");
    // Set on the writer's thread and read by the waiting test, hence atomic.
    std::atomic<bool> queued{false};
    // exchange lets just the first pass queue the row. The facade is released right after, so by
    // the next pass the database is gone; the queue must not keep it alive, or the row would be
    // written.
    plexo::test::WriterPasses::set([&](const std::vector<KQFileInformationDB>&, bool) {
        if (queued.exchange(true)) return;
        mgr().addNodeInfoToSqlite(gone, late);
        gone.reset();
    });
    ASSERT_TRUE(waitUntil([&] {
        return queued && mgr().isCompletedSaveFilesToDB() && log.contains("1 rows of a closed database dropped");
    }));
    plexo::test::WriterPasses::set(nullptr);
    EXPECT_TRUE(log.contains("1 rows of a closed database dropped"));
    // The dropped row has not been given to the signed-in user instead.
    EXPECT_EQ(current->getTotalFileCount(), 1);
    other->closeDB();
}

// An item that failed with code 1 is found as failed before sign-out. After the next sign-in it
// carries 100, is still stored, and no longer counts as a failed item to show.
TEST_F(KQSyncDataBaseMgrTest, SignInTurnsCodeOneIntoTheRetryMarkAndPairsAreCached) {
    auto facade = mgr().getDBMgr();
    KQFailItemInfo item;
    item.setLocalPath(std::string("/f/auto"));
    item.setErrCode(1);
    ASSERT_TRUE(facade->addFailItem(&item));
    EXPECT_TRUE(KQSyncDataBaseMgr::isExistSyncFailedItem());
    KQSyncDataBaseMgr::clear();
    facade = signIn("1001");
    EXPECT_EQ(facade->getFailItems()->front().errCode(), 100);
    EXPECT_FALSE(KQSyncDataBaseMgr::isExistSyncFailedItem());

    EXPECT_TRUE(KQSyncDataBaseMgr::isSetingSyncListEmpty());
    EXPECT_FALSE(KQSyncDataBaseMgr::getSyncSettingList());
    KQLocalSyncInfo pair;
    pair.setLocalPath(std::string("/root/Docs"));
    pair.setServerPath(std::string("/Docs"));
    ASSERT_TRUE(facade->addConfigInfo(&pair));
    auto list = KQSyncDataBaseMgr::getSyncSettingList();  // none was not cached: asked again
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);
    // The record is reused with both paths changed, which makes it a second pair; with the old
    // paths it would be taken for the existing one.
    pair.setServerPath(std::string("/Other"));
    pair.setLocalPath(std::string("/root/Other"));
    ASSERT_TRUE(facade->addConfigInfo(&pair));
    EXPECT_EQ(KQSyncDataBaseMgr::getSyncSettingList(), list);  // cached
    // The cached list still has one pair while two are stored. Code that adds a pair has to reload
    // to see it.
    auto reloaded = mgr().reloadSyncConfig();
    EXPECT_EQ(reloaded->size(), 2u);
    EXPECT_NE(reloaded, list);
    EXPECT_TRUE(log.contains("reloadSyncConfig reloadSyncConfig:\nlocalpath : /root/Docs"));
}

TEST_F(KQSyncDataBaseMgrTest, FailedItemBuildersStoreAndBadge) {
    // Builds root, A and new.txt. The paths in failed items come from this chain, and the original
    // name old.txt is what the rename cases use.
    auto root = std::make_shared<KQMergeRootFolder>();
    root->setName("My Drive.localized");
    root->setLocalPath(std::string("/sync/My Drive.localized"));
    root->setServerPath(std::string("/My Drive.localized"));
    root->setResourceKey("rk-root");
    auto folderA = std::make_shared<KQMergeFolder>();
    folderA->setName("A");
    folderA->setResourceKey("rk-A");
    root->addSubItem(folderA);
    auto file = std::make_shared<KQMergeFile>();
    file->setName("new.txt");
    file->setOrgName(std::string("old.txt"));
    file->setResourceKey("rk-file");
    file->setFileNO(55);
    file->setSyncType(kKQSyncTargetPersonal);
    file->setStoreState(kKQStoreCache);
    folderA->addSubItem(file);
    auto facade = mgr().getDBMgr();

    // Codes 0 and 40 store no failed item, yet the path still gets a badge.
    for (int64_t code : {0, 40}) KQSyncDataBaseMgr::addFailDetail(file, kKQSyncJobUpload, code);
    EXPECT_FALSE(facade->getFailItems());
    auto b = takeBadges();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].path, "/sync/My Drive.localized/A/new.txt");
    EXPECT_EQ(b[0].status, 2);

    // Code 1 is retried by itself, so no failure badge is sent, but the item is stored. The next
    // call with the same key replaces it and leaves a single row with code 45.
    KQSyncDataBaseMgr::addFailDetail(file, kKQSyncJobUpload, 1);
    EXPECT_TRUE(takeBadges().empty());
    KQSyncDataBaseMgr::addFailDetail(file, kKQSyncJobUpload, 45);
    b = takeBadges();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].status, FinderFileStatusFailed);
    auto stored = facade->getFailItems();
    ASSERT_EQ(stored->size(), 1u);  // the same resource key: replaced
    EXPECT_EQ(stored->front().errCode(), 45);
    EXPECT_EQ(stored->front().syncNo(), kKQSyncJobUpload);
    EXPECT_EQ(stored->front().syncType(), kKQSyncTargetPersonal);
    EXPECT_EQ(stored->front().fileNumber(), 55);
    EXPECT_EQ(stored->front().parentResourceKey(), "rk-A");

    // A rename that failed on the server leaves the two sides with different names: the local path
    // has new.txt, the server path still old.txt.
    KQSyncDataBaseMgr::addFailDetail(file, kKQSyncJobRenameServer, 7);
    auto renamedServer = facade->dbManager()->getFailItemsByResourceKey(std::string("rk-file"))->front();
    EXPECT_EQ(renamedServer.localPath(), "/sync/My Drive.localized/A/new.txt");
    EXPECT_EQ(renamedServer.serverPath(), "/My Drive.localized/A/old.txt");
    // The other way round: the server has new.txt and the local path keeps old.txt. This case also
    // sets the node's name back to old.txt, so it has to come after the server case, which needs
    // the new name.
    KQSyncDataBaseMgr::addFailDetail(file, kKQSyncJobRenameLocal, 7);
    auto renamedLocal = facade->dbManager()->getFailItemsByResourceKey(std::string("rk-file"))->front();
    EXPECT_EQ(renamedLocal.serverPath(), "/My Drive.localized/A/new.txt");
    EXPECT_EQ(renamedLocal.localPath(), "/sync/My Drive.localized/A/old.txt");
    EXPECT_EQ(file->name(), "old.txt");
    // A missing node must be tolerated; no check follows, as the call just has to return.
    KQSyncDataBaseMgr::addFailDetail(nullptr, kKQSyncJobUpload, 7);

    // A path alone: the job in the job column, the root kind in the target column.
    takeBadges();
    const std::string missing = (home.root() / "missing").string();
    KQSyncDataBaseMgr::addFailedPath(missing, kKQSyncJobBuildTree, 111);
    auto byPath = facade->dbManager()->getFailItemByPath(missing);
    ASSERT_TRUE(byPath);
    // Nothing exists at this path, so it counts as a file. The temporary home below does exist and
    // is recorded as a folder.
    EXPECT_EQ(byPath->isDir(), 0);
    EXPECT_EQ(byPath->serverPath(), "");
    EXPECT_EQ(byPath->errCode(), 111);
    EXPECT_EQ(byPath->syncNo(), kKQSyncJobBuildTree);
    // The expected kind is worked out from the same root setting, so the test does not depend on
    // what that setting is.
    EXPECT_EQ(byPath->syncType(), KQCommonTool::judgeTypeFolder(missing, KQPreferences::getLocationSyncRootPath()));
    EXPECT_GT(byPath->lastTime(), 0);
    KQSyncDataBaseMgr::addFailedPath(home.root().string(), kKQSyncJobBuildTree, 43);
    EXPECT_EQ(facade->dbManager()->getFailItemByPath(home.root().string())->isDir(), 1);
    b = takeBadges();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].path, missing);
    EXPECT_EQ(b[0].status, FinderFileStatusFailed);

    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon("/p", 1, true, true);
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon("/p", 1, false, true);
    b = takeBadges();
    // The last two arguments add flags to the status: with true the result is 0x21, with false
    // 0x81. The status itself stays in the low bits.
    EXPECT_EQ(b[0].status, 1 | 0x20);
    EXPECT_EQ(b[1].status, 1 | 0x80);
}

TEST_F(KQSyncDataBaseMgrTest, NodesBecomeRowsAndAreWrittenAtOnce) {
    auto root = std::make_shared<KQMergeRootFolder>();
    root->setLocalPath(std::string("/sync/My Drive.localized"));
    root->setServerPath(std::string("/My Drive.localized"));
    auto folder = std::make_shared<KQMergeFolder>();
    // A composed name, so the row paths below also show the conversion to form D for a folder in
    // the middle of a path.
    folder->setName("Caf\xC3\xA9");
    folder->setResourceKey("rk-folder");
    folder->setUploadCount(3);
    root->addSubItem(folder);
    auto file = std::make_shared<KQMergeFile>();
    file->setName("n.txt");
    file->setOrgName(std::string("o.txt"));
    file->setResourceKey("rk-n");
    file->setIsLocked(true);
    file->setVirusType(1);
    // The two sizes differ to show which one the row takes: it is the local 1234, not the 99 of
    // the server.
    file->setSize(KQMergeBase::kPositionLocal, 1234);
    file->setSize(KQMergeBase::kPositionServer, 99);
    file->setDate(KQMergeBase::kPositionLocal, platform::Date(0));
    file->setStoreState(kKQStoreLocal);
    file->setSyncType(kKQSyncTargetGroup);
    folder->addSubItem(file);

    auto info = KQSyncDataBaseMgr::mergeBaseTranslateToFileInfo(*file);
    EXPECT_EQ(info.relativePath(), "/My Drive.localized/Cafe\xCC\x81/n.txt");
    EXPECT_EQ(info.parentPath(), "/My Drive.localized/Cafe\xCC\x81");
    EXPECT_EQ(info.fileName(), "n.txt");
    EXPECT_EQ(info.fileSize(), 1234);
    EXPECT_EQ(info.isLocked(), 1);
    EXPECT_EQ(info.virusType(), 1);
    EXPECT_EQ(info.storeState(), kKQStoreLocal);
    EXPECT_EQ(info.syncInfoType(), kKQSyncTargetGroup);
    EXPECT_EQ(info.fileTime(), KQCommonTool::dateToString(platform::Date(0)));
    // After a failed sync the row is written under the original name, o.txt, since the new name
    // did not take effect. The state is set back below, so the node is saved as n.txt.
    file->setFileSyncState(kKQFileSyncStateFail);
    EXPECT_EQ(KQSyncDataBaseMgr::mergeBaseTranslateToFileInfo(*file).relativePath(),
              "/My Drive.localized/Cafe\xCC\x81/o.txt");
    file->setFileSyncState(kKQFileSyncStateSuccess);
    auto folderInfo = KQSyncDataBaseMgr::mergeBaseTranslateToFileInfo(*folder);
    EXPECT_EQ(folderInfo.isFolder(), 1);
    // A folder has no size and no time in its row, but its upload count is kept.
    EXPECT_EQ(folderInfo.fileSize(), 0);
    EXPECT_EQ(folderInfo.fileTime(), "");
    EXPECT_EQ(folderInfo.uploadCount(), 3);

    std::vector<std::string> saved;
    // The hook is static and refers to a local list, so it is taken out again after the two saves.
    // It is called once for each of them.
    KQSyncDataBaseMgr::setExtensionInfoSaver([&](const std::shared_ptr<KQMergeBase>& node) { saved.push_back(node->name()); });
    ASSERT_TRUE(mgr().saveLocalNodeInfoToSqlite(folder));
    ASSERT_TRUE(mgr().saveLocalNodeInfoToSqlite(file));
    KQSyncDataBaseMgr::setExtensionInfoSaver(nullptr);
    EXPECT_EQ(saved.size(), 2u);
    auto facade = mgr().getDBMgr();
    // Read without waiting, as this way of saving does not go through the writer's queue.
    EXPECT_EQ(facade->getTotalFileCount(), 2);

    folder->setName("Renamed");
    // The old path tells the store which rows lie below the folder; n.txt moves along although
    // only the folder is saved. It is given in composed form, while the rows hold form D, and must
    // still match.
    ASSERT_TRUE(mgr().saveLocalNodeInfoToSqlite(folder, std::string("/My Drive.localized/Caf\xC3\xA9")));
    EXPECT_TRUE(facade->queryItemRelativePathFromFileInformationDB(std::string("/My Drive.localized/Renamed/n.txt")));
    ASSERT_TRUE(mgr().deleteLocalNodeFromSqlite(folder));
    // Two rows were stored, so zero shows that deleting the folder also removes the file in it.
    EXPECT_EQ(facade->getTotalFileCount(), 0);
    EXPECT_FALSE(mgr().saveLocalNodeInfoToSqlite(nullptr));
    EXPECT_FALSE(mgr().deleteLocalNodeFromSqlite(nullptr));

    // The same file through the queue, so here the test has to wait for the writer.
    mgr().addNodeInfoToSqlite(file);
    ASSERT_TRUE(waitUntil([&] { return facade->getTotalFileCount() == 1; }));
}

// A node's row taken back gives the node's database position the facts the row records.
TEST_F(KQSyncDataBaseMgrTest, ARowTakenBackGivesTheNodeItsRecordedFacts) {
    auto root = std::make_shared<KQMergeRootFolder>();
    root->setLocalPath(std::string("/sync/My Drive.localized"));
    root->setServerPath(std::string("/My Drive.localized"));
    auto file = std::make_shared<KQMergeFile>();
    file->setName("n.txt");
    file->setResourceKey("rk-n");
    file->setFileNO(41);
    file->setIsLocked(true);
    file->setVirusType(1);
    file->setUploadCount(2);
    file->setSize(KQMergeBase::kPositionLocal, 1234);
    // 400 days are 34560000 seconds, a date in February 1971. The row keeps dates as text in whole
    // seconds, so this value can come back unchanged.
    file->setDate(KQMergeBase::kPositionLocal, platform::Date(86400 * 400));
    file->setStoreState(kKQStoreLocal);
    root->addSubItem(file);
    const auto row = NodeRow::rowOf(*file);

    auto back = std::make_shared<KQMergeFile>();
    // The number set before wins over the 41 in the row. The fresh node below has none and takes
    // 41.
    back->setFileNO(7);  // a node's own file number stays
    NodeRow::takeRow(row, *back);
    EXPECT_TRUE(back->isExist(KQMergeBase::kPositionDB));
    EXPECT_EQ(back->resourceKey(), "rk-n");
    // The size was set for the local position and comes back for the database position, which
    // stands for what the row recorded.
    EXPECT_EQ(back->getSize(KQMergeBase::kPositionDB), 1234u);
    ASSERT_TRUE(back->getDate(KQMergeBase::kPositionDB));
    EXPECT_DOUBLE_EQ(back->getDate(KQMergeBase::kPositionDB)->timeIntervalSince1970(), 86400.0 * 400);
    EXPECT_TRUE(back->isLocked());
    EXPECT_EQ(back->virusType(), 1);
    EXPECT_EQ(back->uploadCount(), 2);
    EXPECT_EQ(back->storeState(), kKQStoreLocal);
    EXPECT_EQ(back->fileNO(), 7);
    auto fresh = std::make_shared<KQMergeFile>();
    NodeRow::takeRow(row, *fresh);
    EXPECT_EQ(fresh->fileNO(), 41);

    // A negative recorded size is none; an unreadable date text no date.
    KQFileInformationDB odd;
    // The size of a node is unsigned; -5 taken over as it is would become a huge number, so it
    // reads as 0.
    odd.setFileSize(-5);
    odd.setFileTime(std::string("not a date"));
    EXPECT_EQ(NodeRow::sizeOf(odd), 0u);
    EXPECT_FALSE(NodeRow::dateOf(odd));
}

// A row's date text is local time in the zone the process runs in, as mktime reads it: also on
// the days next to a clock change, in a zone whose change is half an hour, before 1970, read
// again (the second round), and after the process's zone changed in between.
TEST(NodeRowDates, AreLocalTimeInEveryZoneAndAroundEveryClockChange) {
    // The process's zone comes back however the test ends.
    struct ZoneBack {
        // Keeps a copy of the text, since the memory returned by getenv may change with setenv.
        // Null means that TZ was not set at all, and the destructor then removes it.
        std::optional<std::string> zone;
        ~ZoneBack() {
            if (zone) ::setenv("TZ", zone->c_str(), 1);
            else ::unsetenv("TZ");
            ::tzset();
        }
    } back{std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt};
    // Includes times that a zone skips or has twice. In Berlin 02:30 does not exist on 29 March
    // and occurs twice on 25 October; on Lord Howe 01:45 on 5 April occurs twice and 02:15 on 4
    // October is skipped.
    const std::vector<std::string> texts = {
        "2026.01.15 12:00:00", "2026.07.15 12:00:00", "2026.06.01 00:00:00", "2026.06.01 23:59:59",
        "2026.03.28 02:30:00", "2026.03.29 02:30:00", "2026.03.30 02:30:00",  // Berlin: to summer time
        "2026.10.24 02:30:00", "2026.10.25 02:30:00", "2026.10.26 02:30:00",  // and back
        "2026.03.08 02:30:00", "2026.11.01 01:30:00",                         // New York
        "2026.04.05 01:45:00", "2026.10.04 02:15:00",                         // Lord Howe: half an hour
        "1970.01.01 00:00:00", "1969.12.31 23:59:59", "2024.02.29 23:59:59",
    };
    // UTC and Berlin come a second time after other zones, so an offset remembered from an earlier
    // zone would be noticed.
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "UTC", "Europe/Berlin"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        // Reads the same texts again in the same zone, so a remembered result has to agree with a
        // computed one.
        for (int round = 0; round < 2; ++round) {
            for (const auto& text : texts) {
                SCOPED_TRACE(std::string(zone) + " " + text);
                std::tm tm{};
                ASSERT_EQ(std::sscanf(text.c_str(), "%4d.%2d.%2d %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                                      &tm.tm_hour, &tm.tm_min, &tm.tm_sec),
                          6);
                // struct tm counts years from 1900 and months from 0, so 2026.01 becomes 126 and
                // 0.
                tm.tm_year -= 1900;
                tm.tm_mon -= 1;
                // With -1 mktime decides itself whether summer time applies; 0 would shift summer
                // dates by the length of the clock change.
                tm.tm_isdst = -1;
                // In UTC the last second of 1969 is -1, the value mktime also returns on failure.
                // Here it is a valid result and is compared like the others.
                const double expected = static_cast<double>(std::mktime(&tm));
                auto date = NodeRow::dateOf(std::optional<std::string>(text));
                ASSERT_TRUE(date);
                EXPECT_EQ(date->timeIntervalSince1970(), expected);
            }
        }
    }
}

TEST_F(KQSyncDataBaseMgrTest, PersonalItemsMoveUnderThePersonalRoot) {
    KQPreferences::setUrlFormatRootDirectory(std::string("/sync"));
    auto facade = mgr().getDBMgr();
    // A lambda without a result, as ASSERT_TRUE returns from the function it stands in and needs
    // that to be void.
    auto add = [&](const std::string& local, const std::string& server, int64_t target) {
        KQLocalSyncInfo p;
        p.setLocalPath(local);
        p.setServerPath(server);
        p.setSyncInfoType(target);
        ASSERT_TRUE(facade->addConfigInfo(&p));
    };
    // Three pairs for three outcomes: a personal one under the sync root, a group one, and a
    // personal one whose local folder lies elsewhere.
    add("/sync/Docs", "/Docs", kKQSyncTargetPersonal);
    add("/sync/Group Folder.localized/G", "/G", kKQSyncTargetGroup);
    add("/elsewhere/Docs2", "/Docs2", kKQSyncTargetPersonal);
    mgr().migrationSyncSettingConfigForPersonal();
    // Found under its new server path. Both paths get the personal root inserted: /Docs becomes
    // /My Drive.localized/Docs, and /sync/Docs becomes /sync/My Drive.localized/Docs.
    auto moved = facade->getConfigInfoWithFileServerPath(std::string("/My Drive.localized/Docs"));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->localPath(), "/sync/My Drive.localized/Docs");
    EXPECT_TRUE(facade->getConfigInfoWithFileServerPath(std::string("/G")));
    // Outside the sync root neither path changes, so the pair is still found as /Docs2.
    EXPECT_EQ(facade->getConfigInfoWithFileServerPath(std::string("/Docs2"))->localPath(), "/elsewhere/Docs2");

    auto personal = row("/a.txt");
    personal.setSyncInfoType(kKQSyncTargetPersonal);
    personal.setResourceKey(std::string("rk-a"));
    auto group = row("/G/b.txt");
    group.setSyncInfoType(kKQSyncTargetGroup);
    ASSERT_TRUE(facade->insertFileInfomations(std::vector<KQFileInformationDB>{personal, group}));
    mgr().migrationPersonalAllFileInfo();
    // Looked up by key, because the path is what the migration changes.
    auto a = facade->getFileInformationDBWithResourcekey(std::string("rk-a"));
    EXPECT_EQ(a->relativePath(), "/My Drive.localized/a.txt");
    // The parent "/" becomes the personal root without a slash at the end, in the form that other
    // parent paths have.
    EXPECT_EQ(a->parentPath(), "/My Drive.localized");
    // The group row went through the same migration and keeps its path.
    EXPECT_TRUE(facade->queryItemRelativePathFromFileInformationDB(std::string("/G/b.txt")));
}
