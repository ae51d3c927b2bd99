/*
 * Checks how API targets turn into requests and how answers are judged, mostly without any
 * traffic: a target is handed to KQNetwork::buildRequest, and the URL, body, headers or timeout
 * that comes out is compared with literals. The envelope decoders, the result code check and the
 * resend counter are called directly with small inputs. One test does open a connection, to a
 * silent listener on the loopback address. The held cookies, the resource location and the user
 * defaults are reached through static calls and outlive a single test, so a test that depends on
 * one puts it in a known state first.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "app/api/TransportRetry.h"
#include "app/api/KQNetwork.h"
#include "app/api/KQNetworkConfig.h"
#include "app/api/KQNetworkModel.h"
#include "app/api/StorageNetwork.h"
#include "app/api/QueryArrayEncoding.h"
#include "app/api/StorageApi.h"
#include "app/api/SyncApi.h"
#include "app/session/KQLoginCookieManager.h"
#include "app/transport/KQHTTPNetWorkMannager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/URLParts.h"
#include "tests/support/TempHome.h"

using nlohmann::json;
using platform::Value;

// The request layers reach the held cookies as the application wires them.
const bool kSessionCookiesInstalled = (KQLoginCookieManager::installAsSessionCookies(), true);

namespace {

// Gives the encoded query of the finished request, so a comparison covers both the target's
// parameters and the builder's encoding. A failed build gives "?", which equals none of the
// expected queries and shows up as a mismatch instead of a dereference of an empty optional.
std::string queryOf(const SyncApi::Ptr& api) {
    auto request = KQNetwork::buildRequest(*api, nullptr);
    return request ? platform::URLParts::parse(request->url)->query : "?";
}

// A target with everything fixed except its kind, so any difference between two requests built
// from it comes from the kind alone.
struct Probe : KQApiTargetType {
    ApiTargetKind kind;
    explicit Probe(ApiTargetKind k) : kind(k) {}
    std::string baseURL() const override { return "https://probe.plexodrive.invalid"; }
    std::string path() const override { return "/p"; }
    HTTPMethod method() const override { return HTTPMethod::GET; }
    ApiTask task() const override { return {}; }
    std::map<std::string, std::string> headers() const override { return {}; }
    ApiTargetKind targetKind() const override { return kind; }
};

}  // namespace

TEST(QueryArrayEncodingTest, RepeatedKeysSortedAndEncoded) {
    platform::HTTPRequest request("https://h.invalid/p");
    // Absent parameters and an empty dictionary both count as success and must leave the URL
    // untouched, without a dangling "?".
    ASSERT_TRUE(QueryArrayEncoding::encode(request, std::nullopt));
    ASSERT_TRUE(QueryArrayEncoding::encode(request, Value::Dictionary{}));
    EXPECT_EQ(request.url, "https://h.invalid/p");
    // The inner array is flattened under the outer key: k1 and [k2, k3] become three resourceKey
    // pairs in their original order. Sorting applies to the key names, which puts service last
    // although it is listed first.
    Value::Dictionary params{{"service", "drive"},
                             {"resourceKey", Value(Value::Array{"k1", Value(Value::Array{"k2", "k3"})})}};
    ASSERT_TRUE(QueryArrayEncoding::encode(request, params));
    EXPECT_EQ(request.url, "https://h.invalid/p?resourceKey=k1&resourceKey=k2&resourceKey=k3&service=drive");
    platform::HTTPRequest withQuery("https://h.invalid/p?a=1");
    // A URL that already has a query is extended with "&", not a second "?". The boolean true is
    // written as 1 while the text "true" stays as it is, so the type of a value matters to the
    // server's view of it.
    QueryArrayEncoding::encode(withQuery, Value::Dictionary{{"b", true}, {"c", 2.5}, {"d", "true"}, {"e", 1}});
    EXPECT_EQ(withQuery.url, "https://h.invalid/p?a=1&b=1&c=2.5&d=true&e=1");
    // An empty array yields no pairs at all, so its key disappears from the query instead of
    // appearing with an empty value.
    EXPECT_TRUE(QueryArrayEncoding::queryComponents("k", Value(Value::Array{})).empty());
    // A server key cannot add parameters.
    EXPECT_EQ(QueryArrayEncoding::query({{"resourceKey", "a&service=x"}}), "resourceKey=a%26service%3Dx");
    // A request without a URL has nothing to attach parameters to, so encoding must report
    // failure.
    platform::HTTPRequest noURL;
    platform::Error error;
    EXPECT_FALSE(QueryArrayEncoding::encode(noURL, Value::Dictionary{{"a", 1}}, &error));
}

TEST(SyncApiTest, PathsMethodsAndParameters) {
    // The location is shared by all targets, so it is cleared before the first path is read and
    // again before the table below.
    KQNetworkConfig::clearResourceLocation();
    EXPECT_EQ(SyncApi::quota()->path(), "/service/quota/get");
    KQNetworkConfig::setResourceLocation(3);
    EXPECT_EQ(SyncApi::quota()->path(), "/service/rl/3/quota/get");
    // Zero is a real location and gets its own /rl/0/ segment. Only clearing removes the segment,
    // so code must not treat 0 as "not set".
    KQNetworkConfig::setResourceLocation(0);
    EXPECT_EQ(SyncApi::quota()->path(), "/service/rl/0/quota/get");
    KQNetworkConfig::clearResourceLocation();
    EXPECT_EQ(SyncApi::quota()->path(), "/service/quota/get");

    // One row per target: the expected method, path, encoded query and retry count. The shared
    // location is clear at this point, so each /rl/ segment in the table comes from the call's own
    // argument.
    struct Case {
        SyncApi::Ptr api;
        HTTPMethod method;
        std::string path;
        std::string query;
        int64_t retry;
    };
    // Points worth tracing: a null and an empty id list both drop collaboDriveIds, the slash in
    // "f/1" becomes %2F so it stays one path segment, and the "," in "a,b" becomes %2C. In
    // fileInfo("k", 2, 3) the 2 is the location and the 3 the retry count. For syncFileList the
    // file keys are missing from the query because they travel in the body.
    const Case cases[] = {
        {SyncApi::fileInfo("k", 2, 3), HTTPMethod::GET, "/service/rl/2/file/get", "resourceKey=k&service=drive", 3},
        {SyncApi::groupFolderListV3(std::nullopt), HTTPMethod::GET, "/v1/collabo-drives", "service=drive", 0},
        {SyncApi::groupFolderListV3(std::string("")), HTTPMethod::GET, "/v1/collabo-drives", "service=drive", 0},
        {SyncApi::groupFolderListV3(std::string("a,b")), HTTPMethod::GET, "/v1/collabo-drives",
         "collaboDriveIds=a%2Cb&service=drive", 0},
        {SyncApi::kickout("me", std::nullopt, std::nullopt), HTTPMethod::POST, "/service/sync/kickOut",
         "myClientKey=me&service=drive", 0},
        {SyncApi::renameFile(1, "f/1", "n", 2), HTTPMethod::POST, "/rl/1/v1/files/f%2F1/rename",
         "service=drive&suffixOnDuplicate=0", 2},
        {SyncApi::folderSize({"k1", "k2"}), HTTPMethod::GET, "/service/file/getFolderSize",
         "resourceKey=k1&resourceKey=k2&service=drive", 0},
        {SyncApi::loginList(), HTTPMethod::POST, "/service/sync/getLoginList", "service=drive", 0},
        {SyncApi::deleteFile(4, "f"), HTTPMethod::DELETE, "/rl/4/v1/files/f", "service=drive", 0},
        {SyncApi::removeShareFolder("9", 4), HTTPMethod::DELETE, "/rl/4/v1/shared-folders/9", "service=drive", 0},
        {SyncApi::getSharedFolderInfo("9", 4), HTTPMethod::GET, "/rl/4/v1/shared-folders/9",
         "expandFields=domainSetting%2CuseRevision&service=drive", 0},
        {SyncApi::groupFolderSetting("5", "@g"), HTTPMethod::GET, "/rl/5/v1/collabo-drives/%40g/domain-setting",
         "service=drive", 0},
        {SyncApi::activities(1, "f", 20, std::string("c1")), HTTPMethod::GET, "/rl/1/v1/files/f/activities",
         "count=20&cursor=c1&service=drive", 0},
        {SyncApi::syncFileList(6, {"a", "b"}, 0, 500, 1), HTTPMethod::POST, "/service/rl/6/sync/file/list",
         "pagingRow=500&service=drive&startNum=0", 1},
        {SyncApi::updateList(7, 10, "k", 0), HTTPMethod::GET, "/service/v2/sync/updateList",
         "baseTime=7&pagingRow=10&resourceKey=k&service=drive&startNum=0", 0},
        {SyncApi::copyFile("f", "p", "n", "pk", true, false, true), HTTPMethod::POST, "/v1/files/f/copy",
         "service=drive", 0},
        {SyncApi::fileLock(2, "f"), HTTPMethod::POST, "/rl/2/v1/files/f/lock", "service=drive", 0},
        {SyncApi::user(), HTTPMethod::GET, "/v1/users/me",
         "expandFields=domainSetting%2CserviceFunction%2CisDriveAdministrator%2CuserDetail%2CaccessibleResourceLocations&"
         "service=drive",
         0},
    };
    for (const auto& c : cases) {
        // Adds the row's path to any failure below, since the loop reports the same source lines
        // for each row.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.api->method(), c.method);
        EXPECT_EQ(c.api->path(), c.path);
        EXPECT_EQ(queryOf(c.api), c.query);
        EXPECT_EQ(c.api->retryTimes(), c.retry);
        EXPECT_EQ(c.api->targetKind(), ApiTargetKind::Sync);
    }
}

TEST(SyncApiTest, BodiesAndHeaders) {
    auto create = SyncApi::createFolder(1, "p", "a\"b", 0);
    // The body is compared as exact text, so indentation and key order are part of the
    // expectation. Parsing it back on the next line shows that the escaped quote returns as the
    // original name a"b.
    EXPECT_EQ(create->task().body, "{\n    \"fileName\": \"a\\\"b\"\n}");
    EXPECT_EQ(json::parse(create->task().body)["fileName"], "a\"b");
    auto link = SyncApi::createShareLink("f", "PUBLIC", 7, 1);
    // WRITE appears although the call passes no permission, and the period 7 is written as a
    // number without quotes.
    EXPECT_EQ(link->task().body,
              "{\n    \"linkType\": \"PUBLIC\",\n    \"permissionType\": \"WRITE\",\n    \"linkValidityPeriod\": 7\n}");
    // This body is form encoded, with one resourceKey pair per file. The "&" inside "a&b" must
    // become %26, or the server would read it as the start of another pair.
    EXPECT_EQ(SyncApi::syncFileList(1, {"a&b", "c"}, 0, 1, 0)->task().body, "resourceKey=a%26b&resourceKey=c");
    // An empty list still sends the key once with an empty value, so the body is not empty.
    EXPECT_EQ(SyncApi::syncFileList(1, {}, 0, 1, 0)->task().body, "resourceKey=");
    auto check = SyncApi::checkUpload("p", 1, "n", 5, "2024-01-01T00:00:00+09:00", true, std::nullopt)->task();
    EXPECT_EQ(check.kind, ApiTask::Kind::JSONBody);
    // The null last argument does not remove addonKey: the body carries it as an empty string.
    EXPECT_EQ(check.jsonBody["addonKey"], "");
    EXPECT_EQ(check.jsonBody["fileSize"], 5);
    EXPECT_EQ(check.jsonBody["service"], "drive");
    EXPECT_EQ(SyncApi::copyFile("f", "p", "n", "k", true, false, true)->task().jsonBody["isAsync"], true);
    // A local name that is not UTF-8 still gives a request whose body is JSON.
    const std::string notUtf8 = "bad\xff\xfe";
    // Each of these calls puts the caller's file name into its body, by way of different body
    // builders, so the same bad bytes are tried on all four.
    for (const auto& api : {SyncApi::createFolder(1, "p", notUtf8, 0), SyncApi::renameFile(1, "f", notUtf8, 0),
                            SyncApi::copyFile("f", "p", notUtf8, "k", false, false, false),
                            SyncApi::checkUpload("p", 1, notUtf8, 1, "t", false, std::nullopt)}) {
        std::optional<platform::HTTPRequest> request;
        // nlohmann's dump throws on invalid UTF-8 under its default settings, so a body builder
        // has to deal with such bytes itself. An exception escaping from here would reach the
        // caller of the request layer.
        EXPECT_NO_THROW(request = KQNetwork::buildRequest(*api, nullptr));
        ASSERT_TRUE(request);
        // With exceptions turned off, a failed parse returns a discarded value. That is not an
        // object, so the assertion below reports the body text instead of the test ending in a
        // throw.
        auto parsed = json::parse(request->bodyBytes(), nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << request->bodyBytes();
        // Searching backwards from position 0 is a "starts with" test. The valid part of the name
        // must survive, while what replaces the bad bytes is left open.
        EXPECT_EQ(parsed["fileName"].get<std::string>().rfind("bad", 0), 0u);
    }

    // With no held cookies the header must be absent altogether, not present with an empty value.
    KQLoginCookieManager::clearCookies();
    EXPECT_EQ(SyncApi::quota()->headers().count("cookie"), 0u);
    platform::Cookie c;
    c.name = "PLEXO_SES";
    c.value = "v";
    c.domain = "127.0.0.1";
    KQLoginCookieManager::setCookies(std::vector<platform::Cookie>{c});
    // The trailing "; " belongs to the cookie string, and comparisons elsewhere in these tests
    // rely on it too.
    EXPECT_EQ(SyncApi::quota()->headers().at("cookie"), "PLEXO_SES=v; ");
    EXPECT_EQ(SyncApi::moveFile(1, "f", "p")->headers().at("Content-Type"), "application/json");
    EXPECT_EQ(SyncApi::quota()->headers().count("Content-Type"), 0u);
    // Drops the cookie set above so that it does not reach the requests of later tests.
    KQLoginCookieManager::clearCookies();
}

TEST(KQNetworkTest, TimeoutsByTargetFamily) {
    struct Case {
        ApiTargetKind kind;
        std::chrono::milliseconds timeout;
    };
    // These limits hold as long as the user defaults carry no override. Storage gets far longer
    // than the others, 300 seconds against 10 or 30.
    for (auto c : {Case{ApiTargetKind::Brisa, std::chrono::seconds(10)},
                   Case{ApiTargetKind::Storage, std::chrono::seconds(300)},
                   Case{ApiTargetKind::Sync, std::chrono::seconds(30)},
                   Case{ApiTargetKind::Notice, std::chrono::seconds(30)}}) {
        auto request = KQNetwork::buildRequest(Probe(c.kind), nullptr);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->timeout, c.timeout);
    }
}

// The limits in use come from the user defaults, in milliseconds; a 0 means no limit, a
// negative count leaves the constant.
TEST(KQNetworkTest, TimeoutsFromTheUserDefaults) {
    plexo::test::TempHome home;
    auto& defaults = platform::UserDefaults::standard();
    // Each stored value takes a different route: 1500 is used as it is, 0 is kept as a zero limit,
    // and -5 is refused so that storage stays at 300 seconds.
    defaults.setInteger(KQNetwork::kBrisaTimeoutKey, 1500);
    defaults.setInteger(KQNetwork::kSessionTimeoutKey, 0);
    defaults.setInteger(KQNetwork::kStorageTimeoutKey, -5);
    defaults.setInteger(StorageApi::kTimeoutKey, 2500);
    defaults.setInteger(KQHTTPNetWorkMannager::kRequestTimeoutKey, 700);
    // Text that is not a number is treated like a missing setting, so the size request keeps its
    // constant while the 700 beside it applies.
    defaults.setString(KQHTTPNetWorkMannager::kSizeRequestTimeoutKey, "soon");
    struct Case {
        ApiTargetKind kind;
        std::chrono::milliseconds timeout;
    };
    for (auto c : {Case{ApiTargetKind::Brisa, std::chrono::milliseconds(1500)},
                   Case{ApiTargetKind::Sync, std::chrono::milliseconds(0)},
                   Case{ApiTargetKind::Storage, std::chrono::seconds(300)}}) {
        auto request = KQNetwork::buildRequest(Probe(c.kind), nullptr);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->timeout, c.timeout) << static_cast<int>(c.kind);
    }
    EXPECT_EQ(StorageApi::timeout(), std::chrono::milliseconds(2500));
    EXPECT_EQ(KQHTTPNetWorkMannager::timeouts().request, std::chrono::milliseconds(700));
    EXPECT_EQ(KQHTTPNetWorkMannager::timeouts().sizeRequest, KQHTTPNetWorkMannager::kSizeRequestTimeout);
    // Read at each request: a change holds for the next one.
    defaults.removeObject(KQNetwork::kBrisaTimeoutKey);
    EXPECT_EQ(KQNetwork::buildRequest(Probe(ApiTargetKind::Brisa), nullptr)->timeout, KQNetwork::kBrisaTimeout);
}

TEST(KQNetworkModelTest, StrictEnvelopes) {
    using Wrapped = KQNetworkModel<std::string, json>;
    // The result may be missing or null. Both decode to an envelope with an empty result, so
    // callers have to test the result separately from the envelope.
    auto ok = Wrapped::decode(json{{"code", "0"}, {"message", "success"}});
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->result);
    auto nullResult = Wrapped::decode(json{{"code", "0"}, {"message", "m"}, {"result", nullptr}});
    ASSERT_TRUE(nullResult);
    EXPECT_FALSE(nullResult->result);
    // The code must have exactly the declared JSON type: the number 0 is not accepted for the text
    // "0". The message is required as well.
    EXPECT_FALSE(Wrapped::decode(json{{"code", 0}, {"message", "m"}}));
    EXPECT_FALSE(Wrapped::decode(json{{"code", "0"}}));
    // One element of the wrong type fails the whole envelope. The list is not shortened to the
    // elements that fit.
    EXPECT_FALSE((KQNetworkModel<std::string, std::vector<int64_t>>::decode(
        json{{"code", "0"}, {"message", "m"}, {"result", {1, "x"}}})));
    EXPECT_TRUE(KQNetworkBaseModel<int64_t>::decode(json{{"code", 200}, {"message", "m"}}));
    EXPECT_FALSE(KQNetworkBaseModel<int64_t>::decode(json{{"code", "0"}, {"message", "m"}}));
    // 18446744073709551615 is 2^64 - 1 and does not fit in int64_t. It must be refused, since a
    // plain conversion would wrap it to -1. The next line uses 2^63 - 1, the largest value that
    // fits.
    EXPECT_FALSE(KQNetworkBaseModel<int64_t>::decode(json::parse(R"({"code":18446744073709551615,"message":"m"})")));
    EXPECT_TRUE(KQNetworkBaseModel<int64_t>::decode(json::parse(R"({"code":9223372036854775807,"message":"m"})")));
    // Here the data key is required and must not be null, though an empty array is enough. The
    // notice envelope below likewise refuses a missing data key and accepts an empty object.
    EXPECT_TRUE(KQNetworkModel_Admin<json>::decode(json{{"returnCode", "00"}, {"returnMessage", "m"}, {"data", json::array()}}));
    EXPECT_FALSE(KQNetworkModel_Admin<json>::decode(json{{"returnCode", "00"}, {"returnMessage", "m"}, {"data", nullptr}}));
    EXPECT_FALSE(KQNetworkModel_Notice<json>::decode(json{{"code", 200}, {"message", "m"}}));
    EXPECT_TRUE(KQNetworkModel_Notice<json>::decode(json{{"code", 200}, {"message", "m"}, {"data", json::object()}}));
}

TEST(KQNetworkTest, AnAnswerFailsOnlyOnItsOwnTopLevelReadOnlyCode) {
    struct Case {
        const char* body;
        bool passes;
    };
    // The check looks for an integer under "code" in the outermost object. In the second row the
    // nested code 1 comes first and must not hide the 2003 after it. A nested code, a text or
    // fractional one, an array at the root, cut-off JSON and an empty body all pass, so this check
    // does not double as a test for valid JSON.
    for (const Case& c : std::vector<Case>{
             {R"({"code":1998,"message":"m"})", false},
             {R"({"message":"m","result":{"items":[{"code":1}],"n":2},"code":2003})", false},
             {R"({"code":0,"result":{"code":1998}})", true},
             {R"({"result":[{"code":1998}]})", true},
             {R"({"code":"1998"})", true},
             {R"({"code":1998.5})", true},
             {R"([{"code":1998}])", true},
             {R"({"code":1998)", true},
             {"", true}}) {
        EXPECT_EQ(KQNetwork::checkResultCode(c.body), c.passes) << c.body;
    }
}

TEST(KQNetworkTest, SessionCookieRenewedOnlyFromDriveAnswers) {
    platform::Cookie held;
    held.name = "PLEXO_SES";
    held.value = "old";
    held.domain = "127.0.0.1";
    KQLoginCookieManager::setCookies(std::vector<platform::Cookie>{held});
    const std::string url = "http://127.0.0.1:9/service/quota/get";
    platform::HTTPHeaders headers;
    headers.add("Set-Cookie", "PLEXO_SES=new; Path=/");
    // The URL and headers are the same as in the call after it, so the target's kind alone decides
    // that the held cookie stays "old".
    KQNetwork::refreshSessionCookie(url, Probe(ApiTargetKind::Notice), headers);
    EXPECT_EQ(*KQLoginCookieManager::getCookieString(), "PLEXO_SES=old; ");
    KQNetwork::refreshSessionCookie(url, *SyncApi::quota(), headers);
    EXPECT_EQ(*KQLoginCookieManager::getCookieString(), "PLEXO_SES=new; ");
    // A null URL with no headers must be tolerated.
    KQNetwork::refreshSessionCookie(std::nullopt, *SyncApi::quota());
    KQLoginCookieManager::clearCookies();
}

TEST(TransportRetry, ResendsWhileTheCountLastsAndNeverAfterACancel) {
    const platform::Error timedOut(platform::Error::kURLDomain, platform::URLError::TimedOut);
    const platform::Error cancelled(platform::Error::kURLDomain, platform::URLError::Cancelled);
    // resends is how often takeResend must say yes before it first says no.
    struct Case {
        int64_t count;
        std::optional<platform::Error> error;
        int resends;
    };
    // A negative count allows nothing, and a cancel stops the resends even with 2 left. A failure
    // that carries no error still uses its count, so {1, nullopt} gives one resend.
    for (const Case& c : {Case{0, timedOut, 0}, Case{3, timedOut, 3}, Case{-1, timedOut, 0}, Case{2, cancelled, 0},
                          Case{1, std::nullopt, 1}}) {
        // The counter exists in an atomic and a plain form, and both must agree. takeResend lowers
        // the counter it is given, which is what ends the loops below: 3, 2, 1, then refusal.
        std::atomic<int64_t> shared{c.count};
        int plain = static_cast<int>(c.count);
        int sharedResends = 0, plainResends = 0;
        while (TransportRetry::takeResend(shared, c.error)) ++sharedResends;
        while (TransportRetry::takeResend(plain, c.error)) ++plainResends;
        EXPECT_EQ(sharedResends, c.resends) << c.count;
        EXPECT_EQ(plainResends, c.resends) << c.count;
    }
    EXPECT_EQ(TransportRetry::kResendDelay.count(), 0);
}

// A storage server that takes the upload and never answers: the request ends at its time
// limit, once, instead of being sent again for another full limit.
TEST(StorageNetworkTest, AnUploadThatIsNeverAnsweredEndsAtItsTimeLimitOnce) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one. getsockname then writes the chosen port
    // back into address, where the request URL takes it from.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // Counts connections, which stands in for the number of times the upload was attempted.
    std::atomic<int> accepted{0};
    std::atomic<bool> stop{false};
    std::thread silent([&] {
        std::vector<int> open;
        pollfd p{listener, POLLIN, 0};
        while (!stop) {
            // The 50 ms wait bounds how long the thread takes to notice stop, since no other event
            // would wake it.
            if (::poll(&p, 1, 50) > 0) {
                int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    open.push_back(c);
                    ++accepted;
                }
            }
            char buf[4096];
            // Reads away whatever has arrived, so the upload can finish and the wait is for the
            // answer alone. MSG_DONTWAIT makes recv return at once when nothing is there, so an
            // idle connection does not block the loop.
            for (int c : open) while (::recv(c, buf, sizeof buf, MSG_DONTWAIT) > 0) {}
        }
        // The connections stay open until stop is set. Closing one earlier would end the request
        // by disconnection and not by its time limit.
        for (int c : open) ::close(c);
    });
    platform::HTTPRequest request("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/up/1", "PUT");
    request.setBody(std::string(1000, 'x'));
    request.timeout = std::chrono::seconds(1);
    auto [answer, error] = StorageNetwork::send(request, 3, platform::HTTPTask::Kind::Upload);
    // The thread must have ended before the listener is closed, because it polls and accepts on
    // that descriptor.
    stop = true;
    silent.join();
    ::close(listener);
    EXPECT_FALSE(answer);
    ASSERT_TRUE(error);
    // A 3 was passed to send, yet a single connection is expected. Another attempt over a new
    // connection would make this 2.
    EXPECT_EQ(accepted.load(), 1);
}
