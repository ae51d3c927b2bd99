// Local change jobs applied to a ready tree: real files changed in a temporary sync root, the
// jobs built as the watcher builds them, real rows in the user's database.
#include <thread>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include "app/core/KQCommonDef.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQJobInfo.h"
#include "app/shared/core/KQSyncDefines.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/store/KQFailItemInfo.h"
#include "app/sync/tree/EngineStateSource.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeDetermine.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/fs/FileManager.h"
#include "tests/support/ReadyTree.h"
#include "tests/support/SignedInFixture.h"

namespace {

namespace fs = std::filesystem;
using plexo::test::SignedInFixture;
// Separate bits, so a node's positions can be combined, as in L | S | D, while setters and getters
// take one at a time. In the helpers below, L puts the item on disk, S gives it a resource key and
// D saves its row.
constexpr int32_t L = 1, S = 2, D = 4;

// Plays both parts the code under test asks for: the determine callbacks do nothing, so a test
// sees just what applying a job did, and the two questions are answered from the fields below.
class Engine : public KQDetermineDelegate, public EngineStateSource {
public:
    void determineTask(const std::shared_ptr<KQMergeBase>&) override {}
    void placeHolderDetermineTask(const std::shared_ptr<KQMergeBase>&) override {}
    void determinTaskCompleted() override {}
    std::string determinWithSyncRootPath() override { return rootPath; }
    bool isSyncEngineRunning() const override { return running.load(); }
    // Atomic because jobs are applied on another thread than the one that sets it.
    std::atomic<bool> running{true};
    std::string rootPath;
};

// Keeps three views of the same items in step: nodes in the tree, real files under syncRoot and
// rows in the database. The helpers build an item in all the views asked for; a test then changes
// the disk and applies the matching job.
class ApplyLocalTest : public SignedInFixture {
public:
    void SetUp() override {
        SignedInFixture::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so without this check the
        // code below would go on with no usable sync root.
        if (HasFatalFailure()) return;
        engine = std::make_shared<Engine>();
        engine->rootPath = syncRoot;
        KQTreeNodeDetermine::shareManager().setDelegate(engine);
        // Keeps the last status delivered for each path. The lock is needed because a delivery may
        // arrive on the thread that applies the job.
        KQFinderExtensionHelper::setDelivery([this](const std::string& path, uint16_t status) {
            std::lock_guard lock(mutex);
            badges[path] = status;
        });
        KQTreeNodeDetermine::setOnlineFileCopyOutAlert([this] { ++copyOutAlerts; });
        tree = std::make_shared<KQMergeRootFolder>();
        tree->setLocalPath(syncRoot);
        tree->setServerPath("/");
        personal = folder(tree, KQCommonDef::kPersonalRootName, L | S | D);
        group = folder(tree, KQCommonDef::kGroupRootName, L | S);
        shared = folder(tree, KQCommonDef::kShareRootName, L | S);
        // folder() gives everything directly under the root the personal type, so group and shared
        // are corrected here. This has to come before Team is made, because a deeper folder copies
        // the type of its parent.
        group->setSyncType(kKQSyncTargetGroup);
        shared->setSyncType(kKQSyncTargetShare);
        team = folder(group, "Team", L | S | D);
        docs = folder(personal, "Docs", L | S | D);
        // Installed once the tree is complete. job() and the path lookups need it, as they ask the
        // shared manager for the root path and the nodes.
        ready = std::make_unique<plexo::test::ScopedReadyTree>(syncRoot, tree);
    }
    void TearDown() override {
        // The tree is withdrawn first, then the callbacks are cleared. They capture this object,
        // so they must not stay registered after it is destroyed.
        ready.reset();
        KQTreeNodeDetermine::shareManager().setDelegate(nullptr);
        KQTreeNodeDetermine::setOnlineFileCopyOutAlert(nullptr);
        KQFinderExtensionHelper::setDelivery(nullptr);
        SignedInFixture::TearDown();
    }

    // Built from the tree and not from the disk, so it still works after the file was removed or
    // renamed. The helpers call it after addSubItem, because the path depends on the node's place.
    std::string pathOf(const std::shared_ptr<KQMergeBase>& node) const {
        return node->getFullPath(KQMergeBase::kPathLocal).value_or("");
    }
    // The relative path must begin with a slash; none is added here.
    std::string at(const std::string& relative) const { return syncRoot + relative; }

    // Makes a folder node and whatever its positions imply. The order matters: the directory can
    // be created only after addSubItem, when the node has its full path, and the row is saved
    // last, when the fields are set.
    std::shared_ptr<KQMergeFolder> folder(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name,
                                          int32_t positions) {
        auto f = std::make_shared<KQMergeFolder>();
        f->setName(name);
        for (int32_t p : {L, S, D})
            if (positions & p) f->setExistPos(p, true);
        if (positions & S) f->setResourceKey("key-" + name);
        f->setSyncType(parent->isRoot() ? kKQSyncTargetPersonal : parent->syncType());
        parent->addSubItem(f);
        if (positions & L) fs::create_directories(pathOf(f));
        if (positions & D) KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(f);
        return f;
    }
    // A file at the given positions; all positions record the version on disk (in step).
    std::shared_ptr<KQMergeFile> file(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name,
                                      int32_t positions, const std::string& content = "content") {
        auto f = std::make_shared<KQMergeFile>();
        f->setName(name);
        f->setSyncType(parent->syncType());
        f->setStoreState(kKQStoreCache);
        parent->addSubItem(f);
        if (positions & S) f->setResourceKey("key-" + name);
        // Written even when L is absent, because the size, time and file number recorded below are
        // read from a real file. In that case the file is removed again afterwards.
        std::ofstream(pathOf(f)) << content;
        auto facts = platform::FileManager::facts(pathOf(f), nullptr, platform::LinkMode::NoFollow);
        f->setFileNO(static_cast<int64_t>(facts->fileNumber));
        for (int32_t p : {L, S, D})
            if (positions & p) f->setFileInfo(name, facts->size, platform::Date(std::floor(facts->modificationDate)), p);
        if (!(positions & L)) fs::remove(pathOf(f));
        // Saved after the file number, store state and versions are set, so that the row can carry
        // them.
        if (positions & D) KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(f);
        return f;
    }
    // Sets both the node's store state and the type mark on the file. Cases that set the store
    // state alone leave an ordinary file on disk.
    void makePlaceholder(const std::shared_ptr<KQMergeFile>& f) {
        f->setStoreState(kKQStoreOnline);
        KQFileTypeManager::setFile(pathOf(f), KQFileTypeManager::kTypeSparseFile);
    }
    static JobInfoRef job(int32_t event, const std::string& path, const std::optional<std::string>& dest = {},
                            bool isFolder = false, uint64_t priority = 1) {
        auto j = KQJobInfo::make();
        j->setEventType(event);
        j->setLocalPath(path);
        j->setDestPath(dest);
        j->setIsFolder(isFolder);
        j->setPriority(priority);
        // Judged from the source path and not the destination: a move from the personal root to
        // the group root is sent with the type of the personal root.
        j->setSyncType(KQCommonTool::judgeTypeFolder(path, KQTreeNodeManger::shareManager().rootPath()));
        return j;
    }
    // Takes a path relative to the sync root, as getRelativePath() gives it.
    bool hasRow(const std::string& relative) {
        return db->queryItemRelativePathFromFileInformationDB(relative).has_value();
    }
    // nullopt means that nothing was delivered for the path, which differs from a delivered status
    // of 0. Expecting 0 therefore also proves that a delivery took place.
    std::optional<uint16_t> badge(const std::string& path) {
        std::lock_guard lock(mutex);
        auto it = badges.find(path);
        return it == badges.end() ? std::nullopt : std::optional<uint16_t>(it->second);
    }
    // Jobs are applied off the main thread, as the pass does: some ask the server and block.
    std::shared_ptr<KQMergeBase> apply(const JobInfoRef& j) {
        std::shared_ptr<KQMergeBase> node;
        // The job is shared with the thread, so a caller that keeps it can check what applying
        // rewrote in it. The join makes the node and those changes visible here without a lock.
        std::thread pass([&] { node = KQTreeNodeDetermine::shareManager().applyJob_Local(j); });
        pass.join();
        return node;
    }

    std::shared_ptr<Engine> engine;
    std::shared_ptr<KQMergeRootFolder> tree;
    std::shared_ptr<KQMergeFolder> personal, group, shared, team, docs;
    // Holds the installation of the tree; TearDown resets it before anything else goes.
    std::unique_ptr<plexo::test::ScopedReadyTree> ready;
    std::mutex mutex;
    std::map<std::string, uint16_t> badges;
    // Adds up over a whole test, not per job.
    std::atomic<int> copyOutAlerts{0};
};

// Puts a node in the state of having work pending before the event arrives, so a test can check
// that the pending job is kept.
void mark(const std::shared_ptr<KQMergeBase>& node, int64_t job, int32_t state) {
    node->setSyncJob(job);
    node->setFileSyncState(state);
}

// One row per local event: what is on disk and in the tree before, what the job is, and which
// node must come back with which job, state and store state.
struct Case {
    const char* name;
    // Sets up nodes and changes the disk; answers the job the watcher would send.
    std::function<JobInfoRef(ApplyLocalTest&)> act;
    // With nullptr, job, state and store describe the node still found at the old path, if there
    // is one; otherwise they describe the returned node.
    const char* returned;  // the returned node's name, nullptr for none
    int64_t job;
    int32_t state;
    int64_t store;  // -1: not checked
    // 0 is a real expectation here, namely that status 0 was delivered.
    uint16_t badge;  // for the path the node shows (its own path), 0xffff: not checked
};

// The rows run in order against one tree, one disk and one database, and nothing is reset between
// them. A new row therefore needs names that no other row has left behind in the same folder.
TEST_F(ApplyLocalTest, EveryLocalEventMarksTheRightNode) {
    const std::string my = "/" + std::string(KQCommonDef::kPersonalRootName);
    const std::string gr = "/" + std::string(KQCommonDef::kGroupRootName);
    const Case cases[] = {
        {"create", [&](ApplyLocalTest& t) {
             // The temporary stream is closed at the end of the statement, so the file is complete
             // before the job is made.
             std::ofstream(t.at(my + "/new.txt")) << "new";
             return job(kKQChangeEventLocalAdd, t.at(my + "/new.txt"));
         }, "new.txt", kKQSyncJobUpload, 3, kKQStoreCache, 64},
        {"create over the server's version", [&](ApplyLocalTest& t) {
             // file() recorded the disk's own size and time for the server too, so both sides
             // agree. There is nothing to transfer and the node settles without a job.
             auto f = t.file(t.personal, "same.txt", L | S);
             return job(kKQChangeEventLocalAdd, t.pathOf(f));
         }, nullptr, kKQSyncJobNoJob, 1, kKQStoreCache, 2},
        {"create over a different server version", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "differs.txt", L | S | D);
             // The file on disk has 7 bytes and the server's version now claims 999, so the add
             // cannot be settled as the same file and becomes a conflict.
             f->setSize(S, 999);
             return job(kKQChangeEventLocalAdd, t.pathOf(f));
         }, "differs.txt", kKQSyncJobConflict, 3, kKQStoreCache, 64},
        {"create over an online placeholder, same file", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "ph.txt", L | S | D);
             // The file number is still the recorded one, so the event is taken as the placeholder
             // itself and the node stays online.
             f->setStoreState(kKQStoreOnline);
             return job(kKQChangeEventLocalAdd, t.pathOf(f));
         }, nullptr, kKQSyncJobNoJob, 1, kKQStoreOnline, 4},
        {"create over an online placeholder, another file", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "ph2.txt", L | S | D);
             f->setStoreState(kKQStoreOnline);
             std::ofstream(t.pathOf(f) + ".new") << "content";  // same size, a new file number
             // Renaming a second file over the first changes the file number but not the path or
             // the 7-byte size; writing into the old file would have kept the number. The new file
             // has real content, so it is uploaded and the store state changes to cache.
             fs::rename(t.pathOf(f) + ".new", t.pathOf(f));
             return job(kKQChangeEventLocalAdd, t.pathOf(f));
         }, "ph2.txt", kKQSyncJobForceUpload, 3, kKQStoreCache, 64},
        {"move in", [&](ApplyLocalTest& t) {
             std::ofstream(t.at(my + "/Docs/in.txt")) << "in";
             return job(kKQChangeEventLocalMoveIn, t.at(my + "/Docs/in.txt"));
         }, "in.txt", kKQSyncJobUpload, 3, kKQStoreCache, 64},
        {"edit", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "edit.txt", L | S | D);
             // The size grows from 7 to 16 bytes, so the change shows even if the write falls
             // within the same whole second as the first one.
             std::ofstream(t.pathOf(f)) << "a longer content";
             return job(kKQChangeEventLocalModify, t.pathOf(f));
         }, "edit.txt", kKQSyncJobForceUpload, 3, kKQStoreCache, 64},
        {"edit of a file the tree did not know", [&](ApplyLocalTest& t) {
             // An edit of an unknown file is handled like an add: a plain upload, because there is
             // no server version to overwrite.
             std::ofstream(t.at(my + "/unknown.txt")) << "x";
             return job(kKQChangeEventLocalModify, t.at(my + "/unknown.txt"));
         }, "unknown.txt", kKQSyncJobUpload, 3, kKQStoreCache, 64},
        {"delete", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "gone.txt", L | S | D);
             fs::remove(t.pathOf(f));
             return job(kKQChangeEventLocalDelete, t.pathOf(f));
         }, "gone.txt", kKQSyncJobDeleteServer, 3, -1, 0xffff},
        {"delete of a file still on disk", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "still.txt", L | S | D);
             // The file is still there, so the delete event is out of date. The node keeps its job
             // and state, and nothing is deleted on the server.
             return job(kKQChangeEventLocalDelete, t.pathOf(f));
         }, nullptr, kKQSyncJobNoJob, 0, -1, 0xffff},
        {"delete of a never uploaded file", [&](ApplyLocalTest& t) {
             // There is no server copy to delete, so no job comes back; the path just gets status
             // 0.
             auto f = t.file(t.personal, "local.txt", L);
             fs::remove(t.pathOf(f));
             return job(kKQChangeEventLocalDelete, t.pathOf(f));
         }, nullptr, kKQSyncJobNoJob, 1, -1, 0},
        {"move out", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "out.txt", L | S | D);
             // The target is outside the sync root and the job names no destination. For the
             // server this is the same as a delete.
             fs::rename(t.pathOf(f), t.home.home() / "out.txt");
             return job(kKQChangeEventLocalMoveOut, t.pathOf(f));
         }, "out.txt", kKQSyncJobDeleteServer, 3, -1, 0xffff},
        {"rename", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "old.txt", L | S | D);
             fs::rename(t.pathOf(f), t.at(my + "/renamed.txt"));
             return job(kKQChangeEventLocalRename, t.at(my + "/old.txt"), t.at(my + "/renamed.txt"));
         }, "renamed.txt", kKQSyncJobRenameServer, 3, -1, 64},
        {"rename of a file not on the server", [&](ApplyLocalTest& t) {
             // The server has no item to rename, so the file is uploaded under its new name.
             auto f = t.file(t.personal, "draft.txt", L);
             fs::rename(t.pathOf(f), t.at(my + "/final.txt"));
             return job(kKQChangeEventLocalRename, t.at(my + "/draft.txt"), t.at(my + "/final.txt"));
         }, "final.txt", kKQSyncJobUpload, 3, -1, 64},
        {"rename of a queued upload without a key", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "queued.txt", L);
             // Being in the queue does not hold back the rename while the node has no resource
             // key: it is still an upload, under the new name.
             f->setIsAddIntoQueue(true);
             fs::rename(t.pathOf(f), t.at(my + "/queued2.txt"));
             return job(kKQChangeEventLocalRename, t.at(my + "/queued.txt"), t.at(my + "/queued2.txt"));
         }, "queued2.txt", kKQSyncJobUpload, 3, -1, 64},
        {"rename of a file with a pending download", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "pending.txt", L | S | D);
             // The rename must not displace the download. The check looks the node up under its
             // old name and expects the download still scheduled, so the tree must not be re-keyed
             // here either.
             mark(f, kKQSyncJobDownload, kKQFileSyncStateSchedule);
             fs::rename(t.pathOf(f), t.at(my + "/pending2.txt"));
             return job(kKQChangeEventLocalRename, t.at(my + "/pending.txt"), t.at(my + "/pending2.txt"));
         }, nullptr, kKQSyncJobDownload, 3, -1, 0xffff},
        {"rename of a folder with a pending download", [&](ApplyLocalTest& t) {
             auto f = t.folder(t.personal, "Busy", L | S | D);
             // The same rule for a folder, whose pending download is a job of its own kind.
             mark(f, kKQSyncJobFolderTypeFileDownload, kKQFileSyncStateSchedule);
             fs::rename(t.pathOf(f), t.at(my + "/Busy2"));
             return job(kKQChangeEventLocalRename, t.at(my + "/Busy"), t.at(my + "/Busy2"), true);
         }, nullptr, kKQSyncJobFolderTypeFileDownload, 3, -1, 0xffff},
        {"move within a root", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "m.txt", L | S | D);
             fs::rename(t.pathOf(f), t.at(my + "/Docs/m.txt"));
             return job(kKQChangeEventLocalMove, t.at(my + "/m.txt"), t.at(my + "/Docs/m.txt"));
         }, "m.txt", kKQSyncJobMoveServer, 3, -1, 0xffff},
        {"move between roots", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "g.txt", L | S | D);
             // Source and destination have different sync types, yet it stays a single server move
             // and is not split into a delete and an upload.
             fs::rename(t.pathOf(f), t.at(gr + "/Team/g.txt"));
             return job(kKQChangeEventLocalMove, t.at(my + "/g.txt"), t.at(gr + "/Team/g.txt"));
         }, "g.txt", kKQSyncJobMoveServer, 3, -1, 0xffff},
        {"move of a never uploaded file", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "n.txt", L);
             // Changes folder and name in one step. With no server copy it becomes an upload from
             // the new place, and the node takes the new name.
             fs::rename(t.pathOf(f), t.at(my + "/Docs/n2.txt"));
             return job(kKQChangeEventLocalMove, t.at(my + "/n.txt"), t.at(my + "/Docs/n2.txt"));
         }, "n2.txt", kKQSyncJobUpload, 3, -1, 64},
        {"move out of the tree", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "x.txt", L | S | D);
             const std::string away = (t.home.home() / "x.txt").string();
             fs::rename(t.pathOf(f), away);
             // A move whose destination lies outside the sync root counts as a move out, so the
             // server copy is deleted.
             return job(kKQChangeEventLocalMove, t.pathOf(f), away);
         }, "x.txt", kKQSyncJobDeleteServer, 3, -1, 0xffff},
        {"copy of a file on the server", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "c.txt", L | S | D);
             // The returned node is the new one at the destination. The source has a server copy,
             // so the server is asked to copy it; the next row has none and must upload.
             fs::copy_file(t.pathOf(f), t.at(my + "/Docs/c.txt"));
             return job(kKQChangeEventLocalCopy, t.pathOf(f), t.at(my + "/Docs/c.txt"));
         }, "c.txt", kKQSyncJobCopyServer, 3, kKQStoreCache, 64},
        {"copy of a file not on the server", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "l.txt", L);
             fs::copy_file(t.pathOf(f), t.at(my + "/Docs/l.txt"));
             return job(kKQChangeEventLocalCopy, t.pathOf(f), t.at(my + "/Docs/l.txt"));
         }, "l.txt", kKQSyncJobUpload, 3, kKQStoreCache, 64},
        {"copy into the group root", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "r.txt", L | S | D);
             // Files placed directly in the group root are not synced. A node is still returned,
             // but it is settled and has no job.
             fs::copy_file(t.pathOf(f), t.at(gr + "/r.txt"));
             return job(kKQChangeEventLocalCopy, t.pathOf(f), t.at(gr + "/r.txt"));
         }, "r.txt", kKQSyncJobNoJob, 1, -1, 0xffff},
        {"copy out of an online file", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "o.txt", L | S | D);
             f->setStoreState(kKQStoreOnline);
             // The copy itself is not made on disk, as the event is enough. It raises the alert
             // and leaves the online node untouched; the alert is counted after the loop.
             return job(kKQChangeEventLocalCopyOut, t.pathOf(f), (t.home.home() / "o.txt").string());
         }, nullptr, kKQSyncJobNoJob, 0, kKQStoreOnline, 0xffff},
        {"free up space", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "free.txt", L | S | D);
             // The store state changes to online as soon as the job is applied, while the freeing
             // itself is still scheduled.
             return job(kKQChangeEventLocalFree, t.pathOf(f), {}, false, 2);
         }, "free.txt", kKQSyncJobFree, 3, kKQStoreOnline, 64},
        {"free up space of an online file", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "free2.txt", L | S | D);
             // Nothing is left to free, so the node settles at once instead of getting a job.
             f->setStoreState(kKQStoreOnline);
             return job(kKQChangeEventLocalFree, t.pathOf(f));
         }, nullptr, kKQSyncJobNoJob, 1, kKQStoreOnline, 4},
        {"download of an online file", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "dl.txt", L | S | D);
             t.makePlaceholder(f);
             return job(kKQChangeEventLocalUserDownload, t.pathOf(f));
         }, "dl.txt", kKQSyncJobDownload, 3, kKQStoreCache, 64},
        {"download of a downloaded file", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "dup.txt", L | S | D);
             // The file has its content already, so the request is dropped and the state stays 0,
             // not even marked as settled.
             return job(kKQChangeEventLocalUserDownload, t.pathOf(f));
         }, nullptr, kKQSyncJobNoJob, 0, kKQStoreCache, 0xffff},
        {"keep on device, online", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "keep.txt", L | S | D);
             // Keeping an online file takes a download first, but the node gets the local store
             // state right away. The next row has the content already and needs only the store
             // job.
             t.makePlaceholder(f);
             return job(kKQChangeEventLocalUserStore, t.pathOf(f));
         }, "keep.txt", kKQSyncJobDownload, 3, kKQStoreLocal, 64},
        {"keep on device, downloaded", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "keep2.txt", L | S | D);
             return job(kKQChangeEventLocalUserStore, t.pathOf(f));
         }, "keep2.txt", kKQSyncJobStore, 3, kKQStoreLocal, 64},
        {"cache", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "cache.txt", L | S | D);
             // Starts from the local store state, so the expected cache state shows a real change
             // and not the default of file().
             f->setStoreState(kKQStoreLocal);
             return job(kKQChangeEventLocalUserCache, t.pathOf(f));
         }, "cache.txt", kKQSyncJobCache, 3, kKQStoreCache, 64},
        {"copy and delete is not a local job", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "cd.txt", L | S | D);
             // This event is not handled as a local change: the node keeps its state and no second
             // node is made.
             return job(kKQChangeEventLocalCopyAndDelete, t.pathOf(f), t.at(my + "/Docs/cd.txt"));
         }, nullptr, kKQSyncJobNoJob, 0, -1, 0xffff},
        {"resync of a file", [&](ApplyLocalTest& t) {
             auto f = t.file(t.personal, "rs.txt", L | S | D);
             // A resync is ignored for a file; the row for a root folder further down shows where
             // it takes effect.
             return job(kKQChangeEventLocalResync, t.pathOf(f));
         }, nullptr, kKQSyncJobNoJob, 0, -1, 0xffff},
        {"a file directly in the sync root", [&](ApplyLocalTest& t) {
             // The file lies beside the root folders and not in one of them, so it gets no node.
             std::ofstream(t.at("/top.txt")) << "top";
             return job(kKQChangeEventLocalAdd, t.at("/top.txt"));
         }, nullptr, kKQSyncJobNoJob, 0, -1, 0xffff},
        {"a file directly in the group root", [&](ApplyLocalTest& t) {
             std::ofstream(t.at(gr + "/top.txt")) << "top";
             return job(kKQChangeEventLocalAdd, t.at(gr + "/top.txt"));
         }, nullptr, kKQSyncJobNoJob, 0, -1, 0xffff},
        // Folders.
        {"create a folder", [&](ApplyLocalTest& t) {
             fs::create_directories(t.at(my + "/NewDir"));
             return job(kKQChangeEventLocalAdd, t.at(my + "/NewDir"), {}, true);
         }, "NewDir", kKQSyncJobUpload, 3, kKQStoreCache, 64},
        {"a folder moved in over a known one", [&](ApplyLocalTest& t) {
             auto f = t.folder(t.personal, "Back", L | S | D);
             // remove() deletes a directory only when it is empty, which this one is. Creating it
             // again gives a new directory under the known name: the node comes back scheduled but
             // without a job.
             fs::remove(t.pathOf(f));
             fs::create_directories(t.pathOf(f));  // a new file number
             return job(kKQChangeEventLocalMoveIn, t.pathOf(f), {}, true);
         }, "Back", kKQSyncJobNoJob, 3, -1, 0xffff},
        {"delete a folder", [&](ApplyLocalTest& t) {
             auto f = t.folder(t.personal, "Old", L | S | D);
             fs::remove(t.pathOf(f));
             return job(kKQChangeEventLocalDelete, t.pathOf(f), {}, true);
         }, "Old", kKQSyncJobDeleteServer, 3, -1, 64},
        {"delete a folder never uploaded", [&](ApplyLocalTest& t) {
             auto f = t.folder(t.personal, "Tmp", L);
             fs::remove(t.pathOf(f));
             // Sent as a move out, which for a folder the server never had ends like a delete: no
             // job, and status 0 for the path.
             return job(kKQChangeEventLocalMoveOut, t.pathOf(f), {}, true);
         }, nullptr, kKQSyncJobNoJob, 1, -1, 0},
        {"rename a folder", [&](ApplyLocalTest& t) {
             auto f = t.folder(t.personal, "Before", L | S | D);
             fs::rename(t.pathOf(f), t.at(my + "/After"));
             return job(kKQChangeEventLocalRename, t.at(my + "/Before"), t.at(my + "/After"), true);
         }, "After", kKQSyncJobRenameServer, 3, -1, 64},
        {"rename a folder never uploaded", [&](ApplyLocalTest& t) {
             auto f = t.folder(t.personal, "Mine", L);
             fs::rename(t.pathOf(f), t.at(my + "/Mine2"));
             return job(kKQChangeEventLocalRename, t.at(my + "/Mine"), t.at(my + "/Mine2"), true);
         }, "Mine2", kKQSyncJobUpload, 3, -1, 64},
        {"move a folder between roots", [&](ApplyLocalTest& t) {
             auto f = t.folder(t.personal, "Proj", L | S | D);
             // Team is used because it is a folder inside the group root; the root itself treats
             // items placed directly in it differently.
             fs::rename(t.pathOf(f), t.at(gr + "/Team/Proj"));
             auto j = job(kKQChangeEventLocalMove, t.at(my + "/Proj"), t.at(gr + "/Team/Proj"), true);
             return j;
         }, "Proj", kKQSyncJobMoveServer, 3, -1, 64},
        {"copy a folder", [&](ApplyLocalTest& t) {
             auto f = t.folder(t.personal, "Src", L | S | D);
             fs::copy(t.pathOf(f), t.at(my + "/Docs/Src"), fs::copy_options::recursive);
             return job(kKQChangeEventLocalCopy, t.pathOf(f), t.at(my + "/Docs/Src"), true);
         }, "Src", kKQSyncJobCopyServer, 3, -1, 64},
        {"free a folder", [&](ApplyLocalTest& t) {
             // The folder is made while the job's arguments are evaluated, so it exists before the
             // job does.
             return job(kKQChangeEventLocalFree, t.pathOf(t.folder(t.personal, "F1", L | S | D)), {}, true);
         }, "F1", kKQSyncJobFree, 3, kKQStoreOnline, 64},
        {"download a folder", [&](ApplyLocalTest& t) {
             // A folder gets its own kind of download job here, where a file gets
             // kKQSyncJobDownload.
             return job(kKQChangeEventLocalUserDownload, t.pathOf(t.folder(t.personal, "F2", L | S | D)), {}, true);
         }, "F2", kKQSyncJobFolderTypeFileDownload, 3, -1, 64},
        {"keep a folder", [&](ApplyLocalTest& t) {
             return job(kKQChangeEventLocalUserStore, t.pathOf(t.folder(t.personal, "F3", L | S | D)), {}, true);
         }, "F3", kKQSyncJobStore, 3, kKQStoreLocal, 64},
        {"cache a folder", [&](ApplyLocalTest& t) {
             return job(kKQChangeEventLocalUserCache, t.pathOf(t.folder(t.personal, "F4", L | S | D)), {}, true);
         }, "F4", kKQSyncJobCache, 3, kKQStoreCache, 64},
        {"resync a root folder", [&](ApplyLocalTest& t) {
             // The root folder itself is accepted for a resync. The next row sends a different
             // event for another root folder, and that is refused.
             return job(kKQChangeEventLocalResync, t.pathOf(t.personal), {}, true);
         }, KQCommonDef::kPersonalRootName, kKQSyncJobLocalRetrySync, 3, -1, 64},
        {"a folder event directly in the sync root", [&](ApplyLocalTest& t) {
             return job(kKQChangeEventLocalFree, t.pathOf(t.group), {}, true);
         }, nullptr, kKQSyncJobNoJob, 0, -1, 0xffff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto j = c.act(*this);
        // Taken before the job is applied, because applying may rewrite the job's local path.
        const std::string before = j->localPath().value_or("");
        // Badges are checked at the destination when a node should come back, since the item is
        // shown there by then. Otherwise the old path counts.
        const std::string shownAt = j->destPath() && c.returned ? *j->destPath() : before;
        auto node = apply(j);
        if (!c.returned) {
            EXPECT_EQ(node, nullptr);
            // Looks for the node under its old parent and name: a job that returns nothing may
            // have left the node in place or removed it.
            auto still = KQTreeNodeManger::getParent(before, false, j->syncType());
            std::shared_ptr<KQMergeBase> known;
            if (still) known = j->isFolder() ? std::shared_ptr<KQMergeBase>(still->getSubFolderByNameHash(fs::path(before).filename().string()))
                                             : still->getFileByNameHash(fs::path(before).filename().string());
            if (known) {
                EXPECT_EQ(known->syncJob(), c.job);
                EXPECT_EQ(known->fileSyncState(), c.state);
                if (c.store >= 0) { EXPECT_EQ(known->storeState(), c.store); }
            } else {
                // The node is gone, so its state cannot be read. Rows that expect 3 must find
                // their node; this check fails them if it has disappeared.
                EXPECT_EQ(c.state == 0 || c.state == 1, true);
            }
        } else {
            EXPECT_NE(node, nullptr);
            // An EXPECT and not an ASSERT, so one failing row does not hide the rest; the null
            // must then be skipped by hand.
            if (!node) continue;
            EXPECT_EQ(node->name(), c.returned);
            EXPECT_EQ(node->syncJob(), c.job);
            EXPECT_EQ(node->fileSyncState(), c.state);
            if (c.store >= 0) { EXPECT_EQ(node->storeState(), c.store); }
        }
        if (c.badge != 0xffff) { EXPECT_EQ(badge(shownAt), std::optional<uint16_t>(c.badge)) << shownAt; }
    }
    // One row in the table copies an online file out, and the count covers the whole table, so any
    // other row raising the alert would fail here.
    EXPECT_EQ(copyOutAlerts.load(), 1);
}

// Where the nodes end up: renames re-key, server moves wait for the executor, copies point at
// their source.
TEST_F(ApplyLocalTest, RenamesMovesAndCopiesPlaceTheNodes) {
    const std::string my = "/" + std::string(KQCommonDef::kPersonalRootName);
    auto f = file(personal, "a.txt", L | S | D);
    fs::rename(pathOf(f), at(my + "/b.txt"));
    // The same node object comes back: a rename changes the node and does not replace it, so
    // pointers held elsewhere stay valid.
    ASSERT_EQ(apply(job(kKQChangeEventLocalRename, at(my + "/a.txt"), at(my + "/b.txt"))), f);
    // orgName keeps the name the server still knows while the rename is pending.
    EXPECT_EQ(f->orgName(), std::optional<std::string>("a.txt"));
    EXPECT_EQ(personal->getFileByNameHash("b.txt"), f);
    EXPECT_EQ(personal->getFileByNameHash("a.txt"), nullptr);
    // Renamed back to the name the server knows: nothing left to do.
    fs::rename(at(my + "/b.txt"), at(my + "/a.txt"));
    // The new name equals orgName, so the pending server rename is cancelled: no node comes back,
    // orgName is cleared and the node counts as synced.
    EXPECT_EQ(apply(job(kKQChangeEventLocalRename, at(my + "/b.txt"), at(my + "/a.txt"))), nullptr);
    EXPECT_EQ(f->syncJob(), kKQSyncJobNoJob);
    EXPECT_EQ(f->fileSyncState(), kKQFileSyncStateSuccess);
    EXPECT_FALSE(f->orgName());
    EXPECT_EQ(personal->getFileByNameHash("a.txt"), f);

    // A server move keeps the node under its old folder with the destination noted.
    fs::rename(at(my + "/a.txt"), at(my + "/Docs/a.txt"));
    ASSERT_EQ(apply(job(kKQChangeEventLocalMove, at(my + "/a.txt"), at(my + "/Docs/a.txt"))), f);
    EXPECT_EQ(f->destParent(), docs);
    // The disk already has the file in Docs, but the tree keeps it under personal while the move
    // is scheduled. Code that looks for the node must use the old place and read destParent for
    // the new one.
    EXPECT_EQ(f->parent(), personal);
    EXPECT_EQ(f->orgName(), std::optional<std::string>("a.txt"));

    // A never uploaded file moves in the tree at once, read from its new place.
    auto n = file(personal, "new.txt", L);
    // Written after the node recorded the 7 bytes of "content", so the 13 bytes expected below can
    // only come from reading the file again.
    std::ofstream(pathOf(n)) << "grown content";
    fs::rename(pathOf(n), at(my + "/Docs/new.txt"));
    ASSERT_EQ(apply(job(kKQChangeEventLocalMove, at(my + "/new.txt"), at(my + "/Docs/new.txt"))), n);
    EXPECT_EQ(n->parent(), docs);
    EXPECT_EQ(docs->getFileByNameHash("new.txt"), n);
    EXPECT_EQ(personal->getFileByNameHash("new.txt"), nullptr);
    EXPECT_EQ(n->getSize(L), std::string("grown content").size());
    // Writing in place and renaming both keep the file number, so the node must still match the
    // file found at the destination.
    EXPECT_EQ(n->fileNO(), static_cast<int64_t>(platform::FileManager::facts(at(my + "/Docs/new.txt"), nullptr,
                                                                           platform::LinkMode::NoFollow)->fileNumber));

    // A server copy is a new node beside the destination's children with its source noted.
    auto c = file(personal, "c.txt", L | S | D);
    fs::copy_file(pathOf(c), at(my + "/Docs/c.txt"));
    auto copy = apply(job(kKQChangeEventLocalCopy, pathOf(c), at(my + "/Docs/c.txt")));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->orgNode(), c);
    EXPECT_EQ(docs->getFileByNameHash("c.txt"), copy);
    // The copy is not on the server yet, but it carries the size of the source's server version. A
    // known server size is thus no proof that the item exists there.
    EXPECT_FALSE(copy->isExist(S));
    EXPECT_EQ(std::static_pointer_cast<KQMergeFile>(copy)->getSize(S), c->getSize(S));
    // The new node can also be found through the manager's map from local paths.
    EXPECT_EQ(KQTreeNodeManger::shareManager().mappedNode(at(my + "/Docs/c.txt")), copy);
}

// A folder copied on disk: the copy gets CopyServer and its own place; the source folder and
// everything below it keep their rows.
TEST_F(ApplyLocalTest, FolderCopyKeepsTheSourceRows) {
    const std::string my = "/" + std::string(KQCommonDef::kPersonalRootName);
    auto src = folder(personal, "Src", L | S | D);
    auto child = file(src, "inside.txt", L | S | D);
    // The copy has another name than the source, so mixing up the two nodes or their rows would
    // show.
    fs::copy(pathOf(src), at(my + "/Docs/Src copy"), fs::copy_options::recursive);
    auto copy = apply(job(kKQChangeEventLocalCopy, pathOf(src), at(my + "/Docs/Src copy"), true));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->syncJob(), kKQSyncJobCopyServer);
    EXPECT_EQ(copy->orgNode(), src);
    // The copy holds the source's resource key, so during a pending copy the key alone does not
    // tell the two nodes apart.
    EXPECT_EQ(copy->resourceKey(), src->resourceKey());
    EXPECT_EQ(docs->getSubFolderByNameHash("Src copy"), copy);
    EXPECT_TRUE(hasRow(src->getRelativePath()));
    EXPECT_TRUE(hasRow(child->getRelativePath()));
    // The job belongs to the copy; the source must not be scheduled for anything.
    EXPECT_EQ(src->syncJob(), kKQSyncJobNoJob);

    // Into a root folder the server does not hold: the copy stays out of the tree.
    group->setExistPos(S, false);
    fs::copy(pathOf(src), at("/" + std::string(KQCommonDef::kGroupRootName) + "/Src"), fs::copy_options::recursive);
    const std::string inGroup = at("/" + std::string(KQCommonDef::kGroupRootName) + "/Src");
    auto outside = apply(job(kKQChangeEventLocalCopy, pathOf(src), inGroup, true));
    // A node is returned even though the tree does not take it, so a non-null result does not mean
    // that the node can be found by path.
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(group->getSubFolderByNameHash("Src"), nullptr);
    EXPECT_EQ(badge(inGroup), std::optional<uint16_t>(0));
    // Dropping the copy must not take the source's row with it, although the copy was made from
    // that source.
    EXPECT_TRUE(hasRow(src->getRelativePath()));
}

// Removals settle rows and records: a file copied where files are not synced takes every
// synced-folder row at its path along; a folder that never reached the server leaves no
// failed item below it.
TEST_F(ApplyLocalTest, RemovedItemsTakeTheirRowsAndRecords) {
    const std::string gr = "/" + std::string(KQCommonDef::kGroupRootName);
    auto r = file(personal, "r.txt", L | S | D);
    const std::string copyPath = at(gr + "/r.txt");
    // This row's path has the level kNotInFolderFilesName between the group root and the file
    // name, which copyPath lacks. It is still the row that has to go with the copy.
    addSyncedFolder(gr + "/" + KQTreeNodeManger::kNotInFolderFilesName + "/r.txt", "/group/r.txt", kKQSyncTargetGroup,
                    false);
    // A row for an unrelated folder, there to show that the removal does not reach further than
    // the copied file.
    auto keep = addSyncedFolder("/" + std::string(KQCommonDef::kPersonalRootName) + "/Docs", "/Docs", kKQSyncTargetPersonal);
    fs::copy_file(pathOf(r), copyPath);
    std::atomic<int> reloads{0};
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        "KQSyncConfigDataNeedReloadNotification", nullptr, [&](const platform::Notification&) { ++reloads; });
    auto copy = apply(job(kKQChangeEventLocalCopy, pathOf(r), copyPath));
    // Removed right after the job, so the count covers that one job, and the callback does not
    // outlive the local counter it refers to.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->syncJob(), kKQSyncJobNoJob);
    // No position is left set: the returned node describes a file that exists nowhere as far as
    // syncing goes.
    EXPECT_EQ(copy->mExistState(), 0);
    EXPECT_EQ(group->getFileByNameHash("r.txt"), nullptr);
    EXPECT_EQ(badge(copyPath), std::optional<uint16_t>(0));
    auto rows = db->getConfigInfoList();
    ASSERT_TRUE(rows);
    // Two rows were added and one remains; the reload must be announced once for the change.
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().localPath(), keep.localPath());
    EXPECT_EQ(reloads.load(), 1);

    auto tmp = folder(personal, "Tmp", L);
    auto inside = file(tmp, "x.txt", L);
    KQFailItemInfo item;
    // The failed item belongs to the file inside the folder, while the job below names just the
    // folder. The removal has to reach the records of everything beneath it.
    item.setLocalPath(pathOf(inside));
    item.setErrCode(5);
    ASSERT_TRUE(db->addFailItem(&item));
    // remove_all is needed because the folder still holds x.txt.
    fs::remove_all(pathOf(tmp));
    EXPECT_EQ(apply(job(kKQChangeEventLocalDelete, pathOf(tmp), {}, true)), nullptr);
    EXPECT_EQ(personal->getSubFolderByNameHash("Tmp"), nullptr);
    EXPECT_FALSE(db->getFailItemByPath(pathOf(inside)));
}

// Nothing is applied while the engine is not running.
TEST_F(ApplyLocalTest, StoppedEngineAppliesNothing) {
    // The job below is the same kind of add that gives an upload in the table of events, so the
    // stopped engine is the one difference.
    engine->running = false;
    std::ofstream(at("/" + std::string(KQCommonDef::kPersonalRootName) + "/n.txt")) << "n";
    EXPECT_EQ(apply(job(kKQChangeEventLocalAdd, at("/" + std::string(KQCommonDef::kPersonalRootName) + "/n.txt"))), nullptr);
    // Checks the tree as well as the result: the job must not leave a node behind that nobody was
    // told about.
    EXPECT_EQ(personal->getFileByNameHash("n.txt"), nullptr);
}

}  // namespace

namespace {

// A file kept off the server (state Ignore) and deleted locally comes back as a server add.
TEST_F(ApplyLocalTest, DeletedIgnoredFileBecomesAServerAdd) {
    auto f = file(personal, "ign.txt", L | S | D);
    // Set after file() saved the row, so the ignored state is known from the node in the tree.
    f->setFileSyncState(kKQFileSyncStateIgnore);
    // Read before the job is applied, while the node is still in its place, to compare with what
    // the job carries afterwards.
    const auto serverPath = f->getFullPath(KQMergeBase::kPathServer);
    fs::remove(pathOf(f));
    // Kept in a variable because the outcome is partly in the job itself: applying turns the local
    // delete into a server add and fills in the server path and resource key.
    auto j = job(kKQChangeEventLocalDelete, pathOf(f));
    apply(j);
    // The server's copy comes back as a new node that downloads it.
    auto back = personal->getFileByNameHash("ign.txt");
    ASSERT_NE(back, nullptr);
    // f is still held here, so its address cannot have been reused and the comparison really tells
    // two nodes apart.
    EXPECT_NE(back, f);
    EXPECT_EQ(back->syncJob(), kKQSyncJobDownload);
    EXPECT_EQ(j->eventType(), kKQChangeEventServerAdd);
    EXPECT_EQ(j->serverPath(), serverPath);
    EXPECT_EQ(j->resourceKey(), std::optional<std::string>("key-ign.txt"));
}

// A moved file the tree no longer holds at its former place is found through the server path
// of its failed-item record; a record naming a place outside the sync root is not followed.
TEST_F(ApplyLocalTest, MovedFileIsFoundThroughItsFailedRecord) {
    const std::string my = "/" + std::string(KQCommonDef::kPersonalRootName);
    auto f = file(docs, "f.txt", L | S | D);
    auto record = [&](const std::string& localPath, const std::string& serverPath) {
        KQFailItemInfo item;
        item.setLocalPath(localPath);
        item.setServerPath(serverPath);
        item.setErrCode(5);
        // A failed ASSERT inside the lambda leaves only the lambda, so the test reads the record
        // back itself before relying on it.
        ASSERT_TRUE(db->addFailItem(&item));
    };
    // The record joins two places: locally the file failed at the top of the personal root, while
    // its server path leads to Docs, where the tree holds the node.
    record(at(my + "/f.txt"), my + "/Docs/f.txt");
    ASSERT_TRUE(db->getFailItemByPath(at(my + "/f.txt")));
    ASSERT_EQ(db->getFailItemByPath(at(my + "/f.txt"))->serverPath(), std::optional<std::string>(my + "/Docs/f.txt"));
    // Makes sure that the recorded server path leads to Docs, as the search through the record
    // depends on it.
    ASSERT_EQ(KQTreeNodeManger::getParent(my + "/Docs/f.txt", true, 0), docs);
    // The file really moves from Docs, while the job names the top of the personal root as the
    // source. A lookup by the job's path finds nothing there, so the record has to be used.
    fs::rename(pathOf(f), at(my + "/g.txt"));
    auto j = job(kKQChangeEventLocalMove, at(my + "/f.txt"), at(my + "/g.txt"));
    ASSERT_EQ(apply(j), f);
    EXPECT_EQ(f->syncJob(), kKQSyncJobMoveServer);
    EXPECT_EQ(f->destParent(), personal);
    // The job is corrected to the place where the node was really found, so later steps working
    // with the job see the true source.
    EXPECT_EQ(j->localPath(), std::optional<std::string>(at(my + "/Docs/f.txt")));
    // The record is used up once the file is found; it must not redirect a later move.
    EXPECT_FALSE(db->getFailItemByPath(at(my + "/f.txt")));

    auto h = file(docs, "h.txt", L | S | D);
    // The path climbs two levels above the root and then names a folder that exists in the tree.
    // The climb is what rules it out, not a missing folder.
    record(at(my + "/h.txt"), "/../../" + std::string(KQCommonDef::kPersonalRootName) + "/Docs/h.txt");
    EXPECT_EQ(apply(job(kKQChangeEventLocalMove, at(my + "/h.txt"), at(my + "/h2.txt"))), nullptr);
    // The node in Docs stays without a job, so the refused record had no side effect on it.
    EXPECT_EQ(h->syncJob(), kKQSyncJobNoJob);
}

}  // namespace
