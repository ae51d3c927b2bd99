#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/session/KQLoginCookieManager.h"
#include "app/core/DMPublicOCClass.h"
#include "app/transport/KQAPIFactory.h"
#include "app/transport/KQDomainConfig.h"
#include "app/store/KQFailItemInfo.h"
#include "app/store/KQFileInformationDB.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/core/KQPreferences.h"
#include "app/transport/KQErrorCodeInfo.h"
#include "platform/foundation/Localization.h"
#include "app/transport/KQHTTPNetWorkInfo.h"
#include "app/transport/KQHTTPNetWorkMannager.h"
#include "app/transport/HostTable.h"
#include "app/transport/KQResourceConfig.h"
#include "app/transport/SafeName.h"
#include "app/transport/SessionExpiry.h"
#include "app/transport/KQUserInfo.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/TempHome.h"
#include "tests/support/FreshUserInfo.h"
#include "tests/support/HostSettingNames.h"

using plexo::test::TempHome;
using platform::Value;

// The request layers reach the held cookies as the application wires them.
const bool kSessionCookiesInstalled = (KQLoginCookieManager::installAsSessionCookies(), true);

namespace {

// Writes the deployment file (default host names: nothing here is ever contacted) and loads it.
void deploy(const Value::Dictionary& file) {
    std::filesystem::path path = KQDomainConfig::deploymentFilePath();
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, Value(file)));
    KQDomainConfig::load();
}

std::string host(HostTable::Role role) { return HostTable::host(role); }

platform::Cookie cookie(const std::string& name, const std::string& value) {
    platform::Cookie c;
    c.name = name;
    c.value = value;
    c.domain = "127.0.0.1";
    return c;
}

}  // namespace

TEST(KQDomainConfigTest, ProductionLeavesHostsAndUrlsAlone) {
    TempHome home;
    for (const char* env : {"real", ""}) {
        deploy({{"DEPLOY_ENVIRONMENT", env}});
        EXPECT_FALSE(KQDomainConfig::domainPrefix().has_value()) << env;
        EXPECT_EQ(KQDomainConfig::replaceHost(host(HostTable::kDriveApi)), host(HostTable::kDriveApi));
        std::string url = "https://" + host(HostTable::kAuth) + "/a/login";
        EXPECT_EQ(KQDomainConfig::replaceDomain(url), url);
    }
    std::filesystem::remove(KQDomainConfig::deploymentFilePath());
    KQDomainConfig::load();
    EXPECT_FALSE(KQDomainConfig::domainPrefix().has_value());
    EXPECT_FALSE(KQDomainConfig::isAclTest());
}

TEST(KQDomainConfigTest, EnvironmentPrefixesByHostList) {
    TempHome home;
    struct Case {
        const char* env;
        HostTable::Role role;
        std::string prefix;
    };
    const Case cases[] = {
        {"stage", HostTable::kDriveApi, "stage-"},      {"stage", HostTable::kDriveWeb, "stage."},
        {"stage", HostTable::kNotice, "stage-"},        {"stage", HostTable::kClassicFile, "stage."},
        {"stage", HostTable::kAdminService2, "stage."}, {"kr1-alpha", HostTable::kStorage, "alpha-"},
        {"kr1-alpha", HostTable::kAdminService, "alpha-"}, {"kr1-alpha", HostTable::kClassicFile, "alpha."},
        {"jp1-stage", HostTable::kDriveWeb, "stage."},  {"us1-alpha", HostTable::kAuth, "us1-alpha-"},
        {"us1-alpha", HostTable::kNotice, "alpha-"},
    };
    for (const auto& c : cases) {
        deploy({{"DEPLOY_ENVIRONMENT", c.env}});
        EXPECT_EQ(KQDomainConfig::replaceHost(host(c.role)), c.prefix + host(c.role))
            << c.env << " " << plexo::test::hostSettingName(c.role);
    }
    deploy({{"DEPLOY_ENVIRONMENT", "stage"}, {"ACL List", Value(Value::Array{})}});
    EXPECT_EQ(KQDomainConfig::domainPrefixWithHost(""), std::optional<std::string>("stage"));
    EXPECT_EQ(KQDomainConfig::domainPrefixWithUrl(""), std::optional<std::string>("stage"));
    EXPECT_TRUE(KQDomainConfig::isAclTest());
    EXPECT_EQ(KQDomainConfig::replaceHost(""), "");
    // Only the first occurrence of the host text changes.
    const std::string h = host(HostTable::kDriveApi);
    EXPECT_EQ(KQDomainConfig::replaceDomain("https://" + h + "/x?next=" + h), "https://stage-" + h + "/x?next=" + h);
    EXPECT_EQ(KQDomainConfig::replaceDomain("not a url"), "not a url");
    // A host setting with a port: a URL on it still takes its list's prefix.
    deploy({{"DEPLOY_ENVIRONMENT", "stage"},
            {"Hosts", Value(Value::Dictionary{{"driveApi", "https://api.test:8443"}, {"driveWeb", "web.test:8080"}})}});
    EXPECT_EQ(KQDomainConfig::replaceDomain("https://api.test:8443/v1/users/me"), "https://stage-api.test:8443/v1/users/me");
    EXPECT_EQ(KQDomainConfig::replaceDomain("https://web.test:8080/x"), "https://stage.web.test:8080/x");
    EXPECT_EQ(KQDomainConfig::replaceHost2(host(HostTable::kDriveApi)), "stage-api.test:8443");
}

TEST(KQDomainConfigTest, ChangeConfigEnvKeepsOtherKeys) {
    TempHome home;
    deploy({{"DEPLOY_ENVIRONMENT", "real"}, {"Other", "kept"}});
    KQDomainConfig::changeConfigEnv("alpha");
    EXPECT_EQ(KQDomainConfig::domainPrefix(), std::optional<std::string>("alpha"));
    auto file = KQDomainConfig::readDeploymentFile();
    EXPECT_EQ(file["DEPLOY_ENVIRONMENT"].stringValue(), "alpha");
    EXPECT_EQ(file["Other"].stringValue(), "kept");
    EXPECT_EQ(KQDomainConfig::localConfigEnv(), std::optional<std::string>("alpha"));
}

TEST(KQDomainConfigTest, TestSessionVariableNeedsItsSetting) {
    TempHome home;
    setenv(KQDomainConfig::kTestSessionVariable, "1", 1);
    deploy({});
    EXPECT_FALSE(KQDomainConfig::domainPrefix().has_value());
    deploy({{KQDomainConfig::kHonourTestSessionKey, true}});
    EXPECT_EQ(KQDomainConfig::domainPrefix(), std::optional<std::string>("stage"));
    unsetenv(KQDomainConfig::kTestSessionVariable);
}

TEST(KQDomainConfigTest, RegionLinkTakesOnlySafeRegionValues) {
    TempHome home;
    const std::string h = host(HostTable::kDriveWeb);
    const std::string url = "https://" + h + "/link/abc";
    deploy({});
    KQLoginCookieManager::clearCookies();
    EXPECT_EQ(KQDomainConfig::replaceDomainRELOC(url), url);
    KQLoginCookieManager::setCookies(std::vector<platform::Cookie>{cookie("PLEXO_RE_LOC", "kr")});
    EXPECT_EQ(KQDomainConfig::replaceDomainRELOC(url), "https://kr-" + h + "/link/abc");
    deploy({{"DEPLOY_ENVIRONMENT", "stage"}});
    EXPECT_EQ(KQDomainConfig::replaceDomainRELOC(url), "https://kr-stage-" + h + "/link/abc");
    for (const char* bad : {"evil.example/", "a b", "KR", "x@y", "aaaaaaaaaaaaaaaaaaaaaaaa"}) {
        KQLoginCookieManager::setCookies(std::vector<platform::Cookie>{cookie("PLEXO_RE_LOC", bad)});
        EXPECT_EQ(KQDomainConfig::replaceDomainRELOC(url), url) << bad;
    }
    KQLoginCookieManager::clearCookies();
}

TEST(KQDomainConfigTest, HostSettingsAndClientIdentity) {
    TempHome home;
    deploy({});
    EXPECT_EQ(HostTable::baseURL(HostTable::kDriveApi), "https://api.plexodrive.invalid");
    EXPECT_EQ(KQDomainConfig::clientServiceType(), "QRV/KQ-ZODUVEDODU Ver 0.1|");
    deploy({{"Hosts", Value(Value::Dictionary{{"driveApi", "http://127.0.0.1:8080/ignored"}, {"auth", "a.test:99"}})},
            {"ClientServiceType", "Other|"}});
    EXPECT_EQ(HostTable::baseURL(HostTable::kDriveApi), "http://127.0.0.1:8080");
    EXPECT_FALSE(HostTable::isSecure(HostTable::kDriveApi));
    EXPECT_EQ(HostTable::baseURL(HostTable::kAuth), "https://a.test:99");
    EXPECT_EQ(KQDomainConfig::clientServiceType(), "Other|");
}

TEST(KQHTTPNetWorkInfoTest, BaseURL) {
    EXPECT_EQ(KQHTTPNetWorkInfo::createInfoWithHost("h.test", 0, true).baseURL(), "https://h.test");
    auto info = KQHTTPNetWorkInfo::createInfoWithHost("h.test", 8443, true);
    info.setPath("/base");
    EXPECT_EQ(info.description(), "https://h.test:8443/base");
    EXPECT_EQ(KQHTTPNetWorkInfo::createInfoWithHost("h.test", 80, false).baseURL(), "http://h.test:80");
}

TEST(DMPublicOCClassTest, TransactionKeyLivesForTheInterval) {
    TempHome home;
    const std::string setting = (home.root() / "interval.plist").string();
    DMPublicOCClass keys(setting);
    // No file: 600 s, and the file is written with that value.
    EXPECT_EQ(keys.checkedTimeInterval(), 600);
    EXPECT_EQ(platform::PropertyList::readFile(setting)->operator[]("transactionTimeInterval").intValue(), 600);
    for (auto value : {Value(int64_t{0}), Value(int64_t{-5})}) {
        platform::PropertyList::writeFile(setting, Value(Value::Dictionary{{"transactionTimeInterval", value}}));
        EXPECT_EQ(keys.checkedTimeInterval(), 600);
    }
    platform::PropertyList::writeFile(setting, Value(Value::Dictionary{{"transactionTimeInterval", "30"}}));
    EXPECT_EQ(keys.checkedTimeInterval(), 30);

    const std::string first = keys.getTransactionKey();
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(keys.getTransactionKey(), first);
    // Younger than the interval: kept; once the interval is shorter than the key's age: renewed.
    platform::PropertyList::writeFile(setting, Value(Value::Dictionary{{"transactionTimeInterval", Value(1e-9)}}));
    const std::string second = keys.getTransactionKey();
    EXPECT_NE(second, first);
    EXPECT_EQ(second.size(), 36u);
    platform::PropertyList::writeFile(setting, Value(Value::Dictionary{{"transactionTimeInterval", int64_t{30}}}));
    EXPECT_EQ(keys.getTransactionKey(), second);
    EXPECT_EQ(DMPublicOCClass::getGuid(), DMPublicOCClass::getGuid());
    EXPECT_NE(DMPublicOCClass::generateNewGuid(), DMPublicOCClass::generateNewGuid());
}

TEST(KQLoginCookieManagerTest, HeaderTypesAndSessionRenewal) {
    KQLoginCookieManager::clearCookies();
    EXPECT_FALSE(KQLoginCookieManager::getCookieString().has_value());
    KQLoginCookieManager::setCookies(std::vector<platform::Cookie>{
        cookie("QEV_SES", "q1"), cookie("\"PLEXO_SES\"", "p1"), cookie("empty", ""), cookie("PLEXO_LOC", "kr"),
        cookie("PLEXO_SES", "p1")});
    EXPECT_EQ(*KQLoginCookieManager::getCookieString(), "QEV_SES=q1; PLEXO_SES=p1; PLEXO_LOC=kr; PLEXO_SES=p1; ");
    EXPECT_EQ(KQLoginCookieManager::cookieForType(0), std::optional<std::string>("q1"));
    EXPECT_EQ(KQLoginCookieManager::cookieForType(2), std::optional<std::string>("kr"));
    EXPECT_FALSE(KQLoginCookieManager::cookieForType(3).has_value());
    EXPECT_FALSE(KQLoginCookieManager::cookieForType(6).has_value());

    EXPECT_FALSE(KQLoginCookieManager::updateCookiePlexoSES(std::nullopt));
    EXPECT_FALSE(KQLoginCookieManager::updateCookiePlexoSES(std::vector<platform::Cookie>{cookie("PLEXO_SES", "p1")}));
    EXPECT_TRUE(KQLoginCookieManager::updateCookiePlexoSES(
        std::vector<platform::Cookie>{cookie("other", "x"), cookie("PLEXO_SES", "p2"), cookie("PLEXO_SES", "p3")}));
    EXPECT_EQ(*KQLoginCookieManager::getCookieString(), "QEV_SES=q1; PLEXO_SES=p1; PLEXO_LOC=kr; PLEXO_SES=p2; ");
    KQLoginCookieManager::setCookies(std::vector<platform::Cookie>{cookie("QEV_SES", "q1")});
    EXPECT_FALSE(KQLoginCookieManager::updateCookiePlexoSES(std::vector<platform::Cookie>{cookie("PLEXO_SES", "p9")}));
    KQLoginCookieManager::clearCookies();
}

TEST(KQAPIFactoryTest, LocationSegmentsAndMoving) {
    KQAPIFactory::setupFactory(0);
    EXPECT_EQ(KQAPIFactory::syncFolderListPath(), "/service/sync/folder/list");
    EXPECT_EQ(KQAPIFactory::getCommandPath(), "/file/download.api");
    KQAPIFactory::setupFactory(3);
    EXPECT_EQ(KQAPIFactory::syncFolderListPath(), "/service/rl/3/sync/folder/list");
    EXPECT_EQ(KQAPIFactory::getCommandPath(), "/rl/3/file/download.api");
    EXPECT_EQ(KQAPIFactory::postShareFolderListPath(), "/service/shared/list");
    EXPECT_EQ(KQAPIFactory::refreshCookiePath(), "/api/token/expiretime/refresh");
    EXPECT_FALSE(KQAPIFactory::factory().generateAPI(std::nullopt, 1).has_value());
    EXPECT_EQ(*KQAPIFactory::factory().generateAPI(std::string("/service/x"), 7), "/service/x");
    KQAPIFactory::setupFactory(0);

    const std::string url = "https://api.plexodrive.invalid/service/rl/3/sync/resource/list";
    EXPECT_EQ(KQAPIFactory::requestUrlWithResourceLocation(12, url),
              "https://api.plexodrive.invalid/service/rl/12/sync/resource/list");
    EXPECT_EQ(KQAPIFactory::requestUrlWithResourceLocation(0, url), url);
    EXPECT_EQ(KQAPIFactory::requestUrlWithResourceLocation(5, "https://h/RL/3/file/x.api"), "https://h/rl/5/file/x.api");
    EXPECT_EQ(KQAPIFactory::requestUrlWithResourceLocation(5, "https://h/service/sync"), "https://h/service/sync");
    EXPECT_EQ(KQAPIFactory::mqttServerHost(std::string("alpha")), HostTable::host(HostTable::kBrokerProduction));
    EXPECT_EQ(KQAPIFactory::mqttServerHost(std::string("kr1-alpha")), HostTable::host(HostTable::kBrokerAlpha));
    EXPECT_EQ(KQAPIFactory::mqttServerHost(std::string("jp1-stage")), HostTable::host(HostTable::kBrokerStageJp1));
    EXPECT_EQ(KQAPIFactory::mqttServerPort(std::nullopt), 443);
    EXPECT_EQ(KQAPIFactory::documentViewerWithResourceKey("k/1"), "/forward?cmd=shortcut&page=documentViewer/k%2F1");
}

TEST(KQErrorCodeInfoTest, NumericAndRestTables) {
    struct Case {
        int64_t code;
        KQSyncFailCode reason;
    };
    for (auto c : {Case{1014, 4}, Case{-1005, 14}, Case{4101, 111}, Case{404, 1}, Case{2003, 39}, Case{12001, 100}}) {
        platform::Error e("any", c.code);
        EXPECT_EQ(KQErrorCodeInfo::returnSyncFailCodeBasedError(&e), c.reason) << c.code;
    }
    EXPECT_EQ(KQErrorCodeInfo::returnSyncFailCodeBasedError(nullptr), 1);
    struct Rest {
        const char* name;
        KQSyncFailCode reason;
    };
    for (auto c : {Rest{"LOCKED_FILE_BY_OTHER", 45}, Rest{"NOT_FOUND", 118}, Rest{"DELETE_SHARE_REJECTED", 4118},
                   Rest{"SOMETHING_ELSE", 1}}) {
        platform::Error e(platform::Error::kURLDomain, 409, {{"code", c.name}, {"description", "d"}});
        EXPECT_EQ(KQErrorCodeInfo::returnSyncFailCodeBasedError(&e, true), c.reason) << c.name;
    }
    platform::Error byStatus(platform::Error::kURLDomain, 1008, {{"code", "NOT_FOUND"}});
    EXPECT_EQ(KQErrorCodeInfo::returnSyncFailCodeBasedError(&byStatus, false), 3);
    EXPECT_EQ(KQErrorCodeInfo::returnSyncFailCodeBasedError(nullptr, true), 1);
}

TEST(KQUserInfoTest, StartValuesAndSignOutReset) {
    auto& info = plexo::test::freshUserInfo();
    EXPECT_FALSE(info.isUserivatefolder());
    info.setStorageType(std::string("CLOUD"));
    EXPECT_FALSE(info.isCloudStorage());
    info.setStorageType(std::string("cloud"));
    EXPECT_TRUE(info.isCloudStorage());
    info.setResourcelocation(4);
    info.setFileUploadLimitSize(2);
    info.setIsIpRestrict(true);
    info.setCurrentIp(std::string("10.0.0.1"));
    info.clearCache();
    EXPECT_TRUE(info.isUserivatefolder());
    EXPECT_EQ(info.resourcelocation(), 0);
    EXPECT_FALSE(info.isIpRestrict());
    EXPECT_FALSE(info.currentIp().has_value());
    EXPECT_TRUE(info.isCloudStorage());
    EXPECT_EQ(info.fileUploadLimitSize(), 2);
}

TEST(SafeNameTest, OneBoundedComponent) {
    EXPECT_EQ(SafeName::component("a/b"), "a_b");
    EXPECT_EQ(SafeName::component(std::string("a\0b", 3)), "a_b");
    EXPECT_EQ(SafeName::component("."), "_");
    EXPECT_EQ(SafeName::component(".."), "__");
    EXPECT_EQ(SafeName::compose("Team", "@g1", ".localized"), "Team@g1.localized");
    std::string longName(400, 'x');
    auto composed = SafeName::compose(longName, "@id", ".localized");
    EXPECT_EQ(composed.size(), 255u);
    EXPECT_EQ(composed.substr(composed.size() - 13), "@id.localized");
    // A multi-byte character is never split.
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "\xed\x95\x9c";
    auto cut = SafeName::component(wide, 100);
    EXPECT_EQ(cut.size(), 99u);
}

TEST(KQResourceConfigTest, ItemsWithoutNameOrIdAreSkippedOnly) {
    TempHome home;
    auto& info = plexo::test::freshUserInfo();
    info.setResourcelocation(2);
    info.setStorageType(std::string("cloud"));
    KQResourceConfig::clearConfig();
    nlohmann::json shares = nlohmann::json::array({
        {{"resourcePath", "/A/"}, {"shareId", "s1"}, {"resourceLocation", 4}, {"storage", "cloud"}},
        {{"shareId", "s2"}, {"resourceLocation", 5}},
        {{"resourcePath", "/C/"}, {"shareId", "s3"}, {"resourceLocation", "6"}, {"storage", "CLOUD"}},
    });
    KQResourceConfig::saveResourceConfigWithServerList(shares, kKQSyncTargetShare);
    EXPECT_EQ(KQResourceConfig::resourceLocationForPath(std::string("Shared folder.localized/A@s1.localized")), 4);
    EXPECT_EQ(KQResourceConfig::resourceLocationForPath(std::string("Shared folder.localized/C@s3.localized/x")), 6);
    EXPECT_FALSE(KQResourceConfig::isCloudStorageForPath(std::string("Shared folder.localized/C@s3.localized")));
    // Roots themselves and the personal root answer the user's own values.
    EXPECT_EQ(KQResourceConfig::resourceLocationForPath(std::string("Shared folder.localized")), 2);
    EXPECT_EQ(KQResourceConfig::resourceLocationForPath(std::string("My Drive.localized/A@s1.localized")), 2);
    EXPECT_EQ(KQResourceConfig::resourceLocationForPath(std::nullopt), 2);

    nlohmann::json publics = nlohmann::json::array(
        {{{"name", "Co/../x"}, {"groupId", "@p"}, {"resourceLocation", 0}, {"storage", "CLOUD"}}});
    KQResourceConfig::saveResourceConfigWithServerList(publics, kKQSyncTargetPublic);
    // The server name became one safe component; location 0 counts as unknown.
    const std::string item = "Shared Drive.localized/Co_.._x@p.localized";
    EXPECT_FALSE(KQResourceConfig::isCloudStorageForPath(item));
    EXPECT_EQ(KQResourceConfig::resourceLocationForPath(item), 2);
    KQResourceConfig::saveResourceConfigWithServerList(nlohmann::json::object(), kKQSyncTargetGroup);
    KQResourceConfig::saveResourceConfigWithServerList(publics, kKQSyncTargetPersonal);
    EXPECT_EQ(KQResourceConfig::sharedInstance().resourceLocationMap().count("Group Folder.localized"), 0u);

    // A resource key answers through the path of its file record in the user's database.
    KQPreferences::setUserIDNum("1001");
    auto db = KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(std::string("user1001"), std::string("1001"));
    ASSERT_TRUE(db);
    KQFileInformationDB row;
    row.setRelativePath(std::string("/Shared folder.localized/A@s1.localized/f"));
    row.setParentPath(std::string("/Shared folder.localized/A@s1.localized"));
    row.setFileName(std::string("f"));
    row.setIsFolder(0);
    row.setResourceKey(std::string("rk1"));
    row.setSyncInfoType(kKQSyncTargetShare);
    ASSERT_TRUE(db->insertFileInformationDB(&row));
    EXPECT_EQ(KQResourceConfig::resourceLocationForResourceKey(std::string("rk1"), std::string("")), 4);
    EXPECT_EQ(KQResourceConfig::resourceLocationForResourceKey(std::string("rk2")), 2);
    db.reset();
    KQSyncDataBaseMgr::clear();
    KQResourceConfig::clearConfig();
    EXPECT_TRUE(KQResourceConfig::sharedInstance().resourceLocationMap().empty());
}

TEST(KQHTTPNetWorkMannagerTest, RenewedSessionCookieOnlyFromTheDriveApiHost) {
    TempHome home;
    deploy({{"Hosts", Value(Value::Dictionary{{"driveApi", "http://127.0.0.1:9"}, {"auth", "http://127.0.0.2:9"}})}});
    KQLoginCookieManager::setCookies(std::vector<platform::Cookie>{cookie("PLEXO_SES", "old")});
    auto& storage = KQLoginCookieManager::sharedCookieStorage();
    storage.storeSetCookie("PLEXO_SES=fromAuth; Path=/", "http://127.0.0.2:9/api/token/expiretime/refresh");
    KQHTTPNetWorkMannager::sharedManager().updateCookiePlexoSES("http://127.0.0.2:9/api/token/expiretime/refresh");
    EXPECT_EQ(*KQLoginCookieManager::getCookieString(), "PLEXO_SES=old; ");
    storage.storeSetCookie("PLEXO_SES=renewed; Path=/", "http://127.0.0.1:9/service/sync/getServerTime");
    KQHTTPNetWorkMannager::sharedManager().updateCookiePlexoSES("http://127.0.0.1:9/service/sync/getServerTime");
    EXPECT_EQ(*KQLoginCookieManager::getCookieString(), "PLEXO_SES=renewed; ");
    // The identity headers carry the current store, and no Cookie once it is empty.
    EXPECT_EQ(KQHTTPNetWorkMannager::sharedManager().updateSerializer().value("Cookie"),
              std::optional<std::string>("PLEXO_SES=renewed; "));
    KQLoginCookieManager::clearCookies();
    EXPECT_FALSE(KQHTTPNetWorkMannager::sharedManager().updateSerializer().contains("Cookie"));
    EXPECT_TRUE(KQHTTPNetWorkMannager::isCMSAPI(std::string("https://h/file/move.api")));
    EXPECT_FALSE(KQHTTPNetWorkMannager::isCMSAPI(std::nullopt));
    EXPECT_EQ(KQHTTPNetWorkMannager::ipOfMessage("ip: 1.2.3.4"), " 1.2.3.4");
    EXPECT_EQ(KQHTTPNetWorkMannager::ipOfMessage("none"), "none");
    EXPECT_EQ(KQHTTPNetWorkMannager::resultCodeOf(nlohmann::json{{"code", "4101"}}), 4101);
    EXPECT_EQ(KQHTTPNetWorkMannager::resultCodeOf(nlohmann::json{{"message", "x"}}), 0);
    EXPECT_EQ(KQHTTPNetWorkMannager::resultCodeOf(nlohmann::json::parse(R"({"code":2002.0})")), 2002);
    EXPECT_EQ(KQHTTPNetWorkMannager::resultCodeOf(nlohmann::json::parse(R"({"code":1e300})")), 0);
}

// The three request stacks read an ended session through one rule; only the classic client's
// answers of the file host's ".api" operations keep 2001 as the operation's own failure.
TEST(SessionExpiryTest, WhichAnswersEndTheSession) {
    using Stack = SessionExpiry::Stack;
    const std::optional<std::string> operation = "https://file.h/file/copy.api";
    const std::optional<std::string> api = "https://api.h/service/sync/getServerTime";
    const std::optional<std::string> storage = "https://s.h/up/parallel-upload.api";
    const std::optional<std::string> operationWithQuery = "https://file.h/file/download.api?resourceKey=k";
    const std::optional<std::string> none;
    struct Case {
        int64_t code;
        Stack stack;
        std::optional<std::string> url;
        bool ended;
    };
    const Case cases[] = {
        {2001, Stack::Classic, api, true},           {2001, Stack::Classic, none, true},
        {2001, Stack::Classic, operation, false},
        {2001, Stack::Classic, operationWithQuery, true},  // the classic client passes the address without its query
        {2002, Stack::Classic, operation, true},     {2002, Stack::Classic, api, true},
        {2001, Stack::Typed, api, true},             {2001, Stack::Typed, storage, true},
        {2001, Stack::Typed, operation, true},       {2001, Stack::Typed, none, true},
        {2002, Stack::Typed, storage, true},         {2002, Stack::Typed, none, true},
        {2000, Stack::Classic, api, false},          {2000, Stack::Typed, none, false},
        {1998, Stack::Typed, api, false},            {2003, Stack::Classic, api, false},
        {0, Stack::Typed, api, false},               {-2001, Stack::Classic, api, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + (c.stack == Stack::Typed ? " typed " : " classic ") +
                     c.url.value_or("(none)"));
        EXPECT_EQ(SessionExpiry::endsSession(c.code, c.stack, c.url), c.ended);
    }
}

TEST(KQErrorCodeInfoTest, RemovalFailureAlertText) {
    std::string shown;
    KQErrorCodeInfo::setAlertPresenter([&](const std::string& text) { shown = text; });
    platform::Error rejected(platform::Error::kURLDomain, 403, {{"code", "DELETE_SHARE_REJECTED"}});
    KQErrorCodeInfo::showFailedAlert(&rejected, 0);
    EXPECT_EQ(shown, KQFailItemInfo::getMsgFromCode(4118, 0).value_or(""));
    platform::Error unknown(platform::Error::kURLDomain, 500, {{"code", "SOMETHING"}});
    KQErrorCodeInfo::showFailedAlert(&unknown, 0);
    EXPECT_EQ(shown, platform::Localization::main().localizedString("error_foldershare_instance"));
    KQErrorCodeInfo::setAlertPresenter(nullptr);
}
