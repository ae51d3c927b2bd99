// Changes made on the server while the client runs (delivered by push over the broker) and while
// it is stopped (picked up by the change list at the next start): by the signed-in user from
// another device in the personal drive, and by another user in a shared folder and a group
// folder. After each change the client settles and the local tree, the server tree and the
// database rows agree. The client's own changes come back as push messages it recognises.
#include "tests/e2e/SyncWorld.h"

#include "app/core/KQDevice.h"
#include "app/facade/KQServerDataModel.h"
#include "app/transport/KQCommonData.h"

#include <fstream>
#include <set>
#include "tests/support/ServerJobRecorder.h"

namespace fs = std::filesystem;

namespace plexo::e2e {
namespace {

constexpr const char* kOtherDevice = "other-device-7f3a";
const std::string kMy = std::string("/") + KQCommonDef::kPersonalRootName;
const std::string kShared = std::string("/") + KQCommonDef::kShareRootName;
const std::string kGroup = std::string("/") + KQCommonDef::kGroupRootName;

// One change on the server and what the database must hold afterwards (paths relative to the
// synced folder).
struct Step {
    const char* what;
    json act;
    std::vector<std::string> rows;
    std::vector<std::string> noRows;
};

class ServerChangesTest : public SyncWorld {
public:
    // The user's other device acts in the personal drive.
    json fromOtherDevice(json body) {
        body["clientKey"] = kOtherDevice;
        return act(std::move(body));
    }

    // Runs until the folder agrees with the server side and the controller is idle again.
    std::string settle(const std::function<Snapshot()>& server, const std::string& local) {
        auto differences = [&] { return treeDifferences(localTree(local), server()); };
        pumpUntil([&] { return differences().empty(); }, 90s);
        if (!waitUntilIdle(90s)) return "the controller did not become idle\n" + differences();
        std::string left = differences();
        if (left.empty()) return "";
        return left + "local:\n" + printSnapshot(localTree(local)) + "server:\n" + printSnapshot(server());
    }
    std::string settleMyDrive() {
        return settle([&] { return serverTree(); }, my());
    }

    // Every item of a settled tree has its row; items gone have none.
    void expectRowsOf(const std::string& base, const Snapshot& tree, const std::vector<std::string>& gone) {
        for (const auto& [path, entry] : tree) EXPECT_TRUE(hasRow(base + path)) << "no row for " << path;
        for (const auto& path : gone) EXPECT_FALSE(hasRow(base + path)) << "a row stayed for " << path;
    }

    void expectRows(const std::string& base, const Step& step) {
        for (const auto& r : step.rows) EXPECT_TRUE(hasRow(base + r)) << step.what << ": no row for " << r;
        for (const auto& r : step.noRows) EXPECT_FALSE(hasRow(base + r)) << step.what << ": a row stayed for " << r;
    }

    void SetUp() override {
        SyncWorld::SetUp();
        // The jobs handed to the engine, with the push message each came from in its log.
        serverJobs.emplace([this](const std::shared_ptr<KQJobInfo>& job) {
            std::string log;
            for (const auto& line : job->logArray()) log += line + "\n";
            std::lock_guard lock(jobMutex_);
            jobLogs_.push_back(log);
        });
    }
    void TearDown() override {
        serverJobs.reset();
        SyncWorld::TearDown();
    }
    std::optional<plexo::test::ServerJobRecorder> serverJobs;  // from SetUp to TearDown
    // The engine's jobs made from push messages holding the text.
    size_t pushJobs(const std::string& text = "ADDON_NOTI") {
        std::lock_guard lock(jobMutex_);
        return std::count_if(jobLogs_.begin(), jobLogs_.end(),
                             [&](const std::string& log) { return log.find(text) != std::string::npos; });
    }

    // The logged requests after `since` whose path holds the text.
    json requests(const std::string& text, int64_t since = 0) const {
        httplib::Params p;
        if (since) p.emplace("since", std::to_string(since));
        json list = controlGet("/_control/requests", p), out = json::array();
        if (!list.is_array()) return out;
        for (const auto& r : list)
            if (r.value("path", "").find(text) != std::string::npos) out.push_back(r);
        return out;
    }
    int64_t lastRequestSeq() const {
        json list = controlGet("/_control/requests");
        return list.is_array() && !list.empty() ? list.back().value("seq", int64_t{0}) : 0;
    }
    json pushes(const std::string& topic = "") const {
        json list = topic.empty() ? controlGet("/_control/pushes") : controlGet("/_control/pushes", {{"topic", topic}});
        return list.is_array() ? list : json::array();
    }

    // The server tree of a drive path as seen by a user, walked through the control interface
    // (group drives are named by their id).
    Snapshot driveTree(const std::string& drive, const std::string& path, const std::string& user) const {
        return serverTree(path, user, drive);
    }

    // Adds a synced-folder row for a shared or group folder, named locally as the client names
    // it from the server's lists.
    void addSyncedFolder(const std::string& serverPath, int64_t type, const std::string& key) {
        KQLocalSyncInfo row;
        row.setLocalPath(syncRoot + serverPath);
        row.setServerPath(serverPath);
        row.setSyncInfoType(type);
        row.setIsDir(1);
        row.setResourceKey(key);
        ASSERT_TRUE(db->addConfigInfo(&row).has_value()) << serverPath;
        fs::create_directories(syncRoot + serverPath);
        KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
    }

    // The shared folder's and the group folder's local names, as the server's lists give them.
    void loadCollaborationNames(std::string* sharedName, std::string* groupName) {
        std::thread([&] {
            if (sharedName) {
                auto shared = KQServerDataModel::getShareFolderAllFiles();
                if (shared && shared->size() == 1u)
                    *sharedName = KQCommonData::sharedInstance().getShareNameAndIDWithDic((*shared)[0]).value_or("");
            }
            if (groupName) {
                auto groups = KQServerDataModel::getGroupRootFolders();
                if (groups && !groups->empty())
                    *groupName = KQCommonData::sharedInstance().getGroupNameAndIdWithDic((*groups)[0]).value_or("");
            }
        }).join();
    }

    // A small populated personal drive, synced.
    void startWithPersonalDrive() {
        act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", "Docs"}});
        act({{"op", "upload"}, {"parentPath", "/Docs"}, {"name", "a.txt"}, {"content", "alpha"}});
        act({{"op", "mkdir"}, {"parentPath", "/Docs"}, {"name", "Sub"}});
        act({{"op", "upload"}, {"parentPath", "/Docs/Sub"}, {"name", "b.txt"}, {"content", "bravo!"}});
        act({{"op", "upload"}, {"parentPath", "/"}, {"name", "c.txt"}, {"content", "charlie"}});
        syncPersonalDrive();
        startSync();
        ASSERT_TRUE(waitUntilIdle()) << "first sync did not settle";
        ASSERT_EQ(treeDifferences(localTree(my()), serverTree()), "");
    }

    // The personal drive changes every step makes from the other device, in order.
    static std::vector<Step> personalSteps() {
        return {
            {"add a file", {{"op", "upload"}, {"parentPath", "/"}, {"name", "new.txt"}, {"content", "new"}}, {"/new.txt"}, {}},
            {"modify it", {{"op", "modify"}, {"path", "/new.txt"}, {"content", "new and longer"}}, {"/new.txt"}, {}},
            {"rename a file", {{"op", "rename"}, {"path", "/c.txt"}, {"name", "c2.txt"}}, {"/c2.txt"}, {"/c.txt"}},
            {"rename a folder with children",
             {{"op", "rename"}, {"path", "/Docs"}, {"name", "Papers"}},
             {"/Papers", "/Papers/a.txt", "/Papers/Sub/b.txt"},
             {"/Docs", "/Docs/a.txt", "/Docs/Sub/b.txt"}},
            {"make a folder", {{"op", "mkdir"}, {"parentPath", "/"}, {"name", "Archive"}}, {"/Archive"}, {}},
            {"move a file", {{"op", "move"}, {"path", "/new.txt"}, {"toParentPath", "/Papers/Sub"}},
             {"/Papers/Sub/new.txt"}, {"/new.txt"}},
            {"move a folder", {{"op", "move"}, {"path", "/Papers/Sub"}, {"toParentPath", "/Archive"}},
             {"/Archive/Sub", "/Archive/Sub/b.txt", "/Archive/Sub/new.txt"}, {"/Papers/Sub", "/Papers/Sub/b.txt"}},
            {"copy a folder with children", {{"op", "copy"}, {"path", "/Archive/Sub"}, {"toParentPath", "/Papers"}},
             {"/Papers/Sub", "/Papers/Sub/b.txt", "/Papers/Sub/new.txt", "/Archive/Sub/b.txt"}, {}},
            {"delete a file", {{"op", "delete"}, {"path", "/c2.txt"}}, {}, {"/c2.txt"}},
            {"delete a folder with children", {{"op", "delete"}, {"path", "/Archive"}}, {}, {"/Archive", "/Archive/Sub/b.txt"}},
        };
    }

private:
    std::mutex jobMutex_;
    std::vector<std::string> jobLogs_;
};

TEST_F(ServerChangesTest, ChangesFromAnotherDeviceArriveByPush) {
    startWithPersonalDrive();
    ASSERT_FALSE(HasFatalFailure());
    for (const auto& step : personalSteps()) {
        SCOPED_TRACE(step.what);
        const size_t before = pushes(kUser).size(), jobs = pushJobs();
        fromOtherDevice(step.act);
        // The change travels as a push message from the other device.
        ASSERT_TRUE(pumpUntil([&] { return pushes(kUser).size() > before; }, 5s)) << step.what;
        EXPECT_EQ(pushes(kUser).back()["payload"].value("clientKey", ""), kOtherDevice);
        EXPECT_EQ(settleMyDrive(), "") << step.what;
        EXPECT_GT(pushJobs(), jobs) << step.what << ": no job came from the push";
        expectRows(kMy, step);
        EXPECT_EQ(rowDifferences(kMy), "") << step.what;
    }
}

TEST_F(ServerChangesTest, ChangesWhileStoppedArriveByTheChangeListAtTheNextStart) {
    startWithPersonalDrive();
    ASSERT_FALSE(HasFatalFailure());
    stopSync();
    const auto steps = personalSteps();
    for (const auto& step : steps) ASSERT_FALSE(fromOtherDevice(step.act).contains("code")) << step.what;
    const int64_t since = lastRequestSeq();
    startSync();
    EXPECT_EQ(settleMyDrive(), "");
    expectRowsOf(kMy, serverTree(), {"/Docs", "/Docs/a.txt", "/c.txt", "/c2.txt", "/new.txt", "/Archive", "/Archive/Sub/b.txt"});
    // The start asked for the changes since the last synchronisation.
    json lists = requests("sync/updateList", since);
    ASSERT_FALSE(lists.empty()) << "no change list was asked for";
    const std::string base = lists.front()["params"].value("baseTime", "");
    EXPECT_FALSE(base.empty() || base == "0") << lists.front().dump();
}

// The rows of the replaced folder and its file take the new items' keys.
TEST_F(ServerChangesTest, AFolderReplacedWhileStoppedTakesTheNewKeysInItsRows) {
    startWithPersonalDrive();
    ASSERT_FALSE(HasFatalFailure());
    stopSync();
    // Docs/Sub is replaced by a copy of itself: same names and contents, new items.
    fromOtherDevice({{"op", "mkdir"}, {"parentPath", "/"}, {"name", "Tmp"}});
    fromOtherDevice({{"op", "move"}, {"path", "/Docs/Sub"}, {"toParentPath", "/Tmp"}});
    fromOtherDevice({{"op", "copy"}, {"path", "/Tmp/Sub"}, {"toParentPath", "/Docs"}});
    fromOtherDevice({{"op", "delete"}, {"path", "/Tmp"}});
    startSync();
    EXPECT_EQ(settleMyDrive(), "");
    EXPECT_EQ(rowDifferences(kMy), "");
}

TEST_F(ServerChangesTest, OwnChangesComeBackByPushAndAreRecognised) {
    startWithPersonalDrive();
    ASSERT_FALSE(HasFatalFailure());
    const std::string bytes = "made on this device";
    ASSERT_TRUE(inAnotherProcess([&] {
        writeFile(fs::path(my()) / "Docs" / "mine.txt", bytes);
        fs::rename(fs::path(my()) / "c.txt", fs::path(my()) / "c-renamed.txt");
    }));
    ASSERT_TRUE(pumpUntil([&] { return item("/Docs/mine.txt").contains("resourceKey") && item("/c-renamed.txt").contains("resourceKey"); }, 30s));
    ASSERT_TRUE(waitUntilIdle(30s));
    // The server told every device of both changes, naming this one as their author.
    auto mine = [&] {
        size_t n = 0;
        for (const auto& p : pushes(kUser)) n += p["payload"].value("clientKey", "") == KQDevice::guid();
        return n;
    };
    ASSERT_TRUE(pumpUntil([&] { return mine() >= 2; }, 5s)) << pushes(kUser).dump();
    control("/_control/flush");
    // A later change from the other device arrives after them on the same topic.
    fromOtherDevice({{"op", "upload"}, {"parentPath", "/Docs"}, {"name", "theirs.txt"}, {"content", "from the other device"}});
    EXPECT_EQ(settleMyDrive(), "");

    EXPECT_GT(pushJobs(kOtherDevice), 0u);
    EXPECT_EQ(pushJobs(KQDevice::guid()), 0u) << "the client's own changes came back as jobs";
    std::ifstream in(fs::path(my()) / "Docs" / "mine.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    EXPECT_FALSE(fs::exists(fs::path(my()) / "c.txt"));
    for (const char* path : {"/Docs/mine.txt", "/Docs/theirs.txt", "/c-renamed.txt"}) EXPECT_TRUE(hasRow(kMy + path)) << path;
    EXPECT_FALSE(hasRow(kMy + "/c.txt"));
}

// Another user changes a folder shared with the signed-in user and a group folder both belong to.
class CollaborationChangesTest : public ServerChangesTest {
public:
    void SetUp() override {
        ServerChangesTest::SetUp();
        if (HasFatalFailure()) return;
        act({{"user", kOther}, {"op", "mkdir"}, {"parentPath", "/"}, {"name", "Proj"}});
        act({{"user", kOther}, {"op", "upload"}, {"parentPath", "/Proj"}, {"name", "plan.txt"}, {"content", "plan"}});
        act({{"user", kOther}, {"op", "mkdir"}, {"parentPath", "/Proj"}, {"name", "Notes"}});
        json share = act({{"user", kOther}, {"op", "share"}, {"path", "/Proj"}, {"member", kUser}, {"ownership", "W"}});
        ASSERT_TRUE(share.contains("rootKey")) << share.dump();
        json group = control("/_control/groups", {{"id", "@team"}, {"name", "Team"}, {"members", {{kUser, "W"}, {kOther, "W"}}}});
        ASSERT_TRUE(group.contains("rootKey")) << group.dump();
        act({{"user", kOther}, {"op", "upload"}, {"drive", "@team"}, {"parentPath", "/"}, {"name", "g.txt"}, {"content", "group"}});
        act({{"user", kOther}, {"op", "mkdir"}, {"drive", "@team"}, {"parentPath", "/"}, {"name", "Box"}});
        // Signed in first: the lists are read with the session, as the preferences window does.
        json login = control("/_control/login", {{"user", kUser}});
        KQLoginCookieManager::setCookies(plexo::test::cookiesFromLogin(login));
        loadCollaborationNames(&sharedName, &groupName);
        ASSERT_FALSE(sharedName.empty());
        ASSERT_FALSE(groupName.empty());
        sharedPath = kShared + "/" + sharedName;
        groupPath = kGroup + "/" + groupName;
        shareKey = share["rootKey"].get<std::string>();
        groupKey = group["rootKey"].get<std::string>();
        addSyncedFolder(sharedPath, 1, shareKey);
        addSyncedFolder(groupPath, 2, groupKey);
        startSync();
        ASSERT_TRUE(waitUntilIdle()) << "first sync did not settle";
        ASSERT_EQ(treeDifferences(localTree(syncRoot + sharedPath), sharedTree()), "");
        ASSERT_EQ(treeDifferences(localTree(syncRoot + groupPath), groupTree()), "");
    }
    Snapshot sharedTree() const { return serverTree("/Proj", kOther); }
    Snapshot groupTree() const { return driveTree("@team", "/", kOther); }
    std::string settleShared() {
        return settle([&] { return sharedTree(); }, syncRoot + sharedPath);
    }
    std::string settleGroup() {
        return settle([&] { return groupTree(); }, syncRoot + groupPath);
    }

    // The other user's changes in the shared folder (paths in the owner's drive) and in the
    // group drive.
    static std::vector<Step> sharedSteps() {
        return {
            {"add a file", {{"op", "upload"}, {"parentPath", "/Proj"}, {"name", "new.txt"}, {"content", "new"}}, {"/new.txt"}, {}},
            {"modify it", {{"op", "modify"}, {"path", "/Proj/new.txt"}, {"content", "new and longer"}}, {"/new.txt"}, {}},
            {"rename a file", {{"op", "rename"}, {"path", "/Proj/plan.txt"}, {"name", "plan2.txt"}}, {"/plan2.txt"}, {"/plan.txt"}},
            {"rename a folder", {{"op", "rename"}, {"path", "/Proj/Notes"}, {"name", "Minutes"}}, {"/Minutes"}, {"/Notes"}},
            {"delete a file", {{"op", "delete"}, {"path", "/Proj/new.txt"}}, {}, {"/new.txt"}},
        };
    }
    static std::vector<Step> groupSteps() {
        return {
            {"add a file", {{"op", "upload"}, {"parentPath", "/Box"}, {"name", "new.txt"}, {"content", "new"}}, {"/Box/new.txt"}, {}},
            {"modify it", {{"op", "modify"}, {"path", "/Box/new.txt"}, {"content", "new and longer"}}, {"/Box/new.txt"}, {}},
            {"rename a file", {{"op", "rename"}, {"path", "/g.txt"}, {"name", "g2.txt"}}, {"/g2.txt"}, {"/g.txt"}},
            {"rename a folder", {{"op", "rename"}, {"path", "/Box"}, {"name", "Crate"}}, {"/Crate", "/Crate/new.txt"}, {"/Box"}},
            {"delete a file", {{"op", "delete"}, {"path", "/Crate/new.txt"}}, {}, {"/Crate/new.txt"}},
        };
    }
    json asOther(json body, bool group) {
        body["user"] = kOther;
        if (group) body["drive"] = "@team";
        return act(std::move(body));
    }

    std::string sharedName, groupName, sharedPath, groupPath, shareKey, groupKey;
};

TEST_F(CollaborationChangesTest, AnotherUsersChangesInASharedFolderArriveByPush) {
    for (const auto& step : sharedSteps()) {
        SCOPED_TRACE(step.what);
        const size_t jobs = pushJobs();
        asOther(step.act, false);
        EXPECT_EQ(settleShared(), "") << step.what;
        EXPECT_GT(pushJobs(), jobs) << step.what << ": no job came from the push";
        expectRows(sharedPath, step);
        EXPECT_EQ(rowDifferences(sharedPath, "/Proj", kOther), "") << step.what;
    }
}

TEST_F(CollaborationChangesTest, AnotherUsersChangesInAGroupFolderArriveByPush) {
    for (const auto& step : groupSteps()) {
        SCOPED_TRACE(step.what);
        const size_t jobs = pushJobs();
        asOther(step.act, true);
        EXPECT_EQ(settleGroup(), "") << step.what;
        EXPECT_GT(pushJobs(), jobs) << step.what << ": no job came from the push";
        expectRows(groupPath, step);
    }
}

TEST_F(CollaborationChangesTest, AnotherUsersChangesWhileStoppedArriveAtTheNextStart) {
    stopSync();
    const auto shared = sharedSteps();
    const auto group = groupSteps();
    for (const auto& step : shared) ASSERT_FALSE(asOther(step.act, false).contains("code")) << step.what;
    for (const auto& step : group) ASSERT_FALSE(asOther(step.act, true).contains("code")) << step.what;
    const int64_t since = lastRequestSeq();
    startSync();
    EXPECT_EQ(settleShared(), "");
    EXPECT_EQ(settleGroup(), "");
    EXPECT_EQ(rowDifferences(sharedPath, "/Proj", kOther), "");
    // The start asked the change lists of the shared and the group folder.
    std::set<std::string> asked;
    for (const auto& r : requests("sync/updateList", since)) asked.insert(r["params"].value("resourceKey", ""));
    EXPECT_TRUE(asked.count(shareKey) && asked.count(groupKey)) << requests("sync/updateList", since).dump();
    expectRowsOf(sharedPath, sharedTree(), {"/plan.txt", "/Notes", "/new.txt"});
    expectRowsOf(groupPath, groupTree(), {"/g.txt", "/Box", "/Box/new.txt", "/Crate/new.txt"});
}

}  // namespace
}  // namespace plexo::e2e
