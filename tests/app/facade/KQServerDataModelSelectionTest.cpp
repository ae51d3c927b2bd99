// Selection entries and check states: emulator lists against synced-folder rows kept in the
// real database.
#include "app/core/KQPreferences.h"
#include "app/store/KQLocalSyncInfo.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/transport/KQCommonData.h"
#include "tests/app/facade/FacadeFixture.h"

using nlohmann::json;
using plexo::test::FacadeFixture;
using Model = KQServerDataModel;

namespace {

class SelectionTest : public FacadeFixture {
protected:
    void SetUp() override {
        FacadeFixture::SetUp();
        signIn("1001");
        std::filesystem::create_directories(KQPreferences::newPersonalLogDirectory());
        db = KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(std::string("tester"), std::string("1001"));
        ASSERT_TRUE(db);
        KQCommonData::sharedInstance().clearCommonData();
    }
    void TearDown() override {
        KQCommonData::sharedInstance().clearCommonData();
        db.reset();
        KQSyncDataBaseMgr::clear();
        FacadeFixture::TearDown();
    }
    // Stores the rows in place of any earlier ones and answers them as the database gives them back.
    Model::ConfigList rows(int64_t target, const std::vector<std::string>& paths) {
        EXPECT_TRUE(db->deleteAllConfigInfo());
        for (const auto& p : paths) {
            KQLocalSyncInfo info;
            info.setServerPath(p);
            info.setLocalPath("/sync" + p);
            info.setIsDir(1);
            info.setSyncInfoType(target);
            EXPECT_TRUE(db->addConfigInfo(&info)) << p;
        }
        auto stored = db->getConfigInfoListWithTarget(target);
        return stored ? *stored : Model::ConfigList{};
    }
    json mkdir(const std::string& parentPath, const std::string& name, const std::string& drive = "") {
        json b{{"op", "mkdir"}, {"parentPath", parentPath}, {"name", name}};
        if (!drive.empty()) b["drive"] = drive;
        return act(b);
    }
    json upload(const std::string& parentPath, const std::string& name, const std::string& drive = "") {
        json b{{"op", "upload"}, {"parentPath", parentPath}, {"name", name}, {"content", "x"}};
        if (!drive.empty()) b["drive"] = drive;
        return act(b);
    }
    json children(const std::string& key, const std::string& path, const Model::ConfigList& config,
                  std::optional<int64_t> state, const std::optional<std::string>& id = std::nullopt,
                  bool* leftOut = nullptr) {
        std::optional<json> out;
        EXPECT_TRUE(onBackground([&] {
            out = Model::returnServerSubFolderListInfo(key, path, id, config, state, [&](bool l) {
                if (leftOut) *leftOut = l;
            });
        }));
        return out.value_or(json());
    }
    static json named(const json& entries, const std::string& name) {
        for (const auto& e : entries)
            if (e.value("remoteName", "") == name) return e;
        return json();
    }

    std::shared_ptr<KQDBMgr> db;
};

}  // namespace

TEST_F(SelectionTest, PersonalEntriesAgainstSyncedRows) {
    mkdir("/", "A");
    mkdir("/A/", "B");
    mkdir("/", "C");
    upload("/A/", "f.txt");
    upload("/", "top.txt");
    auto config = rows(0, {"/My Drive.localized/A/B/", "/My Drive.localized/D/"});

    json top = children(rootKey, "/", config, std::nullopt);
    ASSERT_EQ(top.size(), 3u) << top.dump();
    EXPECT_EQ(top[0]["remoteName"], Model::kVirtualFolderName);  // the files' entry comes first
    EXPECT_EQ(top[0]["resourceType"], Model::kVirtualFolderType);
    EXPECT_EQ(top[0]["resourceKey"], rootKey);
    EXPECT_EQ(top[0]["resourcePath"], "/<not in folder's files>");
    EXPECT_EQ(top[0]["childFolderCount"], 1);
    EXPECT_EQ(top[0]["checkstatus"], 0);
    EXPECT_EQ(named(top, "A")["checkstatus"], Model::kPartlyChecked);
    EXPECT_EQ(named(top, "C")["checkstatus"], Model::kUnchecked);

    json a = named(top, "A");
    json inA = children(a["resourceKey"], "/A/", config, a["checkstatus"].get<int64_t>());
    ASSERT_EQ(inA.size(), 2u) << inA.dump();
    EXPECT_EQ(named(inA, "B")["checkstatus"], Model::kChecked);
    json files = inA[0];
    ASSERT_EQ(files["children"].size(), 1u);
    EXPECT_EQ(files["children"][0]["checkstatus"], Model::kUnchecked);
    EXPECT_EQ(files["checkstatus"], Model::kUnchecked);

    // With A itself synced, everything in it is checked; its files inherit the state.
    auto whole = rows(0, {"/My Drive.localized/A/"});
    EXPECT_EQ(named(children(rootKey, "/", whole, std::nullopt), "A")["checkstatus"], Model::kChecked);
    json inWhole = children(a["resourceKey"], "/A/", whole, Model::kChecked);
    EXPECT_EQ(named(inWhole, "B")["checkstatus"], Model::kChecked);
    EXPECT_EQ(inWhole[0]["children"][0]["checkstatus"], Model::kChecked);
    EXPECT_EQ(inWhole[0]["checkstatus"], Model::kChecked);
    EXPECT_EQ(inWhole[0]["checkedChildrenNum"], 1);
}

TEST_F(SelectionTest, FolderWhoseChildrenAndFilesAreAllSyncedIsChecked) {
    mkdir("/", "P");
    for (const char* n : {"a", "b", "c"}) mkdir("/P/", n);
    upload("/P/", "f.txt");
    auto config = rows(0, {"/My Drive.localized/P/a/", "/My Drive.localized/P/b/", "/My Drive.localized/P/c/",
                           "/My Drive.localized/P/<not in folder's files>"});
    json p = named(children(rootKey, "/", config, std::nullopt), "P");
    EXPECT_EQ(p["childFolderCount"], 3);
    EXPECT_EQ(p["checkstatus"], Model::kChecked);
    EXPECT_TRUE(Model::isAllChildFolderSelect(std::string("/P/"), config, 3));
    EXPECT_FALSE(Model::isAllChildFolderSelect(std::string("/P/"), config, 4));
    EXPECT_FALSE(Model::isAllChildFolderSelect(std::nullopt, config, 3));

    // One row fewer: partly checked.
    KQServerDataModel::ConfigList three(config.begin(), config.begin() + 3);
    EXPECT_EQ(named(children(rootKey, "/", three, std::nullopt), "P")["checkstatus"], Model::kPartlyChecked);
}

TEST_F(SelectionTest, VirtualFolderOnlyBesideFoldersOrAtTheRoot) {
    mkdir("/", "Only");
    upload("/Only/", "1.txt");
    upload("/Only/", "2.txt");
    upload("/", "r.txt");
    json only = named(children(rootKey, "/", {}, std::nullopt), "Only");
    // A folder with files and no folders: nothing.
    EXPECT_TRUE(children(only["resourceKey"], "/Only/", {}, 0).empty());
    // The checked state of both files checks the virtual folder.
    json files = json::array({{{"resourcePath", "/Only/1.txt"}, {"checkstatus", 1}},
                              {{"resourcePath", "/Only/2.txt"}, {"checkstatus", 1}}});
    auto v = Model::checkVirtualFolder(files, "/Only/<not in folder's files>", "k", {}, std::nullopt);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["checkstatus"], Model::kChecked);
    files[1]["checkstatus"] = 0;
    auto config = rows(0, {"/My Drive.localized/X/"});
    EXPECT_EQ((*Model::checkVirtualFolder(files, "/Only/<not in folder's files>", "k", config, std::nullopt))["checkstatus"],
              Model::kUnchecked);
    EXPECT_FALSE(Model::checkVirtualFolder(json(), "/p", "k", {}, std::nullopt));
    EXPECT_FALSE(Model::checkVirtualFolder(files, "", "k", {}, std::nullopt));
    // Under the root key files alone still get their entry.
    json atRoot = Model::returnFoldersAndFilesWithResult(json::array({{{"resourcePath", "/r.txt"}, {"resourceType", "file"}}}),
                                                        "root", {}, 0);
    ASSERT_EQ(atRoot.size(), 1u);
    EXPECT_EQ(atRoot[0]["remoteName"], Model::kVirtualFolderName);
}

TEST_F(SelectionTest, GroupRootsAndTheirChildren) {
    control("/_control/groups", {{"id", "@g1"}, {"name", "Team"}, {"members", {{"1001", "W"}}}});
    control("/_control/groups", {{"id", "@g2"}, {"name", "Ops"}, {"members", {{"1001", "W"}}}});
    mkdir("/", "Docs", "@g1");
    std::optional<json> roots;
    ASSERT_TRUE(onBackground([&] { roots = Model::getGroupRootFolders(); }));
    ASSERT_TRUE(roots && roots->size() == 2) << (roots ? roots->dump() : "none");
    for (const auto& g : *roots) KQCommonData::sharedInstance().addGroupDataWithDic(g);
    const std::string teamLocal = *KQCommonData::sharedInstance().getGroupIdAndNameWithGroupId(std::string("@g1"));

    // One row at the group root checks every group.
    json all;
    auto rootRow = rows(2, {"/Group Folder.localized"});
    ASSERT_TRUE(onBackground([&] { all = Model::getGroupList(rootRow); }));
    ASSERT_EQ(all.size(), 2u);
    for (const auto& g : all) EXPECT_EQ(g["checkstatus"], Model::kChecked) << g.dump();
    EXPECT_EQ(named(all, "Team")["groupId"], "@g1");

    // A row at one group's local folder checks that group only.
    auto teamRow = rows(2, {"/Group Folder.localized/" + teamLocal + "/"});
    ASSERT_EQ(teamRow.size(), 1u);
    ASSERT_TRUE(onBackground([&] { all = Model::getGroupList(teamRow); }));
    EXPECT_EQ(named(all, "Team")["checkstatus"], Model::kChecked);
    EXPECT_EQ(named(all, "Ops")["checkstatus"], Model::kUnchecked);

    // Children carry the group's id under "groupId" and inherit the checked state.
    json team = named(all, "Team");
    bool leftOut = true;
    json inTeam = children(team["resourceKey"], "/", teamRow, Model::kChecked, std::string("@g1"), &leftOut);
    EXPECT_FALSE(leftOut);
    json docs = named(inTeam, "Docs");
    EXPECT_EQ(docs["groupId"], "@g1");
    EXPECT_FALSE(docs.contains("shareId"));
    EXPECT_EQ(docs["checkstatus"], Model::kChecked);
    // An id the registry does not know relates to no row.
    EXPECT_EQ(Model::returnCheckStaus(teamRow, std::string("/Docs/"), true, std::string("@unknown")), Model::kUnchecked);
}

TEST_F(SelectionTest, ChildrenWithoutPermissionAreLeftOutAndIdsKeepTheirKind) {
    json items = json::array({{{"resourceKey", "k1"}, {"resourcePath", "/s/a/"}, {"resourceType", "folder"},
                               {"ownership", "N"}, {"childFolderCount", 0}},
                              {{"resourceKey", "k2"}, {"resourcePath", "/s/b/"}, {"resourceType", "folder"},
                               {"ownership", "R"}, {"childFolderCount", 0}}});
    fault({{"host", "api"}, {"path", "/service/sync/resource/list"}, {"count", 2},
           {"body", json{{"code", "0"}, {"message", "success"}, {"result", {{"resources", items}}}}.dump()}});
    bool leftOut = false;
    json shared = children("parent", "/s/", {}, 0, std::string("77"), &leftOut);
    EXPECT_TRUE(leftOut);
    ASSERT_EQ(shared.size(), 2u) << shared.dump();  // the virtual folder and b
    EXPECT_EQ(shared[1]["resourceKey"], "k2");
    EXPECT_EQ(shared[1]["shareId"], "77");
    EXPECT_FALSE(shared[1].contains("groupId"));
    // Without an id nothing is filtered and the block hears NO.
    leftOut = true;
    EXPECT_EQ(children("parent", "/s/", {}, 0, std::nullopt, &leftOut).size(), 3u);
    EXPECT_FALSE(leftOut);

    // A failed listing answers an empty array and leaves the block uncalled.
    fault({{"host", "api"}, {"path", "/service/sync/resource/list"}, {"status", 500}, {"count", -1}});
    bool called = false;
    std::optional<json> failed;
    ASSERT_TRUE(onBackground([&] {
        failed = Model::returnServerSubFolderListInfo(std::string("parent"), "/s/", std::string("@g"), {}, 0,
                                                      [&](bool) { called = true; });
    }));
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->empty());
    EXPECT_FALSE(called);
    EXPECT_FALSE(Model::returnServerSubFolderListInfo(std::nullopt, "/", std::nullopt, {}, 0));
}

TEST_F(SelectionTest, SharedFolderEntries) {
    control("/_control/users", {{"idNo", "1002"}, {"loginId", "other"}});
    json folder = act({{"user", "1002"}, {"op", "mkdir"}, {"parentPath", "/"}, {"name", "Plans"}});
    act({{"user", "1002"}, {"op", "share"}, {"key", folder["resourceKey"]}, {"member", "1001"}, {"ownership", "W"}});
    json list;
    ASSERT_TRUE(onBackground([&] { list = Model::getSharedFolderStateList({}); }));
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["remoteName"], "Plans");
    EXPECT_EQ(list[0]["checkstatus"], Model::kUnchecked);

    const platform::Error failure("test", 1);
    EXPECT_TRUE(Model::getSharedFolderWithResult(list, &failure, {}).empty());
    // A failed fetch reads as an empty list.
    fault({{"host", "api"}, {"path", "/service/shared/list"}, {"status", 500}, {"count", -1}});
    ASSERT_TRUE(onBackground([&] { list = Model::getSharedFolderStateList({}); }));
    EXPECT_TRUE(list.is_array() && list.empty());
}
