// The synced-folder list: a selection becomes rows and folders, cancelled folders go to the
// Trash, topics are derived and handed to the push channel, vanished roots and the personal
// drive are dropped.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "app/core/KQCommonTool.h"
#include "app/localfs/KQFileOperation.h"
#include "app/store/KQFailItemInfo.h"
#include "app/store/KQFileInformationDB.h"
#include "app/sync/tree/KQCommonToolTree.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/engine/SessionServices.h"
#include "app/transport/KQCommonData.h"
#include "app/transport/KQUserInfo.h"
#include "platform/foundation/PropertyList.h"
#include "platform/fs/FileManager.h"
#include "tests/support/SignedInFixture.h"
#include "tests/support/ScopedEnv.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Fixture for the list tests: it puts the process-wide objects the controller reads (group data,
// group name lookup, login status, shared and blocked lists) into a known state and records what
// goes to the push channel. These objects outlive a test, so whatever SetUp replaces must be put
// back in TearDown, or the next test starts with this one's group or lambdas.
class SyncListControllerTest : public plexo::test::SignedInFixture {
public:
    void SetUp() override {
        SignedInFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the setup would go on without a home or database.
        if (HasFatalFailure()) return;
        // Cleared first so that "@team" is the one group known, whatever ran before.
        KQCommonData::sharedInstance().clearCommonData();
        KQCommonData::sharedInstance().addGroupDataWithDic({{"groupId", "@team"}, {"groupFolderName", "Team"}});
        resources = home.root() / "resources";
        fs::create_directories(resources);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // anything reads it.
        std::ofstream(resources / "en.strings") << "\"My Drive\" = \"My Drive\";";
        resourcesFolder = std::make_unique<plexo::test::ScopedEnv>("PLEXO_RESOURCES_DIR", resources.string());
        // Knows a single folder name. Any other name gives nullopt, which the "Unknown.localized"
        // case further down relies on.
        KQCommonTool::setGroupNameLookup([](const std::string& n) -> std::optional<std::string> {
            if (n == "Team@team.localized") return "Team";
            return std::nullopt;
        });
        // Adds one element per call, so the size of commits counts calls, not topics. The lock is
        // needed because several tests call the controller from a background thread.
        controller().setTopicCommitter([this](const std::vector<KQCoreSyncController::FolderTopic>& topics) {
            std::lock_guard lock(mutex);
            commits.push_back(topics);
        });
        // nullopt stands for "not known yet" and is not the same as an empty list; the tests for
        // both lists depend on the difference.
        controller().setAdminFilterList(std::nullopt);
        controller().setSharedList(std::nullopt);
        // 2 is the signed-in status here; the signed-out step of the personal drive test switches
        // it to 0.
        SessionServices::setLoginStatusProvider([] { return 2; });
        SessionServices::setDomainIdProvider([] { return std::optional<std::string>("1"); });
        // removePrivateFolder acts only while this flag is false; with true it leaves rows and
        // folders alone.
        KQUserInfo::singleUserInfo().setIsUserivatefolder(false);
    }
    void TearDown() override {
        // The committer captures this fixture, so it has to go before the fixture does.
        controller().setTopicCommitter(nullptr);
        controller().setSharedList(std::nullopt);
        controller().setAdminFilterList(std::nullopt);
        SessionServices::setLoginStatusProvider(nullptr);
        SessionServices::setDomainIdProvider(nullptr);
        KQUserInfo::singleUserInfo().setIsUserivatefolder(true);
        KQCommonTool::setGroupNameLookup(nullptr);
        KQCommonData::sharedInstance().clearCommonData();
        // Restores the environment variable while the temporary home still exists.
        resourcesFolder.reset();
        SignedInFixture::TearDown();
    }
    static KQCoreSyncController& controller() { return KQCoreSyncController::sharedInstance(); }

    // A query without a result reads as an empty list.
    std::vector<KQLocalSyncInfo> rows() { return db->getConfigInfoList().value_or(std::vector<KQLocalSyncInfo>{}); }
    // Sorted, so a comparison doesn't depend on the order the database returns. Expected lists
    // must therefore be written in byte order: group root, personal root, shared root.
    std::vector<std::string> rowServerPaths() {
        std::vector<std::string> paths;
        for (const auto& row : rows()) paths.push_back(row.serverPath().value_or(""));
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    // Stores a file row for a path relative to the sync root, with its leading slash. For "/My
    // Drive.localized/A/sub" the file name becomes "sub", and the key is built from the whole
    // path, so two different paths never share one. The ASSERT leaves only this helper, not the
    // calling test.
    void addFileRow(const std::string& relative, bool folder) {
        KQFileInformationDB info;
        info.setRelativePath(relative);
        info.setFileName(relative.substr(relative.rfind('/') + 1));
        info.setIsFolder(folder ? 1 : 0);
        info.setResourceKey("file-" + relative);
        ASSERT_TRUE(db->insertFileInformationDB(&info)) << relative;
    }
    bool hasFileRow(const std::string& relative) {
        return db->queryItemRelativePathFromFileInformationDB(relative).has_value();
    }
    // A trashed folder is found here under its last path component: "A" for a folder A of the
    // personal root.
    fs::path trash() const { return home.dataHome() / "Trash/files"; }
    void makeFolder(const std::string& relative) { fs::create_directories(syncRoot + relative); }
    // Takes the recorded commits and leaves the list empty, so a second call shows only what was
    // committed in between.
    std::vector<std::vector<KQCoreSyncController::FolderTopic>> takeCommits() {
        std::lock_guard lock(mutex);
        return std::exchange(commits, {});
    }
    // Keeps the order of the commit; a test that doesn't care about order sorts the result itself.
    static std::vector<std::string> topicTexts(const std::vector<KQCoreSyncController::FolderTopic>& topics) {
        std::vector<std::string> texts;
        for (const auto& t : topics) texts.push_back(t.topic);
        return texts;
    }

    fs::path resources;
    // Held by pointer so it can be set in SetUp, after the folder exists, and released in TearDown
    // ahead of the base class.
    std::unique_ptr<plexo::test::ScopedEnv> resourcesFolder;
    // Guards commits.
    std::mutex mutex;
    std::vector<std::vector<KQCoreSyncController::FolderTopic>> commits;
};

// The leading slash makes these usable both as server paths and, appended to syncRoot, as local
// paths.
const std::string kMy = std::string("/") + KQCommonDef::kPersonalRootName;
const std::string kShared = std::string("/") + KQCommonDef::kShareRootName;
const std::string kGroup = std::string("/") + KQCommonDef::kGroupRootName;

}  // namespace

// Runs the whole path from a selection to the push channel: user 2002 shares a folder with 1001,
// five entries are filtered, stored as rows, given folders and turned into topics.
TEST_F(SyncListControllerTest, ASelectionBecomesRowsFoldersAndTopics) {
    control("/_control/users", {{"idNo", "2002"}});
    act({{"user", "2002"}, {"op", "mkdir"}, {"parentPath", "/"}, {"name", "Proj"}});
    json share = act({{"user", "2002"}, {"op", "share"}, {"path", "/Proj"}, {"member", "1001"}});
    // The topic of a share is owner id, underscore, share number, so share number 5 would give
    // "2002_5".
    const std::string topicOfShare = "2002_" + std::to_string(share["shareNo"].get<int64_t>());

    // One entry for each kind: a folder renamed on the server, a single file under the marker
    // component, a group folder, a shared folder without share data, and a path that climbs out of
    // the sync root.
    std::vector<json> selection{
        {{"fullPath", kMy + "/Old name"}, {"isFolder", 1}, {"syncType", 0}, {"resourceKey", "k-a"},
         {"resourcePath", "/New name"}, {"lastTime", 1700000000.5}},
        {{"fullPath", kMy + "/B/<not in folder's files>/f.txt"}, {"isFolder", 0}, {"syncType", 0},
         {"resourceKey", "k-f"}, {"resourcePath", "/B/f.txt"}},
        {{"fullPath", kGroup + "/Team@team.localized"}, {"isFolder", 1}, {"syncType", 2}, {"resourceKey", "k-g"}},
        // A shared folder the preferences window sent without share data: its topic comes from the server.
        {{"fullPath", kShared + "/Proj"}, {"isFolder", 1}, {"syncType", 1}, {"resourceKey", share["rootKey"]}},
        {{"fullPath", kMy + "/../../escape"}, {"isFolder", 1}, {"syncType", 0}, {"resourceKey", "k-x"}},
    };
    std::vector<KQLocalSyncInfo> made;
    // The order matters. Old rows are cleared before the new ones are stored, and the setting list
    // is reloaded after storing, because commitTopicsBy is given that list and not made.
    ASSERT_TRUE(onBackground([&] {
        auto valid = controller().filterValidSyncList(selection);
        ASSERT_TRUE(valid);
        controller().clearDatabaseData();
        made = controller().getLocalSyncPathListBy(*valid);
        controller().updateLocalSyncPathListInDB(made);
        controller().createFolderWithSyncList(made);
        KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
        controller().commitTopicsBy(KQSyncDataBaseMgr::getSyncSettingList());
    }));

    // Fatal on a mismatch because made[0] is read below. The refused entry has two "..": the first
    // undoes the personal root, the second the sync root itself.
    ASSERT_EQ(made.size(), 4u);  // the path leaving the sync root is refused
    for (auto& row : made) EXPECT_GT(row.syncNo(), 0) << row.serverPath().value_or("");
    EXPECT_EQ(made[0].serverPath(), kMy + "/New name");  // renamed on the server meanwhile
    // The local path follows the new server name too, so the folder is created as "New name" and
    // not as "Old name".
    EXPECT_EQ(made[0].localPath(), syncRoot + kMy + "/New name");
    // The half second must survive the trip through the entry; .5 is exact in a double, so
    // comparing for equality is sound.
    EXPECT_EQ(made[0].lastTime(), 1700000000.5);
    EXPECT_EQ(rowServerPaths(), (std::vector<std::string>{kGroup + "/Team@team.localized", kMy + "/B/<not in folder's files>/f.txt",
                                                          kMy + "/New name", kShared + "/Proj"}));

    EXPECT_TRUE(fs::is_directory(syncRoot + kMy + "/New name"));
    EXPECT_TRUE(fs::is_directory(syncRoot + kMy + "/B"));  // a file row makes its folder
    // The marker component stays in the stored server path but must not turn into a directory on
    // disk.
    EXPECT_FALSE(fs::exists(syncRoot + kMy + "/B/<not in folder's files>"));
    EXPECT_FALSE(fs::exists(home.root() / "escape"));
    EXPECT_EQ(platform::FileManager::contents(syncRoot + kGroup + "/Team@team.localized/.localized/en.strings"),
              "\"Team@team\"=\"Team\";");

    auto commits = takeCommits();
    ASSERT_EQ(commits.size(), 1u);
    auto texts = topicTexts(commits[0]);
    std::sort(texts.begin(), texts.end());
    // The share number is chosen by the server and the order of the rows is not under test, so
    // both sides are sorted before they are compared.
    std::vector<std::string> expected{"@team", topicOfShare};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(texts, expected);  // the personal drive has none
    // Derived topics are written back to their rows.
    EXPECT_EQ(db->getConfigInfoWithFileServerPath(kShared + "/Proj")->topic(), topicOfShare);
    EXPECT_EQ(db->getConfigInfoWithFileServerPath(kGroup + "/Team@team.localized")->topic(), "@team");
}

// Checks the two values an entry can gain, a changed path and a topic, first one by one and then
// together through filterValidSyncList.
TEST_F(SyncListControllerTest, ChangedResourcePathAndTopicOfAnEntry) {
    // path is the expected new full path; nullopt means the entry keeps the one it has.
    struct Case {
        json entry;
        int64_t target;
        std::optional<std::string> path;
    } cases[] = {
        {{{"fullPath", kMy + "/A/x"}, {"resourcePath", "/A/y"}}, 0, kMy + "/A/y"},
        {{{"fullPath", kMy + "/A/x"}, {"resourcePath", "/A/X"}}, 0, std::nullopt},  // same name, other case
        {{{"fullPath", kMy}, {"resourcePath", "/"}}, 0, kMy},                        // the personal root stays
        {{{"fullPath", kMy + "/A/<not in folder's files>"}, {"resourcePath", "/A"}}, 0, std::nullopt},
        {{{"fullPath", kMy + "/A/x"}}, 0, std::nullopt},
        // A first-level group folder compares the server name with its registered display name.
        {{{"fullPath", kGroup + "/Team@team.localized"}, {"resourcePath", "/Team"}}, 2, std::nullopt},
        {{{"fullPath", kGroup + "/Team@team.localized"}, {"resourcePath", "/Crew"}}, 2, kGroup + "/Crew"},
        {{{"fullPath", kGroup + "/Unknown.localized"}, {"resourcePath", "/Crew"}}, 2, std::nullopt},
    };
    // The root is kept and the rest replaced: "/A/x" with resourcePath "/A/y" gives the personal
    // root plus "/A/y". For the group folder, "/Team" equals the looked-up name "Team" and changes
    // nothing, while "/Crew" differs and gives the group root plus "/Crew". Where the lookup has
    // no name there is nothing to compare with, so the path stays.
    for (const auto& c : cases)
        EXPECT_EQ(controller().getChangedResourcePath(c.entry, c.entry.value("fullPath", std::string()), c.target), c.path)
            << c.entry.dump();

    // The owner is a number and the share number a string here; the entry further down has them
    // the other way round. Both forms must give the same kind of topic.
    json member{{"memberShare", {{"ownerId", 2002}, {"shareNo", "17"}}}};
    EXPECT_EQ(KQCoreSyncController::getTopic(member, 1), "2002_17");
    // Target 2 uses the owner id alone, without a share number.
    EXPECT_EQ(KQCoreSyncController::getTopic(member, 2), "2002");
    // The personal target has no topic even when share data is present.
    EXPECT_EQ(KQCoreSyncController::getTopic(member, 0), std::nullopt);
    // Half a pair gives no topic at all, rather than "o_".
    EXPECT_EQ(KQCoreSyncController::getTopic({{"memberShare", {{"ownerId", "o"}}}}, 1), std::nullopt);
    EXPECT_EQ(KQCoreSyncController::getTopic(json::object(), 3), std::nullopt);

    // Both a new path and a topic.
    auto out = controller().filterValidSyncList(std::vector<json>{
        {{"fullPath", kShared + "/P/x"}, {"resourcePath", "/P/y"}, {"syncType", 1},
         {"memberShare", {{"ownerId", "o"}, {"shareNo", 3}}}}});
    // Fatal, since the next lines dereference the result and index its first entry.
    ASSERT_TRUE(out && out->size() == 1);
    EXPECT_EQ((*out)[0]["fullPath"], kShared + "/P/y");
    // The topic is built from the share data and doesn't get in the way of the path change in the
    // same entry.
    EXPECT_EQ((*out)[0]["topic"], "o_3");
    // No list in gives no list out, which a caller can tell from an empty selection.
    EXPECT_FALSE(controller().filterValidSyncList(std::nullopt));
}

// Nine rows go in and three topics come out, in row order. The others belong to the personal drive
// or carry a topic with a wildcard sign, an empty level, no text or a NUL character.
TEST_F(SyncListControllerTest, TopicsAreDerivedFromPathsAndUnsafeOnesNeverCommitted) {
    // Builds a row in memory only. Without a topic the controller has to derive one from the path;
    // a given one is used as it is, if it passes the checks.
    auto row = [](const std::string& path, int64_t target, std::optional<std::string> topic = std::nullopt) {
        KQLocalSyncInfo r;
        r.setServerPath(path);
        r.setLocalPath("/nowhere" + path);
        r.setSyncInfoType(target);
        r.setIsDir(1);
        r.setTopic(topic);
        return r;
    };
    auto list = std::make_shared<std::vector<KQLocalSyncInfo>>(std::vector<KQLocalSyncInfo>{
        row("/Group Folder.localized/Sales_@sales.localized", 2),
        row("/Shared Drive.localized/x@a@corp.y.localized", 3),  // the last "@" counts
        row("/My Drive.localized/A", 0, "never"),
        row("/Group Folder.localized/G", 2, "kept"),
        row("/Group Folder.localized/W_@a+b.localized", 2),
        row("/Group Folder.localized/H", 2, "a/#"),
        row("/Group Folder.localized/I", 2, "a//b"),
        row("/Group Folder.localized/J", 2, ""),
        row("/Group Folder.localized/K", 2, std::string("a\0b", 3)),
    });
    controller().commitTopicsBy(list);
    auto commits = takeCommits();
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(topicTexts(commits[0]), (std::vector<std::string>{"@sales", "@corp", "kept"}));
    // tpath carries the row's server path, not the local path under "/nowhere".
    EXPECT_EQ(commits[0][0].tpath, "/Group Folder.localized/Sales_@sales.localized");
    EXPECT_EQ(commits[0][0].syncType, 2);

    // Many rows: all handed over at once (the push channel splits them into requests).
    auto many = std::make_shared<std::vector<KQLocalSyncInfo>>();
    // All rows share one path and differ only in their topics, t0 to t2499, so the size below also
    // shows that rows are not merged by path.
    for (int i = 0; i < 2500; ++i) many->push_back(row("/G/g", 2, "t" + std::to_string(i)));
    controller().commitTopicsBy(many);
    commits = takeCommits();
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].size(), 2500u);
}

// A shared folder without a topic makes the controller ask the server. When the answer is an
// error, nothing is subscribed and the folder is cancelled: moved to the Trash, with its row
// dropped only if the move worked.
TEST_F(SyncListControllerTest, SharedTopicWithoutShareDataOrAnswerIsNotSubscribed) {
    makeFolder(kShared + "/Gone");
    addSyncedFolder(kShared + "/Gone", kShared + "/Gone", kKQSyncTargetShare);
    makeFolder(kShared + "/Missing");
    addSyncedFolder(kShared + "/Missing", kShared + "/Missing", kKQSyncTargetShare);
    // The fault lasts for two answers, one for each of the two shared rows.
    fault({{"path", "/service/*"}, {"count", 2}, {"code", "4101"}, {"message", "personal drive off"}});
    fs::remove_all(syncRoot + kShared + "/Missing");  // cannot go to the Trash: stays, with a failed item
    ASSERT_TRUE(onBackground([&] { controller().commitTopicsBy(KQSyncDataBaseMgr::getSyncSettingList()); }));
    auto commits = takeCommits();
    ASSERT_EQ(commits.size(), 1u);
    // The channel is still called once, with an empty list.
    EXPECT_TRUE(commits[0].empty());
    EXPECT_FALSE(fs::exists(syncRoot + kShared + "/Gone"));
    EXPECT_TRUE(fs::is_directory(trash() / "Gone"));  // in the Trash, not removed for good
    // The row of "Gone" went with its folder. "Missing" had nothing on disk to move, so its row
    // stays.
    EXPECT_EQ(rowServerPaths(), std::vector<std::string>{kShared + "/Missing"});
    // Failed items are looked up by the full local path, unlike rows, which use the path below the
    // sync root.
    EXPECT_TRUE(db->dbManager()->getFailItemByPath(syncRoot + kShared + "/Missing"));
}

// A cancelled folder takes the file rows below it along. The shared root is treated differently:
// its children are judged one by one against the list of current shares.
TEST_F(SyncListControllerTest, CancelledFoldersGoToTheTrashWithTheirFileRows) {
    makeFolder(kMy + "/A/sub");
    addFileRow(kMy + "/A", true);
    addFileRow(kMy + "/A/sub", true);
    addFileRow(kMy + "/keep", true);
    // Under the shared root: only folders no longer shared and with file rows go.
    for (const char* name : {"Still", "Stale", "Unknown"}) makeFolder(kShared + "/" + name);
    // "Unknown" gets a folder but no row, so it must stay although the shared list doesn't name
    // it.
    addFileRow(kShared + "/Still", true);
    addFileRow(kShared + "/Stale", true);
    // "/Still/" has a trailing slash and must still match the folder "Still"; otherwise a current
    // share would be taken for a cancelled one.
    controller().setSharedList(std::vector<json>{{{"resourcePath", "/Still/"}}, {{"resourcePath", ""}}});

    // The paths are relative to the sync root and have no leading slash, unlike those of the file
    // rows.
    controller().deleteCanceledSyncFiles(
        std::vector<std::string>{"My Drive.localized/A", "", "../outside", KQCommonDef::kShareRootName}, syncRoot);

    EXPECT_TRUE(fs::is_directory(trash() / "A"));
    EXPECT_FALSE(hasFileRow(kMy + "/A"));
    // Only the parent was named in the call; the child's row goes because its path lies below it.
    EXPECT_FALSE(hasFileRow(kMy + "/A/sub"));
    EXPECT_TRUE(hasFileRow(kMy + "/keep"));
    EXPECT_TRUE(fs::is_directory(syncRoot + kShared + "/Still"));
    EXPECT_TRUE(fs::is_directory(syncRoot + kShared + "/Unknown"));
    EXPECT_FALSE(fs::exists(syncRoot + kShared + "/Stale"));
    EXPECT_FALSE(hasFileRow(kShared + "/Stale"));
    EXPECT_TRUE(fs::is_directory(syncRoot + kShared));  // the shared root itself stays
    // Root folders left empty went to the Trash too.
    EXPECT_FALSE(fs::exists(root(KQCommonDef::kGroupRootName)));

    // While the shared folders are not known nothing under the shared root goes.
    controller().setSharedList(std::nullopt);
    // An unknown list must not be read as an empty one: "Still" has a file row and would then look
    // like a cancelled share.
    controller().deleteCanceledSyncFiles(std::vector<std::string>{KQCommonDef::kShareRootName}, syncRoot);
    EXPECT_TRUE(fs::is_directory(syncRoot + kShared + "/Still"));
}

// Four calls under changing conditions: with a personal folder, with the shared list failing, with
// the list answering, and signed out. Each builds on what the one before left.
TEST_F(SyncListControllerTest, RemovePrivateFolderDropsThePersonalDriveAndCancelledShares) {
    control("/_control/users", {{"idNo", "2002"}});
    act({{"user", "2002"}, {"op", "mkdir"}, {"parentPath", "/"}, {"name", "Proj"}});
    act({{"user", "2002"}, {"op", "share"}, {"path", "/Proj"}, {"member", "1001"}});
    makeFolder(kMy + "/A");
    addSyncedFolder(kMy + "/A", kMy + "/A", kKQSyncTargetPersonal);
    makeFolder(kShared + "/Proj");
    addSyncedFolder(kShared + "/Proj", kShared + "/Proj", kKQSyncTargetShare);
    makeFolder(kShared + "/Old");
    addSyncedFolder(kShared + "/Old", kShared + "/Old", kKQSyncTargetShare);
    // Rows are needed for both shares, since a shared folder without a file row is left alone and
    // "Old" would then stay for the wrong reason.
    addFileRow(kShared + "/Proj", true);
    addFileRow(kShared + "/Old", true);

    // A user who has a personal folder keeps everything, whoever asks.
    KQUserInfo::singleUserInfo().setIsUserivatefolder(true);
    ASSERT_TRUE(onBackground([] { controller().removePrivateFolder(); }));
    // One personal and two shared rows, all untouched.
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_TRUE(fs::is_directory(root(KQCommonDef::kPersonalRootName)));

    // The shared list cannot be fetched: shared rows and folders stay, the personal drive goes.
    KQUserInfo::singleUserInfo().setIsUserivatefolder(false);
    // A count of -1 keeps the fault active until clearFaults.
    fault({{"path", "/service/shared/list"}, {"status", 500}, {"count", -1}});
    ASSERT_TRUE(onBackground([] { controller().removePrivateFolder(); }));
    clearFaults();
    EXPECT_EQ(rowServerPaths(), (std::vector<std::string>{kShared + "/Old", kShared + "/Proj"}));
    EXPECT_FALSE(fs::exists(root(KQCommonDef::kPersonalRootName)));
    // The personal root moves as a whole, so it appears in the Trash under its own name and not as
    // "A".
    EXPECT_TRUE(fs::is_directory(trash() / KQCommonDef::kPersonalRootName));
    EXPECT_TRUE(fs::is_directory(syncRoot + kShared + "/Old"));

    // With the list available, "Proj" is found among the current shares and "Old" is not, so only
    // "Old" loses its row and folder.
    ASSERT_TRUE(onBackground([] { controller().removePrivateFolder(); }));
    EXPECT_EQ(rowServerPaths(), std::vector<std::string>{kShared + "/Proj"});
    EXPECT_FALSE(fs::exists(syncRoot + kShared + "/Old"));
    EXPECT_TRUE(fs::is_directory(syncRoot + kShared + "/Proj"));

    // Signed out: nothing.
    SessionServices::setLoginStatusProvider([] { return 0; });
    addSyncedFolder(kMy + "/B", kMy + "/B", kKQSyncTargetPersonal);
    controller().removePrivateFolder();
    // The two rows are "Proj" and the new "B", a personal row that a signed-in call would have
    // dropped.
    EXPECT_EQ(rows().size(), 2u);
}

// Only a missing folder directly below the group root counts as vanished here; deeper ones and
// those inside an existing personal root do not.
TEST_F(SyncListControllerTest, VanishedRootFoldersAreNoticed) {
    std::vector<std::pair<int64_t, bool>> calls;
    auto record = [&](int64_t target, bool missing) { calls.emplace_back(target, missing); };
    EXPECT_FALSE(controller().checkRootFolderMissing(record));
    // When nothing is missing the callback still runs once, with the unknown target and false.
    EXPECT_EQ(calls, (std::vector<std::pair<int64_t, bool>>{{kKQSyncTargetUnknown, false}}));

    // No folder is made for this row, and that is what makes it count as vanished. "Deep/er" below
    // has none either, but lies one level further down.
    addSyncedFolder(kGroup + "/Team@team.localized", kGroup + "/Team@team.localized", kKQSyncTargetGroup);
    addSyncedFolder(kMy + "/Gone", kMy + "/Gone", kKQSyncTargetPersonal);  // inside an existing personal root
    addSyncedFolder(kGroup + "/Deep/er", kGroup + "/Deep/er", kKQSyncTargetGroup);
    makeFolder(kMy + "/There");
    addSyncedFolder(kMy + "/There", kMy + "/There", kKQSyncTargetPersonal);
    addFileRow(kGroup + "/Team@team.localized", true);
    calls.clear();
    EXPECT_TRUE(controller().checkRootFolderMissing(record));
    // One call for the group target, and none for the personal one despite its missing "Gone".
    EXPECT_EQ(calls, (std::vector<std::pair<int64_t, bool>>{{kKQSyncTargetGroup, true}}));
    EXPECT_EQ(rowServerPaths(), (std::vector<std::string>{kGroup + "/Deep/er", kMy + "/Gone", kMy + "/There"}));
    // The file row goes together with the sync row.
    EXPECT_FALSE(hasFileRow(kGroup + "/Team@team.localized"));
}

// The list has three states: not known, failed in this pass, and answered. A failure is remembered
// until the next pass starts, an answer is kept beyond that.
TEST_F(SyncListControllerTest, AdminFilterListIsAskedUntilAnAnswerCame) {
    fault({{"path", "/admin/authapi/block/extension/get/*"}, {"status", 500}, {"count", -1}});
    std::optional<std::vector<std::string>> list;
    ASSERT_TRUE(onBackground([&] { list = controller().adminFilterList(); }));
    EXPECT_FALSE(list);
    clearFaults();
    // The server could answer from here on, so a missing list in the loop below shows that the
    // controller didn't ask.
    control("/_control/settings", {{"blockedExtensions", {"exe", "bat"}}});
    // A failed answer is not asked for again in the same pass (a tree build asks per file).
    clearRequests();
    // isFileForbidByServer is included because it is the call made per file; it must not cause a
    // request of its own.
    ASSERT_TRUE(onBackground([&] {
        for (int i = 0; i < 3; ++i) {
            list = controller().adminFilterList();
            KQCommonToolTree::isFileForbidByServer("a.exe");
        }
    }));
    EXPECT_FALSE(list);
    EXPECT_TRUE(requests("admin", "/admin/*").empty());
    // A new pass forgets the earlier failure, so the next call asks again.
    controller().noteSyncPassStarted();
    ASSERT_TRUE(onBackground([&] { list = controller().adminFilterList(); }));
    EXPECT_EQ(list, (std::vector<std::string>{"exe", "bat"}));
    clearRequests();
    ASSERT_TRUE(onBackground([&] { list = controller().adminFilterList(); }));
    EXPECT_EQ(list, (std::vector<std::string>{"exe", "bat"}));
    EXPECT_TRUE(requests("admin", "/admin/*").empty());  // kept: not asked again

    // An answer for other services than the drive: an empty list, kept as well.
    controller().setAdminFilterList(std::nullopt);
    fault({{"path", "/admin/authapi/block/extension/get/*"}, {"status", 200},
           {"body", R"({"returnCode":0,"services":["mail"],"extensions":["exe"]})"}});
    ASSERT_TRUE(onBackground([&] { list = controller().adminFilterList(); }));
    // The extensions in the answer are ignored because its services don't include the drive. The
    // result is an empty list and not nullopt, so it counts as an answer.
    EXPECT_EQ(list, std::vector<std::string>{});
    ASSERT_TRUE(onBackground([&] { list = controller().adminFilterList(); }));
    EXPECT_EQ(list, std::vector<std::string>{});
}

// The controller passes on what the source returns, in the same order.
TEST_F(SyncListControllerTest, UnsyncedFilesComeFromTheJobManager) {
    controller().setUnsyncedFilesSource([] { return std::vector<std::string>{"/a", "/b"}; });
    EXPECT_EQ(controller().getUnsyncedFiles(), (std::vector<std::string>{"/a", "/b"}));
    // Without a source the answer is empty rather than a call through an empty function. It also
    // leaves the shared controller without this test's lambda.
    controller().setUnsyncedFilesSource(nullptr);
    EXPECT_TRUE(controller().getUnsyncedFiles().empty());
}
