// Strict decoding and dictionary forms of the user configuration and its parts.
#include <gtest/gtest.h>

#include <string>

#include "app/api/ModelCoder.h"
#include "app/api/KQUserConfig.h"
#include "app/api/KQUserConfigShare.h"
#include "app/api/KQUserConfigUse.h"

using nlohmann::json;
using platform::Value;

namespace {

json minimal() {
    return {{"userId", "u1"}, {"tenantId", 7}, {"domainId", 300}, {"locale", "en"}, {"resourceLocation", 2},
            {"isDomainAdministrator", false}};
}

json link(bool on) {
    return {{"useOfficeLink", on}, {"useSecurityLink", on}, {"usePublicLink", on}, {"usePasswordLink", on}};
}

json domainSetting() {
    return {{"maxLinkValidityPeriod", 30}, {"restrictedExtensions", {"exe", "bat"}}, {"revisionKeepPeriod", 90},
            {"trashEmptyCycle", 30}, {"useDrive", true}, {"useMessage", true}, {"useDocEditor", false},
            {"useOcr", false}, {"useVideoEncoding", true}, {"useCadViewer", false}, {"useCommonStorageInUser", false},
            {"shareDriveCreatePermission", "ADMIN"}, {"migrationToolPermission", "ALL"}, {"useFileComment", true},
            {"useCustomLinkPage", false}};
}

json drive() {
    return {{"isReadOnly", false}, {"useRevision", true}, {"sendFolderShareNotification", true},
            {"sendFileLockNotification", false}, {"sendCommentNotification", true}, {"sendMentionNotification", false},
            {"isDriveAdministrator", false}, {"storage", "cloud"}};
}

json serviceFunction() {
    return {{"onServices", {"drive"}}, {"onServiceDetails", {"mail_web"}}, {"usePrivateFolder", true},
            {"useExternalGroupFileTransfer", false}, {"useMobileDownload", true}, {"useMobileUpload", true}};
}

json full() {
    json j = minimal();
    j["userName"] = "Kim";
    j["userDetail"] = {{"name", "Kim"}, {"department", "R&D"}, {"executive", true}};
    j["drive"] = drive();
    j["accessibleResourceLocations"] = {1, 2};
    json d = domainSetting();
    d["driveLink"] = link(true);
    d["collaboDriveLink"] = link(false);
    d["shareDriveLink"] = link(true);
    j["domainSetting"] = d;
    j["serviceFunction"] = serviceFunction();
    j["unknownKey"] = {{"ignored", true}};
    return j;
}

std::optional<KQUserConfig> decode(const json& j, platform::Error* e = nullptr) {
    return ModelCoder::decode<KQUserConfig>(j, e);
}

}  // namespace

TEST(KQUserConfig, MinimalBodyDecodesWithEveryOptionalPartEmpty) {
    auto c = decode(minimal());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->userId(), "u1");
    EXPECT_EQ(c->tenantId(), 7);
    EXPECT_EQ(c->domainId(), 300);
    EXPECT_EQ(c->resourceLocation(), 2);
    EXPECT_FALSE(c->userName());
    EXPECT_FALSE(c->userDetail());
    EXPECT_FALSE(c->drive());
    EXPECT_FALSE(c->accessibleResourceLocations());
    EXPECT_FALSE(c->domainSetting());
    EXPECT_FALSE(c->serviceFunction());
    auto d = c->dictionary();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size(), 6u);
    for (const char* k : {"userId", "tenantId", "domainId", "locale", "resourceLocation", "isDomainAdministrator"})
        EXPECT_TRUE(d->count(k)) << k;
}

TEST(KQUserConfig, FullBodyDecodesAndNestsItsPartsInTheDictionaryForm) {
    auto c = decode(full());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->serviceFunction());
    EXPECT_TRUE(c->serviceFunction()->usePrivateFolder());
    EXPECT_EQ(*c->serviceFunction()->onServiceDetails(), std::vector<std::string>{"mail_web"});
    EXPECT_FALSE(c->serviceFunction()->onFunctionCodes());
    ASSERT_TRUE(c->drive());
    EXPECT_EQ(c->drive()->storage(), "cloud");
    EXPECT_TRUE(c->drive()->useRevision());
    ASSERT_TRUE(c->domainSetting());
    EXPECT_EQ(c->domainSetting()->restrictedExtensions(), (std::vector<std::string>{"exe", "bat"}));
    ASSERT_TRUE(c->domainSetting()->collaboDriveLink());
    EXPECT_FALSE(c->domainSetting()->collaboDriveLink()->usePasswordLink());
    EXPECT_EQ(*c->accessibleResourceLocations(), (std::vector<int64_t>{1, 2}));

    auto d = c->dictionary();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->count("unknownKey"));
    const Value all(*d);
    const Value& v = all["domainSetting"];
    ASSERT_TRUE(v.isDictionary());
    EXPECT_EQ(v["driveLink"]["usePublicLink"], Value(true));
    EXPECT_EQ(v["collaboDriveLink"]["useOfficeLink"], Value(false));
    EXPECT_EQ(v["shareDriveLink"]["useSecurityLink"], Value(true));
    EXPECT_EQ(v["maxLinkValidityPeriod"], Value(30));
    EXPECT_EQ(all["userDetail"]["department"], Value("R&D"));
    EXPECT_EQ(all["drive"]["storage"], Value("cloud"));
    EXPECT_EQ(all["serviceFunction"]["usePrivateFolder"], Value(true));
    EXPECT_EQ(all["accessibleResourceLocations"], Value(Value::Array{Value(1), Value(2)}));

    // Encoding writes every property back under its key, in table order.
    json encoded = json::parse(c->encode().dump());
    EXPECT_EQ(encoded["serviceFunction"], serviceFunction());
    EXPECT_EQ(encoded["drive"], drive());
    EXPECT_EQ(c->encode().begin().key(), "userId");
}

TEST(KQUserConfig, PartsDecodeWithTheirOwnPresenceRules) {
    json j = minimal();
    j["userDetail"] = {{"executive", false}};
    j["domainSetting"] = domainSetting();
    j["accessibleResourceLocations"] = json::array();
    auto c = decode(j);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->userDetail());
    EXPECT_FALSE(c->userDetail()->executive());
    EXPECT_FALSE(c->userDetail()->name());
    EXPECT_FALSE(c->userDetail()->nickName());
    EXPECT_FALSE(c->domainSetting()->driveLink());
    EXPECT_FALSE(c->domainSetting()->collaboDriveLink());
    EXPECT_FALSE(c->domainSetting()->shareDriveLink());
    ASSERT_TRUE(c->accessibleResourceLocations());
    EXPECT_TRUE(c->accessibleResourceLocations()->empty());
    auto d = c->dictionary();
    ASSERT_TRUE(d);
    EXPECT_EQ(Value(*d)["accessibleResourceLocations"], Value(Value::Array{}));
    EXPECT_EQ(Value(*d)["userDetail"], Value(Value::Dictionary{{"executive", Value(false)}}));
}

TEST(KQUserConfig, AnyBadRequiredValueAnywhereFailsTheWholeConfiguration) {
    struct Case {
        const char* what;
        json body;
    };
    auto with = [](const char* key, json value) {
        json j = minimal();
        j[key] = std::move(value);
        return j;
    };
    json noStorage = drive();
    noStorage.erase("storage");
    json nullExtensions = domainSetting();
    nullExtensions["restrictedExtensions"] = nullptr;
    json badLink = domainSetting();
    badLink["driveLink"] = link(true);
    badLink["driveLink"].erase("usePasswordLink");
    json noFlag = serviceFunction();
    noFlag.erase("usePrivateFolder");
    json noUserId = minimal();
    noUserId.erase("userId");
    const Case cases[] = {
        {"no userId", noUserId},
        {"tenantId as text", with("tenantId", "7")},
        {"isDomainAdministrator as 0", with("isDomainAdministrator", 0)},
        {"resourceLocation null", with("resourceLocation", nullptr)},
        {"userDetail without executive", with("userDetail", {{"name", "x"}})},
        {"drive without storage", with("drive", noStorage)},
        {"restrictedExtensions null", with("domainSetting", nullExtensions)},
        {"driveLink without usePasswordLink", with("domainSetting", badLink)},
        {"serviceFunction without usePrivateFolder", with("serviceFunction", noFlag)},
        {"location not integral", with("accessibleResourceLocations", {1, 2.5})},
        {"location as text", with("accessibleResourceLocations", {"1"})},
        {"not an object", json::array({minimal()})},
    };
    for (const auto& c : cases) {
        platform::Error e;
        EXPECT_FALSE(decode(c.body, &e)) << c.what;
        EXPECT_EQ(e.domain(), platform::Error::kCocoaDomain) << c.what;
    }
}

TEST(KQUserConfig, ShareAndUseModelsDecodeOnTheirOwn) {
    auto share = ModelCoder::decode<KQUserConfigShare>(
        json{{"maxShareFolderCount", 10}, {"maxShareUrlCount", 20}, {"maxShareUserCount", 30}});
    ASSERT_TRUE(share);
    EXPECT_EQ(share->maxShareUrlCount(), 20);
    EXPECT_EQ(Value(*share->dictionary())["maxShareUserCount"], Value(30));
    EXPECT_FALSE(ModelCoder::decode<KQUserConfigShare>(json{{"maxShareFolderCount", 10}}));

    auto use = ModelCoder::decode<KQUserConfigUse>(json{{"mail", true}, {"serviceAuth", "FULL"}});
    ASSERT_TRUE(use);
    EXPECT_TRUE(use->mail());
    EXPECT_EQ(use->serviceAuth(), "FULL");
    EXPECT_FALSE(ModelCoder::decode<KQUserConfigUse>(json{{"mail", "Y"}, {"serviceAuth", "FULL"}}));
}
