#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/SessionEndReports.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQDevice.h"
#include "app/core/KQStringHelper.h"
#include "app/transport/KQAPIConnector.h"
#include "app/transport/KQAPIFactory.h"
#include "app/transport/KQCommonData.h"
#include "app/facade/KQServerDataModel.h"
#include "app/transport/KQHTTPNetWorkMannager.h"
#include "app/transport/KQResourceConfig.h"
#include "app/transport/KQUserInfo.h"
#include "platform/net/URLParts.h"
#include "tests/app/transport/ServiceFixture.h"

using nlohmann::json;
using plexo::test::LogCapture;
using plexo::test::NotificationRecorder;
using plexo::test::Outcome;
using plexo::test::ServiceFixture;
using Answer = KQAPIConnector::Answer;
using Result = Outcome<Answer, platform::Error>;

namespace {

const std::vector<std::string> kSessionNotifications = {
    KQHTTPNetWorkMannager::kPersonalFolderOffNotification, KQHTTPNetWorkMannager::kReadOnlyLogoutNotification,
    plexo::test::kSessionEnded, KQHTTPNetWorkMannager::kIpRestrictNotification};

KQAPIConnector::Success into(Result& r) {
    return [&r](const Answer& a) { r.succeed(a); };
}
KQAPIConnector::Failure failInto(Result& r) {
    return [&r](const platform::Error& e) { r.fail(e); };
}

// Host and port of a base URL, as the login session hands the classic file host over.
std::string hostPort(const std::string& url) {
    auto parts = platform::URLParts::parse(url);
    return parts->host + ":" + std::to_string(parts->port);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(KQHTTPNetWorkMannagerTest, IdentityHeadersAndCookieFromTheCurrentStore) {
    ServiceFixture service;
    service.signIn("1001");
    KQAPIConnector connector(std::nullopt, std::string("1001"), std::nullopt);
    Result first;
    connector.sendGetServerTime(into(first), failInto(first));
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(first.value) << first.error->description();
    EXPECT_TRUE((*first.value)["result"]["serverTime"].is_number());

    json sent = service.lastRequest("api", "/service/sync/getServerTime");
    const json& h = sent["headers"];
    EXPECT_EQ(h.value("user-agent", ""), KQCommonTool::userAgent());
    EXPECT_EQ(h.value("uniquekey", ""), KQDevice::guid());
    EXPECT_EQ(h.value("kqdrivesvctype", ""), std::string("QRV/KQ-ZODUVEDODU Ver 0.1|") + KQDevice::guid());
    EXPECT_EQ(h.value("trans-key", "").size(), 36u);
    EXPECT_NE(h.value("cookie", "").find("PLEXO_SES"), std::string::npos);
    EXPECT_EQ(sent["params"]["service"], "drive");

    // After sign-out no cookie of the previous user goes along.
    NotificationRecorder notes(kSessionNotifications);
    KQLoginCookieManager::clearCookies();
    Result second;
    connector.sendGetServerTime(into(second), failInto(second));
    ASSERT_TRUE(second.wait());
    ASSERT_TRUE(second.error);
    EXPECT_EQ(second.error->domain(), "Cookie Error");
    EXPECT_EQ(second.error->code(), 2002);
    EXPECT_FALSE(service.lastRequest("api", "/service/sync/getServerTime")["headers"].contains("cookie"));
    EXPECT_TRUE(notes.wait(plexo::test::kSessionEnded));
}

TEST(KQHTTPNetWorkMannagerTest, SessionResultCodesOfGetAnswers) {
    ServiceFixture service;
    KQServerDataModel::installPersonalFolderReloader();
    service.signIn("1002", {{"usePrivateFolder", false}});
    struct Case {
        json code;
        std::string domain;
        const char* notification;  // nullptr: the answer reaches the success block
    };
    const Case cases[] = {
        {1006, "Personal Folder Off", KQHTTPNetWorkMannager::kPersonalFolderOffNotification},
        {"4101", "Personal Folder Off", KQHTTPNetWorkMannager::kPersonalFolderOffNotification},
        {1998, "IDC migration", KQHTTPNetWorkMannager::kReadOnlyLogoutNotification},
        {2003, "IDC migration", KQHTTPNetWorkMannager::kReadOnlyLogoutNotification},
        {2001, "Cookie Error", plexo::test::kSessionEnded},
        {2002, "Cookie Error", plexo::test::kSessionEnded},
        {5202, "5202 Error", KQHTTPNetWorkMannager::kIpRestrictNotification},
        {1999, "", nullptr},
        {0, "", nullptr},
    };
    LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.dump());
        KQUserInfo::singleUserInfo().setIsUserivatefolder(true);
        service.fault({{"host", "api"}, {"path", "/service/sync/getServerTime"}, {"code", c.code},
                       {"message", "blocked client: 10.1.2.3"}});
        NotificationRecorder notes(kSessionNotifications);
        Result r;
        KQHTTPNetWorkMannager::sharedManager().sendGetRequestToUrl(
            service.emu.url("api") + "/service/sync/getServerTime", {{"service", "drive"}}, std::nullopt, into(r),
            failInto(r));
        ASSERT_TRUE(r.wait());
        if (!c.notification) {
            ASSERT_TRUE(r.value) << r.error->description();
            continue;
        }
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->domain(), c.domain);
        EXPECT_EQ(r.error->code(), std::stoll(c.code.is_string() ? c.code.get<std::string>() : c.code.dump()));
        auto note = notes.wait(c.notification);
        ASSERT_TRUE(note);
        if (std::string(c.notification) == KQHTTPNetWorkMannager::kIpRestrictNotification) {
            EXPECT_EQ(note->userInfo.at("ip").stringValue(), " 10.1.2.3");
        }
        if (c.domain == "Personal Folder Off") {
            // The flag was reloaded from the user configuration before the notification.
            EXPECT_FALSE(KQUserInfo::singleUserInfo().isUserivatefolder());
            EXPECT_FALSE(service.requests("api", "/v1/users/me").empty());
        }
    }
    // The log names result codes, status and path, never what the answers said.
    EXPECT_TRUE(log.contains("2002 error, result={\"code\":2002} response = status 200 path /service/sync/getServerTime"));
    EXPECT_FALSE(log.contains("blocked client"));
}

TEST(KQHTTPNetWorkMannagerTest, FormPostRawPostAndApiUrlsDiffer) {
    ServiceFixture service;
    service.signIn("1003");
    KQAPIFactory::setupFactory(0);
    NotificationRecorder notes(kSessionNotifications);
    KQAPIConnector connector(std::nullopt, std::nullopt, std::nullopt);

    // A form POST: fields in the body; 1006 reaches its success block.
    Result form;
    connector.syncSharelinkConfigGroupWithGroupId("@g", into(form), failInto(form));
    ASSERT_TRUE(form.wait());
    EXPECT_TRUE(form.value);
    json formSent = service.lastRequest("api", "/service/group/get");
    EXPECT_EQ(formSent["method"], "POST");
    EXPECT_EQ(formSent["params"]["groupId"], "@g") << formSent.dump();
    EXPECT_EQ(formSent["headers"]["content-type"], "application/x-www-form-urlencoded");
    service.fault({{"host", "api"}, {"path", "/service/group/get"}, {"code", 1006}, {"message", "off"}});
    Result form1006;
    connector.syncSharelinkConfigGroupWithGroupId("@g", into(form1006), failInto(form1006));
    ASSERT_TRUE(form1006.wait());
    EXPECT_TRUE(form1006.value);

    // A raw POST passes 2001 on and notifies nothing; 5202 fails.
    service.fault({{"host", "api"}, {"path", "/service/sync/file/list"}, {"code", 2001}, {"message", "x"}});
    Result raw;
    connector.sendPostFilesListRequest({"a"}, 0, 1000, into(raw), failInto(raw));
    ASSERT_TRUE(raw.wait());
    EXPECT_TRUE(raw.value);
    service.fault({{"host", "api"}, {"path", "/service/sync/file/list"}, {"code", 5202}, {"message", "ip:1.2.3.4"}});
    Result raw5202;
    connector.sendPostFilesListRequest({"a"}, 0, 1000, into(raw5202), failInto(raw5202));
    ASSERT_TRUE(raw5202.wait());
    ASSERT_TRUE(raw5202.error);
    EXPECT_EQ(raw5202.error->domain(), "5202 Error");
    auto ip = notes.wait(KQHTTPNetWorkMannager::kIpRestrictNotification);
    ASSERT_TRUE(ip);
    EXPECT_EQ(ip->userInfo.at("ip").stringValue(), "1.2.3.4");

    // On the classic file host: 2003 to the move path passes the client (the connector's strict
    // check then fails it by its code) without a notification; 2001 to an ".api" URL notifies nothing.
    connector.setCMSServerInfo(hostPort(service.emu.url("file")));
    service.fault({{"host", "file"}, {"path", "/file/move.api"}, {"code", 2003}, {"message", "moved"}});
    Result move;
    connector.sendFileMove(std::string("k"), std::string("p"), "n", false, into(move), failInto(move));
    ASSERT_TRUE(move.wait());
    ASSERT_TRUE(move.error);
    EXPECT_EQ(move.error->code(), 2003);
    EXPECT_EQ(move.error->domain().rfind("moved", 0), 0u);
    service.fault({{"host", "file"}, {"path", "/file/copy.api"}, {"code", 2001}, {"message", "expired"}});
    Result copy;
    connector.sendFileCopy(std::string("k"), std::string("p"), "n", true, into(copy), failInto(copy));
    ASSERT_TRUE(copy.wait());
    ASSERT_TRUE(copy.error);
    EXPECT_EQ(copy.error->domain(), "Cookie Error");
    auto seen = notes.names();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), plexo::test::kSessionEnded), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), KQHTTPNetWorkMannager::kReadOnlyLogoutNotification), 0);
}

TEST(KQHTTPNetWorkMannagerTest, DownloadsAndCancellingSparesTheNoticePackage) {
    ServiceFixture service;
    json user = service.signIn("1004");
    json file = service.control("/_control/act", {{"user", "1004"}, {"op", "upload"}, {"parent", user["rootKey"]},
                                                   {"name", "a.txt"}, {"content", "hello"}});
    const std::string key = file.value("resourceKey", "");
    ASSERT_FALSE(key.empty()) << file.dump();

    KQAPIConnector connector(std::nullopt, std::nullopt, std::nullopt);
    connector.setCMSServerInfo(hostPort(service.emu.url("file")));
    const auto dest = service.home.root() / "a.txt";
    Outcome<bool, platform::Error> done;
    connector.downloadFileFromServerResourceKey(key, dest.string(), [&] { done.succeed(true); },
                                                [&](const platform::Error& e) { done.fail(e); });
    ASSERT_TRUE(done.wait());
    ASSERT_TRUE(done.value) << done.error->description();
    EXPECT_EQ(readFile(dest), "hello");
    EXPECT_EQ(service.lastRequest("file", "/file/download.api")["params"]["resourceKey"], key);

    Outcome<bool, platform::Error> missing;
    connector.downloadFileFromServerResourceKey(std::nullopt, dest.string(), [&] { missing.succeed(true); },
                                                [&](const platform::Error& e) { missing.fail(e); });
    ASSERT_TRUE(missing.wait());
    EXPECT_EQ(missing.error->domain(), "resourceKey is null");

    // Both downloads are held back by the emulator; cancelling ends only the sync download.
    service.fault({{"host", "file"}, {"path", "/file/download.api"}, {"count", -1}, {"delayMs", 1500}});
    auto& client = KQHTTPNetWorkMannager::sharedManager();
    const std::string url = service.emu.url("file") + "/file/download.api";
    Outcome<bool, platform::Error> sync, package;
    client.downloadFileRequestToUrl(url, {{"resourceKey", key}}, std::nullopt, (service.home.root() / "s").string(),
                                    std::nullopt, [&] { sync.succeed(true); },
                                    [&](const platform::Error& e) { sync.fail(e); });
    client.downloadFileRequestToUrl(url, {{"resourceKey", key}}, std::nullopt, (service.home.root() / "p").string(),
                                    std::string(KQHTTPNetWorkMannager::kNoticePkgDownloadTaskDescription),
                                    [&] { package.succeed(true); }, [&](const platform::Error& e) { package.fail(e); });
    client.cancelAllRequestsOperation();
    ASSERT_TRUE(sync.wait());
    ASSERT_TRUE(sync.error);
    EXPECT_EQ(sync.error->code(), platform::URLError::Cancelled);
    ASSERT_TRUE(package.wait());
    EXPECT_TRUE(package.value);
}

TEST(KQHTTPNetWorkMannagerTest, AnEnvelopeInPlaceOfContentFailsAndLeavesTheDestination) {
    ServiceFixture service;
    json user = service.signIn("1004");
    json file = service.control("/_control/act", {{"user", "1004"}, {"op", "upload"}, {"parent", user["rootKey"]},
                                                   {"name", "a.txt"}, {"content", "hello"}});
    const std::string key = file.value("resourceKey", "");
    const auto dest = service.home.root() / "a.txt";
    const std::string url = service.emu.url("file") + "/file/download.api";
    struct Case {
        json code;
        std::string domain;
        const char* notification;
    };
    const Case cases[] = {
        {2002, "Cookie Error", plexo::test::kSessionEnded},
        {2001, "Cookie Error", nullptr},  // classic ".api" calls raise no notification for 2001
        {"1001", "injected", nullptr},  // the envelope's message, as the classic calls name it
        {"0", platform::Error::kURLDomain, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.dump());
        { std::ofstream(dest) << "mine"; }
        service.fault({{"host", "file"}, {"path", "/file/download.api"}, {"code", c.code}});
        NotificationRecorder notes(kSessionNotifications);
        Outcome<bool, platform::Error> done;
        KQHTTPNetWorkMannager::sharedManager().downloadFileRequestToUrl(
            url, {{"resourceKey", key}}, std::nullopt, dest.string(), std::nullopt, [&] { done.succeed(true); },
            [&](const platform::Error& e) { done.fail(e); });
        ASSERT_TRUE(done.wait());
        ASSERT_TRUE(done.error);
        EXPECT_EQ(done.error->domain(), c.domain);
        EXPECT_TRUE(done.error->info(KQHTTPNetWorkMannager::kResultCodeKey));
        EXPECT_EQ(readFile(dest), "mine");
        if (c.notification) { EXPECT_TRUE(notes.wait(c.notification)); }
    }
}

TEST(KQAPIConnectorTest, ClassicEndpointsWithLocationRouting) {
    ServiceFixture service;
    json user = service.signIn("1005", {{"resourceLocation", 3}, {"domainId", 77}});
    ASSERT_TRUE(user["rootKey"].is_string()) << user.dump();
    const std::string root = user["rootKey"];
    json folder = service.control("/_control/act", {{"user", "1005"}, {"op", "mkdir"}, {"parent", root}, {"name", "F"}});
    const std::string folderKey = folder.value("resourceKey", "");
    json file = service.control("/_control/act", {{"user", "1005"}, {"op", "upload"}, {"parent", folderKey},
                                                   {"name", "f.txt"}, {"content", "12345"}});
    const std::string fileKey = file.value("resourceKey", "");
    ASSERT_FALSE(fileKey.empty());

    KQAPIFactory::setupFactory(3);
    KQAPIConnector connector(std::nullopt, std::string("1005"), std::string("77"), 3);
    struct Got {
        std::optional<Answer> value;
        std::optional<platform::Error> error;
    };
    auto call = [&](auto&& send) {
        Result r;
        send(into(r), failInto(r));
        EXPECT_TRUE(r.wait());
        return Got{r.value, r.error};
    };

    auto folders = call([&](auto s, auto f) { connector.sendFolderListRequest(root, 0, 100, s, f); });
    ASSERT_TRUE(folders.value) << folders.error->description();
    json sent = service.lastRequest("api", "/service/rl/3/sync/folder/list");
    EXPECT_EQ(sent["params"]["resourceKey"], root);
    EXPECT_EQ(sent["params"]["startNum"], "0");
    EXPECT_EQ(sent["params"]["pagingRow"], "100");

    auto files = call([&](auto s, auto f) { connector.sendPostFilesListRequest({folderKey, root}, 0, 1000, s, f); });
    ASSERT_TRUE(files.value);
    sent = service.lastRequest("api", "/service/rl/3/sync/file/list");
    EXPECT_EQ(sent["body"], "resourceKey=" + folderKey + "&resourceKey=" + root);
    EXPECT_EQ(sent["params"]["startNum"], "0");
    EXPECT_EQ(sent["params"]["pagingRow"], "1000");
    EXPECT_EQ(sent["headers"]["content-type"], "application/x-www-form-urlencoded");
    EXPECT_NE(files.value->dump().find("f.txt"), std::string::npos);

    auto updates = call([&](auto s, auto f) { connector.sendUpdateListV2Reqquest(root, 0, 0, 50, s, f); });
    ASSERT_TRUE(updates.value);
    sent = service.lastRequest("api", "/service/rl/3/v2/sync/updateList");
    EXPECT_EQ(sent["params"]["baseTime"], "0");
    EXPECT_EQ(sent["params"]["pagingRow"], "50");

    auto resources = call([&](auto s, auto f) { connector.sendResourceList(root, std::nullopt, s, f); });
    ASSERT_TRUE(resources.value);
    sent = service.lastRequest("api", "/service/rl/3/sync/resource/list");
    EXPECT_EQ(sent["params"]["limit"], "2000");
    EXPECT_FALSE(sent["params"].contains("cursor"));

    auto shared = call([&](auto s, auto f) { connector.sendSharedList("name", "asc", 0, 200, s, f); });
    ASSERT_TRUE(shared.value);
    EXPECT_EQ(service.lastRequest("api", "/service/shared/list")["params"]["sort"], "name");
    auto company = call([&](auto s, auto f) { connector.sendPublicFolderListSuccess(s, f); });
    ASSERT_TRUE(company.value);
    EXPECT_EQ(service.lastRequest("api", "/service/addon/public-group/list")["params"]["includeOfficeFolder"], "1");
    auto unlock = call([&](auto s, auto f) { connector.sendUnlockFile(fileKey, s, f); });
    ASSERT_TRUE(unlock.value);
    EXPECT_FALSE(service.requests("api", "/service/rl/3/file/unlock").empty());

    // A file request for an item of another location moves the location segment.
    KQAPIConnector other(std::nullopt, std::nullopt, std::nullopt, 7);
    call([&](auto s, auto f) { other.sendFolderListRequest(root, 0, 1, s, f); });
    EXPECT_FALSE(service.requests("api", "/service/rl/7/sync/folder/list").empty());

    // Sizes: batches of ten keys; a failing batch answers -2.
    std::vector<std::string> keys{fileKey};
    for (int i = 1; i < 12; ++i)
        keys.push_back(service.control("/_control/act", {{"user", "1005"}, {"op", "upload"}, {"parent", folderKey},
                                                          {"name", "f" + std::to_string(i)}, {"content", "12345"}})
                           .value("resourceKey", ""));
    EXPECT_EQ(ServiceFixture::offMain([&] { return connector.getFilesSize(keys); }), 12 * 5);
    json sizes = service.requests("api", "/service/rl/3/file/getFileSize");
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0]["params"]["resourceKey"].size(), 10u);
    EXPECT_EQ(sizes[1]["params"]["resourceKey"].size(), 2u);
    EXPECT_EQ(sizes[0]["params"]["sameDepth"], "false");
    EXPECT_EQ(ServiceFixture::offMain([&] { return connector.getFolderListSize({folderKey}); }), 12 * 5);
    EXPECT_EQ(ServiceFixture::offMain([&] { return connector.getFilesSize({}); }), 0);
    // Without a 2xx JSON answer of "success" a batch fails; a 5202 answer also notifies, whatever
    // its "message" holds.
    NotificationRecorder sizeNotes({KQHTTPNetWorkMannager::kIpRestrictNotification});
    const json failing[] = {
        {{"status", 500}, {"body", "no"}},
        {{"status", 500}, {"body", R"({"message":"success","result":{"totalSize":5}})"}},
        {{"body", R"({"code":5202,"message":42})"}},
    };
    for (const auto& f : failing) {
        json fault = f;
        fault["host"] = "api";
        fault["path"] = "/service/rl/3/file/getFileSize";
        service.fault(fault);
        EXPECT_EQ(ServiceFixture::offMain([&] { return connector.getFilesSize({fileKey}); }), -2) << f.dump();
    }
    EXPECT_TRUE(sizeNotes.wait(KQHTTPNetWorkMannager::kIpRestrictNotification));

    auto legacy = ServiceFixture::offMain([&] { return connector.legacyInfoWithResouceKey(fileKey); });
    ASSERT_TRUE(legacy);
    EXPECT_EQ((*legacy)["resourceKey"], fileKey);

    std::optional<platform::Error> uploadError;
    auto check = ServiceFixture::offMain([&] {
        return connector.checkUploadFromServerResourceName("ne\xcc\x81.txt", 3, folderKey,
                                                           [&](const platform::Error& e) { uploadError = e; });
    });
    ASSERT_TRUE(check) << (uploadError ? uploadError->description() : "");
    sent = service.lastRequest("api", "/rl/3/file/checkupload.api");
    EXPECT_EQ(sent["method"], "POST");
    EXPECT_EQ(sent["params"]["resourceName"], "n\xc3\xa9.txt");  // NFC
    EXPECT_EQ(sent["params"]["writeMode"], "overwrite");
    ServiceFixture::offMain([&] {
        return connector.checkUploadFromServerResourceName("x", 1, std::nullopt,
                                                           [&](const platform::Error& e) { uploadError = e; });
    });
    EXPECT_EQ(uploadError->code(), 21);

    auto filter = call([&](auto s, auto f) { connector.sendAdminForFilterFileList(s, f); });
    ASSERT_TRUE(filter.value) << filter.error->description();
    EXPECT_FALSE(service.requests("admin", "/admin/authapi/block/extension/get/77").empty());
    auto code = call([&](auto s, auto f) { connector.sendGetTokenCodeRequestSuccess(s, f); });
    ASSERT_TRUE(code.value);
    EXPECT_EQ((*code.value)["returnCode"], "00");
    KQAPIConnector refresh(std::nullopt, std::nullopt, std::nullopt);
    refresh.setRefreshCookieAddress();
    auto extended = call([&](auto s, auto f) { refresh.refreshCookieFromServerSuccess(s, f); });
    ASSERT_TRUE(extended.value);
    EXPECT_FALSE(service.requests("auth", "/api/token/expiretime/refresh").empty());
    KQAPIFactory::setupFactory(0);
}

TEST(KQAPIConnectorTest, ArgumentChecksStrictErrorsAndEncodedKeys) {
    ServiceFixture service;
    service.signIn("1006");
    KQAPIConnector connector(std::nullopt, std::nullopt, std::nullopt);
    Result noKey;
    connector.sendFolderListRequest(std::nullopt, 0, 1, into(noKey), failInto(noKey));
    ASSERT_TRUE(noKey.wait());
    EXPECT_EQ(noKey.error->domain(), "resource key is null");
    EXPECT_EQ(noKey.error->code(), -1);
    Result noBase;
    connector.sendUpdateListV2Reqquest(std::string("k"), std::nullopt, std::nullopt, std::nullopt, into(noBase),
                                       failInto(noBase));
    ASSERT_TRUE(noBase.wait());
    EXPECT_EQ(noBase.error->domain(), "basetime&resourcekey can't be nil");
    EXPECT_TRUE(service.requests("api", "/service/sync/folder/list").empty());

    // A result code becomes an error whose domain begins with the message.
    service.fault({{"host", "api"}, {"path", "/service/sync/folder/list"}, {"code", "1008"}, {"message", "dup"}});
    Result strict;
    connector.sendFolderListRequest(std::string("k"), 0, 1, into(strict), failInto(strict));
    ASSERT_TRUE(strict.wait());
    ASSERT_TRUE(strict.error);
    EXPECT_EQ(strict.error->code(), 1008);
    EXPECT_EQ(strict.error->domain().rfind("dup", 0), 0u);
    EXPECT_EQ(strict.error->info(KQAPIConnector::kCustomErrorKey), std::optional<std::string>("true"));
    // The folder-creation path takes "already there" as success; without a message the domain
    // is the printed parameters alone.
    service.fault({{"host", "api"}, {"path", "/file/mkdir.api"}, {"code", "1008"}, {"message", "exists"}});
    Result existed;
    connector.sendGetRequestToUrl(connector.apiURL() + KQAPIFactory::mkcolCommandPath(), {{"service", "drive"}},
                                  std::nullopt, into(existed), failInto(existed));
    ASSERT_TRUE(existed.wait());
    EXPECT_TRUE(existed.value);
    service.fault({{"host", "api"}, {"path", "/service/sync/folder/list"}, {"body", R"({"code":"1010"})"}});
    Result bare;
    connector.sendFolderListRequest(std::string("k"), 0, 1, into(bare), failInto(bare));
    ASSERT_TRUE(bare.wait());
    ASSERT_TRUE(bare.error);
    EXPECT_EQ(bare.error->code(), 1010);
    EXPECT_EQ(bare.error->domain(),
              platform::Value(platform::Value::Dictionary{
                                  {"pagingRow", int64_t{1}}, {"resourceKey", "k"}, {"service", "drive"}, {"startNum", int64_t{0}}})
                  .debugDescription());
    // A connector of another location, for a user whose own location is 0: no segment to move.
    KQAPIConnector elsewhere(std::nullopt, std::nullopt, std::nullopt, 5);
    Result listed;
    elsewhere.sendResourceList("k", std::nullopt, into(listed), failInto(listed));
    ASSERT_TRUE(listed.wait());
    EXPECT_FALSE(service.requests("api", "/service/sync/resource/list").empty());
    EXPECT_TRUE(service.requests("api", "/service/rl/5/sync/resource/list").empty());
    // The change list names the message alone.
    service.fault({{"host", "api"}, {"path", "/service/v2/sync/updateList"}, {"code", "1010"}, {"message", "M"}});
    Result change;
    connector.sendUpdateListV2Reqquest(std::string("k"), 1, std::nullopt, std::nullopt, into(change), failInto(change));
    ASSERT_TRUE(change.wait());
    EXPECT_EQ(change.error->domain(), "M");
    EXPECT_EQ(change.error->code(), 1010);

    // A server key with query characters stays one value.
    const std::string tricky = "k&service=other/../x";
    Result encoded;
    connector.sendFolderListRequest(tricky, 0, 1, into(encoded), failInto(encoded));
    ASSERT_TRUE(encoded.wait());
    json sent = service.lastRequest("api", "/service/sync/folder/list");
    EXPECT_EQ(sent["params"]["resourceKey"], tricky);
    EXPECT_EQ(sent["params"]["service"], "drive");
}

TEST(KQCommonDataTest, GroupAndShareRecordsSurviveARestart) {
    ServiceFixture service;
    json user = service.signIn("1007");
    service.signIn("1008", {{"resourceLocation", 5}});
    KQPreferences::setUserIDNum(std::string("1007"));
    service.control("/_control/groups", {{"id", "@team"}, {"name", "Team"}, {"type", "MESSAGE"},
                                         {"resourceLocation", 7}, {"members", {{"1007", "W"}}}});
    json shared = service.control("/_control/act", {{"user", "1008"}, {"op", "mkdir"}, {"parentPath", "/"},
                                                     {"name", "Docs"}});
    service.control("/_control/act", {{"user", "1008"}, {"op", "share"}, {"key", shared["resourceKey"]},
                                      {"member", "1007"}, {"ownership", "R"}});
    service.signIn("1007");

    // The lists as the facade loads them.
    KQAPIConnector connector(std::nullopt, std::nullopt, std::nullopt);
    Result groups, shares;
    KQHTTPNetWorkMannager::sharedManager().sendGetRequestToUrl(
        service.emu.url("api") + "/service/group/list", {{"service", "drive"}}, std::nullopt, into(groups),
        failInto(groups));
    connector.sendSharedList("name", "asc", 0, 200, into(shares), failInto(shares));
    ASSERT_TRUE(groups.wait() && shares.wait());
    ASSERT_TRUE(groups.value && shares.value);
    const json groupList = (*groups.value)["result"]["list"];
    const json shareList = (*shares.value)["result"]["list"];
    ASSERT_EQ(groupList.size(), 1u);
    ASSERT_EQ(shareList.size(), 1u);

    auto& registry = KQCommonData::sharedInstance();
    registry.clearCommonData();
    registry.addGroupDataWithDic(groupList[0]);
    registry.addShareDataWithDic(shareList[0]);
    const std::string shareKey = *KQCommonData::shareUniqueIDConfig(json(KQCommonData::getShareIDWithDic(shareList[0])));
    EXPECT_EQ(shareKey, "@" + KQStringHelper::converTo62String(1008) +
                            KQStringHelper::converTo62String(shareList[0]["resourceNo"].get<int64_t>()));

    // A restart: memory is empty, the per-user files answer.
    registry.clearCommonData();
    EXPECT_EQ(registry.getGroupIdAndNameWithGroupId(std::string("@team")), std::optional<std::string>("Team@team.localized"));
    EXPECT_EQ(registry.getGroupNameWithGroupNameAndId(std::string("team@TEAM.localized")), std::optional<std::string>("Team"));
    EXPECT_EQ(registry.getGroupIdWithGroupNameAndId(std::string("Team@team.localized")), std::optional<std::string>("@team"));
    EXPECT_TRUE(registry.getIsMessageRoomWithGroupId(std::string("@team")));
    EXPECT_EQ(registry.getShareIdAndNameWithShareID(shareKey.substr(1)), "Docs" + shareKey + ".localized");
    EXPECT_EQ(registry.getShareNameWithShareNameAndID("Docs" + shareKey + ".localized"), std::optional<std::string>("Docs"));
    EXPECT_EQ(registry.getShareIdWithShareNameAndID("Docs" + shareKey + ".localized"), std::optional<std::string>(shareKey));
    EXPECT_EQ(registry.shareNameDictionary()[shareKey]["sharedFolderId"], shareList[0]["memberShare"]["sharedFolderId"]);

    // The resource locations of the same lists, and a refresh on a miss.
    KQUserInfo::singleUserInfo().setResourcelocation(1);
    KQResourceConfig::clearConfig();
    Outcome<int64_t, int> refreshed;
    KQResourceConfig::setRefresher([&](KQSyncTarget target) { refreshed.succeed(target); });
    const std::string groupPath = KQPreferences::getGroupFolderRootDirectory() + "/Team@team.localized/sub/f.txt";
    EXPECT_EQ(KQResourceConfig::resourceLocationForPath(groupPath), 1);
    ASSERT_TRUE(refreshed.wait());
    EXPECT_EQ(*refreshed.value, kKQSyncTargetGroup);
    KQResourceConfig::saveResourceConfigWithServerList(groupList, kKQSyncTargetGroup);
    KQResourceConfig::saveResourceConfigWithServerList(shareList, kKQSyncTargetShare);
    EXPECT_EQ(KQResourceConfig::resourceLocationForPath(groupPath), 7);
    EXPECT_EQ(KQResourceConfig::resourceLocationForPath(std::string("Group Folder.localized/Team@team.localized")), 7);
    EXPECT_TRUE(KQResourceConfig::isCloudStorageForPath(groupPath));  // "CLOUD" for groups
    const std::string sharePath = "Shared folder.localized/Docs" + shareKey + ".localized/x";
    EXPECT_EQ(KQResourceConfig::resourceLocationForPath(sharePath), shareList[0]["resourceLocation"].get<int64_t>());
    KQResourceConfig::setRefresher(nullptr);
}
