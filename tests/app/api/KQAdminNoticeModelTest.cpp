// The administration and notice answer models and their request targets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/api/AclResult.h"
#include "app/api/BrisaApi.h"
#include "app/api/KQNoticeModel.h"
#include "app/api/KQVerifyDomainModel.h"
#include "app/api/KQVerifyPhoneNumberModel.h"
#include "app/api/NoticeApi.h"

using nlohmann::json;

namespace {

// A notice that decodes as it stands. It leaves out title, updateVersion, downloadLinkUrl and
// isNewDrive, so it also depends on those being optional. Tests copy it and change single keys.
json fullNotice() {
    return json{{"noticeUuid", "n1"}, {"detailUrl", "https://n/d"}, {"startTime", 1000}, {"endTime", 2500},
                {"updateTime", 5},    {"popupType", 0},               {"activeStatus", 1}, {"processStatus", 1},
                {"curServerTime", 9}, {"noticeType", 2}};
}

}  // namespace

TEST(KQNoticeModelTest, RequiredAndOptionalKeys) {
    struct Case {
        const char* key;
        json value;  // null: the key is removed
        bool decodes;
    } cases[] = {
        {"title", nullptr, true},          {"updateVersion", nullptr, true}, {"downloadLinkUrl", nullptr, true},
        {"isNewDrive", nullptr, true},     {"detailUrl", nullptr, false},    {"updateTime", nullptr, false},
        {"curServerTime", nullptr, false}, {"popupType", 3, false},          {"popupType", -1, false},
        {"endTime", 2500.25, true},        {"noticeType", "2", false},
    };
    // Each row starts from a fresh notice and changes one key, so a failure belongs to that key.
    // Being a number is not enough for popupType, where 3 and -1 are refused although 0 is
    // accepted. endTime takes a fraction, while noticeType refuses the text "2".
    for (const auto& c : cases) {
        json j = fullNotice();
        if (c.value.is_null()) j.erase(c.key);
        else j[c.key] = c.value;
        EXPECT_EQ(KQNoticeModel::decode(j).has_value(), c.decodes) << c.key << " " << c.value.dump();
    }
}

TEST(KQNoticeModelTest, DerivedProperties) {
    auto m = KQNoticeModel::decode(fullNotice());
    ASSERT_TRUE(m);
    // The JSON holds milliseconds and the accessors give seconds: 1000 becomes 1.0 and 2500
    // becomes 2.5.
    EXPECT_DOUBLE_EQ(m->startTime(), 1.0);
    EXPECT_DOUBLE_EQ(m->endTime(), 2.5);
    // The id joins noticeUuid and updateTime, the latter unscaled and with a decimal part, so 5
    // gives "n1-5.0". A notice with a new updateTime therefore gets a new id.
    EXPECT_EQ(m->readId(), "n1-5.0");
    EXPECT_TRUE(m->isUpdateNotice());
    EXPECT_FALSE(m->isNewNotice());
    // The language value is left open, so just the start of the URL and its last eight characters
    // are compared.
    EXPECT_EQ(m->noticeDetailUrl().rfind("https://n/d?noticeUuid=n1&language=", 0), 0u) << m->noticeDetailUrl();
    EXPECT_EQ(m->noticeDetailUrl().substr(m->noticeDetailUrl().size() - 8), "&os=dmac");
    // Together with the type 2 of the base notice, this makes 2 and 4 update notices, but not 1 or
    // 3.
    for (auto [type, update] : {std::pair{1, false}, {3, false}, {4, true}}) {
        json j = fullNotice();
        j["noticeType"] = type;
        EXPECT_EQ(KQNoticeModel::decode(j)->isUpdateNotice(), update) << type;
    }
    // A null value here means that both keys are left out. Only 1 switches the flags on: 2 counts
    // as off, so they are not plain "non-zero" tests.
    for (auto [value, on] : {std::pair{json(), false}, {json(0), false}, {json(2), false}, {json(1), true}}) {
        json j = fullNotice();
        if (!value.is_null()) {
            j["updateCondition"] = value;
            j["isNewDrive"] = value;
        }
        auto n = KQNoticeModel::decode(j);
        EXPECT_EQ(n->forceUpdate(), on) << value.dump();
        EXPECT_EQ(n->popupNewDrive(), on) << value.dump();
    }
    // A whole number keeps ".0" and a large one is written without an exponent, while 0.1 stays at
    // its shortest form. readId is built from text in this style, so a change of format would
    // change the ids.
    EXPECT_EQ(KQNoticeModel::shortestDecimal(1700000000123.0), "1700000000123.0");
    EXPECT_EQ(KQNoticeModel::shortestDecimal(0.1), "0.1");
    EXPECT_EQ(KQNoticeModel::shortestDecimal(2.5), "2.5");
}

TEST(AclResultTest, SnakeCaseKeysBecomeTheModelNames) {
    // In a split key the later words are capitalised and the rest of each is lowered, so user_IP
    // becomes userIp. A leading underscore is kept, and a key with no underscore passes through,
    // so checkResult keeps its capital.
    for (auto [key, want] : {std::pair<std::string, std::string>{"check_result", "checkResult"},
                             {"domain_acl_yn", "domainAclYn"},
                             {"user_IP", "userIp"},
                             {"checkResult", "checkResult"},
                             {"_private_key", "_privateKey"},
                             {"plain", "plain"}})
        EXPECT_EQ(AclResult::camelCaseKey(key), want) << key;
    auto acl = AclResult::decodeSnakeCase(
        R"({"check_result":false,"domain_acl_yn":"Y","user_ip":"10.0.0.1","mac_address":"aa"})");
    ASSERT_TRUE(acl);
    EXPECT_FALSE(acl->checkResult());
    EXPECT_EQ(acl->userIp(), "10.0.0.1");
    // Leaving out user_ip fails the whole decode, and so does the text "false" in place of a
    // boolean on the next line.
    EXPECT_FALSE(AclResult::decodeSnakeCase(R"({"check_result":false,"domain_acl_yn":"Y","mac_address":"aa"})"));
    EXPECT_FALSE(AclResult::decodeSnakeCase(R"({"check_result":"false","domain_acl_yn":"Y","user_ip":"1","mac_address":""})"));
}

// Both check answers need each of their keys as text, by its exact name; other keys are ignored.
TEST(BrisaApiTest, CheckAnswersDecodeOnlyWithEveryKeyAsText) {
    struct Case {
        const char* body;
        bool domain, phone;
    } cases[] = {
        {R"({"returnCode":"0","returnMessage":"ok","extra":1})", true, false},
        {R"({"returnCode":0,"returnMessage":"ok"})", false, false},
        {R"({"returncode":"0","returnMessage":"ok"})", false, false},
        {R"({"returnCode":"0"})", false, false},
        {R"({"code":"200","message":"sent","returnCode":1})", false, true},
        {R"({"code":"200"})", false, false},
        {R"({"code":"200","message":null})", false, false},
        {R"([])", false, false},
    };
    // Each body goes through both decoders, which shows that an answer for one check is not
    // mistaken for the other. In the fifth row the numeric returnCode is refused by the domain
    // model but is merely an extra key to the phone model.
    for (const auto& c : cases) {
        const json body = json::parse(c.body);
        auto domain = KQVerifyDomainModel::decode(body);
        auto phone = KQVerifyPhoneNumberModel::decode(body);
        EXPECT_EQ(bool(domain), c.domain) << c.body;
        EXPECT_EQ(bool(phone), c.phone) << c.body;
        if (domain) EXPECT_EQ(domain->returnCode() + "/" + domain->returnMessage(), "0/ok");
        if (phone) EXPECT_EQ(phone->code() + "/" + phone->message(), "200/sent");
    }
}

TEST(BrisaApiTest, CasesAndTheirRequests) {
    auto domain = BrisaApi::verifyDomain("corp.example");
    EXPECT_EQ(domain->path(), "/api/api/domain/verifyDomain/corp.example/");
    EXPECT_EQ(domain->task().urlParameters.size(), 1u);
    EXPECT_TRUE(domain->headers().empty());
    // A typed slash or question mark stays inside the one segment.
    EXPECT_EQ(BrisaApi::verifyDomain("a/../b?x")->path(), "/api/api/domain/verifyDomain/a%2F..%2Fb%3Fx/");
    // Three arguments lead to four parameters, so the target adds one of its own.
    auto phone = BrisaApi::verifyPhoneNumber("0101", "82", "ko");
    EXPECT_EQ(phone->method(), HTTPMethod::POST);
    EXPECT_EQ(phone->task().kind, ApiTask::Kind::Parameters);
    EXPECT_EQ(phone->task().urlParameters.size(), 4u);
    EXPECT_EQ(phone->headers().at("Content-Type"), "application/x-www-form-urlencoded");
    auto acl = BrisaApi::checkAcl();
    EXPECT_EQ(acl->method(), HTTPMethod::GET);
    // Only the presence of the address and the cookie header is checked, not their values.
    EXPECT_TRUE(acl->task().urlParameters.count("macAddress"));
    EXPECT_TRUE(acl->headers().count("cookie"));
    EXPECT_EQ(acl->retryTimes(), 0);
    EXPECT_EQ(acl->targetKind(), ApiTargetKind::Brisa);

    // The first argument selects the path and the cookie: false gives "before" with no Cookie
    // header, true gives "after" with one. The header map compares names by exact case, so
    // "Cookie" here and "cookie" in the ACL request are different keys.
    auto out = NoticeApi::noticeList(false, "a", "1", "2", "en", "g", "d");
    EXPECT_EQ(out->path(), "/drive/api/before/getnotices");
    EXPECT_FALSE(out->headers().count("Cookie"));
    EXPECT_EQ(out->task().urlParameters.size(), 9u);
    auto in = NoticeApi::noticeList(true, "a", "1", "2", "en", "g", "d");
    EXPECT_EQ(in->path(), "/drive/api/after/getnotices");
    // The argument "g" also travels as the request id header.
    EXPECT_EQ(in->headers().at("x-request-id"), "g");
    EXPECT_TRUE(in->headers().count("Cookie"));
}
