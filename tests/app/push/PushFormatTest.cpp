/*
 * Pins down the pure parts of the push client, without a broker: how payloads decode, how names
 * and topics are built, and which jobs a server message turns into. The adapter tests share one
 * path: a JSON payload is decoded, wrapped with a sync kind and an optional child root, and handed
 * to the adapter, whose callbacks are collected in order and compared with expected rows. An empty
 * list and a list holding a null job are different results and are checked apart. Only the
 * shared-root rename needs stored state, so that test opens a database in a temporary home.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "app/log/KQLog.h"
#include "app/push/KQDriveTopic.h"
#include "app/push/KQMQTTManager.h"
#include "app/push/KQMqttMessage.h"
#include "app/push/KQMqttNoticeMessage.h"
#include "app/push/KQMqttTopicCommit.h"
#include "app/push/KQServerNotifyAdapter.h"
#include "app/push/PushPath.h"
#include "app/store/KQFileInformationDB.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/core/KQPreferences.h"
#include "tests/support/TempHome.h"

namespace {

// One payload with the expected outcome of both decoders. Each payload goes through both, so a row
// also shows that a push message is not taken for a notice and the other way round.
struct DecodeCase {
    const char* name;
    const char* payload;
    bool push;
    bool notice;
};

TEST(PushMessageFormat, PayloadsDecodeAsPushOrNoticeMessagesOrNeither) {
    // The rows mark the line between absent and wrong: a null detail or targetPath counts as
    // absent and the message still decodes, while a value of the wrong type, such as a numeric
    // ownerId or one number inside target, rejects the whole message. 18446744073709551615 is 2^64
    // - 1, which does not fit a signed 64-bit code.
    const DecodeCase cases[] = {
        {"owner and action only", R"({"ownerId":"7","action":"ADDON_NOTI_update_sync"})", true, false},
        {"no owner", R"({"action":"ADDON_NOTI_kickout"})", false, false},
        {"owner as number", R"({"ownerId":7,"action":"ADDON_NOTI_kickout"})", false, false},
        {"detail as text", R"({"ownerId":"7","action":"a","detail":"x"})", false, false},
        {"null detail", R"({"ownerId":"7","action":"a","detail":null})", true, false},
        {"number in target", R"({"ownerId":"7","action":"a","target":["k",1]})", false, false},
        {"null targetPath", R"({"ownerId":"7","action":"a","targetPath":null})", true, false},
        {"notice", R"({"code":1,"platform":2,"domainId":3})", false, true},
        {"notice with text code", R"({"code":"1","platform":2,"domainId":3})", false, false},
        {"notice beyond 64 bits", R"({"code":18446744073709551615,"platform":2,"domainId":3})", false, false},
        {"empty", "", false, false},
        {"not json", "hello", false, false},
        {"array", "[1,2]", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KQMqttMessage::decode(c.payload).has_value(), c.push);
        EXPECT_EQ(KQMqttNoticeMessage::decode(c.payload).has_value(), c.notice);
    }
}

TEST(PushMessageFormat, ActionNumbersAndDetailFields) {
    // 99 is the number for an action that matches no known name. The last row differs from the
    // first only in letter case, so it proves that the match is case-sensitive.
    const std::pair<const char*, int64_t> actions[] = {
        {"ADDON_NOTI_update_sync", 10},        {"ADDON_NOTI_update_share_folder", 11},
        {"ADDON_NOTI_remove_share_folder", 12}, {"ADDON_NOTI_resource_sync", 13},
        {"ADDON_NOTI_group_update", 14},       {"ADDON_NOTI_public_group_update", 15},
        {"ADDON_NOTI_kickout", 16},            {"ADDON_NOTI_update_config", 17},
        {"ADDON_NOTI_zpl", 18},                {"addon_noti_update_sync", 99},
    };
    for (const auto& [name, number] : actions) {
        auto m = KQMqttMessage::decode(std::string(R"({"ownerId":"1","action":")") + name + "\"}");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->messageAction(), number) << name;
    }
    // Inside detail a wrong type is milder than at the top level: the numeric userName is merely
    // left unset. When both spellings are present, "auto-login" wins over "autologin", hence
    // "off".
    auto m = KQMqttMessage::decode(
        R"({"ownerId":"1","action":"x","topic":"theirs","detail":{"userName":5,"auto-login":"off","autologin":"on"}})");
    ASSERT_TRUE(m && m->detail());
    EXPECT_FALSE(m->detail()->userName);
    EXPECT_EQ(m->detail()->autologin, std::optional<std::string>("off"));
    // The topic the message arrived on replaces the one claimed in the payload ("theirs").
    m->setTopic("arrived");
    EXPECT_EQ(m->topic(), std::optional<std::string>("arrived"));

    auto plain = KQMqttMessage::decode(R"({"ownerId":"1","action":"x"})");
    EXPECT_FALSE(plain->dictionary().contains("detail"));
    auto auto_ = KQMqttMessage::decode(R"({"ownerId":"1","action":"x","detail":{"auto-login":"on"}})");
    // Going back to a dictionary, detail holds just the field that was set, under its hyphenated
    // name. A message without detail leaves the key out altogether.
    EXPECT_EQ(auto_->dictionary()["detail"], nlohmann::json({{"auto-login", "on"}}));
    // Action "x" is unknown, so the text form carries the fallback number 99.
    EXPECT_NE(auto_->jsonString().find("\"messageAction\":99"), std::string::npos);
}

TEST(PushClient, CookieLookupUserNameAndClientId) {
    std::string cookie = "a=1; b=2; PLEXO_RE_LOC=kr1; OXA_ZKG=secret";
    EXPECT_EQ(KQMQTTManager::find("PLEXO_RE_LOC", cookie), std::optional<std::string>("kr1"));
    EXPECT_EQ(KQMQTTManager::find("PLEXO_RE_LOC", std::string("a=1")), std::nullopt);
    // After C++ escaping the cookie reads PLEXO_RE_LOC=\"kr1\", with backslashes and quotes, and
    // both must be stripped from the value.
    EXPECT_EQ(KQMQTTManager::find("PLEXO_RE_LOC", std::string("PLEXO_RE_LOC=\\\"kr1\\\"")),
              std::optional<std::string>("kr1"));
    // Whole names only: a longer cookie name does not stand in for the password cookie.
    EXPECT_EQ(KQMQTTManager::find("OXA_ZKG", std::string("OXA_ZKG_OLD=x; XOXA_ZKG=y")), std::nullopt);
    EXPECT_EQ(KQMQTTManager::find("OXA_ZKG", cookie), std::optional<std::string>("secret"));

    // The first argument picks the prefix: 1 gives "plexo", 0 gives "zmb". With 1 the location
    // cookie is required, and without it there is no name at all. With 0 the location is optional:
    // de1 appears in the name, while kr1 is left out and gives "zmb.42".
    EXPECT_EQ(KQMQTTManager::makeUsernameWith(1, "42", cookie), std::optional<std::string>("plexo.kr1.42"));
    EXPECT_EQ(KQMQTTManager::makeUsernameWith(0, "42", std::string("PLEXO_RE_LOC=de1")),
              std::optional<std::string>("zmb.de1.42"));
    EXPECT_EQ(KQMQTTManager::makeUsernameWith(0, "42", cookie), std::optional<std::string>("zmb.42"));
    EXPECT_EQ(KQMQTTManager::makeUsernameWith(1, "42", std::string("a=1")), std::nullopt);
    EXPECT_EQ(KQMQTTManager::makeClientIdWith(KQMqttClientType::sync, "ABC", "10.0.0.2"),
              std::optional<std::string>("driveMacSync-ABC:10.0.0.2"));
    EXPECT_EQ(KQMQTTManager::makeClientIdWith(KQMqttClientType::mount, "ABC", "10.0.0.2"),
              std::optional<std::string>("driveMacMount-ABC:10.0.0.2"));
    // Without an address no client id is made, rather than one that ends in a bare colon.
    EXPECT_EQ(KQMQTTManager::makeClientIdWith(KQMqttClientType::sync, "ABC", ""), std::nullopt);
    // The client id puts a dash between the client kind and the key, so a key without dashes keeps
    // that separator unambiguous.
    EXPECT_EQ(KQMQTTManager::makeClientKey().find('-'), std::string::npos);
}

TEST(DriveTopic, ChildRootNodeName) {
    KQDriveTopic fresh;
    EXPECT_EQ(fresh.tpath(), "");
    EXPECT_EQ(fresh.getChildRootNodeName(), std::nullopt);
    const std::tuple<const char*, int64_t, std::optional<std::string>> cases[] = {
        {"/", 1, std::nullopt},
        {"/Shared folder.localized/Docs@1.localized", 1, "Docs@1.localized"},
        {"/Shared folder.localized/Docs@1.localized/sub", 1, "Docs@1.localized"},
        {"/Group Folder.localized", 2, std::nullopt},
        {"/Group Folder.localized/Team", 0, std::nullopt},
    };
    for (const auto& [path, kind, want] : cases) {
        KQDriveTopic t;
        t.setTpath(std::string(path));
        t.setSyncType(kind);
        EXPECT_EQ(t.getChildRootNodeName(), want) << path;
    }
}

TEST(FolderTopicCommit, SplitsIntoBatchesOfAtMostTheLimit) {
    // Only the group sizes matter, so the list is n zeros. For 2500 items and a limit of 999 the
    // result is 999 + 999 + 502.
    auto sizes = [](size_t n, size_t limit) {
        std::vector<int> list(n, 0);
        std::vector<size_t> out;
        for (const auto& g : KQMqttTopicCommit::speratorGroup(std::optional<std::vector<int>>(list), limit))
            out.push_back(g.size());
        return out;
    };
    EXPECT_EQ(sizes(999, 999), (std::vector<size_t>{999}));
    EXPECT_EQ(sizes(1000, 999), (std::vector<size_t>{999, 1}));
    EXPECT_EQ(sizes(2500, 999), (std::vector<size_t>{999, 999, 502}));
    EXPECT_TRUE(sizes(0, 999).empty());
    // A limit of 0 yields no groups, even with items present, instead of splitting for ever.
    EXPECT_TRUE(sizes(3, 0).empty());
}

TEST(PushPath, UnsafePathsNamesAndTopics) {
    for (const char* ok : {"/", "/a/b", "/a/b/", "a"}) EXPECT_TRUE(push_path::isSafeServerPath(ok)) << ok;
    for (const char* bad : {"", "/a/../b", "/a//b", "/./a", ".."}) EXPECT_FALSE(push_path::isSafeServerPath(bad)) << bad;
    // The length of 4 is needed to keep the zero byte in the string; built from the literal alone
    // it would end at "/a", which is an acceptable path.
    EXPECT_FALSE(push_path::isSafeServerPath(std::string("/a\0b", 4)));
    for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(push_path::isSafeName(bad)) << bad;
    for (const char* ok : {"42", "drive.mac.did.7", "7_12", "@abc"}) EXPECT_TRUE(push_path::isSubscribableTopic(ok));
    // Wildcards are refused because a subscription to them would match more than one topic, and
    // empty levels are refused at the start, in the middle and at the end.
    for (const char* bad : {"", "#", "a/+", "a//b", "/a", "a/"}) EXPECT_FALSE(push_path::isSubscribableTopic(bad)) << bad;
}

TEST(PushPath, ParentPathsAndJoinsKeepAbsolutePathsAbsolute) {
    struct Case {
        const char* path;
        const char* parent;
        const char* last;
    };
    // A trailing slash is not a component of its own: "/a/b/" has parent "/a" and last part "b".
    // Where nothing is left to remove, as with "/" or a lone "a", the parent is the path itself,
    // so code that climbs upwards must stop when the parent equals the path.
    for (const Case& c : std::initializer_list<Case>{{"/Group Folder.localized/Team A", "/Group Folder.localized", "Team A"},
                                                     {"/a", "/", "a"},
                                                     {"/a/b/", "/a", "b"},
                                                     {"/", "/", "/"},
                                                     {"a/b", "a", "b"},
                                                     {"a", "a", "a"},
                                                     {"", "", ""}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(push_path::deletingLastComponent(c.path), c.parent);
        EXPECT_EQ(push_path::lastComponent(c.path), c.last);
    }
    // Exactly one slash joins the two parts, whatever slashes they bring, and a trailing one is
    // dropped. The last check combines both helpers to swap the final component: "/x/y" becomes
    // "/x/z".
    EXPECT_EQ(push_path::appendingComponent("/", "a/"), "/a");
    EXPECT_EQ(push_path::appendingComponent("/a/", "/b"), "/a/b");
    EXPECT_EQ(push_path::appendingComponent(push_path::deletingLastComponent("/x/y"), "z"), "/x/z");
}

// Jobs the adapter makes for one message, in order (none recorded as nullptr).
std::vector<std::shared_ptr<KQJobInfo>> jobsFor(const std::string& payload, int64_t kind,
                                                std::optional<std::string> child = std::nullopt) {
    auto m = KQMqttMessage::decode(payload);
    EXPECT_TRUE(m) << payload;
    auto dm = std::make_shared<KQDriveMqttMessage>();
    dm->mqttNotifyMessage = std::make_shared<KQMqttMessage>(*m);
    dm->type = kind;
    dm->childRootName = child;
    std::vector<std::shared_ptr<KQJobInfo>> jobs;
    // The vector is read as soon as this call returns, so the adapter has to hand over its jobs
    // before returning. A null job is stored as well, which lets the tests tell "called with
    // nothing" from "not called".
    KQServerNotifyAdapter::getMqttMessageJob(dm, [&](const std::shared_ptr<KQJobInfo>& j) { jobs.push_back(j); });
    return jobs;
}

// The expected fields of one job. serverPath and destPath are full paths including the drive's
// root; destPath is set only for moves and renames.
struct Expect {
    std::optional<std::string> serverPath;
    std::optional<std::string> destPath;
    bool folder;
    int64_t syncType;
    int32_t event;
};

void expectJobs(const std::vector<std::shared_ptr<KQJobInfo>>& jobs, const std::vector<Expect>& want) {
    // The sizes must match before indexing into want. Null jobs stop the comparison, so lists that
    // contain them have to be checked or trimmed by the caller first.
    ASSERT_EQ(jobs.size(), want.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(jobs[i]);
        EXPECT_EQ(jobs[i]->serverPath(), want[i].serverPath);
        EXPECT_EQ(jobs[i]->destPath(), want[i].destPath);
        EXPECT_EQ(jobs[i]->isFolder(), want[i].folder);
        EXPECT_EQ(jobs[i]->syncType(), want[i].syncType);
        EXPECT_EQ(jobs[i]->eventType(), want[i].event);
    }
}

// Root folders of sync kinds 0, 1 and 3, numbered to match. The root of kind 2, "/Group
// Folder.localized", is written out where it is needed.
const std::string P0 = "/My Drive.localized", P1 = "/Shared folder.localized", P3 = "/Shared Drive.localized";

TEST(ServerChangeAdapter, PathRoadJobs) {
    // The path comes from targetDst, not from targetPath, whose "x" appears nowhere in the result.
    // The trailing slash of "Team/" is dropped and the job is a folder.
    expectJobs(jobsFor(R"({"ownerId":"1","action":"ADDON_NOTI_update_share_folder","target":["rk1"],"targetPath":["x"],
                          "detail":{"targetDst":"Team/"}})", 1),
               {{P1 + "/Team", std::nullopt, true, 1, 21}});
    EXPECT_TRUE(jobsFor(R"({"ownerId":"1","action":"ADDON_NOTI_update_share_folder","target":["rk1"],"targetPath":["x"],
                          "detail":{"targetDst":"Team/"}})", 1)[0]->logArray().empty());
    // For a removed share the name is taken from resourceName, again ignoring target and
    // targetPath.
    expectJobs(jobsFor(R"({"ownerId":"1","action":"ADDON_NOTI_remove_share_folder","target":["rk9"],"targetPath":["p"],
                          "detail":{"actionName":"cancelShared","resourceName":"Docs"}})", 1),
               {{P1 + "/Docs", std::nullopt, true, 1, 6}});
    // One job per target, in order. The trailing slash of "/x/d/" is what marks a folder, and it
    // is removed from the job's path. With a child root the same paths move below it: "/x/f.txt"
    // becomes root + "/C/x/f.txt".
    const char* lock = R"({"ownerId":"1","action":"ADDON_NOTI_update_sync","target":["a","b"],
                          "targetPath":["/x/f.txt","/x/d/"],"detail":{"actionName":"fileLock"}})";
    expectJobs(jobsFor(lock, 0), {{P0 + "/x/f.txt", std::nullopt, false, 0, 18}, {P0 + "/x/d", std::nullopt, true, 0, 18}});
    expectJobs(jobsFor(lock, 1, "C"),
               {{P1 + "/C/x/f.txt", std::nullopt, false, 1, 18}, {P1 + "/C/x/d", std::nullopt, true, 1, 18}});
    // Three targets but a single job: for sharedFolder just the first path is used.
    expectJobs(jobsFor(R"({"ownerId":"1","action":"ADDON_NOTI_resource_sync","target":["a","b","c"],
                          "targetPath":["/a","/b","/c"],"detail":{"actionName":"sharedFolder"}})", 0),
               {{P0 + "/a", std::nullopt, false, 0, 19}});
    // The same message gives event 20 for kind 2 and event 18 for kind 0, so the event depends on
    // the kind as well as on the action name.
    const char* auth = R"({"ownerId":"1","action":"ADDON_NOTI_group_update","target":["a"],"targetPath":["/a/"],
                          "detail":{"actionName":"changeAuth"}})";
    expectJobs(jobsFor(auth, 2, "G"), {{"/Group Folder.localized/G/a", std::nullopt, true, 2, 20}});
    expectJobs(jobsFor(auth, 0), {{P0 + "/a", std::nullopt, true, 0, 18}});
    // A file lock sent as a group update makes one callback with a null job, not an empty list.
    auto locked = jobsFor(R"({"ownerId":"1","action":"ADDON_NOTI_group_update","target":["a"],"targetPath":["/a/"],
                             "detail":{"actionName":"fileLock"}})", 2, "G");
    ASSERT_EQ(locked.size(), 1u);
    EXPECT_FALSE(locked[0]);
    // Source and destination of a move come from detail. targetPath may name the destination
    // folder, as here, or the moved item, as in the next case, with the same job as result. Its
    // trailing slash does not make the item a folder.
    expectJobs(jobsFor(R"({"ownerId":"1","action":"ADDON_NOTI_update_sync","target":["a"],"targetPath":["/B/"],
                          "detail":{"actionName":"move","targetSrc":"/A/f.txt","targetDst":"/B/f.txt"}})", 0),
               {{P0 + "/A/f.txt", P0 + "/B/f.txt", false, 0, 10}});
    expectJobs(jobsFor(R"({"ownerId":"1","action":"ADDON_NOTI_update_sync","target":["a"],"targetPath":["/B/f.txt"],
                          "detail":{"actionName":"move","targetSrc":"/A/f.txt","targetDst":"/B/f.txt"}})", 0),
               {{P0 + "/A/f.txt", P0 + "/B/f.txt", false, 0, 10}});
    // Here targetSrc has no trailing slash and targetDst has one, and that is enough for the job
    // to count as a folder.
    expectJobs(jobsFor(R"({"ownerId":"1","action":"ADDON_NOTI_update_sync","target":["a"],"targetPath":["/B/"],
                          "detail":{"actionName":"move","targetSrc":"/A/d","targetDst":"/B/d/"}})", 0),
               {{P0 + "/A/d", P0 + "/B/d", true, 0, 10}});
    EXPECT_TRUE(jobsFor(R"({"ownerId":"1","action":"ADDON_NOTI_update_sync","target":[],"targetPath":[]})", 0).empty());
}

TEST(ServerChangeAdapter, SharedRootRenameOfSeveralRootsRenamesEachFromItsOwnItem) {
    // Declared first, so the temporary home outlives the database handle opened below.
    plexo::test::TempHome home;
    KQPreferences::setUserIDNum("1001");
    auto db = KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(std::string("user1001"), std::string("1001"));
    ASSERT_TRUE(db);
    // Two stored shared roots. The rename message carries only resource keys and the new name, so
    // the old names must come from these rows.
    for (const auto& [key, name] : {std::pair<std::string, std::string>{"rkA", "Alpha@s1.localized"}, {"rkB", "Beta@s2.localized"}}) {
        KQFileInformationDB row;
        row.setRelativePath(P1 + "/" + name);
        row.setParentPath(P1);
        row.setFileName(name);
        row.setIsFolder(1);
        row.setResourceKey(key);
        row.setSyncInfoType(1);
        ASSERT_TRUE(db->insertFileInformationDB(&row));
    }
    // The third root has no stored item: it makes no job and stops nothing.
    auto jobs = jobsFor(R"({"ownerId":"1","action":"ADDON_NOTI_update_sync","target":["rkA","rkC","rkB"],
                           "targetPath":["/a/","/c/","/b/"],"detail":{"actionName":"sharedRootRename","resourceName":"New"}})",
                        1);
    // The unknown key rkC still takes its place in the list as a null job, so results stay aligned
    // with the targets. It is removed next because expectJobs() accepts no null entries.
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_FALSE(jobs[1]);
    jobs.erase(jobs.begin() + 1);
    expectJobs(jobs, {{P1 + "/Alpha@s1.localized", P1 + "/New@s1.localized", true, 1, 9},
                      {P1 + "/Beta@s2.localized", P1 + "/New@s2.localized", true, 1, 9}});
    EXPECT_EQ(jobs[0]->resourceKey(), "rkA");
    EXPECT_EQ(jobs[1]->resourceKey(), "rkB");
    // Gives up this test's own handle before the manager is cleared.
    db.reset();
    KQSyncDataBaseMgr::clear();
}

TEST(ServerChangeAdapter, UnsafePathsAndNamesMakeNoJob) {
    // An unsafe path in targetPath, or in targetDst of a rename, leads to no callback at all. An
    // unsafe resourceName in a removed share leads to one callback with a null job.
    EXPECT_TRUE(jobsFor(R"({"ownerId":"1","action":"ADDON_NOTI_update_sync","target":["a"],"targetPath":["/x/../../etc"]})", 0)
                    .empty());
    auto removed = jobsFor(R"({"ownerId":"1","action":"ADDON_NOTI_remove_share_folder","target":["rk"],"targetPath":["p"],
                              "detail":{"actionName":"cancelShared","resourceName":".."}})", 1);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_FALSE(removed[0]);
    EXPECT_TRUE(jobsFor(R"({"ownerId":"1","action":"ADDON_NOTI_update_sync","target":["a"],"targetPath":["/f"],
                          "detail":{"actionName":"rename","targetSrc":"/f","targetDst":"/a/./g"}})", 0)
                    .empty());
}

TEST(ServerChangeAdapter, HeadersSourceActionsAndFileProperties) {
    // A trailing slash is dropped, a missing path gives the bare root, and a kind without a root,
    // such as -1, leaves the path without a prefix.
    EXPECT_EQ(KQServerNotifyAdapter::getSpecialHeaderWith(std::string("/a/"), 3), P3 + "/a");
    EXPECT_EQ(KQServerNotifyAdapter::getSpecialHeaderWith(std::nullopt, 1), P1);
    EXPECT_EQ(KQServerNotifyAdapter::getSpecialHeaderWith(std::string("/a/"), -1), "/a");
    EXPECT_EQ(KQServerNotifyAdapter::getSourceAction(std::string("sharedRootRename")), 17);
    // Names match by exact case; an unknown one maps to 0.
    EXPECT_EQ(KQServerNotifyAdapter::getSourceAction(std::string("Move")), 0);
    EXPECT_EQ(KQServerNotifyAdapter::getTooltipsAction(15), 0);
    using D = platform::Value::Dictionary;
    // A group item needs a second look: with groupFolderType "O" inside memberShare it is kind 3,
    // and without memberShare it is kind 4.
    EXPECT_EQ(KQServerNotifyAdapter::getSyncTargetByFileProperty(D{{"folderType", "shared"}}), 1);
    EXPECT_EQ(KQServerNotifyAdapter::getSyncTargetByFileProperty(
                  D{{"folderType", "group"}, {"memberShare", D{{"groupFolderType", "O"}}}}),
              3);
    EXPECT_EQ(KQServerNotifyAdapter::getSyncTargetByFileProperty(D{{"folderType", "group"}}), 4);
    auto job = KQServerNotifyAdapter::dataToMqttJob(
        D{{"folderType", "group"}, {"memberShare", D{{"groupFolderType", "O"}}}, {"resourcePath", "/Plan"},
          {"resourceType", "folder"}, {"resourceKey", "k"}});
    ASSERT_TRUE(job);
    EXPECT_EQ(job->syncType(), 3);
    EXPECT_TRUE(job->isFolder());
    // The folder type alone is not enough: with no resource path, type or key there is no job.
    EXPECT_FALSE(KQServerNotifyAdapter::dataToMqttJob(D{{"folderType", "group"}}));
}

}  // namespace
