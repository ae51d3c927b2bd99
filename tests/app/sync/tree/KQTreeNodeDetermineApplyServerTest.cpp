// Server change jobs applied to a tree built from the emulator: the change is made on the
// emulator first (another device of the user, or another user), then its job is applied on a
// background thread as the pass does, against the real database and real files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/core/KQCommonDef.h"
#include "app/core/KQJobInfo.h"
#include "app/shared/core/KQSyncDefines.h"
#include "app/facade/KQServerDataModel.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/shared/localfs/KQFileExtraTool.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/tree/EngineStateSource.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeDetermine.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/transport/KQCommonData.h"
#include "app/transport/KQUserInfo.h"
#include "platform/fs/FileManager.h"
#include "tests/support/ReadyTree.h"
#include "tests/support/SignedInFixture.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The three places a node's state is kept for: disk, server and database row. Existence, size and
// date are asked for one position at a time, so a node can exist at S and not at L.
constexpr int32_t L = KQMergeBase::kPositionLocal;
constexpr int32_t S = KQMergeBase::kPositionServer;
constexpr int32_t D = KQMergeBase::kPositionDB;
// Paths come in two notations here. Jobs and synced folders use this one, which begins with the
// name of the personal root. Calls to the emulator use "/Team/", without the root name and with a
// closing slash.
const std::string kTeam = std::string("/") + KQCommonDef::kPersonalRootName + "/Team";

// Plays both parts the determiner needs in these tests: the delegate that is handed nodes to work
// on, and the source that says whether the engine runs. Most server jobs give their node back as a
// return value; this class catches the ones that are handed over instead.
class RecordingEngine : public KQDetermineDelegate, public EngineStateSource {
public:
    // May run off the test thread, so the list is guarded. Only the name is kept, as it is at the
    // moment of the hand-over.
    void determineTask(const std::shared_ptr<KQMergeBase>& n) override {
        std::lock_guard lock(mutex);
        handed.push_back(n->name());
    }
    void placeHolderDetermineTask(const std::shared_ptr<KQMergeBase>&) override {}
    void determinTaskCompleted() override {}
    std::string determinWithSyncRootPath() override { return rootPath; }
    bool isSyncEngineRunning() const override { return running.load(); }
    // Atomic because a test flips it on its own thread while a job may read it on another.
    std::atomic<bool> running{true};
    std::string rootPath;
    std::mutex mutex;
    std::vector<std::string> handed;
};

// Ties the process-wide managers to one test. SetUp gives them delegates that record what they
// receive, the helpers change the emulator and build the tree, and apply() runs one job and
// returns the node it chose. The managers outlive the fixture, so whatever SetUp installs has to
// be taken out again in TearDown.
class ApplyServerTest : public plexo::test::SignedInFixture {
public:
    void SetUp() override {
        SignedInFixture::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so it has to be looked for
        // here before going on with half a fixture.
        if (HasFatalFailure()) return;
        // Keeps the last status delivered for each path. The lambda holds `this`, and badges may
        // be delivered from another thread, hence the separate mutex.
        KQFinderExtensionHelper::setDelivery([this](const std::string& path, uint16_t status) {
            std::lock_guard lock(badgeMutex);
            badges[path] = status;
        });
        KQCoreSyncController::sharedInstance().syncEngine().markPassStarted();
        KQUserInfo::singleUserInfo().setIsUserivatefolder(true);
        treeDelegate = std::make_shared<plexo::test::TestTreeDelegate>();
        treeDelegate->rootPath = syncRoot;
        treeDelegate->stopOnFailure = false;
        // The tree manager is shared by all tests in the process, so the nodes of the previous
        // test are dropped before the new delegate is set.
        manager().clean();
        manager().setDelegate(treeDelegate);
        engine = std::make_shared<RecordingEngine>();
        engine->rootPath = syncRoot;
        KQTreeNodeDetermine::shareManager().setDelegate(engine);
    }
    // Undoes SetUp before the base class takes its part away. A delivery left in place would write
    // into the badge map of a destroyed fixture.
    void TearDown() override {
        KQTreeNodeDetermine::shareManager().setDelegate(nullptr);
        manager().clean();
        manager().setDelegate(nullptr);
        KQFinderExtensionHelper::setDelivery(nullptr);
        SignedInFixture::TearDown();
    }
    static KQTreeNodeManger& manager() { return KQTreeNodeManger::shareManager(); }
    static KQTreeNodeDetermine& determine() { return KQTreeNodeDetermine::shareManager(); }

    // Returns the emulator's answer for the new folder. Tests that need the folder later store it
    // in `items`, because its resourceKey is what ties a job to a node.
    json mkdir(const std::string& parentPath, const std::string& name) {
        return act({{"op", "mkdir"}, {"parentPath", parentPath}, {"name", name}});
    }
    json upload(const std::string& parentPath, const std::string& name, const std::string& content) {
        return act({{"op", "upload"}, {"parentPath", parentPath}, {"name", name}, {"content", content}});
    }
    // The personal "Team" folder synced, with files a.txt, b.txt, c.txt, folders sub and sub2.
    void buildTeam() {
        mkdir("/", "Team");
        mkdir("/Team/", "sub");
        mkdir("/Team/", "sub2");
        // Each file contains its own name and an exclamation mark, so "c.txt" has 6 bytes on the
        // server.
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) items[name] = upload("/Team/", name, std::string(name) + "!");
        items["sub"] = controlGet("/_control/item", {{"user", userId}, {"path", "/Team/sub/"}});
        items["sub2"] = controlGet("/_control/item", {{"user", userId}, {"path", "/Team/sub2/"}});
        // The server content and the synced folder must both be there before build(), which loads
        // the tree from them.
        addSyncedFolder(kTeam, kTeam, kKQSyncTargetPersonal);
        build();
    }
    // Loads the tree on a background thread in the fixed order of setup, loading of all sub items,
    // then building of the cache tree. An ASSERT here leaves only the lambda or this function, so
    // callers still have to check that the nodes they need were found.
    void build() {
        ASSERT_TRUE(onBackground([&] {
            manager().setup();
            ASSERT_TRUE(manager().loadLocalAllSubItemsOld());
            manager().buildCacheTree();
        }));
        // The delegate is made anew in SetUp, so its count starts from zero and the check holds
        // for one build per test.
        ASSERT_EQ(treeDelegate->completed, 1);
    }
    // Looks the folder up again at each call, so a check sees the tree as it stands after the job.
    // Gives null when there is no personal root.
    std::shared_ptr<KQMergeFolder> team() {
        auto my = manager().getPersonalRootNode();
        return my ? my->getSubFolderByNameHash("Team") : nullptr;
    }
    // Puts the file on disk as last synced: positions L and D equal to S, with its row.
    void makeLocal(const std::shared_ptr<KQMergeFile>& f) {
        // Taken from the node's current name and parent, so the file lands where the tree now
        // expects it.
        auto path = *f->getFullPath(KQMergeBase::kPathLocal);
        fs::create_directories(fs::path(path).parent_path());
        // Only size and date are made to match the server, not the content: a 6-byte "c.txt"
        // becomes six x's. The unnamed stream is closed at the end of this statement, so the write
        // is finished before the date is set.
        std::ofstream(path) << std::string(f->getSize(S), 'x');
        auto date = f->getDate(S);
        // Must follow the write, which would otherwise leave the current time as the modification
        // date and make the file look edited.
        platform::FileManager::setModificationDate(path, date->timeIntervalSince1970());
        f->setFileInfo(f->name(), f->getSize(S), date, L);
        f->setFileInfo(f->name(), f->getSize(S), date, D);
        KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(f);
    }
    // For a folder the existence flags are enough: there is no size or date to bring in step, and
    // unlike the file version this one saves no row.
    void makeLocal(const std::shared_ptr<KQMergeFolder>& f) {
        fs::create_directories(*f->getFullPath(KQMergeBase::kPathLocal));
        f->setExistPos(L, true);
        f->setExistPos(D, true);
    }
    // Builds the job as it would arrive from the server. `dest` is the full new path, name
    // included, and is given just for renames and moves; the type must fit the root the path lies
    // under.
    std::shared_ptr<KQJobInfo> job(int32_t event, const std::string& serverPath, const std::string& key, bool folder,
                                   std::optional<std::string> dest = std::nullopt,
                                   int64_t type = kKQSyncTargetPersonal) {
        auto j = KQJobInfo::make();
        j->setEventType(event);
        j->setServerPath(serverPath);
        j->setResourceKey(key);
        j->setIsFolder(folder);
        j->setDestPath(std::move(dest));
        j->setSyncType(type);
        return j;
    }
    // Returns the node that was given work, or null when no work is left for the caller. Null does
    // not mean that nothing happened: lock, share and permission events change the node during the
    // call and still return null.
    std::shared_ptr<KQMergeBase> apply(const std::shared_ptr<KQJobInfo>& j) {
        std::shared_ptr<KQMergeBase> out;
        EXPECT_TRUE(onBackground([&] { out = determine().applyJob_Server(j); }));
        return out;
    }
    // Items are filed under the name they were first stored with. After "c.txt" is renamed to
    // "c2.txt" its key is still key("c.txt"). The name must have been stored before: otherwise the
    // lookup makes a null entry, on which value() throws.
    std::string key(const std::string& name) { return items[name].value("resourceKey", ""); }
    // An empty result means that no badge was ever delivered for the path, which is different from
    // a delivered status of 0.
    std::optional<uint16_t> badge(const std::string& path) {
        std::lock_guard lock(badgeMutex);
        auto it = badges.find(path);
        return it == badges.end() ? std::nullopt : std::optional<uint16_t>(it->second);
    }
    // Uses lstat, so a symbolic link is judged by itself and not by its target. A path that can't
    // be read gives 0, which looks the same as a file without permission bits.
    static mode_t modeOf(const std::string& path) {
        struct stat st{};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }

    std::shared_ptr<plexo::test::TestTreeDelegate> treeDelegate;
    std::shared_ptr<RecordingEngine> engine;
    std::map<std::string, json> items;
    std::mutex badgeMutex;
    std::map<std::string, uint16_t> badges;
};

// One change on the server and the job it gives; `local` puts the named items on disk first.
struct Case {
    const char* title;
    // Names as they stand in the tree when the case begins, direct children of Team only.
    std::vector<std::string> local;
    // Makes the change on the emulator where the case needs one, sets up pending jobs on nodes,
    // and returns the job to apply. It runs on the test thread, after the local items were
    // written.
    std::function<std::shared_ptr<KQJobInfo>(ApplyServerTest&)> change;
    const char* resultName;  // "" for none
    // Looked at only when a result is expected; cases without one leave it at 0.
    int64_t job;             // the result's job
    // May be null. It also runs when the job gave no node, and then receives a null pointer, so
    // such checks look the node up in the tree.
    std::function<void(ApplyServerTest&, const std::shared_ptr<KQMergeBase>&)> check;
};

// All cases share one tree and one emulator and run in the order of the list, so later ones build
// on earlier ones. "c.txt" becomes "c2.txt" and then "c.txt" again, "sub2" becomes "sub3", and
// "back" is made in one case and shared in another. Moving, adding or removing a case can change
// what the following ones start from.
TEST_F(ApplyServerTest, ServerEventsMarkTheRightNode) {
    buildTeam();
    ASSERT_TRUE(team());
    const std::string T = kTeam + "/";
    std::vector<Case> cases = {
        {"ServerAdd of a new file: a downloading node with the server's data", {},
         [&](ApplyServerTest& t) {
             t.items["new.txt"] = t.upload("/Team/", "new.txt", "12345");
             return t.job(kKQChangeEventServerAdd, T + "new.txt", t.key("new.txt"), false);
         },
         "new.txt", kKQSyncJobDownload,
         [&](ApplyServerTest& t, const std::shared_ptr<KQMergeBase>& n) {
             auto f = std::dynamic_pointer_cast<KQMergeFile>(n);
             // The 5 bytes of "12345": the size was fetched from the server, since the job carries
             // none.
             EXPECT_EQ(f->getSize(S), 5u);
             EXPECT_EQ(f->storeState(), kKQStoreOnline);
             // The node must also be reachable through its parent's name lookup, as later jobs
             // look for it there.
             EXPECT_EQ(t.team()->getFileByNameHash("new.txt"), f);
             EXPECT_EQ(t.badge(*f->getFullPath(KQMergeBase::kPathLocal)), 64);
         }},
        {"ServerAdd of a new folder", {},
         [&](ApplyServerTest& t) {
             t.items["newdir"] = t.mkdir("/Team/", "newdir");
             return t.job(kKQChangeEventServerAdd, T + "newdir", t.key("newdir"), true);
         },
         "newdir", kKQSyncJobDownload,
         [&](ApplyServerTest& t, const std::shared_ptr<KQMergeBase>& n) {
             EXPECT_EQ(t.team()->getSubFolderByNameHash("newdir"), n);
             EXPECT_EQ(n->resourceKey(), t.key("newdir"));
         }},
        {"ServerAdd of a file already in step: nothing to do", {"c.txt"},
         [&](ApplyServerTest& t) { return t.job(kKQChangeEventServerAdd, T + "c.txt", t.key("c.txt"), false); },
         "", 0,
         [&](ApplyServerTest& t, const std::shared_ptr<KQMergeBase>&) {
             // makeLocal gave L and D the server's size and date, so an add event finds no
             // difference to act on.
             EXPECT_EQ(t.team()->getFileByNameHash("c.txt")->syncJob(), kKQSyncJobNoJob);
         }},
        {"ServerDelete of a file on disk: local deletion", {"a.txt"},
         [&](ApplyServerTest& t) {
             t.act({{"op", "delete"}, {"key", t.key("a.txt")}});
             return t.job(kKQChangeEventServerDelete, T + "a.txt", t.key("a.txt"), false);
         },
         "a.txt", kKQSyncJobDeleteLocal,
         [&](ApplyServerTest&, const std::shared_ptr<KQMergeBase>& n) { EXPECT_FALSE(n->isExist(S)); }},
        {"ServerDelete named on the server otherwise: matched by key", {"b.txt"},
         [&](ApplyServerTest& t) {
             // The path names a file the tree doesn't have, and only the key belongs to "b.txt".
             // The deletion job this leaves on the node is cleared by the later move case.
             return t.job(kKQChangeEventServerDelete, T + "renamed-b.txt", t.key("b.txt"), false);
         },
         "b.txt", kKQSyncJobDeleteLocal, nullptr},
        {"ServerDelete of an item the tree lacks: nothing", {},
         [&](ApplyServerTest& t) { return t.job(kKQChangeEventServerDelete, T + "ghost.txt", "no-such-key", false); },
         "", 0, nullptr},
        {"ServerRename of a file on disk: local rename", {"c.txt"},
         [&](ApplyServerTest& t) {
             t.act({{"op", "rename"}, {"key", t.key("c.txt")}, {"name", "c2.txt"}});
             return t.job(kKQChangeEventServerRename, T + "c.txt", t.key("c.txt"), false, T + "c2.txt");
         },
         "c2.txt", kKQSyncJobRenameLocal,
         [&](ApplyServerTest&, const std::shared_ptr<KQMergeBase>& n) {
             // The node already has its new name while the file on disk waits for the rename, so
             // the old name has to be kept for finding it.
             EXPECT_EQ(n->orgName(), std::optional<std::string>("c.txt"));
         }},
        {"ServerRename to an unsafe name: refused, nothing changes", {},
         [&](ApplyServerTest& t) {
             // As a name, ".." would lead to the parent folder instead of an entry inside Team.
             // The emulator is left alone, because the refusal depends on the destination path
             // only.
             return t.job(kKQChangeEventServerRename, T + "sub2", t.key("sub2"), true, T + "..");
         },
         "", 0,
         [&](ApplyServerTest& t, const std::shared_ptr<KQMergeBase>&) {
             auto sub2 = t.team()->getSubFolderByNameHash("sub2");
             ASSERT_TRUE(sub2);
             EXPECT_EQ(sub2->syncJob(), kKQSyncJobNoJob);
         }},
        {"ServerRename of a folder without a job: re-keyed, local rename", {"sub2"},
         [&](ApplyServerTest& t) {
             t.act({{"op", "rename"}, {"key", t.key("sub2")}, {"name", "sub3"}});
             return t.job(kKQChangeEventServerRename, T + "sub2", t.key("sub2"), true, T + "sub3");
         },
         "sub3", kKQSyncJobRenameLocal,
         [&](ApplyServerTest& t, const std::shared_ptr<KQMergeBase>& n) {
             // The folder must be found under the new name and no longer under the old one. A
             // stale entry would let "sub2" resolve to a folder of another name.
             EXPECT_EQ(t.team()->getSubFolderByNameHash("sub3"), n);
             EXPECT_FALSE(t.team()->getSubFolderByNameHash("sub2"));
         }},
        {"ServerMove of a file on disk into a known folder: local move", {"b.txt"},
         [&](ApplyServerTest& t) {
             // The earlier deletion case left a local deletion on this node. It is cleared so that
             // the move starts from a node without pending work.
             t.team()->getFileByNameHash("b.txt")->setSyncJob(kKQSyncJobNoJob);
             t.act({{"op", "move"}, {"key", t.key("b.txt")}, {"toParentPath", "/Team/sub/"}});
             // The emulator is told the new parent folder, but the job's destination is the whole
             // path of the file in it.
             return t.job(kKQChangeEventServerMove, T + "b.txt", t.key("b.txt"), false, T + "sub/b.txt");
         },
         "b.txt", kKQSyncJobMoveLocal,
         [&](ApplyServerTest& t, const std::shared_ptr<KQMergeBase>& n) {
             // The node stays where it is until the move is carried out on disk, so the target
             // folder is kept beside the job.
             EXPECT_EQ(n->destParent(), t.team()->getSubFolderByNameHash("sub"));
         }},
        {"ServerMove of a folder to a destination the tree lacks: local deletion", {"sub"},
         [&](ApplyServerTest& t) {
             // With no node for the destination's parent there is nowhere to move the folder to.
             // It has left the part of the tree that is synced, so the copy on disk is to go.
             return t.job(kKQChangeEventServerMove, T + "sub", t.key("sub"), true, T + "elsewhere/none/sub");
         },
         "sub", kKQSyncJobDeleteLocal, nullptr},
        {"ServerCopy: nothing", {},
         [&](ApplyServerTest& t) { return t.job(kKQChangeEventServerCopy, T + "c2.txt", t.key("c.txt"), false); },
         "", 0, nullptr},
        {"ServerFolderUpdate: the folder is reloaded", {},
         [&](ApplyServerTest& t) { return t.job(kKQChangeEventServerFolderUpdate, kTeam, t.team()->resourceKey(), true); },
         "Team", kKQSyncJobServerFolderChange, nullptr},
        {"ServerFolderUpdate of a file changed on the server: applied as its resource update (the folder is reloaded)",
         {"new.txt"},
         [&](ApplyServerTest& t) {
             // The case before left a reload on Team. Without this reset the expected job could be
             // the old one.
             t.team()->setSyncJob(kKQSyncJobNoJob);
             // The new content has 13 bytes against the 5 that were written to disk, so server and
             // local size differ.
             t.act({{"op", "modify"}, {"key", t.key("new.txt")}, {"content", "changed again"}});
             return t.job(kKQChangeEventServerFolderUpdate, T + "new.txt", t.key("new.txt"), false);
         },
         "Team", kKQSyncJobServerFolderChange, nullptr},
        {"ServerFolderUpdate of a file the tree lacks: its folder is reloaded", {},
         [&](ApplyServerTest& t) { return t.job(kKQChangeEventServerFolderUpdate, T + "unknown.txt", "unknown", false); },
         "Team", kKQSyncJobServerFolderChange, nullptr},
        {"ServerResourceUpdate of an item the tree lacks: its parent is reloaded", {},
         [&](ApplyServerTest& t) {
             return t.job(kKQChangeEventServerResourceUpdate, T + "unknown.txt", "unknown", false);
         },
         "Team", kKQSyncJobServerFolderChange, nullptr},
        {"ServerResourceUpdate of a file changed on the server: its parent is reloaded", {"new.txt"},
         [&](ApplyServerTest& t) {
             t.team()->setSyncJob(kKQSyncJobNoJob);
             // Now 15 bytes, a different size from the 13 of the earlier change, so the server
             // again has something newer than the tree.
             t.act({{"op", "modify"}, {"key", t.key("new.txt")}, {"content", "changed content"}});
             return t.job(kKQChangeEventServerResourceUpdate, T + "new.txt", t.key("new.txt"), false);
         },
         "Team", kKQSyncJobServerFolderChange, nullptr},
        {"ServerAdd of a folder with a pending server deletion: nothing, the job stays", {"sub2"},
         [&](ApplyServerTest& t) {
             // Stands for a deletion by the user that has not reached the server yet. An add event
             // for the same folder must not bring it back. The folder was renamed earlier, so its
             // key is still filed under "sub2".
             t.team()->getSubFolderByNameHash("sub3")->setSyncJob(kKQSyncJobDeleteServer);
             return t.job(kKQChangeEventServerAdd, T + "sub3", t.key("sub2"), true);
         },
         "", 0,
         [&](ApplyServerTest& t, const std::shared_ptr<KQMergeBase>&) {
             EXPECT_EQ(t.team()->getSubFolderByNameHash("sub3")->syncJob(), kKQSyncJobDeleteServer);
         }},
        {"ServerRestore of a folder: added again", {},
         [&](ApplyServerTest& t) {
             // The tree has never seen this folder, so the restore has to create the node just as
             // an add would. It is stored because the share cases further down use it.
             t.items["back"] = t.mkdir("/Team/", "back");
             return t.job(kKQChangeEventServerRestore, T + "back", t.key("back"), true);
         },
         "back", kKQSyncJobDownload, nullptr},
        {"ServerRename of a file with a pending upload: the upload stays", {},
         [&](ApplyServerTest& t) {
             auto n = t.team()->getFileByNameHash("new.txt");
             n->setSyncJob(kKQSyncJobUpload);
             // The loop expects this state on each returned node, and here the job is set by hand
             // instead of by the determiner.
             n->setFileSyncState(kKQFileSyncStateSchedule);
             return t.job(kKQChangeEventServerRename, T + "new.txt", t.key("new.txt"), false, T + "new2.txt");
         },
         "new.txt", kKQSyncJobUpload, nullptr},
        {"ServerRename back to the name it had: the pending rename is dropped", {},
         [&](ApplyServerTest& t) {
             // The node is called "c2.txt" and still waits for its local rename from "c.txt".
             // Going back to "c.txt" makes the name equal to the one on disk, so there is no work
             // left and no node is returned.
             return t.job(kKQChangeEventServerRename, T + "c2.txt", t.key("c.txt"), false, T + "c.txt");
         },
         "", 0,
         [&](ApplyServerTest& t, const std::shared_ptr<KQMergeBase>&) {
             // Looked up by key, because the name is the very thing under test.
             auto f = t.team()->getFileByResourcekeyPredicate(t.key("c.txt"));
             EXPECT_EQ(f->syncJob(), kKQSyncJobNoJob);
             EXPECT_EQ(f->name(), "c.txt");
             EXPECT_FALSE(f->orgName());
         }},
        {"ServerDelete of a same-named file that is another item: nothing", {},
         [&](ApplyServerTest& t) {
             t.team()->getFileByResourcekeyPredicate(t.key("c.txt"))->setSyncJob(kKQSyncJobNoJob);
             // The path fits and the key does not. Together with the deletion matched by key
             // above, this fixes the rule that the key decides which item is meant, not the name.
             return t.job(kKQChangeEventServerDelete, T + "c.txt", "another-items-key", false);
         },
         "", 0,
         [&](ApplyServerTest& t, const std::shared_ptr<KQMergeBase>&) {
             EXPECT_EQ(t.team()->getFileByNameHash("c.txt")->syncJob(), kKQSyncJobNoJob);
         }},
        {"ServerResourceUpdate of a folder renamed on the server: local rename", {"sub"},
         [&](ApplyServerTest& t) {
             t.team()->setSyncJob(kKQSyncJobNoJob);
             // The move to an unknown destination left a local deletion on this folder, which
             // would otherwise get in the way of the rename.
             t.team()->getSubFolderByNameHash("sub")->setSyncJob(kKQSyncJobNoJob);
             t.act({{"op", "rename"}, {"key", t.key("sub")}, {"name", "subX"}});
             // The job already has the new path and no destination, so only the key leads to
             // "sub". The rename is found by comparing the node's name with the server's.
             return t.job(kKQChangeEventServerResourceUpdate, T + "subX", t.key("sub"), true);
         },
         "subX", kKQSyncJobRenameLocal,
         [&](ApplyServerTest&, const std::shared_ptr<KQMergeBase>& n) {
             EXPECT_EQ(n->orgName(), std::optional<std::string>("sub"));
         }},
        {"ServerPermissionUpdate of a file: nothing", {},
         [&](ApplyServerTest& t) {
             return t.job(kKQChangeEventServerPermissionUpdate, T + "c.txt", t.key("c.txt"), false);
         },
         "", 0, nullptr},
        {"ServerPermissionUpdate of a folder the tree lacks: the parent is reloaded", {},
         [&](ApplyServerTest& t) {
             t.team()->setSyncJob(kKQSyncJobNoJob);
             return t.job(kKQChangeEventServerPermissionUpdate, T + "nodir", "nodir-key", true);
         },
         "Team", kKQSyncJobServerFolderChange, nullptr},
        {"ServerShare of a folder: my shared root", {},
         [&](ApplyServerTest& t) {
             // The other user has to exist on the emulator before a folder can be shared with
             // them.
             t.control("/_control/users", {{"idNo", "2003"}, {"loginId", "user2003"}});
             t.act({{"op", "share"}, {"key", t.key("back")}, {"member", "2003"}, {"ownership", "W"}});
             return t.job(kKQChangeEventServerShare, T + "back", t.key("back"), true);
         },
         "", 0,
         [&](ApplyServerTest& t, const std::shared_ptr<KQMergeBase>&) {
             auto back = t.team()->getSubFolderByNameHash("back");
             EXPECT_TRUE(back->isMySharedRootFolder());
             // The root flag is set when apply() returns, but the member data comes later from
             // another thread. The wait ends as soon as it is there, or after 500 rounds of 10 ms,
             // about 5 seconds; the check below then reports the failure.
             for (int i = 0; i < 500 && !(back->sharePropery() && back->sharePropery()->memberShare()); ++i)
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
             EXPECT_TRUE(back->sharePropery() && back->sharePropery()->memberShare());
         }},
        {"ServerCancelShare of a folder: no longer shared", {},
         [&](ApplyServerTest& t) {
             t.act({{"op", "unshare"}, {"key", t.key("back")}, {"member", "2003"}});
             return t.job(kKQChangeEventServerCancelShare, T + "back", t.key("back"), true);
         },
         "", 0,
         [&](ApplyServerTest& t, const std::shared_ptr<KQMergeBase>&) {
             auto back = t.team()->getSubFolderByNameHash("back");
             // No waiting is needed in this direction: flag and member data are gone when apply()
             // returns.
             EXPECT_FALSE(back->isMySharedRootFolder());
             EXPECT_FALSE(back->sharePropery() && back->sharePropery()->memberShare());
         }},
        {"ServerUpdateOwnershipRead of a file: read-only share data", {},
         [&](ApplyServerTest& t) {
             // Nothing is changed on the emulator, so the read-only state comes from the kind of
             // event.
             return t.job(kKQChangeEventServerUpdateOwnershipRead, T + "c.txt", t.key("c.txt"), false);
         },
         "", 0,
         [&](ApplyServerTest& t, const std::shared_ptr<KQMergeBase>&) {
             auto f = t.team()->getFileByNameHash("c.txt");
             // In a lambda this ASSERT leaves the check only, and the loop goes on with the next
             // case.
             ASSERT_TRUE(f->sharePropery() && f->sharePropery()->memberShare());
             EXPECT_TRUE(f->sharePropery()->memberShare()->isReadOnly());
         }},
        {"ServerUpdateOwnershipWrite of a file: editable share data", {},
         [&](ApplyServerTest& t) {
             return t.job(kKQChangeEventServerUpdateOwnershipWrite, T + "c.txt", t.key("c.txt"), false);
         },
         "", 0,
         [&](ApplyServerTest& t, const std::shared_ptr<KQMergeBase>&) {
             // Acts on the file that the case before made read-only, so this also shows that the
             // state is replaced.
             EXPECT_TRUE(t.team()->getFileByNameHash("c.txt")->sharePropery()->memberShare()->isEditable());
         }},
        {"ServerMove of a file not on disk to a folder the tree lacks: dropped from the tree", {},
         [&](ApplyServerTest& t) {
             t.items["gone.txt"] = t.upload("/Team/", "gone.txt", "g");
             // The file first has to get into the tree, so an add job is applied from within this
             // case. The download it creates is then cleared, leaving a node that exists on the
             // server and not on disk.
             EXPECT_TRUE(t.apply(t.job(kKQChangeEventServerAdd, T + "gone.txt", t.key("gone.txt"), false)));
             t.team()->getFileByNameHash("gone.txt")->setSyncJob(kKQSyncJobNoJob);
             return t.job(kKQChangeEventServerMove, T + "gone.txt", t.key("gone.txt"), false, "/elsewhere/gone.txt");
         },
         "", 0,
         [&](ApplyServerTest& t, const std::shared_ptr<KQMergeBase>&) {
             // Compare the move of "sub", which was on disk and got a local deletion. Here there
             // is nothing on disk to delete, so the node is simply removed and no job is given.
             EXPECT_FALSE(t.team()->getFileByNameHash("gone.txt"));
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.title);
        for (auto& name : c.local) {
            // The local variable hides the method of the same name, so the call needs `this->`.
            auto team = this->team();
            // The overload of makeLocal follows from what the name turns out to be. A name that is
            // neither a file nor a folder in Team at this point is passed over.
            if (auto f = team->getFileByNameHash(name)) makeLocal(f);
            else if (auto d = team->getSubFolderByNameHash(name)) makeLocal(d);
        }
        // The argument is evaluated first, so the emulator has changed before the background
        // thread starts on the job.
        auto result = apply(c.change(*this));
        if (std::string(c.resultName).empty()) {
            EXPECT_FALSE(result) << (result ? result->name() : "");
        } else {
            // Ends the whole test, not just this case, since the following checks use the node and
            // later cases rely on this one.
            ASSERT_TRUE(result);
            EXPECT_EQ(result->name(), c.resultName);
            EXPECT_EQ(result->syncJob(), c.job);
            EXPECT_EQ(result->fileSyncState(), kKQFileSyncStateSchedule);
        }
        if (c.check) c.check(*this, result);
    }
}

// A folder shared by the user, or whose ownership changes, gets its fixed icon (a file none).
TEST_F(ApplyServerTest, ShareAndOwnershipEventsGiveTheirFixedFolderIcons) {
    buildTeam();
    std::mutex mutex;
    std::vector<std::string> icons;
    auto record = [&](const char* kind) {
        // `kind` is copied because it is a parameter of `record`, which has returned long before
        // the hook runs. The mutex and the list are captured by reference and must outlive the
        // hooks.
        return [&, kind](const std::shared_ptr<KQMergeBase>& node) {
            std::lock_guard lock(mutex);
            icons.push_back(std::string(kind) + ":" + node->name());
        };
    };
    KQTreeNodeDetermine::Hooks hooks;
    hooks.shareFolderWithNode = record("shared");
    hooks.setReadOnlyIcon = record("read");
    hooks.setReadAndWriteIcon = record("write");
    // The hooks are static and would stay for later tests, so they are set back below, before the
    // list and the mutex they refer to go out of scope.
    KQTreeNodeDetermine::setHooks(hooks);
    control("/_control/users", {{"idNo", "2004"}, {"loginId", "user2004"}});
    act({{"op", "share"}, {"key", key("sub")}, {"member", "2004"}, {"ownership", "W"}});
    const std::string sub = kTeam + "/sub";
    EXPECT_FALSE(apply(job(kKQChangeEventServerShare, sub, key("sub"), true)));
    EXPECT_FALSE(apply(job(kKQChangeEventServerUpdateOwnershipRead, sub, key("sub"), true)));
    EXPECT_FALSE(apply(job(kKQChangeEventServerUpdateOwnershipWrite, sub, key("sub"), true)));
    // The one event on a file: it must add no entry to the list.
    EXPECT_FALSE(apply(job(kKQChangeEventServerUpdateOwnershipRead, kTeam + "/c.txt", key("c.txt"), false)));
    KQTreeNodeDetermine::setHooks({});
    std::lock_guard lock(mutex);
    // Four jobs, three icons, in the order the jobs were applied.
    EXPECT_EQ(icons, (std::vector<std::string>{"shared:sub", "read:sub", "write:sub"}));
}

TEST_F(ApplyServerTest, StoppedEngineChangesNothing) {
    buildTeam();
    engine->running.store(false);
    // The file really is on the server, so an applied job would find it. Only the stopped engine
    // can keep it out of the tree.
    json made = upload("/Team/", "late.txt", "x");
    EXPECT_FALSE(apply(job(kKQChangeEventServerAdd, kTeam + "/late.txt", made["resourceKey"], false)));
    EXPECT_FALSE(team()->getFileByNameHash("late.txt"));
}

// A lock event touches the node, its badge and its row while an edit waits to be noticed. The edit
// is recognised by its date differing from the synced one, so neither of the two dates may be
// overwritten on the way.
TEST_F(ApplyServerTest, PendingLocalEditSurvivesServerLockAndUnlock) {
    buildTeam();
    auto a = team()->getFileByNameHash("a.txt");
    ASSERT_TRUE(a);
    makeLocal(a);
    const std::string path = *a->getFullPath(KQMergeBase::kPathLocal);
    // The user edits the file; the watcher has not reported it yet.
    std::ofstream(path) << "a local edit that is not uploaded yet";
    // Five minutes later than the server's date. The date is set explicitly because the time of
    // writing is not under the test's control.
    platform::FileManager::setModificationDate(path, a->getDate(S)->timeIntervalSince1970() + 300);
    const double editedAt = fs::last_write_time(path).time_since_epoch().count();
    const auto dbDate = a->getDate(D);

    act({{"op", "lock"}, {"key", key("a.txt")}});
    // The lock is applied to the node at once and leaves no sync job, hence no returned node.
    EXPECT_FALSE(apply(job(kKQChangeEventServerFileLock, kTeam + "/a.txt", key("a.txt"), false)));
    EXPECT_TRUE(a->isLocked());
    // Checked as an ASSERT because the following lines read the badge without testing for an empty
    // result.
    ASSERT_TRUE(badge(path));
    EXPECT_EQ(*badge(path) & 32, 32) << "the badge carries the lock bit";
    act({{"op", "unlock"}, {"key", key("a.txt")}});
    EXPECT_FALSE(apply(job(kKQChangeEventServerFileUnlock, kTeam + "/a.txt", key("a.txt"), false)));
    EXPECT_FALSE(a->isLocked());
    EXPECT_EQ(*badge(path) & 32, 0);

    EXPECT_EQ(fs::last_write_time(path).time_since_epoch().count(), editedAt) << "the edit's date is kept";
    // Had the row taken the file's new date, the 300 seconds between them would be gone and the
    // edit would look synced.
    EXPECT_EQ(a->getDate(D)->timeIntervalSince1970(), dbDate->timeIntervalSince1970());
    EXPECT_TRUE(db->queryItemRelativePathFromFileInformationDB(a->getRelativePath()));
}

TEST_F(ApplyServerTest, LockByAnotherUserMakesTheFileReadOnlyUntilUnlocked) {
    // The second user and the share have to be there before the tree is built, so this test makes
    // its own Team folder instead of using buildTeam().
    control("/_control/users", {{"idNo", "2002"}, {"loginId", "user2002"}});
    mkdir("/", "Team");
    json a = upload("/Team/", "a.txt", "aaaa");
    act({{"op", "share"}, {"path", "/Team/"}, {"member", "2002"}, {"ownership", "W"}});
    addSyncedFolder(kTeam, kTeam, kKQSyncTargetPersonal);
    build();
    auto f = team()->getFileByNameHash("a.txt");
    ASSERT_TRUE(f);
    makeLocal(f);
    // makeLocal writes the file and its row but leaves the store state alone, so it is set here.
    f->setStoreState(kKQStoreLocal);
    const std::string path = *f->getFullPath(KQMergeBase::kPathLocal);
    // The file must be writable to begin with, or the read-only check further down would prove
    // nothing.
    ASSERT_TRUE(modeOf(path) & S_IWUSR);

    // The "user" field makes the emulator act as someone else; without it the call counts as the
    // signed-in user's.
    act({{"user", "2002"}, {"op", "lock"}, {"key", a["resourceKey"]}});
    // A plain resource update says nothing about locks. That the file is locked, and by whom, has
    // to come from the server's data for the item.
    EXPECT_FALSE(apply(job(kKQChangeEventServerResourceUpdate, kTeam + "/a.txt", a["resourceKey"], false)));
    EXPECT_TRUE(f->isLocked());
    // Looks at the write bits of owner, group and others together, so one that was left set would
    // fail.
    EXPECT_EQ(modeOf(path) & 0222, 0u) << "locked by another user: read-only";
    EXPECT_TRUE(KQFileExtraTool::isLockedByOther(path));
    ASSERT_TRUE(f->fileLockInfo());

    act({{"user", "2002"}, {"op", "unlock"}, {"key", a["resourceKey"]}});
    EXPECT_FALSE(apply(job(kKQChangeEventServerResourceUpdate, kTeam + "/a.txt", a["resourceKey"], false)));
    EXPECT_FALSE(f->isLocked());
    EXPECT_TRUE(modeOf(path) & S_IWUSR) << "writable again";
    // Besides the mode, the lock leaves a record with the file itself, which has to go as well or
    // the file would still count as locked by someone else.
    EXPECT_FALSE(KQFileExtraTool::getReadonlyPermissionInfo(path));

    // Locked by the user: stays writable.
    act({{"op", "lock"}, {"key", a["resourceKey"]}});
    EXPECT_FALSE(apply(job(kKQChangeEventServerResourceUpdate, kTeam + "/a.txt", a["resourceKey"], false)));
    EXPECT_TRUE(f->isLocked());
    EXPECT_TRUE(modeOf(path) & S_IWUSR);
}

// A folder of user 2002 shared with this user: "Proj" with "p.txt" and "inner/q.txt", on disk.
class SharedFolderTest : public ApplyServerTest {
public:
    // Here the content belongs to user 2002 and the signed-in user, 1001, is only a member. The
    // emulator is filled first, then the tree is built, then each node is put on disk from the top
    // down. Tests start with all four items in step and writable.
    void SetUp() override {
        ApplyServerTest::SetUp();
        if (HasFatalFailure()) return;
        control("/_control/users", {{"idNo", "2002"}, {"loginId", "user2002"}});
        act({{"user", "2002"}, {"op", "mkdir"}, {"parentPath", "/"}, {"name", "Proj"}});
        act({{"user", "2002"}, {"op", "mkdir"}, {"parentPath", "/Proj/"}, {"name", "inner"}});
        act({{"user", "2002"}, {"op", "upload"}, {"parentPath", "/Proj/"}, {"name", "p.txt"}, {"content", "ppp"}});
        act({{"user", "2002"}, {"op", "upload"}, {"parentPath", "/Proj/inner/"}, {"name", "q.txt"}, {"content", "q"}});
        act({{"user", "2002"}, {"op", "share"}, {"path", "/Proj/"}, {"member", "1001"}, {"ownership", "W"}});
        ASSERT_TRUE(onBackground([&] {
            auto shared = KQServerDataModel::getShareFolderAllFiles();
            ASSERT_TRUE(shared && shared->size() == 1u);
            // The shared folder's name in the tree is made by the application from the server's
            // entry, so it is taken from there and not written out as "Proj".
            sharedName = KQCommonData::sharedInstance().getShareNameAndIDWithDic((*shared)[0]).value_or("");
        }));
        // Also catches a failure inside the lambda above, where an ASSERT leaves only the lambda
        // and the name stays empty.
        ASSERT_FALSE(sharedName.empty());
        sharedPath = std::string("/") + KQCommonDef::kShareRootName + "/" + sharedName;
        addSyncedFolder(sharedPath, sharedPath, kKQSyncTargetShare);
        build();
        proj = manager().getSharedRootNode()->getSubFolderByNameHash(sharedName);
        ASSERT_TRUE(proj);
        makeLocal(proj);
        inner = proj->getSubFolderByNameHash("inner");
        ASSERT_TRUE(inner);
        makeLocal(inner);
        p = proj->getFileByNameHash("p.txt");
        q = inner->getFileByNameHash("q.txt");
        ASSERT_TRUE(p && q);
        for (auto& f : {p, q}) {
            makeLocal(f);
            // Needed in addition to makeLocal, which doesn't set the store state.
            f->setStoreState(kKQStoreLocal);
        }
        inner->setStoreState(kKQStoreLocal);
        proj->setStoreState(kKQStoreLocal);
    }
    // The job says only that something about the permission changed. Whether it is now "R", "W" or
    // no access at all is read from the server, so the same job serves tests with different
    // outcomes.
    std::shared_ptr<KQJobInfo> permissionJob() {
        return job(kKQChangeEventServerPermissionUpdate, sharedPath, proj->resourceKey(), true, std::nullopt,
                   kKQSyncTargetShare);
    }
    static std::string pathOf(const std::shared_ptr<KQMergeBase>& n) { return *n->getFullPath(KQMergeBase::kPathLocal); }
    // Looks at the owner's write bit alone.
    bool writable(const std::shared_ptr<KQMergeBase>& n) { return modeOf(pathOf(n)) & S_IWUSR; }
    bool marked(const std::shared_ptr<KQMergeBase>& n) { return KQFileTypeManager::isSetReadOnlyAttrForPath(pathOf(n)); }

    std::string sharedName, sharedPath;
    std::shared_ptr<KQMergeFolder> proj, inner;
    std::shared_ptr<KQMergeFile> p, q;
};

TEST_F(SharedFolderTest, OwnershipChangesReachDiskModesAttributesAndMemberShares) {
    // The right is changed on the shared folder only, and the job names only that folder. The
    // items below must follow without events of their own.
    act({{"user", "2002"}, {"op", "permission"}, {"path", "/Proj/"}, {"member", "1001"}, {"ownership", "R"}});
    EXPECT_FALSE(apply(permissionJob()));
    ASSERT_TRUE(proj->sharePropery() && proj->sharePropery()->memberShare());
    EXPECT_EQ(proj->sharePropery()->memberShare()->ownership(), std::optional<std::string>("R"));
    EXPECT_TRUE(marked(proj));
    for (auto& n : std::vector<std::shared_ptr<KQMergeBase>>{proj, inner, p, q}) {
        SCOPED_TRACE(n->name());
        // The shared folder's own mode is left out here; for it only the read-only attribute is
        // checked.
        if (n != proj) { EXPECT_FALSE(writable(n)) << "below a read-only share"; }
        EXPECT_TRUE(marked(n));
        ASSERT_TRUE(n->sharePropery() && n->sharePropery()->memberShare());
        EXPECT_EQ(n->sharePropery()->memberShare()->ownership(), std::optional<std::string>("R"));
    }
    // The flag marks the folder at which the share begins. An item further down that had it would
    // look like a share of its own.
    EXPECT_FALSE(q->sharePropery()->memberShare()->isRoot()) << "items below take the share without its root flag";
    EXPECT_TRUE(db->queryItemRelativePathFromFileInformationDB(proj->getRelativePath()));

    act({{"user", "2002"}, {"op", "permission"}, {"path", "/Proj/"}, {"member", "1001"}, {"ownership", "W"}});
    EXPECT_FALSE(apply(permissionJob()));
    for (auto& n : std::vector<std::shared_ptr<KQMergeBase>>{proj, inner, p, q}) {
        SCOPED_TRACE(n->name());
        // This time the shared folder's mode is checked too, so no item may stay closed after the
        // right is given back.
        EXPECT_TRUE(writable(n));
        EXPECT_FALSE(marked(n));
        EXPECT_EQ(n->sharePropery()->memberShare()->ownership(), std::optional<std::string>("W"));
    }
}

TEST_F(SharedFolderTest, LostAccessBecomesALocalDeletionOnly) {
    act({{"user", "2002"}, {"op", "unshare"}, {"path", "/Proj/"}, {"member", "1001"}});
    auto result = apply(permissionJob());
    // Unlike a change between "R" and "W", losing access leaves work to do, so the node itself is
    // returned.
    ASSERT_EQ(result, proj);
    EXPECT_EQ(proj->syncJob(), kKQSyncJobDeleteLocal);
    // Asked as the owner, who must still have the folder: only this user's copy goes.
    EXPECT_TRUE(controlGet("/_control/item", {{"user", "2002"}, {"path", "/Proj/"}}).contains("resourceKey"))
        << "nothing is deleted on the server";
}

TEST_F(SharedFolderTest, SharedFolderListUpdateDeletesOnlyWhatTheServerNoLongerLists) {
    // The job names the root of all shared folders and not a single one, so the determiner has to
    // compare the whole list with the tree.
    auto listJob = [&] { return job(21, std::string("/") + KQCommonDef::kShareRootName, "", true, std::nullopt,
                                    kKQSyncTargetShare); };
    proj->setExistPos(D, true);
    // A failed list: nothing is touched.
    act({{"user", "2002"}, {"op", "unshare"}, {"path", "/Proj/"}, {"member", "1001"}});
    // The folder is already unshared at this point, but the list can't be fetched. Every call to
    // the service fails until clearFaults(), so repeated attempts fail too. A missing answer must
    // not be taken for an empty list.
    fault({{"host", "api"}, {"path", "/service/*"}, {"status", 500}, {"count", -1}});
    EXPECT_FALSE(apply(listJob()));
    EXPECT_EQ(proj->syncJob(), kKQSyncJobNoJob);
    EXPECT_TRUE(proj->isExist(S));
    // Checks the second way out as well: this event hands nodes to the delegate, so a null result
    // alone would not show that nothing was scheduled.
    EXPECT_TRUE(engine->handed.empty());
    clearFaults();
    // The list without it: a local deletion, handed over at once.
    EXPECT_FALSE(apply(listJob()));
    EXPECT_EQ(proj->syncJob(), kKQSyncJobDeleteLocal);
    EXPECT_FALSE(proj->isExist(S));
    EXPECT_EQ(engine->handed, std::vector<std::string>{sharedName});
}

TEST_F(SharedFolderTest, ShareLinksReachShareDataAndBadges) {
    act({{"user", "2002"}, {"op", "link"}, {"path", "/Proj/p.txt"}});
    const std::string server = sharedPath + "/p.txt";
    EXPECT_FALSE(apply(job(kKQChangeEventServerCreateFileLink, server, p->resourceKey(), false, std::nullopt,
                           kKQSyncTargetShare)));
    // The link data arrives on the network layer's queue.
    for (int i = 0; i < 500 && !p->isLink(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(p->isLink());
    // The badge gets a wait of its own because it can be delivered after the link data is set on
    // the node. value_or(0) covers a path that has no badge yet.
    for (int i = 0; i < 500 && !(badge(pathOf(p)).value_or(0) & 128); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(badge(pathOf(p)).value_or(0) & 128, 128);

    act({{"user", "2002"}, {"op", "unlink"}, {"path", "/Proj/p.txt"}});
    EXPECT_FALSE(apply(job(kKQChangeEventServerDeleteFileLink, server, p->resourceKey(), false, std::nullopt,
                           kKQSyncTargetShare)));
    // Removing the link needs no data from the server, so node and badge are checked without
    // waiting.
    EXPECT_FALSE(p->isLink());
    EXPECT_EQ(badge(pathOf(p)).value_or(0) & 128, 0);
}

// A group drive with "docs/x" on disk: event 101 for x under the group root.
TEST_F(ApplyServerTest, GroupParentRefreshDeletesOnlyOnASuccessfulListing) {
    control("/_control/groups", {{"id", "@team"}, {"name", "TeamG"}, {"members", {{"1001", "W"}}}});
    act({{"op", "mkdir"}, {"drive", "@team"}, {"parentPath", "/"}, {"name", "docs"}});
    json x = act({{"op", "mkdir"}, {"drive", "@team"}, {"parentPath", "/docs/"}, {"name", "x"}});
    std::string groupName;
    ASSERT_TRUE(onBackground([&] {
        auto groups = KQServerDataModel::getGroupRootFolders();
        ASSERT_TRUE(groups && !groups->empty());
        // As with shared folders, the name in the tree is derived by the application from the
        // server's entry.
        groupName = KQCommonData::sharedInstance().getGroupNameAndIdWithDic((*groups)[0]).value_or("");
    }));
    ASSERT_FALSE(groupName.empty());
    const std::string groupPath = std::string("/") + KQCommonDef::kGroupRootName + "/" + groupName;
    addSyncedFolder(groupPath, groupPath, kKQSyncTargetGroup);
    build();
    auto g = manager().getGroupRootNode()->getSubFolderByNameHash(groupName);
    ASSERT_TRUE(g);
    auto docs = g->getSubFolderByNameHash("docs");
    ASSERT_TRUE(docs);
    auto xs = docs->getSubFolderByNameHash("x");
    ASSERT_TRUE(xs);
    // From the top down, so each folder's parent is already on disk.
    makeLocal(g);
    makeLocal(docs);
    makeLocal(xs);
    const std::string server = groupPath + "/docs/x";
    // The key comes from the answer to mkdir and not from the server, so the job can still be
    // built after the folder is deleted there.
    auto refresh = [&] { return job(kKQChangeEventServerRefreshParent, server, x["resourceKey"], true, std::nullopt,
                                    kKQSyncTargetGroup); };

    // Still listed: nothing to do.
    EXPECT_FALSE(apply(refresh()));
    EXPECT_EQ(xs->syncJob(), kKQSyncJobNoJob);

    // Deleted before the fault is set, so the folder really is gone while the failing calls can't
    // show it.
    act({{"op", "delete"}, {"drive", "@team"}, {"key", x["resourceKey"]}});
    fault({{"host", "api"}, {"path", "/service/*"}, {"status", 500}, {"count", -1}});
    EXPECT_FALSE(apply(refresh())) << "a failed listing is no evidence";
    EXPECT_EQ(xs->syncJob(), kKQSyncJobNoJob);
    EXPECT_TRUE(xs->isExist(S));
    clearFaults();

    auto result = apply(refresh());
    // The same job as before now gives the node: the only difference is that the listing could be
    // read.
    ASSERT_EQ(result, xs);
    EXPECT_EQ(xs->syncJob(), kKQSyncJobDeleteLocal);
    EXPECT_FALSE(xs->isExist(S));

    // A group item three components deep does nothing.
    EXPECT_FALSE(apply(job(kKQChangeEventServerRefreshParent, groupPath + "/docs", docs->resourceKey(), true,
                           std::nullopt, kKQSyncTargetGroup)));
    EXPECT_EQ(docs->syncJob(), kKQSyncJobNoJob);

    // A folder update of a group folder whose group is still listed, or when the list fails: a reload.
    auto update = [&] { return job(kKQChangeEventServerFolderUpdate, groupPath + "/docs", docs->resourceKey(), true,
                                   std::nullopt, kKQSyncTargetGroup); };
    EXPECT_EQ(apply(update()), docs);
    EXPECT_EQ(docs->syncJob(), kKQSyncJobServerFolderChange);
    // Cleared so that the second round has to set the job again.
    docs->setSyncJob(kKQSyncJobNoJob);
    fault({{"host", "api"}, {"path", "/service/*"}, {"status", 500}, {"count", -1}});
    // For a reload a failed list does no harm, since nothing is deleted on the strength of it; the
    // folder is just read again.
    EXPECT_EQ(apply(update()), docs);
    EXPECT_EQ(docs->syncJob(), kKQSyncJobServerFolderChange);
    clearFaults();
}

}  // namespace
