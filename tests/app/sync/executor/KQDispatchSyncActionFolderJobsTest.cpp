// Folder jobs run against the emulator: disk, server, tree, rows and badges after each job.
#include <gtest/gtest.h>

#include <optional>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include "app/core/KQCommonDef.h"
#include "app/core/KQJobInfo.h"
#include "app/shared/core/KQSyncDefines.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/store/KQFailItemInfo.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "platform/foundation/PropertyList.h"
#include "platform/fs/FileManager.h"
#include "tests/support/ReadyTree.h"
#include "tests/support/SignedInFixture.h"
#include "tests/support/ServerJobRecorder.h"

namespace fs = std::filesystem;

namespace {
// Each value is one bit, so a case can name several places in one number: L | D is 5, which the
// helpers split back into 1 and 4. The same values serve as the positions for setExistPos and
// isExist.
constexpr int32_t L = 1, S = 2, D = 4;

// Builds merge nodes by hand under the personal root, runs one job at a time on them and reads
// back what the disk, the emulator, the database and the badge callback hold afterwards. Nothing
// here plans jobs: a test sets the node's existence bits, job and state itself, and has to put
// matching items on disk and server.
class FolderJobsTest : public plexo::test::SignedInFixture {
public:
    // A fatal assertion in the base SetUp only returns from that function, hence the check before
    // anything is built on it. The tree gets its personal folder before it is wrapped as the ready
    // tree.
    void SetUp() override {
        SignedInFixture::SetUp();
        if (HasFatalFailure()) return;
        KQCoreSyncController::sharedInstance().syncEngine().markPassStarted();
        serverJobs.emplace();
        // Jobs run on a background thread while the test reads badges, so both sides take the
        // mutex. A later status for a path overwrites the earlier one, so a test sees the last
        // badge delivered, not the steps before it.
        KQFinderExtensionHelper::setDelivery([this](const std::string& path, uint16_t status) {
            std::lock_guard lock(mutex);
            badges[path] = status;
        });
        tree = std::make_shared<KQMergeRootFolder>();
        tree->setLocalPath(syncRoot);
        tree->setServerPath("/");
        // The personal folder exists in all three places and carries the root's real server key,
        // so nodes below it start with a parent that is already synced.
        personal = folder(tree, KQCommonDef::kPersonalRootName, L | S | D, rootKey);
        ready = std::make_unique<plexo::test::ScopedReadyTree>(syncRoot, tree);
        my = root(KQCommonDef::kPersonalRootName);
    }
    // Takes things down in roughly the reverse order of SetUp. The delivery callback captures this
    // fixture, so it has to be cleared before the fixture and its badge map go away.
    void TearDown() override {
        ready.reset();
        KQFinderExtensionHelper::setDelivery(nullptr);
        serverJobs.reset();
        SignedInFixture::TearDown();
    }
    std::optional<plexo::test::ServerJobRecorder> serverJobs;  // from SetUp to TearDown

    // Makes a folder node and hangs it under the parent, with no job set. It touches neither disk
    // nor server, and an empty key stands for a folder the server does not know yet.
    std::shared_ptr<KQMergeFolder> folder(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name,
                                          int32_t bits, const std::string& key = "") {
        auto node = std::make_shared<KQMergeFolder>();
        node->setName(name);
        node->setResourceKey(key);
        // With bits L | D, that is 5, the test passes for 1 and 4 and fails for 2, so the node
        // exists locally and in the database but not on the server.
        for (int32_t bit : {L, S, D})
            if (bits & bit) node->setExistPos(bit, true);
        node->setSyncType(kKQSyncTargetPersonal);
        parent->addSubItem(node);
        return node;
    }
    // A folder right under the personal root with its job already in the schedule state, which a
    // folder job needs in order to run: one in another state is left as it is. Folders deeper down
    // are made with folder() and get their job set by hand.
    std::shared_ptr<KQMergeFolder> scheduled(const std::string& name, int32_t bits, int64_t job,
                                             const std::string& key = "") {
        auto node = folder(personal, name, bits, key);
        node->setStoreState(kKQStoreLocal);
        node->setSyncInfo(job, kKQFileSyncStateSchedule);
        return node;
    }
    // The file counterpart of scheduled(), except that the parent is free to choose. A test that
    // needs size and date on the node adds them afterwards with setFileInfo.
    std::shared_ptr<KQMergeFile> file(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name,
                                      int32_t bits, int64_t job, const std::string& key = "") {
        auto node = std::make_shared<KQMergeFile>();
        node->setName(name);
        node->setResourceKey(key);
        for (int32_t bit : {L, S, D})
            if (bits & bit) node->setExistPos(bit, true);
        node->setSyncType(kKQSyncTargetPersonal);
        node->setStoreState(kKQStoreLocal);
        parent->addSubItem(node);
        node->setSyncInfo(job, kKQFileSyncStateSchedule);
        return node;
    }
    // The lambda holds its own shared pointer, so the node outlives the job even if the job takes
    // it out of the tree. The result speaks of the background run, not of the job's outcome; that
    // is read from the node's state.
    bool runFile(const std::shared_ptr<KQMergeFile>& node) {
        return onBackground([node] { KQDispatchSyncAction().syncFileTask(node); });
    }
    // Puts a file with the one-byte content "c" on the server and returns its key. The rename and
    // move tests write the same byte to disk, so both sides hold equal content.
    std::string uploadOnServer(const std::string& parentPath, const std::string& name) {
        return act({{"op", "upload"}, {"parentPath", parentPath}, {"name", name}, {"content", "c"}})["resourceKey"]
            .get<std::string>();
    }
    // Looks the item up by key and returns its whole path, so it shows a move as well as a rename.
    // Files come back like "/Dest/taken.txt", folders with a closing slash like "/Dest/Taken/",
    // and an answer without a path gives an empty string.
    std::string serverName(const std::string& key) {
        json item = controlGet("/_control/item", {{"user", userId}, {"key", key}});
        return item.value("path", "");
    }
    // A file that is missing or cannot be opened reads as an empty string, so comparing with
    // non-empty text also proves that the file is there.
    static std::string contentOf(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool run(const std::shared_ptr<KQMergeFolder>& node) {
        return onBackground([node] { KQDispatchSyncAction().syncFolderTask(node); });
    }
    // An empty result means no status was ever delivered for the path, which differs from a
    // delivered FinderFileStatusNone. The cases below tell the two apart.
    std::optional<uint16_t> badgeOf(const std::string& path) {
        std::lock_guard lock(mutex);
        auto it = badges.find(path);
        if (it == badges.end()) return std::nullopt;
        return it->second;
    }
    bool onServer(const std::string& drivePath) {
        json item = controlGet("/_control/item", {{"user", userId}, {"path", drivePath}});
        return item.is_object() && item.contains("resourceKey");
    }
    // Checks the type as well, for tests in which a file and a folder share a name and the mere
    // presence of an item would prove little.
    bool folderOnServer(const std::string& drivePath) {
        json item = controlGet("/_control/item", {{"user", userId}, {"path", drivePath}});
        return item.is_object() && item.value("resourceType", "") == "folder";
    }
    // The server's top level matches the personal folder on disk: a folder made here as "Kept"
    // belongs to the local path my + "/Kept".
    std::string mkdirOnServer(const std::string& name) {
        return act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", name}})["resourceKey"].get<std::string>();
    }
    // Looks at folder nodes only, by name, so a file node of the same name does not count as
    // found.
    bool inTree(const std::string& name) {
        bool found = false;
        personal->enumerateSubFolders([&](const std::string&, const std::shared_ptr<KQMergeFolder>& f, bool&) {
            if (f->name() == name) found = true;
        });
        return found;
    }

    // Guards badges, which the delivery callback fills while jobs run.
    std::mutex mutex;
    std::map<std::string, uint16_t> badges;
    std::shared_ptr<KQMergeRootFolder> tree;
    std::shared_ptr<KQMergeFolder> personal;
    std::unique_ptr<plexo::test::ScopedReadyTree> ready;
    // Full local path of the personal folder, without a closing slash; tests append "/" and a
    // name.
    std::string my;
};
}  // namespace

// Each job on either side: what the disk, the server, the node, its row and its badge end with.
TEST_F(FolderJobsTest, JobsEndWithDiskServerRowAndBadge) {
    // bits is what the node claims at the start, while localBefore and serverBefore say what is
    // really there. The two may disagree on purpose, as in the case of a folder that vanished
    // before its upload.
    struct Case {
        const char* name;
        int64_t job;
        int32_t bits;
        bool localBefore, serverBefore;
        bool localAfter, serverAfter, inTreeAfter, rowAfter;
        int32_t state;  // node state after the job
        std::optional<uint16_t> badge;
    };
    // Vanished claims L but has nothing on disk: its upload ends in success with no server folder,
    // no row and no badge, the L bit cleared and the node still in the tree. The two deletions, by
    // contrast, take the node out of the tree and do deliver a badge, FinderFileStatusNone.
    const std::vector<Case> cases = {
        {"Up", kKQSyncJobUpload, L, true, false, true, true, true, true, kKQFileSyncStateSuccess, FinderFileStatusLocal},
        {"Vanished", kKQSyncJobUpload, L, false, false, false, false, true, false, kKQFileSyncStateSuccess, std::nullopt},
        {"Down", kKQSyncJobDownload, S, false, true, true, true, true, true, kKQFileSyncStateSuccess, FinderFileStatusLocal},
        {"Stored", kKQSyncJobStore, S, false, true, true, true, true, true, kKQFileSyncStateSuccess, FinderFileStatusLocal},
        {"There", kKQSyncJobDownload, L | S | D, true, true, true, true, true, true, kKQFileSyncStateSuccess,
         FinderFileStatusLocal},
        {"GoneLocally", kKQSyncJobDeleteServer, S | D, false, true, false, false, false, false, kKQFileSyncStateSuccess,
         FinderFileStatusNone},
        {"GoneOnServer", kKQSyncJobDeleteLocal, L | D, true, false, false, false, false, false, kKQFileSyncStateSuccess,
         FinderFileStatusNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = my + "/" + c.name;
        // The file inside makes the folder non-empty, so the deletion case has content to carry
        // along, which the Trash check after the loop looks for.
        if (c.localBefore) {
            fs::create_directories(path);
            std::ofstream(path + "/inside.txt") << "x";
        }
        // Without a server folder the node starts with no key, so in the Up case the later check
        // for a non-empty key proves that the job stored the one the server gave.
        std::string key = c.serverBefore ? mkdirOnServer(c.name) : "";
        auto node = scheduled(c.name, c.bits, c.job, key);
        // Only nodes that claim D get a row beforehand. For the deletions this gives the job a row
        // to remove; for Up, Down and Stored the row found later must come from the job itself.
        if (c.bits & D) { ASSERT_TRUE(KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node)); }
        if (c.localBefore && (c.bits & D)) {
            // What the folder holds was synced, unchanged.
            auto inside = file(node, "inside.txt", L | D, kKQSyncJobNoJob);
            // Size and date are read from the file just written, so the values recorded for both L
            // and D agree with the disk and the file does not look edited since its last sync.
            const auto facts = platform::FileManager::facts(path + "/inside.txt");
            for (int32_t p : {L, D}) inside->setFileInfo("inside.txt", facts->size, platform::Date(facts->modificationDate), p);
        }
        ASSERT_TRUE(run(node));

        EXPECT_EQ(fs::is_directory(path), c.localAfter);
        EXPECT_EQ(onServer(std::string("/") + c.name + "/"), c.serverAfter);
        EXPECT_EQ(inTree(c.name), c.inTreeAfter);
        EXPECT_EQ(node->fileSyncState(), c.state);
        EXPECT_EQ(node->syncJob(), kKQSyncJobNoJob);
        // The node's own bits have to follow reality: L matches the disk and D matches the row,
        // whatever the node claimed before the job.
        EXPECT_EQ(node->isExist(L), c.localAfter);
        EXPECT_EQ(node->isExist(D), c.rowAfter);
        // The row is looked up by resource key, and a node that never reached the server may have
        // none, so this runs only where the server folder exists at the end.
        if (c.serverAfter) {
            EXPECT_FALSE(node->resourceKey().empty());
            EXPECT_EQ(db->getFileInformationDBWithResourcekey(node->resourceKey()).has_value(), c.rowAfter);
        }
        EXPECT_EQ(badgeOf(path), c.badge);
        EXPECT_FALSE(db->getFailItemByPath(path));
    }
    // The deleted local folder went to the Trash, its content with it.
    EXPECT_TRUE(fs::exists(home.home() / ".local/share/Trash/files/GoneOnServer/inside.txt"));
}

// These jobs change how a folder is stored, not where it exists. Each one ends with its own store
// state and badge, and the folder-type download ends just like the cache job.
TEST_F(FolderJobsTest, StoreStateJobsSetStateBadgeAndRow) {
    struct Case {
        const char* name;
        int64_t job;
        int64_t store;
        uint16_t badge;
    };
    for (const auto& c : std::vector<Case>{{"F", kKQSyncJobFree, kKQStoreOnline, FinderFileStatusOnline},
                                           {"C", kKQSyncJobCache, kKQStoreCache, FinderFileStatusCache},
                                           {"T", kKQSyncJobFolderTypeFileDownload, kKQStoreCache,
                                            FinderFileStatusCache}}) {
        SCOPED_TRACE(c.name);
        fs::create_directories(my + "/" + c.name);
        // The key is made up and no such folder is created on the emulator, so success here does
        // not depend on a server item. D is not set either, so the row found at the end was
        // written by the job.
        auto node = scheduled(c.name, L | S, c.job, "key-" + std::string(c.name));
        ASSERT_TRUE(run(node));
        EXPECT_EQ(node->storeState(), c.store);
        EXPECT_EQ(node->fileSyncState(), kKQFileSyncStateSuccess);
        EXPECT_EQ(node->priority(), 1u);
        EXPECT_EQ(badgeOf(my + "/" + c.name), c.badge);
        EXPECT_TRUE(db->getFileInformationDBWithResourcekey(node->resourceKey()));
    }
}

// A file replaced by a folder of its name: the folder waits for the file's deletion on the
// server, and a folder below it that comes up after that deletion but before the folder is made
// waits for the making (the hand-over decides it again) instead of failing for want of a parent.
TEST_F(FolderJobsTest, AFolderBelowAFolderReplacingAFileWaitsForItsMaking) {
    // The old file is already gone from disk, hence S | D without L, but it still holds the name
    // on the server until its delete job has run.
    auto former = file(personal, "Swap", S | D, kKQSyncJobDeleteServer, uploadOnServer("/", "Swap"));
    ASSERT_TRUE(KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(former));
    fs::create_directories(my + "/Swap/Deeper");
    // A second node named "Swap" under the same parent: the file and the folder that replaces it
    // stand side by side in the tree. This one is local only and has no key yet.
    auto replacing = scheduled("Swap", L, kKQSyncJobUpload);
    auto deeper = folder(replacing, "Deeper", L);
    deeper->setSyncInfo(kKQSyncJobUpload, kKQFileSyncStateSchedule);
    // Empties the recorder, so that the single job counted below can only come from the hand-over.
    serverJobs->takeJobs();

    ASSERT_TRUE(run(replacing));  // the file still stands on the server
    EXPECT_FALSE(folderOnServer("/Swap/"));
    ASSERT_TRUE(runFile(former));  // its deletion hands the folder over again
    // The handed-over job may arrive after the file job has returned, so the test waits for it, up
    // to five seconds, before taking it.
    ASSERT_TRUE(serverJobs->waitForJobs(1, std::chrono::seconds(5)));
    auto handedOver = serverJobs->takeJobs();
    ASSERT_EQ(handedOver.size(), 1u);
    // The folder comes back as a local move-in event for its own path, so it is decided anew
    // rather than simply run again.
    EXPECT_EQ(handedOver[0]->eventType(), kKQChangeEventLocalMoveIn);
    EXPECT_EQ(handedOver[0]->localPath(), my + "/Swap");

    ASSERT_TRUE(run(deeper));  // the folder above is not made yet
    EXPECT_FALSE(onServer("/Swap/Deeper/"));
    // Waiting shows in three ways: the state is still schedule, the node is no longer marked as
    // queued, and no failed item is recorded. That leaves it free to run once its parent exists,
    // as it does below.
    EXPECT_EQ(deeper->fileSyncState(), kKQFileSyncStateSchedule);
    EXPECT_FALSE(deeper->isAddIntoQueue());
    EXPECT_FALSE(db->getFailItemByPath(my + "/Swap/Deeper"));

    ASSERT_TRUE(run(replacing));  // as the hand-over runs it
    EXPECT_TRUE(folderOnServer("/Swap/"));
    ASSERT_TRUE(run(deeper));
    EXPECT_TRUE(onServer("/Swap/Deeper/"));
    EXPECT_EQ(deeper->fileSyncState(), kKQFileSyncStateSuccess);
    // No list and an empty list both mean that nothing failed, so either is accepted.
    auto failed = db->getFailItems();
    EXPECT_TRUE(!failed || failed->empty());
}

// The same on the disk, a server folder replacing a file: below the folder, what comes down
// after the file's deletion but before the folder is made waits for its making.
TEST_F(FolderJobsTest, AFolderBelowAServerFolderReplacingAFileWaitsForItsMaking) {
    std::ofstream(my + "/Swap") << "the former file";
    auto former = file(personal, "Swap", L | D, kKQSyncJobDeleteLocal, "former-key");
    // The size 15 is the length of "the former file", so the node's local facts agree in size with
    // what is on disk.
    former->setFileInfo("Swap", 15, platform::Date(1700000000), L);
    ASSERT_TRUE(KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(former));
    // Here the server already holds the new folder and the one below it, while the disk still has
    // the file under that name.
    const std::string key = mkdirOnServer("Swap");
    auto replacing = scheduled("Swap", S, kKQSyncJobDownload, key);
    auto deeper = folder(replacing, "Deeper", S,
                         act({{"op", "mkdir"}, {"parentPath", "/Swap"}, {"name", "Deeper"}})["resourceKey"]);
    deeper->setSyncInfo(kKQSyncJobDownload, kKQFileSyncStateSchedule);
    serverJobs->takeJobs();

    ASSERT_TRUE(run(replacing));  // the file still stands on the disk
    EXPECT_TRUE(fs::is_regular_file(my + "/Swap"));
    ASSERT_TRUE(runFile(former));  // its deletion hands the folder over again
    // At this point the name is free on disk and nothing has taken it yet, which is the gap the
    // lower folder must not fill by itself.
    EXPECT_FALSE(fs::exists(my + "/Swap"));
    ASSERT_TRUE(serverJobs->waitForJobs(1, std::chrono::seconds(5)));
    EXPECT_FALSE(serverJobs->takeJobs().empty());

    ASSERT_TRUE(run(deeper));  // the folder above is not made yet
    // A job that created missing parents on its way would leave a Swap directory here, so the
    // check is on the parent, not just on the lower folder.
    EXPECT_FALSE(fs::exists(my + "/Swap"));
    EXPECT_EQ(deeper->fileSyncState(), kKQFileSyncStateSchedule);
    EXPECT_FALSE(db->getFailItemByPath(my + "/Swap/Deeper"));

    ASSERT_TRUE(run(replacing));  // as the hand-over runs it
    EXPECT_TRUE(fs::is_directory(my + "/Swap"));
    ASSERT_TRUE(run(deeper));
    EXPECT_TRUE(fs::is_directory(my + "/Swap/Deeper"));
    EXPECT_EQ(deeper->fileSyncState(), kKQFileSyncStateSuccess);
    auto failed = db->getFailItems();
    EXPECT_TRUE(!failed || failed->empty());
}

// The server's deletion of a folder whose name a file took on the disk meanwhile: the file stays.
TEST_F(FolderJobsTest, AFolderDeletionLeavesTheFileThatTookItsName) {
    std::ofstream(my + "/BecameAFile") << "the file now";
    // The node still describes a folder with L | D, while the disk has a regular file at its path.
    auto node = scheduled("BecameAFile", L | D, kKQSyncJobDeleteLocal, "gone-key");
    ASSERT_TRUE(KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node));
    ASSERT_TRUE(run(node));
    EXPECT_EQ(contentOf(my + "/BecameAFile"), "the file now");
    // Only failure is ruled out; the test leaves open which other state the node ends in.
    EXPECT_NE(node->fileSyncState(), kKQFileSyncStateFail);
    EXPECT_FALSE(db->getFailItemByPath(my + "/BecameAFile"));
}

// After a failed server deletion the folder remains on the server, yet its node and row are
// dropped all the same. What is left locally is the failed item, filed under the path the folder
// would have on disk.
TEST_F(FolderJobsTest, FailedServerDeleteDropsNodeAndRowAndRecordsTheFailure) {
    const std::string key = mkdirOnServer("Kept");
    auto node = scheduled("Kept", S | D, kKQSyncJobDeleteServer, key);
    ASSERT_TRUE(KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node));
    fault({{"method", "DELETE"}, {"path", "/*"}, {"status", 500}, {"count", -1}});  // retries fail too
    ASSERT_TRUE(run(node));
    EXPECT_TRUE(onServer("/Kept/"));
    EXPECT_FALSE(inTree("Kept"));
    EXPECT_FALSE(db->getFileInformationDBWithResourcekey(key));
    EXPECT_EQ(node->fileSyncState(), kKQFileSyncStateFail);
    EXPECT_TRUE(db->getFailItemByPath(my + "/Kept"));
}

TEST_F(FolderJobsTest, UnscheduledAndIgnoredFoldersAreLeftAlone) {
    fs::create_directories(my + "/Idle");
    auto idle = folder(personal, "Idle", L);
    // A job alone is not enough: with the state at success, this upload must not start.
    idle->setSyncInfo(kKQSyncJobUpload, kKQFileSyncStateSuccess);
    fs::create_directories(my + "/.DS_Store");
    auto ignored = scheduled(".DS_Store", L, kKQSyncJobUpload);
    // Counted after all set-up, so an equal number later shows that neither run sent a request to
    // the server.
    const size_t before = requests("api", "/*").size();
    ASSERT_TRUE(run(idle));
    ASSERT_TRUE(run(ignored));
    // A job that runs to success ends with kKQSyncJobNoJob in the other tests, so a job still in
    // place shows that the node was never worked on.
    EXPECT_EQ(idle->syncJob(), kKQSyncJobUpload);
    EXPECT_EQ(ignored->syncJob(), kKQSyncJobUpload);
    EXPECT_EQ(ignored->fileSyncState(), kKQFileSyncStateSchedule);
    EXPECT_EQ(requests("api", "/*").size(), before);
    EXPECT_FALSE(onServer("/Idle/"));
}

// Renames and moves of files on either side: disk, server and node end at the new name or place.
TEST_F(FolderJobsTest, FileRenamesAndMovesReachDiskAndServer) {
    // The move cases need a target that is real on both sides: a server folder with its key, a
    // directory on disk and a node joining the two.
    auto dest = folder(personal, "Dest", L | S | D, mkdirOnServer("Dest"));
    fs::create_directories(my + "/Dest");
    struct Case {
        const char* before;
        const char* after;
        int64_t job;
        bool intoDest;
    };
    // The case.txt row changes only the case of one letter. In the two move rows the name stays
    // and only the parent changes.
    const std::vector<Case> cases = {
        {"old.txt", "new.txt", kKQSyncJobRenameLocal, false},
        {"before.txt", "after.txt", kKQSyncJobRenameServer, false},
        {"case.txt", "Case.txt", kKQSyncJobRenameServer, false},
        {"down.txt", "down.txt", kKQSyncJobMoveLocal, true},
        {"up.txt", "up.txt", kKQSyncJobMoveServer, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        // The side that changed holds the new name or place, the other one the former.
        const bool diskFollows = c.job == kKQSyncJobRenameLocal || c.job == kKQSyncJobMoveLocal;
        // For old.txt to new.txt by a local rename, the server gets /new.txt and the disk old.txt.
        // For up.txt moved on the server, the server gets /up.txt and the disk /Dest/up.txt.
        const std::string key = diskFollows ? uploadOnServer(c.intoDest ? "/Dest/" : "/", c.after)
                                            : uploadOnServer("/", c.before);
        const std::string oldLocal = my + "/" + c.before;
        const std::string newLocal = my + (c.intoDest ? "/Dest/" : "/") + c.after;
        std::ofstream(diskFollows ? oldLocal : newLocal) << "c";
        // The node bears the new name, and orgName keeps the former one the job starts from. For a
        // move it still hangs under the personal folder, and destParent says where it is to go.
        auto node = file(personal, c.intoDest ? c.before : c.after, L | S | D, c.job, key);
        node->setOrgName(std::string(c.before));
        if (c.intoDest) node->setDestParent(dest);
        ASSERT_TRUE(runFile(node));
        EXPECT_EQ(node->fileSyncState(), kKQFileSyncStateSuccess);
        EXPECT_EQ(node->syncJob(), kKQSyncJobNoJob);
        EXPECT_TRUE(fs::exists(newLocal));
        // The names are compared as text, since comparing two const char pointers would compare
        // addresses.
        if (std::string(c.before) != c.after || c.intoDest) { EXPECT_FALSE(fs::exists(oldLocal)) << oldLocal; }
        EXPECT_EQ(serverName(key), std::string(c.intoDest ? "/Dest/" : "/") + c.after);
        // After success orgName equals the current name, so no rename is left pending on the node.
        EXPECT_EQ(node->orgName().value_or(""), c.after);
        EXPECT_EQ(node->parent(), c.intoDest ? dest : personal);
        EXPECT_EQ(badgeOf(newLocal), FinderFileStatusLocal);
        EXPECT_FALSE(db->getFailItemByPath(newLocal));
    }
}

// A local move that cannot be made leaves disk and server as they were and records the item.
TEST_F(FolderJobsTest, FailedLocalMoveLeavesBothSidesAndRecordsAFailedItem) {
    auto dest = folder(personal, "Dest", L | S | D, mkdirOnServer("Dest"));
    fs::create_directories(my + "/Dest");
    const std::string key = uploadOnServer("/Dest/", "taken.txt");
    // Different contents in the two files of the same name show whether the move overwrote either
    // of them.
    std::ofstream(my + "/taken.txt") << "mine";
    std::ofstream(my + "/Dest/taken.txt") << "theirs";
    auto moved = file(personal, "taken.txt", L | S | D, kKQSyncJobMoveLocal, key);
    moved->setDestParent(dest);
    // Common Linux file systems allow 255 bytes in a file name, so a rename to 256 characters
    // fails on disk.
    const std::string longName(256, 'n');
    std::ofstream(my + "/short.txt") << "short";
    auto renamed = file(personal, longName, L | S | D, kKQSyncJobRenameLocal, uploadOnServer("/", "short.txt"));
    renamed->setOrgName(std::string("short.txt"));
    ASSERT_TRUE(runFile(moved));
    ASSERT_TRUE(runFile(renamed));

    EXPECT_EQ(contentOf(my + "/taken.txt"), "mine");
    EXPECT_EQ(contentOf(my + "/Dest/taken.txt"), "theirs");
    EXPECT_EQ(serverName(key), "/Dest/taken.txt");
    EXPECT_EQ(moved->fileSyncState(), kKQFileSyncStateFail);
    EXPECT_EQ(moved->parent(), personal);
    // The target is cleared on failure, so the node does not keep a pending move and stays under
    // its old parent.
    EXPECT_FALSE(moved->destParent());
    EXPECT_EQ(badgeOf(my + "/taken.txt"), FinderFileStatusFailed);
    auto record = db->getFailItemByPath(my + "/taken.txt");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->errCode(), 2);

    EXPECT_EQ(contentOf(my + "/short.txt"), "short");
    EXPECT_EQ(renamed->fileSyncState(), kKQFileSyncStateFail);
    // The failed item is filed under the new name's path, although the file on disk is still
    // short.txt. The record is asserted first because the next line dereferences it.
    ASSERT_TRUE(db->getFailItemByPath(my + "/" + longName));
    EXPECT_EQ(db->getFailItemByPath(my + "/" + longName)->errCode(), 18);
}

// Renames and moves of folders on either side: disk, server, node, rows and synced-folder rows.
TEST_F(FolderJobsTest, FolderRenamesAndMovesReachDiskServerAndRows) {
    auto dest = folder(personal, "Dest", L | S | D, mkdirOnServer("Dest"));
    fs::create_directories(my + "/Dest");
    struct Case {
        const char* before;
        const char* after;
        int64_t job;
        bool intoDest;
    };
    const std::vector<Case> cases = {
        {"Old", "New", kKQSyncJobRenameLocal, false},
        {"Before", "After", kKQSyncJobRenameServer, false},
        {"lower", "Lower", kKQSyncJobRenameServer, false},
        {"Down", "Down", kKQSyncJobMoveLocal, true},
        {"Up", "Up", kKQSyncJobMoveServer, true},
    };
    const std::string m = std::string("/") + KQCommonDef::kPersonalRootName;
    // A local folder rename moves the file manager's cached statuses to the new path.
    std::vector<std::pair<std::string, std::string>> migrations;
    KQDispatchSyncAction::ItemHooks hooks;
    // The hook notes each pair of paths in a local vector, so the loop can check both that it was
    // called and with which paths.
    hooks.migrateDataAfterRenameFolder = [&](const std::string& from, const std::string& to) {
        migrations.emplace_back(from, to);
    };
    KQDispatchSyncAction::setItemHooks(hooks);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        // Cleared for each case, so a call made by an earlier job cannot satisfy or spoil the
        // check of this one.
        migrations.clear();
        const bool diskFollows = c.job == kKQSyncJobRenameLocal || c.job == kKQSyncJobMoveLocal;
        const std::string key =
            diskFollows ? act({{"op", "mkdir"}, {"parentPath", c.intoDest ? "/Dest/" : "/"}, {"name", c.after}})["resourceKey"]
                              .get<std::string>()
                        : mkdirOnServer(c.before);
        const std::string oldLocal = my + "/" + c.before;
        const std::string newLocal = my + (c.intoDest ? "/Dest/" : "/") + c.after;
        fs::create_directories(diskFollows ? oldLocal : newLocal);
        // A file inside shows that the directory went over with its content, rather than a new
        // empty one being made at the target.
        std::ofstream((diskFollows ? oldLocal : newLocal) + "/inside.txt") << "x";
        // Each folder starts with a synced-folder row at its former name on both sides, so the job
        // has a row to carry over.
        addSyncedFolder(m + "/" + c.before, std::string("/") + c.before, kKQSyncTargetPersonal);
        auto node = scheduled(c.intoDest ? c.before : c.after, L | S | D, c.job, key);
        node->setOrgName(std::string(c.before));
        if (c.intoDest) node->setDestParent(dest);
        ASSERT_TRUE(run(node));
        EXPECT_EQ(node->fileSyncState(), kKQFileSyncStateSuccess);
        EXPECT_EQ(node->syncJob(), kKQSyncJobNoJob);
        EXPECT_TRUE(fs::exists(newLocal + "/inside.txt"));
        if (std::string(c.before) != c.after || c.intoDest) { EXPECT_FALSE(fs::exists(oldLocal)); }
        EXPECT_EQ(serverName(key), std::string(c.intoDest ? "/Dest/" : "/") + c.after + "/");
        EXPECT_EQ(node->orgName().value_or(""), c.after);
        EXPECT_EQ(node->parent(), c.intoDest ? dest : personal);
        EXPECT_EQ(badgeOf(newLocal), FinderFileStatusLocal);
        // Only a local rename reports a migration, with the full old and new paths. A local move
        // changes the disk path too, but expects no call.
        if (c.job == kKQSyncJobRenameLocal)
            EXPECT_EQ(migrations, (std::vector<std::pair<std::string, std::string>>{{oldLocal, newLocal}}));
        else
            EXPECT_TRUE(migrations.empty());
        EXPECT_TRUE(db->getFileInformationDBWithResourcekey(key));
        if (!c.intoDest) {
            // The synced-folder row follows a rename; a move drops it (a new one is made where needed).
            auto rows = db->getConfigInfoList().value_or(std::vector<KQLocalSyncInfo>{});
            auto at = [&](const std::string& local) {
                return std::count_if(rows.begin(), rows.end(), [&](const KQLocalSyncInfo& r) { return r.localPath() == local; });
            };
            // Exactly one row at the new path means it was neither lost nor doubled by the rename.
            EXPECT_EQ(at(newLocal), 1);
            if (std::string(c.before) != c.after) { EXPECT_EQ(at(oldLocal), 0); }
        }
    }
    // The hooks are set on the class, not on one action, and they refer to variables of this test,
    // so they must be cleared before it returns.
    KQDispatchSyncAction::setItemHooks({});
}

// A folder move that cannot be made on disk leaves both sides as they were and records it.
TEST_F(FolderJobsTest, FailedFolderMoveLeavesBothSidesAndRecordsAFailedItem) {
    auto dest = folder(personal, "Dest", L | S | D, mkdirOnServer("Dest"));
    // The target name is already taken on disk by a folder with content of its own, which is what
    // stops the move.
    fs::create_directories(my + "/Dest/Taken");
    std::ofstream(my + "/Dest/Taken/theirs.txt") << "theirs";
    fs::create_directories(my + "/Taken");
    std::ofstream(my + "/Taken/mine.txt") << "mine";
    const std::string key =
        act({{"op", "mkdir"}, {"parentPath", "/Dest/"}, {"name", "Taken"}})["resourceKey"].get<std::string>();
    auto node = scheduled("Taken", L | S | D, kKQSyncJobMoveLocal, key);
    node->setOrgName(std::string("Taken"));
    node->setDestParent(dest);
    ASSERT_TRUE(run(node));
    // The two folders hold files of different names, so a silent merge would show up as mine.txt
    // inside Dest/Taken.
    EXPECT_TRUE(fs::exists(my + "/Taken/mine.txt"));
    EXPECT_FALSE(fs::exists(my + "/Dest/Taken/mine.txt"));
    EXPECT_TRUE(fs::exists(my + "/Dest/Taken/theirs.txt"));
    EXPECT_EQ(serverName(key), "/Dest/Taken/");
    EXPECT_EQ(node->fileSyncState(), kKQFileSyncStateFail);
    // As with files, a failed move keeps the node under its old parent and drops the target, and
    // the badge and record go to the old path.
    EXPECT_EQ(node->parent(), personal);
    EXPECT_FALSE(node->destParent());
    EXPECT_EQ(badgeOf(my + "/Taken"), FinderFileStatusFailed);
    EXPECT_TRUE(db->getFailItemByPath(my + "/Taken"));
}
