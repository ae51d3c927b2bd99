// The server side of a pass build against the emulator: server items made into nodes, the
// whole-subtree load through the item caches, the layer walk of the four roots and the full
// build, with a real database and a real sync root.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/push/KQLoginManager+MQTT.h"
#include "app/push/KQMqttTopicCommit.h"
#include "app/sync/tree/FolderTopicSink.h"
#include "app/facade/KQServerDataModel.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/store/KQFailItemInfo.h"
#include "app/store/KQFileInformationDB.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/api/KQFileListInfoResult.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/nodes/TreePaths.h"
#include "app/transport/KQCommonData.h"
#include "app/transport/KQUserInfo.h"
#include "tests/support/ReadyTree.h"
#include "tests/support/SignedInFixture.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Fixture for tests that share one process-wide tree manager. SetUp clears the manager before
// attaching a fresh delegate, and TearDown undoes each hook, so no tree, topic or callback carries
// over from one test to the next. A test prepares the server through act and control, names the
// synced folders, runs the load on a background queue, and then reads the tree through find, file
// and folder.
class ServerTreeLoadTest : public plexo::test::SignedInFixture {
protected:
    void SetUp() override {
        SignedInFixture::SetUp();
        // A fatal assertion in the base SetUp leaves that function alone and control comes back
        // here, so the flag has to be checked before anything below uses the signed-in state.
        if (HasFatalFailure()) return;
        // An empty delivery function swallows the messages meant for the Finder extension while a
        // test runs. TearDown puts nullptr back.
        KQFinderExtensionHelper::setDelivery([](const std::string&, uint16_t) {});
        KQCoreSyncController::sharedInstance().syncEngine().markPassStarted();
        KQUserInfo::singleUserInfo().setIsUserivatefolder(true);
        delegate = std::make_shared<plexo::test::TestTreeDelegate>();
        delegate->rootPath = syncRoot;
        delegate->stopOnFailure = false;
        // The manager is shared by all tests of the process, so a tree left in it is dropped
        // before the new delegate is attached.
        manager().clean();
        manager().setDelegate(delegate);
        KQMqttTopicCommit::installAsFolderTopicSink();
    }
    // Takes down what SetUp installed before the base class takes down its own part. The manager
    // outlives the fixture, so its delegate is cleared here and not left to the fixture's
    // destructor.
    void TearDown() override {
        KQMqttTopicCommit::unSubscribeAll();
        FolderTopicSink::install({});
        manager().clean();
        manager().setDelegate(nullptr);
        KQFinderExtensionHelper::setDelivery(nullptr);
        SignedInFixture::TearDown();
    }
    static KQTreeNodeManger& manager() { return KQTreeNodeManger::shareManager(); }

    // Sets up and loads the local side, then runs `work` on a background queue (the facade
    // blocks and is never called on the main thread).
    void onPassThread(const std::function<void()>& work) {
        // The fatal assertions in here end the lambda or this helper, not the test that called it.
        // Callers therefore check the nodes they need again afterwards. If the local load fails,
        // work is not run.
        ASSERT_TRUE(onBackground([&] {
            manager().setup();
            ASSERT_TRUE(manager().loadLocalAllSubItemsOld());
            work();
        }));
    }
    // Takes extra by value and writes the fixed fields last, so an entry of the same name in extra
    // is overwritten. The emulator's answer is returned because tests need its resourceKey.
    json mkdir(const std::string& parentPath, const std::string& name, json extra = json::object()) {
        extra["op"] = "mkdir";
        extra["parentPath"] = parentPath;
        extra["name"] = name;
        return act(extra);
    }
    json upload(const std::string& parentPath, const std::string& name, const std::string& content,
                json extra = json::object()) {
        extra["op"] = "upload";
        extra["parentPath"] = parentPath;
        extra["name"] = name;
        extra["content"] = content;
        return act(extra);
    }
    // Walks every component but the last through folders, then looks the last one up as a folder
    // first and as a file second, so a folder wins when both have the name. For "Team/sub/b.txt"
    // the loop steps into Team and sub, and b.txt is then found among the files of sub. A null
    // start, a missing folder on the way or an empty path gives null.
    std::shared_ptr<KQMergeBase> find(const std::shared_ptr<KQMergeFolder>& from, const std::string& relative) {
        std::shared_ptr<KQMergeFolder> folder = from;
        auto parts = TreePaths::components(relative);
        // Written as i + 1 < size because size() - 1 would wrap around for an empty path. The
        // folder test ends the walk at the first missing component.
        for (size_t i = 0; folder && i + 1 < parts.size(); ++i) folder = folder->getSubFolderByNameHash(parts[i]);
        if (!folder || parts.empty()) return nullptr;
        if (auto sub = folder->getSubFolderByNameHash(parts.back())) return sub;
        return folder->getFileByNameHash(parts.back());
    }
    // The cast gives null when the path leads to a folder, so a check on the result covers both
    // the presence and the kind of the node. The folder helper below does the same the other way
    // round.
    std::shared_ptr<KQMergeFile> file(const std::shared_ptr<KQMergeFolder>& from, const std::string& relative) {
        return std::dynamic_pointer_cast<KQMergeFile>(find(from, relative));
    }
    std::shared_ptr<KQMergeFolder> folder(const std::shared_ptr<KQMergeFolder>& from, const std::string& relative) {
        return std::dynamic_pointer_cast<KQMergeFolder>(find(from, relative));
    }
    // Answers of one endpoint: the keys each file-list call carried, in order.
    std::vector<size_t> fileListBatches() {
        // One entry per request, in the order of the request log: a body with "resourceKey=" in it
        // 100 times gives 100, and a request without a body gives 0.
        std::vector<size_t> out;
        for (const auto& r : requests("api", "/service/rl/1/sync/file/list")) {
            std::string body = r.value("body", "");
            size_t n = 0;
            for (size_t at = body.find("resourceKey="); at != std::string::npos; at = body.find("resourceKey=", at + 1)) ++n;
            out.push_back(n);
        }
        return out;
    }
    size_t count(const std::string& path) { return requests("api", path).size(); }

    // Held by the fixture as well as handed to the manager, so tests can read the completed count
    // and the recorded failures after a build has ended.
    std::shared_ptr<plexo::test::TestTreeDelegate> delegate;
};

}  // namespace

// Order matters here: the server is filled first, the registry is asked for the local root names
// next, the synced folders are registered under those names, and the topic is subscribed, all
// before the build runs. The checks then go through the four roots one by one.
TEST_F(ServerTreeLoadTest, FullBuildSetsServerDataOnTheFourRoots) {
    // Personal drive: a synced folder with a sub-folder, a locked file and a malware file, and an
    // unsynced folder beside it.
    mkdir("/", "Team");
    // Never registered as a synced folder, so the build must leave it out of the tree although it
    // holds a file.
    mkdir("/", "Other");
    mkdir("/Team/", "sub");
    // The answer is kept for its key and updateDate. The five characters of content come back as
    // the server size of 5 in the checks.
    json a = upload("/Team/", "a.txt", "12345");
    upload("/Team/sub/", "b.txt", "xy");
    json locked = upload("/Team/", "locked.txt", "l");
    act({{"op", "lock"}, {"key", locked["resourceKey"]}});
    // Expected back with virusType 1, while a.txt in the same folder must stay at 0.
    upload("/Team/", "eicar.txt", "x");
    upload("/Other/", "o.txt", "o");
    // Shared with the user, read-only, by another user.
    control("/_control/users", {{"idNo", "2002"}, {"loginId", "user2002"}});
    // User 2002 has to exist before acting, and the folder has to exist before it is shared. The
    // "R" given to member 1001 is what makes the shared node read-only further down.
    act({{"user", "2002"}, {"op", "mkdir"}, {"parentPath", "/"}, {"name", "Proj"}});
    act({{"user", "2002"}, {"op", "upload"}, {"parentPath", "/Proj/"}, {"name", "p.txt"}, {"content", "ppp"}});
    act({{"user", "2002"}, {"op", "share"}, {"path", "/Proj/"}, {"member", "1001"}, {"ownership", "R"}});
    // A group drive and a company shared drive.
    json group = control("/_control/groups", {{"id", "@team"}, {"name", "TeamG"}, {"members", {{"1001", "W"}}}});
    json pub = control("/_control/public", {{"id", "@co"}, {"name", "Company"}, {"members", {{"1001", "W"}}}});
    act({{"op", "upload"}, {"drive", "@team"}, {"parentPath", "/"}, {"name", "g.txt"}, {"content", "gg"}});
    act({{"user", "1001"}, {"op", "mkdir"}, {"drive", "@co"}, {"parentPath", "/"}, {"name", "docs"}});

    // The local names of the shared and group roots as the registry gives them.
    std::string sharedName, groupName, publicName;
    // The synced folder paths below contain these names, so they are fetched before anything is
    // registered. The calls block and run off the main thread. An assertion that fails in here
    // leaves just the lambda.
    ASSERT_TRUE(onBackground([&] {
        auto shared = KQServerDataModel::getShareFolderAllFiles();
        ASSERT_TRUE(shared && shared->size() == 1u) << (shared ? shared->dump() : "none");
        sharedName = KQCommonData::sharedInstance().getShareNameAndIDWithDic((*shared)[0]).value_or("");
        auto groups = KQServerDataModel::getGroupRootFolders();
        ASSERT_TRUE(groups && !groups->empty());
        groupName = KQCommonData::sharedInstance().getGroupNameAndIdWithDic((*groups)[0]).value_or("");
        auto pubs = KQServerDataModel::getPublicRootFolders();
        ASSERT_TRUE(pubs && !pubs->empty());
        publicName = KQCommonData::sharedInstance().getGroupNameAndIdWithDic((*pubs)[0]).value_or("");
    }));
    // A missing name was turned into an empty string above. With an empty name the path would end
    // at the root folder itself, so the test stops here.
    ASSERT_FALSE(sharedName.empty());
    ASSERT_FALSE(groupName.empty());
    addSyncedFolder("/My Drive.localized/Team", "/My Drive.localized/Team", kKQSyncTargetPersonal);
    addSyncedFolder("/Shared folder.localized/" + sharedName, "/Shared folder.localized/" + sharedName,
                    kKQSyncTargetShare);
    addSyncedFolder("/Group Folder.localized/" + groupName, "/Group Folder.localized/" + groupName,
                    kKQSyncTargetGroup);
    addSyncedFolder("/Shared Drive.localized/" + publicName, "/Shared Drive.localized/" + publicName,
                    kKQSyncTargetPublic);

    // Subscribed with a topic, a type and no path. The build has to fill in the path, which the
    // last check of this test reads back.
    KQDriveTopic groupTopic;
    groupTopic.setTopic(std::string("@team"));
    groupTopic.setSyncType(kKQSyncTargetGroup);
    groupTopic.setTopicType(KQDriveTopic::kFolderTopic);
    KQMqttTopicCommit::subscribeBySyncList(std::vector<KQDriveTopic>{groupTopic});

    // Run without onPassThread, since the full build is expected to do its own setup and local
    // load.
    ASSERT_TRUE(onBackground([&] { manager().buildCacheTree(); }));
    EXPECT_EQ(delegate->completed, 1);
    EXPECT_TRUE(delegate->failures.empty()) << delegate->failures.size();

    auto my = manager().getPersonalRootNode();
    ASSERT_TRUE(my);
    auto team = folder(my, "Team");
    ASSERT_TRUE(team);
    EXPECT_TRUE(team->isExist(KQMergeBase::kPositionServer));
    // Asks with find and not folder, so neither a folder nor a file of this name may be there.
    EXPECT_FALSE(find(my, "Other")) << "outside the synced folders";
    auto fa = file(my, "Team/a.txt");
    ASSERT_TRUE(fa);
    EXPECT_EQ(fa->resourceKey(), a["resourceKey"].get<std::string>());
    EXPECT_EQ(fa->getSize(KQMergeBase::kPositionServer), 5u);
    ASSERT_TRUE(fa->getDate(KQMergeBase::kPositionServer));
    // The server gives milliseconds and the node's date is read in seconds, hence the division by
    // 1000. The tolerance of 0.001 is one millisecond.
    EXPECT_NEAR(fa->getDate(KQMergeBase::kPositionServer)->timeIntervalSince1970(),
                a["updateDate"].get<double>() / 1000.0, 0.001);
    EXPECT_EQ(fa->storeState(), kKQStoreOnline);
    // Equality, not a bit test: the file has the server position and no other, as nothing was put
    // on the local disk or in the database for it. That goes with the online store state above.
    EXPECT_EQ(fa->mExistState(), KQMergeBase::kPositionServer);
    ASSERT_TRUE(file(my, "Team/sub/b.txt"));
    EXPECT_EQ(file(my, "Team/sub/b.txt")->getSize(KQMergeBase::kPositionServer), 2u);
    EXPECT_TRUE(file(my, "Team/locked.txt")->isLocked());
    EXPECT_EQ(file(my, "Team/eicar.txt")->virusType(), 1);
    EXPECT_EQ(file(my, "Team/a.txt")->virusType(), 0);

    auto shared = folder(manager().getSharedRootNode(), sharedName);
    ASSERT_TRUE(shared);
    EXPECT_TRUE(shared->readOnly());
    ASSERT_TRUE(shared->sharePropery() && shared->sharePropery()->memberShare());
    EXPECT_EQ(shared->sharePropery()->memberShare()->ownership(), std::optional<std::string>("R"));
    // The folder belongs to user 2002, so it must not count as one that the signed-in user shares
    // out.
    EXPECT_FALSE(shared->isMySharedRootFolder());
    ASSERT_TRUE(file(shared, "p.txt"));
    EXPECT_EQ(file(shared, "p.txt")->getSize(KQMergeBase::kPositionServer), 3u);

    auto g = folder(manager().getGroupRootNode(), groupName);
    ASSERT_TRUE(g);
    ASSERT_TRUE(g->extension());
    EXPECT_EQ(g->extension()->groupId(), std::optional<std::string>("@team"));
    // The node of a group folder carries the key of the drive's root, as the emulator gave it when
    // the group was made. The public drive below follows the same rule.
    EXPECT_EQ(g->resourceKey(), group["rootKey"].get<std::string>());
    ASSERT_TRUE(file(g, "g.txt"));
    // The file has to carry the sync type of the root it was loaded under.
    EXPECT_EQ(file(g, "g.txt")->syncType(), kKQSyncTargetGroup);

    auto p = folder(manager().getPublicRootNode(), publicName);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->resourceKey(), pub["rootKey"].get<std::string>());
    EXPECT_TRUE(folder(p, "docs"));
    // The group's push topic learnt its folder's path.
    auto topic = KQLoginManagerMQTT::shared()->getTopicInfo("@team");
    ASSERT_TRUE(topic);
    EXPECT_EQ(topic->tpath(), "/Group Folder.localized/" + groupName);
}

// Checks how the walk gets from the root to a synced folder two levels down: it lists one layer at
// a time on the way, then loads the whole subtree in one go. The request counts are the proof, so
// an additional listing fails the test even when the tree comes out right.
TEST_F(ServerTreeLoadTest, LayerWalkListsOnlyTowardsSyncedFoldersAndBatchesFileLists) {
    mkdir("/", "A");
    mkdir("/", "Z");
    mkdir("/A/", "B");
    upload("/A/", "above.txt", "x");
    // 249 folders under the synced folder: with the folder itself 250 keys, three file lists.
    act({{"op", "populate"}, {"parentPath", "/A/B/"}, {"folders", 249}, {"filesPerFolder", 1}});
    addSyncedFolder("/My Drive.localized/A/B", "/My Drive.localized/A/B", kKQSyncTargetPersonal);
    // Empties the request log after the preparations, so the counts below hold nothing but the
    // requests of the walk.
    client("control").Delete("/_control/requests");

    onPassThread([&] { EXPECT_TRUE(manager().loadServerListForNode(manager().getPersonalRootNode())); });

    EXPECT_EQ(count("/service/sync/resource/list"), 2u) << "the root and A, one page each";
    // B is the synced folder, so from there a single folder list brings the subtree and no layer
    // listing is made for B or its 249 children.
    EXPECT_EQ(count("/service/rl/1/sync/folder/list"), 1u);
    EXPECT_EQ(fileListBatches(), (std::vector<size_t>{100, 100, 50}));
    auto my = manager().getPersonalRootNode();
    EXPECT_TRUE(folder(my, "A"));
    // Z lies beside the way to the synced folder. It is in the root listing but gets no node.
    EXPECT_FALSE(find(my, "Z"));
    EXPECT_FALSE(find(my, "A/above.txt")) << "a file above a synced folder gets no node";
    auto b = folder(my, "A/B");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->getSubFolderCount(), 249);
    // The folders are numbered from d0000, so d0248 is the last of the 249. Its file shows that
    // file lists are hung under the right sub-folder and not under B itself.
    EXPECT_TRUE(file(b, "d0248/f0000.txt"));
}

// Feeds names that would lead out of their folder through all three listings: the root layer, the
// folder list and the file list. Each must end as a failed item without a node, while the valid
// folder beside them still loads.
TEST_F(ServerTreeLoadTest, RefusedServerNamesBecomeFailedItemsAndNoPath) {
    mkdir("/", "Team");
    addSyncedFolder("/My Drive.localized/Team", "/My Drive.localized/Team", kKQSyncTargetPersonal);
    // The root listing answers names that are no single component.
    json bad = json::array();
    int n = 0;
    // The explicit length 5 keeps the zero byte inside the string; without it the text would end
    // after "/a". The entries get the keys rk-bad0 to rk-bad4, so the valid "/Team/" is rk-bad4,
    // the key the faked lists below use as parent.
    for (const std::string& path : std::vector<std::string>{"/../", "/./", "//", std::string("/a\0b/", 5), "/Team/"}) {
        bad.push_back({{"resourceKey", "rk-bad" + std::to_string(n++)}, {"resourceType", "folder"},
                       {"resourcePath", path}, {"resourceName", path}, {"ownership", "W"}});
    }
    bad.push_back({{"resourceKey", "rk-f"}, {"resourceType", "file"}, {"resourcePath", "/../x"}, {"isUploaded", true}});
    fault({{"host", "api"}, {"path", "/service/sync/resource/list"},
           {"body", json{{"code", "0"}, {"message", "success"}, {"result", {{"resources", bad}}}}.dump()}});
    // The synced folder's subtree holds a folder named ".." and a file named "../../evil".
    auto folderEntry = [](const std::string& path, const std::string& key, const std::string& parent) {
        return json{{"resourcePath", path}, {"resourceKey", key}, {"parentResourceKey", parent}, {"copyright", ""},
                    {"createDate", 1000}, {"updateDate", 1000}, {"resourceNo", 9}};
    };
    // The entry with the path "/" stands for the listed folder itself and carries Team's key. The
    // second entry hangs a folder named ".." under it.
    json folders = json::array({folderEntry("/", "rk-bad4", "root"), folderEntry("/../", "rk-up", "rk-bad4")});
    fault({{"host", "api"}, {"path", "/service/rl/1/sync/folder/list"},
           {"body", json{{"code", "0"}, {"result", {{"count", 2}, {"storage", "cloud"}, {"folderList", folders}}}}.dump()}});
    json files = json::array({{{"resourceName", "../../evil"}, {"resourceKey", "rk-evil"}, {"parentResourceKey", "rk-bad4"},
                               {"resourceNo", 10}, {"resourceSize", 4}, {"createDate", 1000}, {"updateDate", 1000},
                               {"copyright", ""}, {"isLocked", false}, {"virus", ""}, {"isUploaded", true},
                               {"resourceLocation", 1}}});
    fault({{"host", "api"}, {"path", "/service/rl/1/sync/file/list"},
           {"body", json{{"code", "0"}, {"result", {{"count", 1}, {"storage", "cloud"}, {"fileList", files}}}}.dump()}});

    // The result is left unread, as this test is about the nodes and the failed items.
    onPassThread([&] { manager().loadServerListForNode(manager().getPersonalRootNode()); });

    auto my = manager().getPersonalRootNode();
    auto team = folder(my, "Team");
    ASSERT_TRUE(team);
    // Five folders were answered for the root and one has a usable name.
    EXPECT_EQ(my->getSubFolderCount(), 1);
    EXPECT_EQ(team->getSubFolderCount(), 0);
    EXPECT_TRUE(team->subFiles().empty());
    auto failed = db->getFailItems();
    ASSERT_TRUE(failed);
    // Four refused folders in the root listing, the ".." folder and the "../../evil" file make
    // six. The lower bound leaves open whether the file entry in the root listing is recorded too.
    EXPECT_GE(failed->size(), 6u);
    for (const auto& item : *failed) {
        // A failed item still stores a local path, and it has to lie below the sync root without
        // any ".." part. An item without a path becomes an empty string here and fails the prefix
        // check.
        auto local = item.localPath().value_or("");
        EXPECT_TRUE(local.rfind(syncRoot, 0) == 0) << local;
        for (const auto& part : TreePaths::components(local)) EXPECT_NE(part, "..") << local;
    }
    EXPECT_FALSE(fs::exists(fs::path(syncRoot).parent_path() / "evil"));
}

// Uses Team's real key, because the root listing comes from the emulator and just the folder and
// file lists are replaced. The first entry has to match that key for the faked folders to hang
// under the Team node.
TEST_F(ServerTreeLoadTest, FolderCyclesAndTooDeepChainsAreFailedItemsNotRecursion) {
    json team = mkdir("/", "Team");
    const std::string teamKey = team.value("resourceKey", "");
    ASSERT_FALSE(teamKey.empty());
    addSyncedFolder("/My Drive.localized/Team", "/My Drive.localized/Team", kKQSyncTargetPersonal);
    auto folderEntry = [](const std::string& path, const std::string& key, const std::string& parent) {
        return json{{"resourcePath", path}, {"resourceKey", key}, {"parentResourceKey", parent}, {"copyright", ""},
                    {"createDate", 1000}, {"updateDate", 1000}, {"resourceNo", 9}};
    };
    // "a" is its own child; "d0/d1/..." goes one folder deeper than the bound allows.
    json folders = json::array({folderEntry("/", teamKey, "root"), folderEntry("/a/", "k", teamKey),
                                folderEntry("/a/", "k", "k")});
    std::string parent = teamKey, path = "/";
    // The bound is included, so the loop makes kMaxServerFolderDepth + 1 folders, each with the
    // one before as its parent: d0 below Team, d1 below d0, and so on.
    for (size_t i = 0; i <= KQTreeNodeManger::kMaxServerFolderDepth; ++i) {
        path += "d" + std::to_string(i) + "/";
        folders.push_back(folderEntry(path, "d" + std::to_string(i), parent));
        parent = "d" + std::to_string(i);
    }
    fault({{"host", "api"}, {"path", "/service/rl/1/sync/folder/list"},
           {"body", json{{"code", "0"}, {"result", {{"count", folders.size()}, {"storage", "cloud"}, {"folderList", folders}}}}.dump()}});
    // Empty file lists for however many batches the folders need, so no file adds a failed item to
    // the count at the end.
    fault({{"host", "api"}, {"path", "/service/rl/1/sync/file/list"}, {"count", -1},
           {"body", json{{"code", "0"}, {"result", {{"count", 0}, {"storage", "cloud"}, {"fileList", json::array()}}}}.dump()}});

    onPassThread([&] { manager().loadServerListForNode(manager().getPersonalRootNode()); });

    auto teamNode = folder(manager().getPersonalRootNode(), "Team");
    ASSERT_TRUE(teamNode);
    auto a = folder(teamNode, "a");
    ASSERT_TRUE(a);
    // The node "a" stays, and its second appearance below itself is refused.
    EXPECT_EQ(a->getSubFolderCount(), 0);
    size_t depth = 0;
    // The body is empty because the step does the work: it raises depth first and then looks for
    // the child of that number. If d0 and d1 exist and d2 does not, depth ends at 2, the number of
    // nodes in the chain.
    for (auto at = folder(teamNode, "d0"); at; at = at->getSubFolderByNameHash("d" + std::to_string(++depth))) {
    }
    // A range and not an exact value, as the test does not fix how many levels above d0 count
    // towards the bound. The chain has to come close to the bound and may not pass it.
    EXPECT_GT(depth, KQTreeNodeManger::kMaxServerFolderDepth - 10);
    EXPECT_LE(depth, KQTreeNodeManger::kMaxServerFolderDepth);
    auto failed = db->getFailItems();
    ASSERT_TRUE(failed);
    // One item for the folder that contains itself and one for the place where the chain is cut.
    EXPECT_EQ(failed->size(), 2u);
}

// Three failures with three outcomes: a failed reload of one folder goes to its handler, a refused
// personal root counts as success with a mark on the root, and a failed subtree load is reported
// to the delegate.
TEST_F(ServerTreeLoadTest, FailedListingsReportAndChangeNothing) {
    mkdir("/", "Team");
    upload("/Team/", "a.txt", "a");
    addSyncedFolder("/My Drive.localized/Team", "/My Drive.localized/Team", kKQSyncTargetPersonal);
    std::shared_ptr<KQMergeFolder> team;
    // A good load comes first, so there are server bits that the failed reload could wrongly
    // clear.
    onPassThread([&] {
        ASSERT_TRUE(manager().loadServerListForNode(manager().getPersonalRootNode()));
        team = folder(manager().getPersonalRootNode(), "Team");
    });
    ASSERT_TRUE(team);
    ASSERT_TRUE(file(team, "a.txt"));

    // A failed reload of the folder keeps every child's server bit and calls the handler.
    fault({{"host", "api"}, {"path", "/service/sync/resource/list"}, {"status", 500}, {"count", -1}});
    // Counted through a reference and read right after onBackground returns, so the handler has to
    // have run by then, and exactly once.
    int calls = 0;
    ASSERT_TRUE(onBackground([&] {
        manager().loadChildrenItems(team, [&](const std::shared_ptr<KQMergeBase>& node, bool ok, const platform::Error*) {
            EXPECT_EQ(node, team);
            EXPECT_FALSE(ok);
            ++calls;
        });
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(file(team, "a.txt")->isExist(KQMergeBase::kPositionServer));

    // 4101 on the personal root: no report, the root is marked; another error reports reason 6.
    client("control").Delete("/_control/faults");
    fault({{"host", "api"}, {"path", "/service/sync/resource/list"}, {"code", "4101"}, {"count", -1}});
    bool result = false;
    onPassThread([&] { result = manager().loadServerListForNode(manager().getPersonalRootNode()); });
    EXPECT_TRUE(result);
    EXPECT_TRUE(manager().getPersonalRootNode()->authPermission());
    EXPECT_TRUE(delegate->failures.empty());

    // The earlier fault is removed so that the root listing works again and the walk gets as far
    // as Team. The folder list then fails there, which is why the report names Team's local path
    // and not the root.
    client("control").Delete("/_control/faults");
    fault({{"host", "api"}, {"path", "/service/rl/1/sync/folder/list"}, {"code", "1001"}, {"count", -1}});
    onPassThread([&] { result = manager().loadServerListForNode(manager().getPersonalRootNode()); });
    EXPECT_FALSE(result);
    // The 4101 round left no entry, so the single one here comes from this last load.
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].first, ServerListFailed);
    EXPECT_EQ(delegate->failures[0].second, root(KQCommonDef::kPersonalRootName) + "/Team");
}

// Covers the two ways a server item meets the tree: makeSubFile updates a node that the local load
// made, and the unityAPI methods make new ones from sparse answers.
TEST_F(ServerTreeLoadTest, ExistingNodesTakeServerDataAndPlaceholdersTheNewKey) {
    const std::string local = root(KQCommonDef::kPersonalRootName) + "/Team";
    fs::create_directories(local);
    std::ofstream(local + "/a.txt") << "old";
    // The old key is stored with the file on disk as well as set on the node below, so the test
    // can tell whether both are replaced.
    ASSERT_TRUE(KQSharePropertyHelper::saveResourcekey(std::string("rk-old"), local + "/a.txt"));
    // With no work to run, this just does the setup and the local load, which makes the nodes for
    // Team and a.txt.
    onPassThread([] {});
    auto my = manager().getPersonalRootNode();
    auto team = folder(my, "Team");
    auto fa = file(my, "Team/a.txt");
    ASSERT_TRUE(team && fa);
    fa->setResourceKey("rk-old");
    // The online state makes the file a placeholder, the case in which the key stored with the
    // file has to follow the server's.
    fa->setStoreState(kKQStoreOnline);
    // Set to 2 because a newly listed file with a "detected" answer gets 1, so overwriting this
    // value would show.
    fa->setVirusType(2);
    json item = {{"resourceKey", "rk-new"}, {"resourceNo", "77"}, {"resourceSize", 9}, {"updateDate", 2000},
                 {"isLocked", true}, {"virus", "detected"}};
    auto made = manager().makeSubFile(ServerItem::fromAnswer(item), "/My Drive.localized/Team/a.txt", team);
    // The same object has to come back. A second node for the name would leave holders of the
    // first with stale data.
    EXPECT_EQ(made, fa);
    EXPECT_EQ(fa->resourceKey(), "rk-new");
    EXPECT_EQ(fa->resourceNo(), "77");
    EXPECT_TRUE(fa->isLocked());
    EXPECT_EQ(fa->virusType(), 2) << "an existing file keeps its malware state";
    EXPECT_EQ(fa->getSize(KQMergeBase::kPositionServer), 9u);
    // The updateDate of 2000 milliseconds reads as 2.0 seconds.
    EXPECT_DOUBLE_EQ(fa->getDate(KQMergeBase::kPositionServer)->timeIntervalSince1970(), 2.0);
    EXPECT_EQ(KQSharePropertyHelper::getResourcekeyByPath(local + "/a.txt"), std::optional<std::string>("rk-new"));

    // New nodes: no resource number; a missing date is 1970, a null date none.
    auto fresh =
        manager().unityAPIMakeSubFile(ServerItem::fromAnswer({{"resourceKey", "rk-n"}, {"resourceNo", "5"}}), "/x/n.txt", team);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->resourceNo(), "");
    EXPECT_DOUBLE_EQ(fresh->getDate(KQMergeBase::kPositionServer)->timeIntervalSince1970(), 0.0);
    auto nodate =
        manager().unityAPIMakeSubFile(ServerItem::fromAnswer({{"resourceKey", "rk-d"}, {"updateDate", nullptr}}), "/x/d.txt", team);
    EXPECT_FALSE(nodate->getDate(KQMergeBase::kPositionServer));
    // Ownership "N" or none leaves the read-only flag; "R" sets it.
    auto sub = manager().unityAPIMakeSubFolder(ServerItem::fromAnswer({{"resourceKey", "rk-s"}, {"ownership", "R"}}), "/x/s", team);
    EXPECT_TRUE(sub->readOnly());
    // The flag was set by the "R" above. "N" must not clear it, so setUnityReadOnly can raise the
    // flag here but not lower it.
    manager().setUnityReadOnly(ServerItem::fromAnswer({{"ownership", "N"}}), sub, team);
    EXPECT_TRUE(sub->readOnly());
    // A name that is no single component makes no node, and a node never joins one into a path.
    EXPECT_FALSE(manager().unityAPIMakeSubFile(ServerItem::fromAnswer({{"resourceKey", "rk-x"}}), "/x/..", team));
    // Built by hand and added directly, past the name check of the make methods. getFullPath
    // therefore has to refuse the name itself and give no path.
    auto rogue = std::make_shared<KQMergeFile>();
    rogue->setFileInfo("../../escape", 1, std::nullopt, KQMergeBase::kPositionServer);
    team->addSubItem(rogue);
    EXPECT_FALSE(rogue->getFullPath(KQMergeBase::kPathLocal));
}

// Both listings that make nodes of server files (the whole-subtree load and the change list)
// give a file the server's malware state, whether the tree finds it by name or by its key (the
// server renamed a file unchanged here).
TEST_F(ServerTreeLoadTest, AListedFileTakesItsMalwareStateFoundByNameOrByKey) {
    const std::string teamPath = std::string("/") + KQCommonDef::kPersonalRootName + "/Team";
    addSyncedFolder(teamPath, teamPath, kKQSyncTargetPersonal);
    const std::string local = root(KQCommonDef::kPersonalRootName) + "/Team";
    fs::create_directories(local);
    // Nine characters each, the same as the resourceSize of 9 in the listed items, so the sizes
    // agree on both sides.
    for (const char* name : {"byname.txt", "bykey.txt"}) std::ofstream(local + "/" + name) << "123456789";
    onPassThread([] {});
    auto team = folder(manager().getPersonalRootNode(), "Team");
    ASSERT_TRUE(team);
    // Local loading gave these files no server key, so the nodes get rk-byname.txt and
    // rk-bykey.txt by hand for the key lookups to find.
    for (const char* name : {"byname.txt", "bykey.txt"}) file(team, name)->setResourceKey(std::string("rk-") + name);
    auto listed = [](const std::string& key, const std::string& name) {
        // Carries what the file page and the classic listing both require.
        return json{{"resourceKey", key},     {"resourceName", name},   {"resourcePath", "/Team/" + name},
                    {"resourceType", "file"}, {"resourceSize", 9},      {"isUploaded", true},
                    {"updateDate", 2000},     {"virus", "detected"},    {"resourceNo", 1},
                    {"parentResourceKey", ""}, {"createDate", 2000},    {"copyright", ""},
                    {"isLocked", false},      {"resourceLocation", 0}};
    };
    // Both loads take the same json item and go through one set of checks. They differ in the
    // path: one decodes a typed file result first, the other builds the server item from the raw
    // answer.
    const std::pair<const char*, std::function<void(const json&)>> listings[] = {
        {"whole-subtree load",
         [&](const json& item) {
             // The decoder may give no result for an item it can't accept, so that is asserted
             // before the value is used.
             auto listed = KQFileListInfoResult::decode(item);
             ASSERT_TRUE(listed);
             manager().addCacheListIntoTree(team, ServerItem::from(*listed), teamPath);
         }},
        {"change list",
         [&](const json& item) { manager().isAddCacheFolderTreeServer(team, ServerItem::fromAnswer(item), teamPath); }},
    };
    for (const auto& [what, load] : listings) {
        SCOPED_TRACE(what);
        for (const char* key : {"rk-byname.txt", "rk-bykey.txt"}) {
            auto f = team->getFileByResourcekeyPredicate(std::string(key));
            ASSERT_TRUE(f) << key;
            // Unchanged here since the last sync, and not yet known as malware.
            f->setFileInfo(f->name(), f->getSize(KQMergeBase::kPositionLocal), f->getDate(KQMergeBase::kPositionLocal),
                           KQMergeBase::kPositionDB);
            f->setVirusType(0);
            f->setExistPos(KQMergeBase::kPositionServer, false);
        }
        ASSERT_TRUE(onBackground([&] {
            load(listed("rk-byname.txt", "byname.txt"));
            // The tree has this file as bykey.txt, so a lookup by the listed name finds nothing
            // and the key has to lead to the node.
            load(listed("rk-bykey.txt", "renamed on the server.txt"));
        }));
        auto byName = file(team, "byname.txt");
        // Fetched by key because the server's name for it differs from the local one, and this
        // test does not check which name the node has now.
        auto byKey = team->getFileByResourcekeyPredicate(std::string("rk-bykey.txt"));
        ASSERT_TRUE(byName && byKey);
        EXPECT_TRUE(byName->isExist(KQMergeBase::kPositionServer));
        EXPECT_TRUE(byKey->isExist(KQMergeBase::kPositionServer));
        EXPECT_EQ(byName->virusType(), 1);
        EXPECT_EQ(byKey->virusType(), 1);
    }
}

// A recorded last sync time makes the build ask the server for changes instead of loading the
// whole subtree. The test sets up that recorded state by hand, then makes a rename, an upload and
// a delete on the server and expects each of them in the tree.
TEST_F(ServerTreeLoadTest, SmartBuildMergesServerChangesSinceTheLastSync) {
    json team = mkdir("/", "Team");
    json sub = mkdir("/Team/", "sub");
    upload("/Team/", "a.txt", "12345");
    json b = upload("/Team/sub/", "b.txt", "bb");
    // Offered by another user; a shared root that does not change keeps its name.
    control("/_control/users", {{"idNo", "2002"}, {"loginId", "user2002"}});
    act({{"user", "2002"}, {"op", "mkdir"}, {"parentPath", "/"}, {"name", "Proj"}});
    act({{"user", "2002"}, {"op", "share"}, {"path", "/Proj/"}, {"member", "1001"}, {"ownership", "W"}});
    addSyncedFolder("/My Drive.localized/Team", "/My Drive.localized/Team", kKQSyncTargetPersonal);
    // The last sync recorded the folders; the server changes after it.
    const std::string my = root(KQCommonDef::kPersonalRootName);
    fs::create_directories(my + "/Team/sub");
    // Writes one database row per folder, as a finished sync would have left it. For "/My
    // Drive.localized/Team/sub" the parent path is "/My Drive.localized/Team" and the file name is
    // "sub".
    for (const auto& [relative, key] : {std::pair<std::string, json>{"/My Drive.localized/Team", team["resourceKey"]},
                                        {"/My Drive.localized/Team/sub", sub["resourceKey"]}}) {
        KQFileInformationDB row;
        row.setRelativePath(relative);
        row.setParentPath(TreePaths::withoutLastComponent(relative));
        row.setFileName(TreePaths::lastComponent(relative));
        row.setIsFolder(1);
        row.setResourceKey(key.get<std::string>());
        row.setSyncInfoType(kKQSyncTargetPersonal);
        row.setStoreState(kKQStoreCache);
        ASSERT_TRUE(db->insertFileInformationDB(&row));
    }
    // The pauses on both sides of the recorded time keep the first uploads clearly before it and
    // the changes clearly after it. Without them, equal or nearly equal time stamps could put a
    // change on the wrong side.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(db->setLastSyncTime(platform::Date::now(), false));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The three changes carry a different client key, so they stand for work done on another
    // device.
    act({{"op", "rename"}, {"path", "/Team/a.txt"}, {"name", "a2.txt"}, {"clientKey", "other-device"}});
    upload("/Team/", "c.txt", "ccc", {{"clientKey", "other-device"}});
    act({{"op", "delete"}, {"key", b["resourceKey"]}, {"clientKey", "other-device"}});
    // Drops the requests made so far, so the check on updateList counts those of the build alone.
    client("control").Delete("/_control/requests");

    ASSERT_TRUE(onBackground([&] { manager().buildCacheTree(); }));
    EXPECT_EQ(delegate->completed, 1);
    EXPECT_TRUE(delegate->failures.empty());
    auto updates = requests("api", "/service/v2/sync/updateList");
    ASSERT_EQ(updates.size(), 1u) << "the personal target asks its first synced folder only";
    EXPECT_EQ(updates[0]["params"].value("resourceKey", ""), "root");
    auto my2 = manager().getPersonalRootNode();
    EXPECT_TRUE(file(my2, "Team/a2.txt"));
    // The rename has to move the file to its new name and must not leave a second node under the
    // old one.
    EXPECT_FALSE(find(my2, "Team/a.txt"));
    ASSERT_TRUE(file(my2, "Team/c.txt"));
    EXPECT_EQ(file(my2, "Team/c.txt")->getSize(KQMergeBase::kPositionServer), 3u);
    auto subNode = folder(my2, "Team/sub");
    ASSERT_TRUE(subNode);
    // The sub-folder was not changed itself, so it keeps its place on the server while the file
    // deleted inside it is gone.
    EXPECT_TRUE(subNode->isExist(KQMergeBase::kPositionServer));
    EXPECT_FALSE(find(my2, "Team/sub/b.txt"));

    // An unchanged shared root: no rename.
    std::shared_ptr<KQMergeFolder> shared;
    // Loads the shared root, marks its folders as present on the server and runs the change check
    // on them. With the name the same on both sides, no job and no earlier name may be set.
    ASSERT_TRUE(onBackground([&] {
        manager().loadServerListForNode(manager().getSharedRootNode());
        auto folders = manager().getSharedRootNode()->subFolders();
        for (const auto& f : folders) f->setExistPos(KQMergeBase::kPositionServer, true);
        manager().checkSharedRootChanges(manager().getSharedRootNode());
        if (!folders.empty()) shared = folders[0];
    }));
    if (shared) {
        EXPECT_EQ(shared->syncJob(), kKQSyncJobNoJob) << shared->name();
        EXPECT_FALSE(shared->orgName());
    }
}

// Two builds with a recorded sync time in which the change list can't be used: first the request
// fails, then the list is too long. Each has its own failure reason.
TEST_F(ServerTreeLoadTest, SmartBuildFallsBackOnFailedOrTooLongChangeLists) {
    mkdir("/", "Team");
    addSyncedFolder("/My Drive.localized/Team", "/My Drive.localized/Team", kKQSyncTargetPersonal);
    ASSERT_TRUE(db->setLastSyncTime(platform::Date::now() - 10, false));
    fault({{"host", "api"}, {"path", "/service/v2/sync/updateList"}, {"status", 500}, {"count", -1}});
    ASSERT_TRUE(onBackground([&] { manager().buildCacheTree(); }));
    ASSERT_FALSE(delegate->failures.empty());
    // Looks at the first failure without fixing the number of them. The path is the sync root, as
    // the change list is not tied to a single folder here.
    EXPECT_EQ(delegate->failures[0].first, ChangeListFailed);
    EXPECT_EQ(delegate->failures[0].second, syncRoot);

    client("control").Delete("/_control/faults");
    // Cleared so that the size of 1 checked below belongs to the second build.
    delegate->failures.clear();
    // The folders are made after the recorded sync time, so all 101 are changes for the next
    // build, enough to be reported as too many.
    act({{"op", "populate"}, {"parentPath", "/Team/"}, {"folders", 101}, {"filesPerFolder", 0}});
    ASSERT_TRUE(onBackground([&] { manager().buildCacheTree(); }));
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].first, TooManyChanges);
}
