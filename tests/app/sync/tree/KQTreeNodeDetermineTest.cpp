// The decision tables against real nodes: real files and attributes in a temporary sync root,
// real rows in the user's database. One table per rule group.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "app/core/KQCommonDef.h"
#include "app/core/KQPreferences.h"
#include "app/shared/core/KQSyncDefines.h"
#include "app/integration/KQOpenWithBridge.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/LocalDeleteGuard.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "app/store/KQFailItemInfo.h"
#include "app/ui/notices/KQDeleteAlertManager.h"
#include "app/sync/tree/EngineStateSource.h"
#include "app/sync/tree/KQEventsManager.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeDetermine.h"
#include "platform/fs/ExtendedAttributes.h"
#include "tests/support/DeleteAlertRecorder.h"
#include "tests/support/SignedInFixture.h"

namespace {

using plexo::test::SignedInFixture;
// One bit per position of a node: on disk, on the server, in the database. A row's `at` is a sum
// of them, so S | D is 6: on the server and in the database, but not on disk.
constexpr int32_t L = 1, S = 2, D = 4;

// Tells which delegate callback received a node. kNone doubles as the answer for a node that
// neither callback received.
enum Handed { kNone, kTask, kPlaceholder };

// Stands in for the sync engine on both of its interfaces and runs no task, so a node keeps the
// job and state that the decision gave it. The mutex covers handed_ and the two flags are atomic,
// which allows callbacks and test code to be on different threads.
class RecordingEngine : public KQDetermineDelegate, public EngineStateSource {
public:
    void determineTask(const std::shared_ptr<KQMergeBase>& n) override { record(n, kTask); }
    void placeHolderDetermineTask(const std::shared_ptr<KQMergeBase>& n) override { record(n, kPlaceholder); }
    void determinTaskCompleted() override { ++completed; }
    std::string determinWithSyncRootPath() override { return rootPath; }
    bool isSyncEngineRunning() const override { return running.load(); }
    // The count check keeps a query from inserting an entry: operator[] alone would add the name
    // to the map.
    Handed handed(const std::string& name) {
        std::lock_guard lock(mutex);
        return handed_.count(name) ? handed_[name] : kNone;
    }
    // Entries are keyed by the name the node has at the time of the call. A renamed node is
    // therefore found under its new name, nodes sharing a name share one entry, and a later
    // callback overwrites an earlier one.
    void record(const std::shared_ptr<KQMergeBase>& n, Handed how) {
        std::lock_guard lock(mutex);
        handed_[n->name()] = how;
    }
    std::atomic<bool> running{true};
    std::atomic<int> completed{0};
    std::string rootPath;
    std::mutex mutex;
    std::map<std::string, Handed> handed_;
};

// Builds root folder, personal folder and test files as one tree, then connects the shared
// decision manager to a recording engine and a recording delete alert. A test fills the tree, runs
// a decision, and compares jobs, states, callbacks and held deletions.
class KQTreeNodeDetermineTest : public SignedInFixture {
protected:
    void SetUp() override {
        SignedInFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the setup would go on with a half-prepared fixture.
        if (HasFatalFailure()) return;
        engine = std::make_shared<RecordingEngine>();
        engine->rootPath = syncRoot;
        // The manager is shared by the whole process, so whatever is set on it here has to be
        // undone in TearDown or the next test inherits it.
        KQTreeNodeDetermine::shareManager().setDelegate(engine);
        KQTreeNodeDetermine::Hooks hooks;
        hooks.pendingOpenWithAttribute = [](const std::string& p) { return KQOpenWithBridge::pendingOpenWithAttribute(p); };
        hooks.removeOpenWithAttribute = [](const std::string& p) { return KQOpenWithBridge::removeOpenWithAttribute(p); };
        // The guard is looked up when the hook is called, not when it is installed, so a deletion
        // goes to whichever guard is current at that moment. The callback is moved along; its bool
        // is the guard's answer.
        hooks.deleteAlert = [](const std::string& path, int64_t fileNO, bool isFolder, bool isLogoutDel,
                               std::function<void(bool)> done) {
            LocalDeleteGuard::current().deleteAlert(path, fileNO, isFolder, isLogoutDel, std::move(done));
        };
        alerts = std::make_unique<plexo::test::DeleteAlertRecorder>();
        KQTreeNodeDetermine::setHooks(hooks);
        tree = std::make_shared<KQMergeRootFolder>();
        tree->setLocalPath(syncRoot);
        tree->setServerPath("/");
        personal = std::make_shared<KQMergeFolder>();
        // The parent stands at every position, the situation of folder row F5, which gives no job.
        // Its children can then be judged on their own.
        personal->setFolderInfo(KQCommonDef::kPersonalRootName, L | S | D);
        personal->setExistPos(S, true);
        personal->setExistPos(D, true);
        // addFailed stores this key as the parent key of each failed item.
        personal->setResourceKey("personal-key");
        tree->addSubItem(personal);
        // An event left in the shared manager could pair with a file number used by this test and
        // change its result.
        KQEventsManager::shareManager().clear();
    }
    // Runs even when SetUp ended early, so it has to cope with members that were not created;
    // reset() on an empty unique_ptr does nothing. The hooks are emptied before the recorder goes,
    // and the base class comes last, in reverse of SetUp.
    void TearDown() override {
        KQTreeNodeDetermine::shareManager().setDelegate(nullptr);
        KQTreeNodeDetermine::setHooks({});
        alerts.reset();
        KQDeleteAlertManager::share().reset();
        KQEventsManager::shareManager().clear();
        SignedInFixture::TearDown();
    }
    std::unique_ptr<plexo::test::DeleteAlertRecorder> alerts;
    // Gives the disk path of an entry below the personal folder. Deeper entries work by passing a
    // relative path such as "Moved/two.txt".
    std::string pathOf(const std::string& name) const { return tree->localPath() + "/" + KQCommonDef::kPersonalRootName + "/" + name; }

    // A file at the given positions; size and second per position (equal numbers: same version).
    std::shared_ptr<KQMergeFile> file(const std::string& name, int32_t at, int local, int server, int db,
                                      bool placeholder = false) {
        // Versions given for positions missing from `at` are ignored; the tables write 0 there.
        // The name also forms the resource key, so names have to be unique within a test.
        auto f = std::make_shared<KQMergeFile>();
        f->setName(name);
        f->setResourceKey("key-" + name);
        // The node joins its parent before its row is saved, because rows are looked up by
        // relative path and that path depends on the parent.
        personal->addSubItem(f);
        // A version changes size and date together: version 1 is 101 bytes at second 1700000001,
        // version 2 is 102 bytes at 1700000002. Two positions with equal versions therefore match
        // in both values.
        auto put = [&](int32_t pos, int version) {
            if (at & pos) f->setFileInfo(name, 100 + version, platform::Date(1700000000.0 + version), pos);
        };
        put(L, local);
        put(S, server);
        if (at & L) {
            // The content is the same seven bytes for every version; the version exists in the
            // node's size and date, not on disk. The temporary stream closes at the end of the
            // statement, so the file is complete before it is marked as a placeholder.
            std::ofstream(pathOf(name)) << "content";
            if (placeholder) KQFileTypeManager::setFile(pathOf(name), KQFileTypeManager::kTypeSparseFile);
        }
        if (at & D) {
            f->setFileInfo(name, 100 + db, platform::Date(1700000000.0 + db), D);
            // A row exists from the start just for files with the D bit. This is what lets the
            // tests tell a row written by the decision from one that was there before.
            KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(f);
        }
        return f;
    }
    bool hasRow(const std::shared_ptr<KQMergeBase>& n) {
        // The relative path is computed at the time of the call, so after a rename this asks for
        // the row under the new name.
        return db->queryItemRelativePathFromFileInformationDB(n->getRelativePath()).has_value();
    }
    bool hasOpenWith(const std::string& name) {
        return platform::ExtendedAttributes::get(pathOf(name), kq_xattr::kOpenWith).has_value();
    }
    void addFailed(const std::string& name, int64_t code) {
        KQFailItemInfo item;
        item.setLocalPath(pathOf(name));
        item.setParentResourceKey(personal->resourceKey());
        item.setErrCode(code);
        // A failing ASSERT in a helper leaves the helper, not the test that called it; the test is
        // still marked as failed.
        ASSERT_TRUE(db->addFailItem(&item));
    }

    std::shared_ptr<RecordingEngine> engine;
    std::shared_ptr<KQMergeRootFolder> tree;
    std::shared_ptr<KQMergeFolder> personal;
};

// One file before and after a decision. The row label is also the file name, and so part of its
// path and resource key.
struct FileRow {
    const char* row;
    int32_t at;
    int local, server, db;  // versions at each position
    bool placeholder;
    int64_t store;          // store state before
    bool resume;            // resume information kept for the key
    int32_t stateBefore;
    // From here on the fields are expected results; the ones above prepare the node.
    int64_t job;
    int32_t state;
    int64_t storeAfter;
    Handed handed;
};

// The file rows of the first decision.
TEST_F(KQTreeNodeDetermineTest, FirstDecisionGivesEveryFileRowItsJob) {
    // With all three positions present, the database version is the base for comparison. A4 has 1,
    // 2, 1: the server moved on, so download. A5 has 2, 1, 1: the disk moved on, so upload. A6 has
    // 2, 2, 1: both sides agree, so no job. A7 has 2, 3, 1: both moved apart, so conflict.
    const int32_t LSD = L | S | D;
    // Store state picks the callback for a download: A4 is online and goes to the placeholder
    // task, A4c is cached and goes to the normal one. Resume information outranks the comparison:
    // A1 and A3 get the Store job although one is unchanged and the other is newer on the server.
    // Without a server copy, B1 matches its row and is deleted locally, while B2 was edited and is
    // uploaded.
    const FileRow rows[] = {
        {"A1", LSD, 1, 1, 1, false, kKQStoreLocal, true, 1, kKQSyncJobStore, 3, kKQStoreCache, kTask},
        {"A2", LSD, 1, 1, 1, false, kKQStoreOnline, false, 0, kKQSyncJobNoJob, 1, kKQStoreOnline, kNone},
        {"A3", LSD, 1, 2, 1, false, kKQStoreLocal, true, 1, kKQSyncJobStore, 3, kKQStoreCache, kTask},
        {"A4", LSD, 1, 2, 1, false, kKQStoreOnline, false, 1, kKQSyncJobDownload, 3, kKQStoreOnline, kPlaceholder},
        {"A4c", LSD, 1, 2, 1, false, kKQStoreCache, false, 1, kKQSyncJobDownload, 3, kKQStoreCache, kTask},
        {"A5", LSD, 2, 1, 1, false, kKQStoreOnline, false, 1, kKQSyncJobUpload, 3, kKQStoreCache, kTask},
        {"A6", LSD, 2, 2, 1, false, kKQStoreLocal, false, 2, kKQSyncJobNoJob, 1, kKQStoreLocal, kNone},
        {"A7", LSD, 2, 3, 1, false, kKQStoreLocal, false, 2, kKQSyncJobConflict, 2, kKQStoreLocal, kTask},
        {"B1", L | D, 1, 0, 1, false, kKQStoreLocal, false, 1, kKQSyncJobDeleteLocal, 3, kKQStoreLocal, kTask},
        {"B2", L | D, 2, 0, 1, false, kKQStoreLocal, false, 1, kKQSyncJobUpload, 3, kKQStoreLocal, kTask},
        // Gone without a record of the register: held for the guard (its YES is below).
        {"C1d", S | D, 0, 1, 1, false, kKQStoreLocal, false, 1, kKQSyncJobNoJob, 1, kKQStoreLocal, kNone},
        {"C1c", S | D, 0, 2, 1, false, kKQStoreLocal, false, 1, kKQSyncJobNoJob, 1, kKQStoreLocal, kNone},
        {"C2", D, 0, 0, 1, false, kKQStoreLocal, false, 1, kKQSyncJobNoJob, 1, kKQStoreLocal, kNone},
        {"E1", L | S, 1, 1, 0, true, kKQStoreLocal, false, 0, kKQSyncJobNoJob, 1, kKQStoreOnline, kNone},
        {"E2", L | S, 1, 1, 0, false, kKQStoreLocal, false, 0, kKQSyncJobNoJob, 1, kKQStoreLocal, kNone},
        {"E3", L | S, 1, 2, 0, true, kKQStoreLocal, false, 0, kKQSyncJobDownload, 3, kKQStoreOnline, kTask},
        {"E4", L | S, 1, 2, 0, false, kKQStoreLocal, false, 0, kKQSyncJobConflict, 3, kKQStoreLocal, kTask},
        {"G1", L, 1, 0, 0, false, kKQStoreLocal, false, 0, kKQSyncJobUpload, 3, kKQStoreLocal, kTask},
        {"G2o", S, 0, 1, 0, false, kKQStoreOnline, false, 0, kKQSyncJobDownload, 3, kKQStoreOnline, kPlaceholder},
        {"G2c", S, 0, 1, 0, false, kKQStoreCache, false, 0, kKQSyncJobDownload, 3, kKQStoreCache, kTask},
    };
    std::map<std::string, std::shared_ptr<KQMergeFile>> nodes;
    for (const auto& r : rows) {
        auto f = file(r.row, r.at, r.local, r.server, r.db, r.placeholder);
        f->setStoreState(r.store);
        f->setFileSyncState(r.stateBefore);
        // The information names a ".part" file and is stored under the node's resource key. A1 has
        // the information without such a file on disk; A3 gets a real one below.
        if (r.resume) KQPreferences::addResumeInfo(pathOf(std::string(r.row) + ".part"), f->resourceKey());
        nodes[r.row] = f;
    }
    std::ofstream(pathOf("A3.part")) << "partial";
    // A2 ends without a job, and its failed record with code 3 is expected to be gone after the
    // pass. The test after this one holds the opposite case, code 1.
    addFailed("A2", 3);
    // The || works as an if: the bridge is called when A5 does not have the attribute yet. A5 is
    // an upload row, and the checks below expect it to end without the attribute.
    hasOpenWith("A5") || KQOpenWithBridge::pendingOpenWithAttribute(pathOf("A5"));

    // The checks follow without any wait, so they rely on the whole pass being done when this call
    // returns.
    KQTreeNodeDetermine::shareManager().startDetermineNode(tree);

    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        auto f = nodes[r.row];
        EXPECT_EQ(f->syncJob(), r.job);
        EXPECT_EQ(f->fileSyncState(), r.state);
        EXPECT_EQ(f->storeState(), r.storeAfter);
        EXPECT_EQ(engine->handed(r.row), r.handed);
    }
    // Completion is reported once for the pass, not once for each node or folder.
    EXPECT_EQ(engine->completed.load(), 1);
    // Side effects: rows written and deleted, attributes set and removed, records settled.
    EXPECT_TRUE(hasRow(nodes["E1"]));
    // E1 and E2 began without a row. Disk and server agree at version 1, so the decision records
    // them with no transfer.
    EXPECT_TRUE(hasRow(nodes["E2"]));
    // C2 existed in the database alone; with nothing left on disk or server, its row is removed.
    EXPECT_FALSE(hasRow(nodes["C2"]));
    // The three files checked for the attribute end in the online store state. A5 was online too,
    // but its upload turns it to cached and takes the attribute away.
    EXPECT_TRUE(hasOpenWith("A2"));
    EXPECT_TRUE(hasOpenWith("E1"));
    EXPECT_TRUE(hasOpenWith("E3"));
    EXPECT_FALSE(hasOpenWith("A5"));
    EXPECT_FALSE(std::filesystem::exists(pathOf("A3.part")));
    // value_or turns a missing key into a failed comparison instead of an exception.
    EXPECT_EQ(KQSharePropertyHelper::getResourcekeyByPath(pathOf("E1")).value_or(""), "key-E1");
    EXPECT_FALSE(db->getFailItemByPath(pathOf("A2")).has_value());
    // Resume information is kept in the preferences, outside the tree. key-A1 and key-A3 are keys
    // in the incremental table too, where no row has resume information.
    for (const auto& r : rows) KQPreferences::removeResumeInfo(nodes[r.row]->resourceKey());
    // The guard was asked about both, as deletions found by a pass; its YES deletes the
    // unchanged file on the server and brings the one changed there back.
    auto held = alerts->takeDeletions();
    // A set makes the check independent of the order in which the deletions were reported.
    std::set<std::string> paths;
    for (const auto& d : held) {
        EXPECT_TRUE(d.isLogoutDel) << d.path;
        paths.insert(d.path);
    }
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(paths, (std::set<std::string>{pathOf("C1c"), pathOf("C1d")}));
    // The answer triggers a new decision on the spot. C1d has server 1 and row 1, so the deletion
    // goes to the server; C1c has server 2 and row 1, so the newer file is downloaded.
    for (auto& d : held) d.complete(true);
    EXPECT_EQ(nodes["C1d"]->syncJob(), kKQSyncJobDeleteServer);
    EXPECT_EQ(nodes["C1c"]->syncJob(), kKQSyncJobDownload);
    EXPECT_EQ(engine->handed("C1d"), kTask);
    EXPECT_EQ(engine->handed("C1c"), kTask);
}

TEST_F(KQTreeNodeDetermineTest, FailedItemOfAnotherReasonStays) {
    auto f = file("kept", L | S | D, 1, 1, 1);
    // Same situation as A2, an unchanged file that gets no job, but with another error code: this
    // record has to survive the pass.
    addFailed("kept", 1);
    KQTreeNodeDetermine::shareManager().startDetermineNode(tree);
    EXPECT_EQ(f->syncJob(), kKQSyncJobNoJob);
    EXPECT_TRUE(db->getFailItemByPath(pathOf("kept")).has_value());
}

// Folders have no versions, so presence at the three positions and the permission flag decide
// alone.
struct FolderRow {
    const char* row;
    int32_t at;
    bool refused;
    int64_t job;
    int32_t state;
    Handed handed;
};

// The folder rows of the first decision; a folder set to DeleteLocal is not walked.
TEST_F(KQTreeNodeDetermineTest, FirstDecisionGivesEveryFolderRowItsJob) {
    // F7 has no server copy, so it is deleted locally with no edit check of the kind B2 has for
    // files. F8 waits for the guard with state 0, where a held file ends with 1. F12, known to the
    // server alone, goes to the placeholder callback.
    const FolderRow rows[] = {
        {"F5", L | S | D, false, kKQSyncJobNoJob, 1, kNone},
        {"F6", L | S | D, true, kKQSyncJobNoJob, 2, kNone},
        {"F7", L | D, false, kKQSyncJobDeleteLocal, 3, kTask},
        {"F8", S | D, false, kKQSyncJobNoJob, 0, kNone},  // held for the guard
        {"F9", D, false, kKQSyncJobNoJob, 1, kNone},
        {"F10", L | S, false, kKQSyncJobNoJob, 1, kNone},
        {"F11", L, false, kKQSyncJobUpload, 3, kTask},
        {"F12", S, false, kKQSyncJobDownload, 3, kPlaceholder},
    };
    std::map<std::string, std::shared_ptr<KQMergeFolder>> nodes;
    for (const auto& r : rows) {
        auto f = std::make_shared<KQMergeFolder>();
        // setFolderInfo gets a single position, the first one present in the order L, S, D. The
        // loop below then sets all three flags to match the row: F8, with S | D, is set up at S
        // and ends with L false, S true and D true.
        f->setFolderInfo(r.row, r.at & L ? L : (r.at & S ? S : D));
        for (int32_t pos : {L, S, D}) f->setExistPos(pos, (r.at & pos) != 0);
        f->setAuthPermission(r.refused);
        f->setResourceKey(std::string("key-") + r.row);
        personal->addSubItem(f);
        if (r.at & L) std::filesystem::create_directories(pathOf(r.row));
        if (r.at & D) KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(f);
        nodes[r.row] = f;
    }
    // A file known to the server alone would be downloaded if the walk reached it, as G2 is in the
    // file table. Its staying without a job shows that the walk stopped at F7.
    auto child = std::make_shared<KQMergeFile>();
    child->setFileInfo("inside", 1, platform::Date(1.0), S);
    nodes["F7"]->addSubItem(child);

    KQTreeNodeDetermine::shareManager().startDetermineNode(tree);

    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        EXPECT_EQ(nodes[r.row]->syncJob(), r.job);
        EXPECT_EQ(nodes[r.row]->fileSyncState(), r.state);
        EXPECT_EQ(engine->handed(r.row), r.handed);
    }
    EXPECT_EQ(child->syncJob(), kKQSyncJobNoJob);  // not decided under a DeleteLocal folder
    EXPECT_EQ(engine->handed("inside"), kNone);
    // F10 began with the D flag off and no row; the pass has to set both, or memory and database
    // would disagree.
    EXPECT_TRUE(nodes["F10"]->isExist(D));
    EXPECT_TRUE(hasRow(nodes["F10"]));
    EXPECT_FALSE(hasRow(nodes["F9"]));
    // A folder with refused permission gets no job but leaves a failed item with code 111. If the
    // item is missing, the default one takes its place, so the check fails rather than throws.
    EXPECT_EQ(db->getFailItemByPath(pathOf("F6")).value_or(KQFailItemInfo()).errCode(), 111);
    auto held = alerts->takeDeletions();
    // ASSERT rather than EXPECT, because held[0] is read next.
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].path, pathOf("F8"));
    EXPECT_TRUE(held[0].isFolder);
    held[0].complete(true);
    EXPECT_EQ(nodes["F8"]->syncJob(), kKQSyncJobDeleteServer);
    EXPECT_EQ(engine->handed("F8"), kTask);
}

// The register's records: a rename within the folder, and a move out held for the guard.
TEST_F(KQTreeNodeDetermineTest, AnalysisPairsRenamesAndHoldsDeletionsForTheGuard) {
    // The old name is known to server and database, the new one to the disk, both at version 1.
    // What links them is the shared file number 77.
    auto old = file("old.txt", S | D, 0, 1, 1);
    auto renamed = file("new.txt", L, 1, 0, 0);
    old->setFileNO(77);
    renamed->setFileNO(77);
    // The recorded side carries the resource key, while the disk's event is added without one.
    // Both use "77" as their key, matching the number set on the nodes.
    KQEventsManager::shareManager().addMapEvent(KQEventClass::eventWithFileNO("77", old, pathOf("old.txt"), old->resourceKey()));
    // The disk's side of the same file number joins the recorded one.
    KQEventsManager::shareManager().addMapEvent(KQEventClass::eventWithFileNO("77", renamed, pathOf("new.txt")));
    // Number 78 gets no second event, so there is no new place to pair it with and it counts as
    // moved out of the tree.
    auto gone = file("gone.txt", S | D, 0, 1, 1);
    gone->setFileNO(78);
    KQEventsManager::shareManager().addMapEvent(KQEventClass::eventWithFileNO("78", gone, pathOf("gone.txt"), gone->resourceKey()));

    KQTreeNodeDetermine::shareManager().startDetermineNode(tree);

    // The old node survives: it takes the new name, keeps the former one as orgName and carries
    // the job. The node found on disk just points back to it.
    EXPECT_EQ(old->syncJob(), kKQSyncJobRenameServer);
    EXPECT_EQ(old->orgName().value_or(""), "old.txt");
    EXPECT_EQ(old->name(), "new.txt");
    EXPECT_EQ(renamed->orgNode(), old);
    EXPECT_EQ(engine->handed("new.txt"), kTask);  // the old node, now carrying the new name
    EXPECT_EQ(gone->syncJob(), kKQSyncJobNoJob);
    // This flag marks a node as waiting for the guard. Decisions made while it is set give no
    // deletion job.
    EXPECT_TRUE(gone->isIgnoreDeleteEvent());
    auto held = alerts->takeDeletions();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].path, syncRoot + gone->getRelativePath());
    EXPECT_TRUE(held[0].isLogoutDel);
    // The pass uses up the recorded events, so a second pass would not pair them again.
    EXPECT_EQ(KQEventsManager::shareManager().count(), 0u);
    // A later decision of the waiting node gives no job; the guard's YES gives DeleteServer.
    KQTreeNodeDetermine::shareManager().confirmFileSyncJob(gone);
    EXPECT_EQ(gone->syncJob(), kKQSyncJobNoJob);
    // The YES clears the waiting flag and gives the job in one step.
    held[0].complete(true);
    EXPECT_FALSE(gone->isIgnoreDeleteEvent());
    EXPECT_EQ(gone->syncJob(), kKQSyncJobDeleteServer);
    EXPECT_EQ(gone->fileSyncState(), kKQFileSyncStateSchedule);
}

TEST_F(KQTreeNodeDetermineTest, AFolderCopiedToAnotherRootCarriesItsChildren) {
    // Sub (with two.txt) left the personal drive for another root while the client was stopped.
    auto folderAt = [&](const std::string& name, int64_t target, bool known) {
        // A known folder is on the server and in the database but gone from disk; an unknown one
        // is on disk alone. The flags are set one by one so that just these positions count.
        auto f = std::make_shared<KQMergeFolder>();
        f->setFolderInfo(name, known ? S | D : L);
        f->setExistPos(S, known);
        f->setExistPos(D, known);
        f->setExistPos(L, !known);
        // Both folders hang below the same personal folder in this tree. The sync type alone makes
        // them belong to different roots.
        f->setSyncType(target);
        if (known) f->setResourceKey("key-" + name);
        personal->addSubItem(f);
        return f;
    };
    auto childOf = [&](const std::shared_ptr<KQMergeFolder>& parent, bool known) {
        auto f = std::make_shared<KQMergeFile>();
        f->setName("two.txt");
        f->setSyncType(parent->syncType());
        // Size and date are the same at every position, so no version difference can add a job of
        // its own.
        f->setFileInfo("two.txt", 100, platform::Date(1700000000.0), known ? S : L);
        if (known) {
            f->setFileInfo("two.txt", 100, platform::Date(1700000000.0), D);
            f->setResourceKey("key-two");
        }
        parent->addSubItem(f);
        return f;
    };
    auto source = folderAt("Sub", kKQSyncTargetPersonal, true);
    auto sourceChild = childOf(source, true);
    auto copy = folderAt("Moved", kKQSyncTargetGroup, false);
    auto copyChild = childOf(copy, false);
    // The directory has to come first: std::ofstream does not create missing folders and would
    // fail silently.
    std::filesystem::create_directories(pathOf("Moved"));
    std::ofstream(pathOf("Moved/two.txt")) << "content";
    // The folder pair shares number 90 and the file pair 91, so each source meets its own copy.
    int64_t number = 90;
    for (auto [from, to] : {std::pair<std::shared_ptr<KQMergeBase>, std::shared_ptr<KQMergeBase>>{source, copy},
                            {sourceChild, copyChild}}) {
        from->setFileNO(number);
        to->setFileNO(number);
        KQEventsManager::shareManager().addMapEvent(KQEventClass::eventWithFileNO(
            std::to_string(number), from, syncRoot + from->getRelativePath(), from->resourceKey()));
        KQEventsManager::shareManager().addMapEvent(
            KQEventClass::eventWithFileNO(std::to_string(number), to, syncRoot + to->getRelativePath()));
        ++number;
    }

    KQTreeNodeDetermine::shareManager().startDetermineNode(tree);

    // Unlike a rename within one root, the job lands on the new node, and the old one is reached
    // through orgNode.
    EXPECT_EQ(copy->syncJob(), kKQSyncJobCopyAndDeleteServer);
    EXPECT_EQ(copy->orgNode(), source);
    EXPECT_EQ(engine->handed("Moved"), kTask);
    // The folder's copy takes the file along: no copy of its own.
    EXPECT_EQ(copyChild->syncJob(), kKQSyncJobNoJob);
    // Source and copy of the file have the same name, so kNone here covers both of them.
    EXPECT_EQ(engine->handed("two.txt"), kNone);
}

TEST_F(KQTreeNodeDetermineTest, GuardSaysRestoredAndTheNodeKeepsNoJob) {
    auto gone = file("back.txt", S | D, 0, 1, 1);
    gone->setFileNO(79);
    KQEventsManager::shareManager().addMapEvent(KQEventClass::eventWithFileNO("79", gone, pathOf("back.txt"), gone->resourceKey()));
    KQTreeNodeDetermine::shareManager().startDetermineNode(tree);
    // A wait of zero means the deletion must already have been reported when the pass returned.
    // ASSERT stops the test if it was not, as decideAll would then have nothing to answer.
    ASSERT_TRUE(alerts->waitForDeletions(1, std::chrono::milliseconds(0)));
    alerts->decideAll(false);
    // After a NO the flag stays set, unlike after a YES, so the missing file still causes no
    // deletion on the server.
    EXPECT_TRUE(gone->isIgnoreDeleteEvent());
    EXPECT_EQ(gone->syncJob(), kKQSyncJobNoJob);
}

// A move out of the tree whose node the guard already holds (the watcher reported it live) gets
// no job and no second report: only the guard's answer lets the deletion reach the server.
TEST_F(KQTreeNodeDetermineTest, ADeletionTheGuardHoldsWaitsForItsAnswer) {
    auto held = file("held.txt", S | D, 0, 1, 1);
    held->setFileNO(80);
    // Without this flag the file is in the same situation as C1d and would be reported to the
    // guard. The flag is set before the pass, as if that report had already been made.
    held->setIsIgnoreDeleteEvent(true);
    KQEventsManager::shareManager().addMapEvent(KQEventClass::eventWithFileNO("80", held, pathOf("held.txt"), held->resourceKey()));
    KQTreeNodeDetermine::shareManager().startDetermineNode(tree);
    EXPECT_EQ(held->syncJob(), kKQSyncJobNoJob);
    EXPECT_FALSE(alerts->waitForDeletions(1, std::chrono::milliseconds(0)));
    EXPECT_EQ(engine->handed("held.txt"), kNone);
}

TEST_F(KQTreeNodeDetermineTest, StoppedEngineEndsTheWalkAndStillReportsCompletion) {
    auto a = file("a", L, 1, 0, 0);
    // The file is on disk alone and would be uploaded as G1 is, so its missing job comes from the
    // stopped engine. Completion is still reported, so a caller waiting for it is not left
    // hanging.
    engine->running.store(false);
    KQTreeNodeDetermine::shareManager().startDetermineNode(tree);
    EXPECT_EQ(a->syncJob(), kKQSyncJobNoJob);
    EXPECT_EQ(engine->completed.load(), 1);
}

// The incremental rules for a reloaded folder's children.
TEST_F(KQTreeNodeDetermineTest, ReDecisionGivesEveryIncrementalRowItsJob) {
    const int32_t LSD = L | S | D;
    // C2, gone from disk with server 2 against row 1, is downloaded at once, while the same file
    // in a first decision (C1c) waits for the guard. C1, unchanged on the server, waits in both.
    const FileRow rows[] = {
        {"A1", LSD, 1, 1, 1, false, kKQStoreOnline, false, 0, kKQSyncJobNoJob, 1, kKQStoreOnline, kNone},
        {"A2", LSD, 1, 2, 1, false, kKQStoreCache, false, 1, kKQSyncJobDownload, 3, kKQStoreCache, kTask},
        {"A3", LSD, 2, 1, 1, false, kKQStoreOnline, false, 1, kKQSyncJobUpload, 3, kKQStoreCache, kTask},
        {"A4", LSD, 2, 2, 1, false, kKQStoreLocal, false, 1, kKQSyncJobNoJob, 1, kKQStoreLocal, kNone},
        {"A5", LSD, 2, 3, 1, false, kKQStoreLocal, false, 2, kKQSyncJobConflict, 2, kKQStoreLocal, kTask},
        {"B1", L | D, 1, 0, 1, false, kKQStoreLocal, false, 1, kKQSyncJobDeleteLocal, 3, kKQStoreLocal, kTask},
        {"B2", L | D, 2, 0, 1, false, kKQStoreLocal, false, 1, kKQSyncJobUpload, 3, kKQStoreLocal, kTask},
        {"C1", S | D, 0, 1, 1, false, kKQStoreLocal, false, 1, kKQSyncJobNoJob, 1, kKQStoreLocal, kNone},  // guard
        {"C2", S | D, 0, 2, 1, false, kKQStoreLocal, false, 1, kKQSyncJobDownload, 3, kKQStoreLocal, kTask},
        {"C3", D, 0, 0, 1, false, kKQStoreLocal, false, 1, kKQSyncJobNoJob, 1, kKQStoreLocal, kNone},
        {"E1", L | S, 1, 1, 0, true, kKQStoreLocal, false, 0, kKQSyncJobNoJob, 1, kKQStoreOnline, kNone},
        {"E3", L | S, 1, 2, 0, true, kKQStoreLocal, false, 0, kKQSyncJobDownload, 3, kKQStoreOnline, kTask},
        {"E4", L | S, 1, 2, 0, false, kKQStoreLocal, false, 0, kKQSyncJobConflict, 3, kKQStoreLocal, kTask},
        {"G1", L, 1, 0, 0, false, kKQStoreLocal, false, 0, kKQSyncJobUpload, 3, kKQStoreLocal, kTask},
        {"G2", S, 0, 1, 0, false, kKQStoreOnline, false, 0, kKQSyncJobDownload, 3, kKQStoreOnline, kPlaceholder},
    };
    std::map<std::string, std::shared_ptr<KQMergeFile>> nodes;
    for (const auto& r : rows) {
        auto f = file(r.row, r.at, r.local, r.server, r.db, r.placeholder);
        f->setStoreState(r.store);
        f->setFileSyncState(r.stateBefore);
        nodes[r.row] = f;
    }
    // A folder known to the server alone, with an online file inside. Both are expected at the
    // placeholder callback, so the re-decision has to go down into a new folder and not stop at
    // the direct children.
    auto fresh = std::make_shared<KQMergeFolder>();
    fresh->setFolderInfo("fresh", S);
    personal->addSubItem(fresh);
    auto online = std::make_shared<KQMergeFile>();
    online->setFileInfo("online-inside", 1, platform::Date(1.0), S);
    online->setStoreState(kKQStoreOnline);
    fresh->addSubItem(online);

    // Takes the reloaded folder itself and decides its children; no pass over the whole tree is
    // started.
    KQTreeNodeDetermine::shareManager().determineNodeForChildren(personal);

    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        auto f = nodes[r.row];
        EXPECT_EQ(f->syncJob(), r.job);
        EXPECT_EQ(f->fileSyncState(), r.state);
        EXPECT_EQ(f->storeState(), r.storeAfter);
        EXPECT_EQ(engine->handed(r.row), r.handed);
    }
    EXPECT_EQ(fresh->syncJob(), kKQSyncJobDownload);
    EXPECT_EQ(engine->handed("fresh"), kPlaceholder);
    EXPECT_EQ(engine->handed("online-inside"), kPlaceholder);
    EXPECT_FALSE(hasRow(nodes["C3"]));
    EXPECT_TRUE(hasOpenWith("A1"));
    EXPECT_FALSE(hasOpenWith("A3"));
    // The file gone locally waits for the guard like every other deletion.
    auto held = alerts->takeDeletions();
    // C1 is the single entry: C2 was downloaded without a question and C3, left in the database
    // alone, just lost its row.
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].path, pathOf("C1"));
    held[0].complete(true);
    EXPECT_EQ(nodes["C1"]->syncJob(), kKQSyncJobDeleteServer);
    EXPECT_EQ(engine->handed("C1"), kTask);
}


// What a decision leaves behind on one file, grouped so that a row can hold one for each decision.
struct Outcome {
    int64_t job;
    int32_t state;
    int64_t store;
    Handed handed;
};

// The input fields are shared by both decisions; where `first` and `update` differ, the rule
// differs and not the file.
struct TwinRow {
    const char* name;
    int32_t at;
    int local, server, db;
    bool placeholder;
    int64_t store;
    bool resume;
    int32_t stateBefore;
    Outcome first;   // the first decision of a pass
    Outcome update;  // the re-decision of a reloaded folder's children
};

// One file table serves both decisions: the same file gets the same job in both but for an
// interrupted download (resumed only by the first decision) and a file gone locally that
// changed on the server (the first decision asks the guard, the re-decision downloads it).
TEST_F(KQTreeNodeDetermineTest, BothDecisionsGiveAFileTheSameJobButWhereTheyDiffer) {
    const int32_t LSD = L | S | D;
    // Short names keep each row's two outcomes readable next to each other.
    const int64_t Lo = kKQStoreLocal, On = kKQStoreOnline, Ca = kKQStoreCache;
    // Three rows differ. sameResume gets Store at first but no job on update; serverResume gets
    // Store against Download; localGoneEdited, with server 2 and row 1, is held at first but
    // downloaded on update. The row "none" exists at no position and gets no job from either.
    const TwinRow rows[] = {
        {"same", LSD, 1, 1, 1, false, Lo, false, 0, {kKQSyncJobNoJob, 1, Lo, kNone}, {kKQSyncJobNoJob, 1, Lo, kNone}},
        {"sameResume", LSD, 1, 1, 1, false, Lo, true, 1,
         {kKQSyncJobStore, 3, Ca, kTask}, {kKQSyncJobNoJob, 1, Lo, kNone}},
        {"server", LSD, 1, 2, 1, false, Ca, false, 1,
         {kKQSyncJobDownload, 3, Ca, kTask}, {kKQSyncJobDownload, 3, Ca, kTask}},
        {"serverResume", LSD, 1, 2, 1, false, Lo, true, 1,
         {kKQSyncJobStore, 3, Ca, kTask}, {kKQSyncJobDownload, 3, Lo, kTask}},
        {"local", LSD, 2, 1, 1, false, On, false, 1,
         {kKQSyncJobUpload, 3, Ca, kTask}, {kKQSyncJobUpload, 3, Ca, kTask}},
        {"alike", LSD, 2, 2, 1, false, Lo, false, 2, {kKQSyncJobNoJob, 1, Lo, kNone}, {kKQSyncJobNoJob, 1, Lo, kNone}},
        {"both", LSD, 2, 3, 1, false, Lo, false, 2,
         {kKQSyncJobConflict, 2, Lo, kTask}, {kKQSyncJobConflict, 2, Lo, kTask}},
        {"serverGone", L | D, 1, 0, 1, false, Lo, false, 1,
         {kKQSyncJobDeleteLocal, 3, Lo, kTask}, {kKQSyncJobDeleteLocal, 3, Lo, kTask}},
        {"serverGoneEdited", L | D, 2, 0, 1, false, Lo, false, 1,
         {kKQSyncJobUpload, 3, Lo, kTask}, {kKQSyncJobUpload, 3, Lo, kTask}},
        {"localGone", S | D, 0, 1, 1, false, Lo, false, 1,
         {kKQSyncJobNoJob, 1, Lo, kNone}, {kKQSyncJobNoJob, 1, Lo, kNone}},
        {"localGoneEdited", S | D, 0, 2, 1, false, Lo, false, 1,
         {kKQSyncJobNoJob, 1, Lo, kNone}, {kKQSyncJobDownload, 3, Lo, kTask}},
        {"onlyRow", D, 0, 0, 1, false, Lo, false, 1, {kKQSyncJobNoJob, 1, Lo, kNone}, {kKQSyncJobNoJob, 1, Lo, kNone}},
        {"newPlaceholder", L | S, 1, 1, 0, true, Lo, false, 0,
         {kKQSyncJobNoJob, 1, On, kNone}, {kKQSyncJobNoJob, 1, On, kNone}},
        {"new", L | S, 1, 1, 0, false, Lo, false, 0, {kKQSyncJobNoJob, 1, Lo, kNone}, {kKQSyncJobNoJob, 1, Lo, kNone}},
        {"newPlaceholderDiffers", L | S, 1, 2, 0, true, Lo, false, 0,
         {kKQSyncJobDownload, 3, On, kTask}, {kKQSyncJobDownload, 3, On, kTask}},
        {"newDiffers", L | S, 1, 2, 0, false, Lo, false, 0,
         {kKQSyncJobConflict, 3, Lo, kTask}, {kKQSyncJobConflict, 3, Lo, kTask}},
        {"localOnly", L, 1, 0, 0, false, Lo, false, 0,
         {kKQSyncJobUpload, 3, Lo, kTask}, {kKQSyncJobUpload, 3, Lo, kTask}},
        {"serverOnly", S, 0, 1, 0, false, On, false, 0,
         {kKQSyncJobDownload, 3, On, kPlaceholder}, {kKQSyncJobDownload, 3, On, kPlaceholder}},
        {"none", 0, 0, 0, 0, false, Lo, false, 1, {kKQSyncJobNoJob, 1, Lo, kNone}, {kKQSyncJobNoJob, 1, Lo, kNone}},
    };
    auto& decision = KQTreeNodeDetermine::shareManager();
    std::map<std::string, std::shared_ptr<KQMergeFile>> nodes;
    for (const auto& r : rows) {
        // A decision changes the node, its row and its attributes, so each one gets its own file.
        // The suffix keeps paths, keys and recorded callbacks apart, as in "same.first" and
        // "same.update".
        for (const char* which : {".first", ".update"}) {
            const std::string name = std::string(r.name) + which;
            auto f = file(name, r.at, r.local, r.server, r.db, r.placeholder);
            f->setStoreState(r.store);
            f->setFileSyncState(r.stateBefore);
            if (r.resume) KQPreferences::addResumeInfo(pathOf(name + ".part"), f->resourceKey());
            nodes[name] = f;
        }
    }
    for (const auto& r : rows) {
        // The two entry points are called directly on a file, without a walk, so no events are
        // analysed and no parent folder has a say.
        decision.confirmFileSyncJob(nodes[std::string(r.name) + ".first"]);
        decision.compareAndConfirmFile(nodes[std::string(r.name) + ".update"]);
    }
    for (const auto& r : rows) {
        // std::pair turns both suffixes into const char*; as plain arrays they would have
        // different lengths and the list would have no common type.
        for (const auto& [which, want] : {std::pair{".first", r.first}, std::pair{".update", r.update}}) {
            const std::string name = std::string(r.name) + which;
            SCOPED_TRACE(name);
            auto f = nodes[name];
            EXPECT_EQ(f->syncJob(), want.job);
            EXPECT_EQ(f->fileSyncState(), want.state);
            EXPECT_EQ(f->storeState(), want.store);
            EXPECT_EQ(engine->handed(name), want.handed);
            // Clears every key, whether its row had resume information or not, so nothing stays in
            // the preferences after the test.
            KQPreferences::removeResumeInfo(f->resourceKey());
        }
    }
    // Every file gone locally waits for the guard, but the re-decision's one changed on the server.
    std::set<std::string> asked;
    // The answers are left open here; the test is about who gets asked, and the outcome of a YES
    // is covered by the two larger tables.
    for (const auto& d : alerts->takeDeletions()) asked.insert(d.path);
    EXPECT_EQ(asked, (std::set<std::string>{pathOf("localGone.first"), pathOf("localGoneEdited.first"),
                                            pathOf("localGone.update")}));
}

}  // namespace
