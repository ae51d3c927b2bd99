/*
 * Runs the client's request layer against a service fixture and checks both ends: what the service
 * logged, and what the caller received as results, notifications and log records. A local helper
 * turns the callback interface into a blocking call with an explicit retry count. The tests look
 * at request form, at how answers become success or failure, at resending, and at strict decoding
 * of folder lists. The resource location is shared state that changes request paths, so the first
 * test clears it when it finishes.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/SessionEndReports.h"
#include "app/api/KQNetwork.h"
#include "app/api/KQNetworkConfig.h"
#include "app/api/KQNetworkModel.h"
#include "app/api/KQGroupFolderList.h"
#include "app/api/KQSharedList.h"
#include "app/api/SyncApi.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQDevice.h"
#include "app/transport/KQErrorCodeInfo.h"
#include "tests/app/transport/ServiceFixture.h"

using nlohmann::json;
using plexo::test::LogCapture;
using plexo::test::NotificationRecorder;
using plexo::test::Outcome;
using plexo::test::ServiceFixture;

namespace {

using Done = Outcome<RequestResult, int>;

// Blocks until the completion runs. The explicit counter is 0 by default, so one attempt is made
// whatever the target carries. After a timeout the caller gets a default result and the test is
// marked as failed.
RequestResult send(const RequestTarget& target, int64_t retries = 0) {
    // Shared with the callback, so a completion that comes after the timeout still has an object
    // to write to.
    auto done = std::make_shared<Done>();
    KQNetwork::send(target, KQNetwork::makeRetryCounter(retries), [done](const RequestResult& r) { done->succeed(r); });
    EXPECT_TRUE(done->wait(std::chrono::seconds(60)));
    return done->value.value_or(RequestResult{});
}

json body(const RequestResult& r) {
    // A failed request gives JSON null, and an answer that is not JSON gives a discarded value, so
    // this does not throw.
    return r.ok() ? json::parse(r.answer->body, nullptr, false) : json();
}

const std::vector<std::string> kNotes = {"KQSyncIpRetrictNotification", "KQReloadPersonalFolderNotification",
                                         plexo::test::kSessionEnded, "KQDReadOnlyLogoutNotification"};

}  // namespace

TEST(KQNetworkTest, DriveRequestsOnTheWire) {
    ServiceFixture service;
    json user = service.signIn("2001");
    const std::string root = user["rootKey"];
    const int64_t rl = user.value("resourceLocation", 1);
    // Some targets, such as quota and folderSize, take no location argument, yet their paths below
    // contain one. It comes from this setting, which has to be made before they are sent.
    KQNetworkConfig::setResourceLocation(rl);

    auto created = send(SyncApi::createFolder(rl, root, "Dir", 0));
    ASSERT_TRUE(created.ok());
    json folder = body(created);
    // The new folder's identifier is looked up under either of two keys, and the check below stops
    // the test if neither holds one.
    const std::string folderId = folder.value("fileId", folder.value("resourceKey", ""));
    ASSERT_FALSE(folderId.empty()) << folder.dump();
    const std::string rlText = std::to_string(rl);
    json sent = service.lastRequest("api", "/rl/" + rlText + "/v1/files/" + root + "/createfolder");
    EXPECT_EQ(sent["method"], "POST");
    EXPECT_EQ(json::parse(sent.value("body", "{}"))["fileName"], "Dir");
    EXPECT_EQ(sent["headers"]["content-type"], "application/json");
    EXPECT_EQ(sent["headers"]["user-agent"], KQCommonTool::userAgent());
    // The device identifier travels in three headers, and in the third it follows a fixed prefix.
    EXPECT_EQ(sent["headers"]["uniquekey"], KQDevice::guid());
    EXPECT_EQ(sent["headers"]["x-addon-client-key"], KQDevice::guid());
    EXPECT_EQ(sent["headers"]["kqdrivesvctype"], std::string("QRV/KQ-ZODUVEDODU Ver 0.1|") + KQDevice::guid());
    EXPECT_NE(sent["headers"].value("cookie", "").find("PLEXO_SES"), std::string::npos);
    EXPECT_EQ(sent["params"]["service"], "drive");

    auto renamed = send(SyncApi::renameFile(rl, folderId, "Renamed", 0));
    ASSERT_TRUE(renamed.ok()) << renamed.answer->body;
    // Here the flag goes into the query as "0", while the copy request further down sends the flag
    // of the same name as a JSON Boolean in its body.
    EXPECT_EQ(service.lastRequest("api", "/rl/" + rlText + "/v1/files/" + folderId + "/rename")["params"]["suffixOnDuplicate"], "0");

    // Wrapped answers decode into their envelope.
    auto quota = send(SyncApi::quota());
    ASSERT_TRUE(quota.ok());
    EXPECT_FALSE(service.requests("api", "/service/rl/" + std::to_string(rl) + "/quota/get").empty());
    auto quotaModel = KQNetwork::mapModel<KQNetworkModel<std::string, json>>(quota);
    ASSERT_TRUE(quotaModel.ok());
    // This envelope has a text code, so the model is instantiated with a string. The move answer
    // below has a numeric code and needs the integer form.
    EXPECT_EQ(quotaModel.value->code, "0");
    EXPECT_TRUE(quotaModel.value->result->contains("totalQuota"));

    auto info = send(SyncApi::fileInfo(root, rl, 0));
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(service.lastRequest("api", "/service/rl/" + std::to_string(rl) + "/file/get")["params"]["resourceKey"], root);
    auto folders = send(SyncApi::syncFolderList(root, rl, 0, 100, 0));
    ASSERT_TRUE(folders.ok());
    // Finding the new name in the listing shows that the rename took effect on the server and was
    // not merely accepted.
    EXPECT_NE(folders.answer->body.find("Renamed"), std::string::npos);
    auto files = send(SyncApi::syncFileList(rl, {root, folderId}, 0, 100, 0));
    ASSERT_TRUE(files.ok());
    // Several keys are sent by repeating the parameter in a form body. The folder size request
    // repeats it in the query instead, which the log shows as an array.
    EXPECT_EQ(service.lastRequest("api", "/service/rl/" + rlText + "/sync/file/list")["body"], "resourceKey=" + root + "&resourceKey=" + folderId);

    auto sizes = send(SyncApi::folderSize({root, folderId}));
    ASSERT_TRUE(sizes.ok());
    EXPECT_EQ(service.lastRequest("api", "/service/rl/" + rlText + "/file/getFolderSize")["params"]["resourceKey"], json({root, folderId}));

    auto me = send(SyncApi::user());
    ASSERT_TRUE(me.ok());
    auto config = KQNetwork::mapJSONDictionary(me);
    ASSERT_TRUE(config.ok());
    EXPECT_TRUE((*config.value)["serviceFunction"].contains("usePrivateFolder"));
    EXPECT_EQ(service.lastRequest("api", "/v1/users/me")["params"]["expandFields"],
              "domainSetting,serviceFunction,isDriveAdministrator,userDetail,accessibleResourceLocations");
    EXPECT_TRUE(send(SyncApi::domainSetting()).ok());
    auto logins = send(SyncApi::loginList());
    ASSERT_TRUE(logins.ok());
    EXPECT_EQ(service.lastRequest("api", "/service/sync/getLoginList")["method"], "POST");
    EXPECT_TRUE(send(SyncApi::syncList("sync", KQDevice::guid())).ok());
    EXPECT_TRUE(send(SyncApi::groupFolderListV3(std::nullopt)).ok());

    auto link = send(SyncApi::createShareLink(folderId, "PUBLIC", 7, rl));
    ASSERT_TRUE(link.ok()) << link.answer->body;
    EXPECT_TRUE(send(SyncApi::getShareLink(folderId, rl)).ok());
    // A 204 has no body and still counts as a success. This deletion also sets up the error case
    // at the end of the test.
    EXPECT_EQ(send(SyncApi::deleteShareLink(folderId, rl)).answer->status, 204);
    EXPECT_EQ(service.lastRequest("api", "/rl/" + rlText + "/v1/files/" + folderId + "/link")["method"], "DELETE");

    // The file is created through the control interface, so the requests that follow do not depend
    // on the client's own upload.
    json file = service.control("/_control/act", {{"user", "2001"}, {"op", "upload"}, {"parent", root},
                                                   {"name", "f.txt"}, {"content", "abc"}});
    const std::string fileId = file.value("resourceKey", "");
    // The lock has to be taken first, since the next request checks that the lock information
    // names a user.
    EXPECT_TRUE(send(SyncApi::fileLock(rl, fileId)).ok());
    auto lockInfo = KQNetwork::mapJSONDictionary(send(SyncApi::fileLockInfo(rl, fileId)));
    ASSERT_TRUE(lockInfo.ok());
    EXPECT_TRUE(lockInfo.value->contains("lockUser"));
    EXPECT_TRUE(send(SyncApi::activities(rl, fileId, 10, std::nullopt)).ok());
    auto copied = send(SyncApi::copyFile(fileId, folderId, "g.txt", "p1", false, false, true));
    ASSERT_TRUE(copied.ok()) << copied.answer->body;
    EXPECT_EQ(json::parse(service.lastRequest("api", "/v1/files/" + fileId + "/copy").value("body", "{}"))["suffixOnDuplicate"], true);
    auto moved = send(SyncApi::moveFile(rl, fileId, folderId));
    ASSERT_TRUE(moved.ok());
    auto base = KQNetwork::mapModel<KQNetworkBaseModel<int64_t>>(moved);
    ASSERT_TRUE(base.ok());
    EXPECT_EQ(base.value->code, 200);
    auto check = send(SyncApi::checkUpload(folderId, rl, "up.txt", 3, "2024-01-01T00:00:00+09:00", true, std::nullopt));
    ASSERT_TRUE(check.ok()) << check.answer->body;
    // The request carries an addonKey field with an empty text and does not leave the field out.
    EXPECT_EQ(json::parse(service.lastRequest("api", "/rl/" + std::to_string(rl) + "/v1/files/" + folderId)
                              .value("body", "{}"))["addonKey"], "");
    // This has to come after the lock, copy and move steps, which all use the file.
    auto deleted = send(SyncApi::deleteFile(rl, fileId));
    ASSERT_TRUE(deleted.ok());
    EXPECT_EQ(deleted.answer->status, 204);
    auto kick = send(SyncApi::kickout(KQDevice::guid(), std::nullopt, std::nullopt));
    ASSERT_TRUE(kick.ok());
    EXPECT_EQ(service.lastRequest("api", "/service/sync/kickOut")["params"]["myClientKey"], KQDevice::guid());

    // A REST error names its reason.
    auto missing = send(SyncApi::getShareLink(folderId, rl));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error->kind, RequestError::Kind::HTTPStatus);
    platform::Error handed = KQNetwork::toError(*missing.error);
    // The error handed on is a wrapper, and the HTTP status sits in its underlying error. The sync
    // code is therefore looked up from the inner error and not from the wrapper.
    ASSERT_TRUE(handed.underlying());
    EXPECT_EQ(handed.underlying()->code(), 404);
    EXPECT_EQ(KQErrorCodeInfo::returnSyncFailCodeBasedError(handed.underlying(), true), 118);
    // Without this, later tests in the same process would send quota requests to a path with a
    // location in it, while they watch the path without one.
    KQNetworkConfig::clearResourceLocation();
}

TEST(KQNetworkTest, CompletionPathStatusesAndNotifications) {
    ServiceFixture service;
    service.signIn("2002");
    // This is the quota path with no resource location set.
    const std::string path = "/service/quota/get";
    struct Case {
        json fault;
        bool answer;               // the completion gets the answer
        int status;                // the answer's status, or the underlying error's code
        std::string domain;        // the underlying error's domain
        std::string infoCode;      // the user info "code" of an HTTP status error ("" none)
        const char* notification;  // nullptr: none
        std::string ip;
    };
    const std::string url = platform::Error::kURLDomain;
    // Success does not need a readable body: an empty text, a JSON array and the text code "2001"
    // are delivered as answers. Codes 2002 and 1998 in the body become errors with domains of
    // their own. For a restricted address the notification carries what follows the colon, its
    // leading space included, or the whole message if there is no colon. A 403 without a reason,
    // or a 500 with HTML, posts nothing.
    const Case cases[] = {
        {{{"status", 204}}, true, 204, "", "", nullptr, ""},
        {{{"body", ""}, {"status", 200}}, true, 200, "", "", nullptr, ""},
        {{{"body", "[1,2]"}}, true, 200, "", "", nullptr, ""},
        {{{"body", R"({"code":"2001"})"}}, true, 200, "", "", nullptr, ""},
        {{{"code", 2002}}, false, 2002, "Cookie Error", "", plexo::test::kSessionEnded, ""},
        {{{"code", 1998}}, false, 1998, "IDC migration", "", "KQDReadOnlyLogoutNotification", ""},
        {{{"status", 403}, {"error", "IP_ADDRESS_RESTRICTED"}, {"message", "not allowed: 10.0.0.9"}}, false, 403, url,
         "IP_ADDRESS_RESTRICTED", "KQSyncIpRetrictNotification", " 10.0.0.9"},
        {{{"status", 403}, {"error", "IP_ADDRESS_RESTRICTED"}, {"message", "no address"}}, false, 403, url,
         "IP_ADDRESS_RESTRICTED", "KQSyncIpRetrictNotification", "no address"},
        {{{"status", 403}, {"error", "ACCESS_DENIED"}}, false, 403, url, "ACCESS_DENIED",
         "KQReloadPersonalFolderNotification", ""},
        {{{"status", 403}, {"body", "{}"}}, false, 403, url, "", nullptr, ""},
        {{{"status", 500}, {"body", "<html>x</html>"}}, false, 500, url, "", nullptr, ""},
    };
    LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        // The table is constant, so the fault is copied before the host and path are added. These
        // limit it to the quota request.
        json fault = c.fault;
        fault["host"] = "api";
        fault["path"] = path;
        service.fault(fault);
        // Created anew for each case and before the request is sent, so it catches early
        // notifications and holds none from the case before.
        NotificationRecorder notes(kNotes);
        // The personal-folder reload is posted on the callback queue before the completion runs.
        std::atomic<bool> reloadSeen{false}, reloadBeforeCompletion{false};
        auto token = platform::NotificationCenter::defaultCenter().addObserver(
            "KQReloadPersonalFolderNotification", nullptr, [&](const platform::Notification&) { reloadSeen = true; });
        auto done = std::make_shared<Done>();
        KQNetwork::send(SyncApi::quota(), KQNetwork::makeRetryCounter(0), [&, done](const RequestResult& r) {
            // Copies the flag at the moment the completion runs. Reading it after the wait could
            // not tell whether the reload came before or after.
            reloadBeforeCompletion = reloadSeen.load();
            done->succeed(r);
        });
        ASSERT_TRUE(done->wait());
        // The observer refers to flags that belong to this pass of the loop, so it is removed
        // before they go out of scope.
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        const RequestResult& r = *done->value;
        if (c.answer) {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.answer->status, c.status);
        } else {
            ASSERT_FALSE(r.ok());
            ASSERT_TRUE(r.error->underlying);
            EXPECT_EQ(r.error->underlying->code(), c.status);
            EXPECT_EQ(r.error->underlying->domain(), c.domain);
            EXPECT_EQ(r.error->underlying->info("code").value_or(""), c.infoCode);
            // The user info is filled exactly when the service gave a reason code, and is empty
            // otherwise.
            EXPECT_EQ(r.error->underlying->userInfo().empty(), c.infoCode.empty());
        }
        if (c.notification) {
            // A notification may arrive after the completion, so it is waited for. One without an
            // address is compared as an empty text.
            auto note = notes.wait(c.notification);
            ASSERT_TRUE(note);
            EXPECT_EQ(note->userInfo.count("ip") ? note->userInfo.at("ip").stringValue() : "", c.ip);
            // Of the cases in the table, only the personal folder reload has to be seen before the
            // completion.
            EXPECT_EQ(reloadBeforeCompletion.load(), std::string(c.notification) == "KQReloadPersonalFolderNotification");
        } else {
            EXPECT_TRUE(notes.names().empty());
        }
    }
    // The result-code record names the code, not the answer's text.
    EXPECT_TRUE(log.contains("2002 error, result={\"code\":2002}"));
    EXPECT_TRUE(log.contains("1998 error, result={\"code\":1998}"));
    EXPECT_FALSE(log.contains("injected"));
}

TEST(KQNetworkTest, TransportFailuresAreResentWhileTheCounterLasts) {
    ServiceFixture service;
    service.signIn("2003");
    const std::string path = "/service/quota/get";
    // Four dropped answers and a counter of 3: four attempts, one completion with the failure.
    service.fault({{"host", "api"}, {"path", path}, {"action", "drop"}, {"count", 4}});
    auto failed = send(SyncApi::quota(), 3);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error->kind, RequestError::Kind::Transport);
    // Dropped requests are logged too, so the log counts attempts: the first one plus three
    // resends.
    EXPECT_EQ(service.requests("api", path).size(), 4u);
    // Two drops and a counter of 3: the third attempt answers.
    httplib::Client control(service.emu.url("control"));
    // Empties the request log so that the next count starts from zero. The earlier fault had a
    // count of 4 and was used up by the four attempts.
    control.Delete("/_control/requests");
    service.fault({{"host", "api"}, {"path", path}, {"action", "drop"}, {"count", 2}});
    auto recovered = send(SyncApi::quota(), 3);
    EXPECT_TRUE(recovered.ok());
    EXPECT_EQ(service.requests("api", path).size(), 3u);
    // The target's own count: fileInfo carries it.
    control.Delete("/_control/requests");
    service.fault({{"host", "api"}, {"path", "/service/rl/1/file/get"}, {"action", "drop"}, {"count", 1}});
    auto done = std::make_shared<Done>();
    // This goes through request and not the helper, whose explicit counter would hide the count in
    // the target. The last argument of 1 allows one resend, so a single drop leads to two logged
    // requests.
    KQNetwork::request(SyncApi::fileInfo("x", 1, 1), [done](const RequestResult& r) { done->succeed(r); });
    ASSERT_TRUE(done->wait());
    EXPECT_TRUE(done->value->ok());
    EXPECT_EQ(service.requests("api", "/service/rl/1/file/get").size(), 2u);
}

// The shared-folder and group-folder lists decode from what the service sends, every field
// present; one missing or mistyped value anywhere fails the whole answer.
TEST(KQNetworkTest, SharedAndGroupFolderListsDecodeStrictly) {
    ServiceFixture service;
    service.signIn("2001");
    // The second user owns the folder and shares it with the signed-in user 2001, since the list
    // under test holds what others have shared.
    service.control("/_control/users", {{"idNo", "2002"}, {"loginId", "other"}});
    json folder = service.control("/_control/act", {{"user", "2002"}, {"op", "mkdir"}, {"parentPath", "/"}, {"name", "Plans"}});
    service.control("/_control/act", {{"user", "2002"}, {"op", "share"}, {"key", folder["resourceKey"]}, {"member", "2001"},
                                      {"ownership", "W"}});
    service.control("/_control/groups", {{"id", "@team"}, {"name", "Team"}, {"type", "GROUP"},
                                         {"members", {{"2001", {{"permission", "W"}, {"role", "ADMIN"}}}}}});

    json shared = body(send(SyncApi::sharedList(SyncApi::FileListOrder::asc, 200, "name", 0)));
    // The decoders take the content of "result" and not the envelope around it.
    auto sharedList = KQSharedList::decode(shared["result"]);
    ASSERT_TRUE(sharedList) << shared.dump();
    // Stops the test if the size is wrong, because the lines below read the first element.
    ASSERT_EQ(sharedList->list().size(), 1u);
    EXPECT_EQ(sharedList->totalCount(), 1u);
    EXPECT_EQ(sharedList->list()[0].memberShare().ownership(), "W");
    EXPECT_EQ(sharedList->list()[0].resourceKey(), folder["resourceKey"]);

    json groups = body(send(SyncApi::groupFolderList(0)));
    auto groupList = KQGroupFolderList::decode(groups["result"]);
    ASSERT_TRUE(groupList) << groups.dump();
    ASSERT_EQ(groupList->list().size(), 1u);
    EXPECT_EQ(groupList->list()[0].groupId(), "@team");
    EXPECT_EQ(groupList->list()[0].groupFolderName(), "Team");

    // Signed and unsigned widths, required nested records, and the empty list.
    json group = groups["result"]["list"][0];
    json detail = shared["result"]["list"][0];
    struct Case {
        const char* what;
        json list;
        bool sharedList;
        bool ok;
    };
    // Takes the item by value, so the template stays intact from case to case. A discarded value
    // means that the key is removed. JSON null cannot serve as that mark, because a field that is
    // present but null is one of the cases.
    auto with = [](json item, const char* key, json value) {
        if (value.is_discarded()) item.erase(key);
        else item[key] = value;
        // The inner braces make a list of one item, which matches the total of 1.
        return json{{"totalCount", 1}, {"list", {item}}};
    };
    const json gone = json(json::value_t::discarded);
    // The same -1 passes for a signed field and fails for an unsigned one, and the location
    // differs in this between the two lists. A nested record fails both when missing and when
    // null, a Boolean is refused for useLink, and an empty list is valid.
    const Case cases[] = {
        {"negative location, shared (signed)", with(detail, "resourceLocation", -1), true, true},
        {"negative location, group (unsigned)", with(group, "resourceLocation", -1), false, false},
        {"member share missing", with(detail, "memberShare", gone), true, false},
        {"member share null", with(detail, "memberShare", nullptr), true, false},
        {"link days -1 (signed)", with(group, "maxLinkExpiredDays", -1), false, true},
        {"max file size -1 (unsigned)", with(group, "maxFileSize", -1), false, false},
        {"department missing", with(group, "deptCd", gone), false, false},
        {"links as a Boolean", with(group, "useLink", true), false, false},
        {"empty list", json{{"totalCount", 0}, {"list", json::array()}}, false, true},
    };
    for (const auto& c : cases) {
        // The flag picks the decoder, and only success or failure is compared. The label tells
        // which case failed.
        const bool decoded = c.sharedList ? KQSharedList::decode(c.list).has_value() : KQGroupFolderList::decode(c.list).has_value();
        EXPECT_EQ(decoded, c.ok) << c.what;
    }
}
