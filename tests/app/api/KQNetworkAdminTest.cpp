// The administration and notice operations of the typed client against the emulator.
#include <atomic>
#include <mutex>

#include "app/api/KQNetwork.h"
#include "app/core/KQDevice.h"
#include "tests/app/api/ApiEmulatorFixture.h"

using nlohmann::json;
using plexo::test::ApiEmulatorFixture;

namespace {

// What one operation handed back, and where.
template <class T> struct Outcome {
    // Filled by whichever block runs and read by the test thread. The atomic counter lets wait()
    // poll without the lock; the other fields are guarded by the mutex until the outcome is in.
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        std::optional<platform::Error> error;
        std::atomic<int> calls{0};
        bool onMain = false;
    };
    // Held by shared pointer, so the blocks and the copies of an Outcome refer to one State. A
    // block that runs after the Outcome has gone out of scope still writes to live memory.
    std::shared_ptr<State> s = std::make_shared<State>();

    // The block copies the pointer and not this, so notices() can return its Outcome by value. The
    // counter goes up last and under the lock: once wait() has seen it and taken the mutex, value
    // and onMain are complete.
    std::function<void(const T&)> success() {
        return [s = s](const T& v) {
            std::lock_guard lock(s->mutex);
            s->value = v;
            s->onMain = platform::Queue::current() == platform::Queue::main();
            ++s->calls;
        };
    }
    // Mirror of success() that fills error and leaves value empty. Both blocks raise the same
    // counter, so a count of 1 means that one of the two ran, and ran once.
    KQNetwork::Failure failure() {
        return [s = s](const platform::Error& e) {
            std::lock_guard lock(s->mutex);
            s->error = e;
            s->onMain = platform::Queue::current() == platform::Queue::main();
            ++s->calls;
        };
    }
    bool wait() {
        bool ok = ApiEmulatorFixture::waitFor([this] { return s->calls.load() > 0; });
        // A second block would arrive right behind the first.
        ApiEmulatorFixture::waitFor([] { return false; }, std::chrono::seconds(0));
        // The counter is raised inside a block's critical section, so taking the mutex here waits
        // until that block has finished with the state. After that the tests read the fields
        // without locking.
        std::lock_guard lock(s->mutex);
        return ok;
    }
    // Reads error without the lock, so it belongs after wait(). It gives 0 when no error came.
    int64_t errorKind() const { return s->error ? s->error->code() : 0; }
};

constexpr int64_t kMapping = static_cast<int64_t>(RequestError::Kind::Mapping);
constexpr int64_t kRejected = static_cast<int64_t>(RequestError::Kind::Rejected);
constexpr int64_t kHTTPStatus = static_cast<int64_t>(RequestError::Kind::HTTPStatus);

// The times are milliseconds, and endTime is a fractional JSON number while the others are
// integers, so a list decodes only if both forms are accepted.
json notice(const std::string& uuid, int64_t popupType = 1) {
    return json{{"noticeUuid", uuid},   {"title", "Maintenance"}, {"detailUrl", "https://n.example/d"},
                {"startTime", 1700000000000}, {"endTime", 1700086400500.0}, {"updateTime", 1700000000000},
                {"popupType", popupType}, {"activeStatus", 1},   {"processStatus", 2},
                {"curServerTime", 1700000100000}, {"noticeType", 1}};
}

// Gives the admin and notice services emulator hosts of their own, so that a fault can be aimed at
// one of them by its host name.
class KQNetworkAdminTest : public ApiEmulatorFixture {
protected:
    void SetUp() override {
        ApiEmulatorFixture::SetUp();
        platform::Queue::setMainThreadToCurrent();
        // Administration and notices have hosts of their own.
        platform::Value::Dictionary hosts;
        // Every role first points at the general host. The two special hosts are assigned after
        // the loop, so they stand whatever it wrote for those roles.
        for (auto role : HostTable::allRoles()) hosts[plexo::test::hostSettingName(role)] = emulator_.url("api");
        hosts[plexo::test::hostSettingName(HostTable::kAdminService)] = emulator_.url("admin");
        hosts[plexo::test::hostSettingName(HostTable::kNotice)] = emulator_.url("notice");
        ASSERT_TRUE(platform::PropertyList::writeFile(
            KQDomainConfig::deploymentFilePath(),
            platform::Value(platform::Value::Dictionary{{HostTable::kHostsKey, platform::Value(hosts)}})));
        // Has to follow the write, so that the client takes up the hosts from the new file before
        // a test sends its first request.
        KQDomainConfig::load();
    }
    // Asks for the list and returns once an outcome is in. A timeout is recorded but does not end
    // the test, so callers still check value or error themselves. The copy returned shares its
    // State with the blocks.
    Outcome<std::vector<KQNoticeModel>> notices(bool signedIn) {
        Outcome<std::vector<KQNoticeModel>> out;
        KQNetwork::getNoticeListWithIsLogin(signedIn, "gZelta_Drive", "12.1", "4.0.1.7", "en_US", "guid-1",
                                                      "1000", out.success(), out.failure());
        EXPECT_TRUE(out.wait());
        return out;
    }
};

}  // namespace

TEST_F(KQNetworkAdminTest, FunctionCheckDecodesAcceptsOnlyReturnCode00) {
    Outcome<std::vector<AdminConfigResult>> ok;
    KQNetwork::getAdminConfigWithCode("F056", idNo_, ok.success(), ok.failure());
    ASSERT_TRUE(ok.wait());
    ASSERT_TRUE(ok.s->value) << ok.s->error->localizedDescription();
    ASSERT_EQ(ok.s->value->size(), 1u);
    EXPECT_TRUE((*ok.s->value)[0].functionAuth());
    EXPECT_EQ((*ok.s->value)[0].functionCode(), "F056");
    EXPECT_EQ((*ok.s->value)[0].userIdNo(), idNo_);
    // This operation answers away from the main queue, unlike the access list check, whose verdict
    // arrives on it.
    EXPECT_FALSE(ok.s->onMain);
    auto sent = requests("/admin/authapi/functionauth/check/function");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["service"], "drive");

    // The code is compared as text, so "0" is rejected although its data is well formed. In the
    // third body functionAuth is a string where a boolean is needed, which makes it a mapping
    // error despite code "00".
    struct Case {
        std::string body;
        bool succeeds;
        int64_t kind;
    } cases[] = {
        {R"({"returnCode":"00","returnMessage":"m","data":[]})", true, 0},
        {R"({"returnCode":"0","returnMessage":"m","data":[]})", false, kRejected},
        {R"({"returnCode":"00","returnMessage":"m","data":[{"functionAuth":"Y","functionCode":"F","userIdNo":"1"}]})",
         false, kMapping},
        {"not json", false, kMapping},
    };
    for (const auto& c : cases) {
        fault({{"host", "admin"}, {"path", "/admin/authapi/functionauth/check/function"}, {"body", c.body}});
        Outcome<std::vector<AdminConfigResult>> out;
        KQNetwork::getAdminConfigWithCode("F056", idNo_, out.success(), out.failure());
        ASSERT_TRUE(out.wait()) << c.body;
        // A decoding failure must not be followed by a success call, or the other way round;
        // either would raise the count to 2.
        EXPECT_EQ(out.s->calls.load(), 1) << c.body;
        EXPECT_EQ(out.s->value.has_value(), c.succeeds) << c.body;
        if (c.succeeds) EXPECT_TRUE(out.s->value->empty());
        else EXPECT_EQ(out.errorKind(), c.kind) << c.body;
    }
}

TEST_F(KQNetworkAdminTest, AccessListVerdictIsDecodedFromSnakeCaseOnTheMainQueue) {
    Outcome<AclResult> allowed;
    KQNetwork::checkAclWithSuccess(allowed.success(), allowed.failure());
    ASSERT_TRUE(allowed.wait());
    ASSERT_TRUE(allowed.s->value) << allowed.s->error->localizedDescription();
    EXPECT_TRUE(allowed.s->value->checkResult());
    EXPECT_EQ(allowed.s->value->domainAclYn(), "N");
    EXPECT_EQ(allowed.s->value->userIp(), "127.0.0.1");
    // The address is sent as a request parameter and comes back in the answer, so the two checks
    // cover both directions.
    EXPECT_EQ(allowed.s->value->macAddress(), KQDevice::sharedDevice().primaryMacAddress());
    EXPECT_TRUE(allowed.s->onMain);
    auto sent = requests("/auth/v1/domain-acl/user/check");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["macAddress"], KQDevice::sharedDevice().primaryMacAddress());

    // This user's verdict: not allowed under an IP access list.
    control("POST", "/_control/login-service", {{"aclVerdicts", {{idNo_, {{"checkResult", false}, {"domainAclYn", "Y"}}}}}});
    // A refusal is still a good answer: it reaches the success block with checkResult false, and
    // the failure block is kept for requests that went wrong.
    Outcome<AclResult> refused;
    KQNetwork::checkAclWithSuccess(refused.success(), refused.failure());
    ASSERT_TRUE(refused.wait());
    ASSERT_TRUE(refused.s->value);
    EXPECT_FALSE(refused.s->value->checkResult());
    EXPECT_EQ(refused.s->value->domainAclYn(), "Y");
}

TEST_F(KQNetworkAdminTest, AccessListFailuresComeWhereTheyArise) {
    // A status other than 200 fails at once on the callback queue, without decoding.
    fault({{"host", "admin"}, {"path", "/auth/v1/domain-acl/user/check"}, {"status", 403},
           {"body", R"({"check_result":true,"domain_acl_yn":"N","user_ip":"1","mac_address":""})"}});
    // The faulted body would decode without trouble, so the missing value shows that the status is
    // judged before the body.
    Outcome<AclResult> forbidden;
    KQNetwork::checkAclWithSuccess(forbidden.success(), forbidden.failure());
    ASSERT_TRUE(forbidden.wait());
    EXPECT_FALSE(forbidden.s->value);
    EXPECT_EQ(forbidden.errorKind(), kHTTPStatus);
    EXPECT_FALSE(forbidden.s->onMain);

    // Status 200 whose body lacks a key: a rejected answer, on the main queue.
    fault({{"host", "admin"}, {"path", "/auth/v1/domain-acl/user/check"},
           {"body", R"({"check_result":true,"domain_acl_yn":"N","mac_address":""})"}});
    Outcome<AclResult> partial;
    KQNetwork::checkAclWithSuccess(partial.success(), partial.failure());
    ASSERT_TRUE(partial.wait());
    // The body has no user_ip. An absent key counts as rejected here, whereas the function check
    // reports a wrongly typed field as a mapping error.
    EXPECT_EQ(partial.errorKind(), kRejected);
    EXPECT_TRUE(partial.s->onMain);
    EXPECT_EQ(partial.s->calls.load(), 1);
}

TEST_F(KQNetworkAdminTest, NoticeListsDecodeStrictlyAndSendTheCookieOnlySignedIn) {
    control("POST", "/_control/settings", {{"notices", json::array({notice("a"), notice("b", 2)})}});
    auto signedIn = notices(true);
    ASSERT_TRUE(signedIn.s->value) << signedIn.s->error->localizedDescription();
    ASSERT_EQ(signedIn.s->value->size(), 2u);
    EXPECT_EQ((*signedIn.s->value)[1].popupType(), KQNoticePopupType::KQNoticePopupTypeAtSignIn);
    // Milliseconds become seconds with the fraction kept: 1700086400500 / 1000 = 1700086400.5.
    EXPECT_DOUBLE_EQ((*signedIn.s->value)[0].endTime(), 1700086400.5);
    EXPECT_FALSE(signedIn.s->onMain);
    auto signedOut = notices(false);
    ASSERT_TRUE(signedOut.s->value);

    // The signed-in flag selects the path, after or before. The counts are taken ahead of the
    // table below, whose calls add further requests to the before path.
    auto after = requests("/drive/api/after/getnotices");
    auto before = requests("/drive/api/before/getnotices");
    ASSERT_EQ(after.size(), 1u);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_TRUE(after[0]["headers"].contains("cookie")) << after[0].dump();
    EXPECT_FALSE(before[0]["headers"].contains("cookie")) << before[0].dump();
    EXPECT_EQ(before[0]["headers"].value("x-request-id", ""), "guid-1");
    for (const char* key : {"archive", "os", "ver", "app", "osVer", "appVer", "language", "domainId", "service"})
        EXPECT_TRUE(before[0]["params"].contains(key)) << key;
    EXPECT_EQ(before[0]["params"]["os"], "dmac");

    struct Case {
        json notices;
        bool succeeds;
    } cases[] = {
        {json::array(), true},
        {json::array({notice("a"), notice("bad", 3)}), false},  // one unknown popup type fails the list
    };
    for (const auto& c : cases) {
        // Replaces the stored notices. In the second case "a" is valid and popup type 3 is not,
        // and no partial list with "a" alone is handed out.
        control("POST", "/_control/settings", {{"notices", c.notices}});
        auto out = notices(false);
        EXPECT_EQ(out.s->value.has_value(), c.succeeds) << c.notices.dump();
        if (c.succeeds) EXPECT_TRUE(out.s->value->empty());
        else EXPECT_EQ(out.errorKind(), kMapping);
    }
}

TEST_F(KQNetworkAdminTest, NoticeAnswersOtherThanCode200Fail) {
    // The code must be the number 200. A numeric 0 decodes and is then rejected, while the string
    // "200" already fails to decode. Only the decoding failures print a line.
    struct Case {
        std::string body;
        int64_t kind;
        bool printed;
    } cases[] = {
        {R"({"code":0,"message":"m","data":{"notices":[],"count":0}})", kRejected, false},
        {R"({"code":"200","message":"m","data":{"notices":[],"count":0}})", kMapping, true},
        {"<html>not json</html>", kMapping, true},
    };
    for (const auto& c : cases) {
        fault({{"host", "notice"}, {"path", "/drive/api/before/getnotices"}, {"body", c.body}});
        // The capture spans the wait inside notices(), since the line is printed while the answer
        // is handled. It must be ended in each round, because GoogleTest allows one stdout capture
        // at a time.
        testing::internal::CaptureStdout();
        auto out = notices(false);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.s->calls.load(), 1) << c.body;
        EXPECT_EQ(out.errorKind(), c.kind) << c.body;
        EXPECT_EQ(printed.find("notice list decoding failed") != std::string::npos, c.printed) << printed;
    }
}
