/*
 * Starts an emulator for each test and uses it as a drive client would, over HTTP on its several
 * hosts, over raw sockets and over MQTT. The Service object owns the process; accounts, tree
 * changes and faults go in through the control host, and the effects are read back through the
 * drive hosts with the cookie a login returned. A user must therefore exist before the login, and
 * the login must come before any request that needs a session. Since each test has its own
 * process, no test builds on what another one left behind.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <mqtt/async_client.h>
#include <nlohmann/json.hpp>

#include "tests/support/Emulator.h"

using nlohmann::json;
using namespace plexo::test;

namespace {

// Plain HTTP against one emulator: control calls, and drive calls with a user's cookie.
class Service {
public:
    // The constructor reports nothing when the start fails, so each test asserts emu.started()
    // before its first request.
    explicit Service(const EmulatorProcess::Options& options = {}) : emu(options) {}

    // Each call makes a new client and with it a new connection. Callers keep one in a variable to
    // reuse the connection, or call again to get away from a broken one.
    httplib::Client client(const std::string& kind) {
        httplib::Client c(emu.url(kind));
        c.set_connection_timeout(std::chrono::seconds(10));
        c.set_read_timeout(std::chrono::seconds(30));
        c.set_write_timeout(std::chrono::seconds(30));
        return c;
    }
    // The checks are EXPECT and not ASSERT because ASSERT returns without a value, which does not
    // compile in a function that returns json. After a transport error the caller gets null.
    json control(const std::string& path, const json& body) {
        auto r = client("control").Post(path.c_str(), body.dump(), "application/json");
        EXPECT_TRUE(r) << path;
        if (!r) return json();
        EXPECT_EQ(r->status, 200) << path << " " << r->body;
        // With exceptions switched off, text that is not JSON becomes a discarded value instead of
        // a throw.
        return json::parse(r->body, nullptr, false);
    }
    json controlGet(const std::string& path) {
        auto r = client("control").Get(path.c_str());
        EXPECT_TRUE(r && r->status == 200) << path;
        // An answer with another status has already failed the check but is still parsed, so the
        // caller sees its content.
        return r ? json::parse(r->body, nullptr, false) : json();
    }
    // A user with a signed-in session; answers the cookie header.
    std::string user(const std::string& idNo) {
        // For idNo "1001" this makes the login name "user1001" and the password "pw1001". The
        // account has to be there before the login that follows; each further login makes one more
        // session for it.
        control("/_control/users", {{"idNo", idNo}, {"loginId", "user" + idNo}, {"password", "pw" + idNo}});
        return control("/_control/login", {{"user", idNo}})["cookieHeader"].get<std::string>();
    }
    // The device id goes out under two header names. Tests look for the default again later, as
    // "device-test" in the request log and in the login list.
    httplib::Headers as(const std::string& cookie, const std::string& device = "device-test") {
        return {{"cookie", cookie}, {"UniqueKey", device}, {"x-addon-client-key", device}};
    }
    // Performs a change of the tree on behalf of the user named in the body, without a cookie, and
    // gives back the control host's answer.
    json act(json body) { return control("/_control/act", body); }

    EmulatorProcess emu;
};

// No answer gives null, and ["code"] on that temporary yields another null, so a comparison fails
// without a crash.
json body(const httplib::Result& r) {
    if (!r) return json();
    return json::parse(r->body, nullptr, false);
}

// Puts status and body into one string, such as "200 {...}", so callers compare the first three
// characters. Without an answer those are "tra", which equals no status.
std::string multipartUpload(httplib::Client& c, const std::string& url, const std::string& content,
                            const std::string& partName = "file") {
    // The fields are part name, content, file name and content type; the last two stay empty here.
    httplib::MultipartFormDataItems items{{partName, content, "", ""}};
    auto r = c.Post(url.c_str(), items);
    return r ? std::to_string(r->status) + " " + r->body : "transport error";
}

std::string pathOf(const std::string& url) {
    auto p = url.find('/', url.find("//") + 2);
    return p == std::string::npos ? "/" : url.substr(p);
}

}  // namespace

TEST(Emulator, PrintsItsHostTableServesEveryHostAndStopsOnSigterm) {
    Service s;
    ASSERT_TRUE(s.emu.started()) << s.emu.log();
    json table = json::parse(s.emu.hostTable());
    // The loop goes through each kind by name, so a host missing from the printed table is
    // reported with the kind that lacks it.
    for (const char* kind : {"api", "file", "storage", "auth", "admin", "notice", "statistics", "docviewer",
                             "collector", "logstorage", "web", "control"}) {
        ASSERT_TRUE(table["hosts"].contains(kind)) << kind;
        EXPECT_EQ(table["hosts"][kind], "http://127.0.0.1:" + std::to_string(s.emu.port(kind)));
        // Any status is accepted here. The result is true as soon as an HTTP answer came back,
        // which shows that something listens on this port.
        auto r = s.client(kind).Get("/no/such/endpoint");
        ASSERT_TRUE(r) << kind;
    }
    // Unknown drive endpoints answer in the service's shapes, not with a crash.
    std::string cookie = s.user("1001");
    auto api = s.client("api");
    // The two address families refuse differently: /service paths put a code as text into the
    // body, /v1 paths use the HTTP status along with a named code.
    EXPECT_EQ(body(api.Get("/service/no/such", s.as(cookie)))["code"], "1001");
    auto r = api.Get("/v1/nothing", s.as(cookie));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(body(r)["code"], "NOT_FOUND");
    EXPECT_EQ(s.emu.stop(), 0) << s.emu.log();
}

TEST(Emulator, SessionCookiesAreCheckedOnEveryRequest) {
    Service s;
    ASSERT_TRUE(s.emu.started()) << s.emu.log();
    s.control("/_control/users", {{"idNo", "1001"}, {"loginId", "alice"}, {"password", "pw"}});
    json login = s.control("/_control/login", {{"user", "alice"}, {"ttlSeconds", 3600}});
    std::set<std::string> names;
    // A set makes the order of the cookies irrelevant, while a missing or an additional name still
    // fails the comparison.
    for (auto& c : login["cookies"]) names.insert(c["name"].get<std::string>());
    EXPECT_EQ(names, (std::set<std::string>{"QEV_SES", "PLEXO_SES", "PLEXO_LOC", "PLEXO_RE_LOC", "language", "timezone",
                                            "OXA_ZKG", "QEV_CHK", "PLEXO_LOGIN_ID_LIST"}));
    EXPECT_EQ(login["userInfo"]["userIdNo"], "1001");
    std::string cookie = login["cookieHeader"];

    auto api = s.client("api");
    struct Case {
        httplib::Headers headers;
        // A request without a cookie and one with an invented cookie get the same number, 2002. An
        // expired session gets 2001 further down.
        int code;
    } cases[] = {{{}, 2002}, {{{"cookie", "PLEXO_SES=forged"}}, 2002}};
    for (auto& c : cases) {
        json a = body(api.Get("/service/rl/1/quota/get?service=drive", c.headers));
        // The type matters as much as the value: nlohmann does not treat 2002 and "2002" as equal.
        // Session refusals carry a number, whereas the successful answer below carries the text
        // "0".
        EXPECT_EQ(a["code"], c.code) << a;
        EXPECT_TRUE(a["code"].is_number());
    }
    EXPECT_EQ(body(api.Get("/service/rl/1/quota/get?service=drive", s.as(cookie)))["code"], "0");

    // A renewed drive cookie arrives with the next answer; the old one keeps working.
    s.control("/_control/sessions/rotate", {{"user", "1001"}});
    // The renewal is not delivered by the rotate call. It travels as Set-Cookie on the next
    // ordinary answer, so this request is needed to obtain it.
    auto renewed = api.Get("/service/rl/1/quota/get?service=drive", s.as(cookie));
    ASSERT_TRUE(renewed);
    std::string setCookie = renewed->get_header_value("Set-Cookie");
    ASSERT_EQ(setCookie.rfind("PLEXO_SES=", 0), 0u) << setCookie;
    // Only the part before the first semicolon is a cookie pair: "PLEXO_SES=abc; Path=/" is cut to
    // "PLEXO_SES=abc". That single cookie is enough for a request.
    EXPECT_EQ(body(api.Get("/service/rl/1/quota/get?service=drive", s.as(setCookie.substr(0, setCookie.find(';')))))["code"], "0");
    EXPECT_EQ(body(api.Get("/service/rl/1/quota/get?service=drive", s.as(cookie)))["code"], "0");

    // With the personal folder switched off its items answer 1006.
    s.control("/_control/users/1001", {{"usePrivateFolder", false}});
    // The switch blocks the items of the personal folder but not the account itself: the next
    // request still answers and reports the new setting.
    EXPECT_EQ(body(api.Get("/service/rl/1/sync/resource/list?service=drive&resourceKey=root", s.as(cookie)))["code"], "1006");
    EXPECT_EQ(body(api.Get("/v1/users/me?service=drive", s.as(cookie)))["serviceFunction"]["usePrivateFolder"], false);
    s.control("/_control/users/1001", {{"usePrivateFolder", true}});

    // The session is extended on the authentication host; once expired every host refuses it.
    auto auth = s.client("auth");
    json refreshed = body(auth.Post("/api/token/expiretime/refresh", s.as(cookie), "", "application/json"));
    EXPECT_EQ(refreshed["returnCode"], "00");
    EXPECT_GT(std::stoll(refreshed["remainTime"].get<std::string>()), 0);  // seconds, as text
    s.control("/_control/sessions/expire", {{"user", "1001"}});
    EXPECT_EQ(body(api.Get("/v1/users/me?service=drive", s.as(cookie)))["code"], 2001);
    // The key x exists nowhere, so 2001 also shows that the session is checked before the key is
    // looked up, and that the file host knows of the expiry.
    EXPECT_EQ(body(s.client("file").Get("/rl/1/file/download.api?resourceKey=x", s.as(cookie)))["code"], 2001);

    // The sign-in page sets a fresh cookie set and names the user in the result address.
    auto page = auth.Get("/login/device/application?userId=alice&password=pw");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 302);
    EXPECT_NE(page->get_header_value("Location").find("userIdNo=1001"), std::string::npos);
    std::string fresh;
    // The answer has one Set-Cookie header per cookie, read by index. They are joined as "a=1;
    // b=2", the form a Cookie header needs, with attributes dropped.
    for (size_t i = 0; i < page->get_header_value_count("Set-Cookie"); ++i) {
        std::string c = page->get_header_value("Set-Cookie", i);
        fresh += (fresh.empty() ? "" : "; ") + c.substr(0, c.find(';'));
    }
    EXPECT_EQ(body(api.Get("/v1/users/me?service=drive", s.as(fresh)))["userId"], "1001");
    // A wrong password is answered with a page and status 200, so it is the missing redirect that
    // tells a failed sign-in from a good one.
    EXPECT_EQ(auth.Get("/login/device/application?userId=alice&password=wrong")->status, 200);
}

TEST(Emulator, ListsFoldersByCursorStartNumberAndFileListWithTheirShapes) {
    Service s;
    ASSERT_TRUE(s.emu.started()) << s.emu.log();
    std::string cookie = s.user("1001");
    // The names F0 to F4 are in alphabetical order as they are made; the listing below is compared
    // in this order.
    for (int i = 0; i < 5; ++i) s.act({{"user", "1001"}, {"op", "mkdir"}, {"parentPath", "/"}, {"name", "F" + std::to_string(i)}});
    // Together with the root and the five folders above, Deep brings the number of folders to
    // seven. It lies one level down, so the listing of the root's children does not show it, while
    // the folder list does.
    s.act({{"user", "1001"}, {"op", "mkdir"}, {"parentPath", "/F0"}, {"name", "Deep"}});
    json a = s.act({{"user", "1001"}, {"op", "upload"}, {"parentPath", "/F0"}, {"name", "a.txt"}, {"content", "hello"}});
    json b = s.act({{"user", "1001"}, {"op", "upload"}, {"parentPath", "/F1"}, {"name", "b.txt"}, {"content", "world!"}});
    auto api = s.client("api");

    // Children of the personal root, two by two, until no next cursor.
    std::vector<std::string> names;
    std::string cursor;
    // Five children at two a page need three rounds of 2, 2 and 1. The limit of ten ends the loop
    // even if a next cursor came back each time.
    for (int page = 0; page < 10; ++page) {
        std::string url = "/service/rl/1/sync/resource/list?service=drive&resourceKey=root&limit=2";
        if (!cursor.empty()) url += "&cursor=" + cursor;
        json r = body(api.Get(url.c_str(), s.as(cookie)));
        ASSERT_EQ(r["code"], "0") << r;
        for (auto& it : r["result"]["resources"]) {
            names.push_back(it["resourcePath"]);
            EXPECT_EQ(it["resourceType"], "folder");
            EXPECT_EQ(it["ownership"], "W");
            EXPECT_EQ(it["parentResourceKey"], "root");
        }
        // The last page has no nextCursor field at all, so its absence is the end mark.
        if (!r["result"].contains("nextCursor")) break;
        cursor = r["result"]["nextCursor"];
    }
    EXPECT_EQ(names, (std::vector<std::string>{"/F0/", "/F1/", "/F2/", "/F3/", "/F4/"}));

    // Every folder below the root, at any depth, paged by start number.
    json p1 = body(api.Get("/service/rl/1/sync/folder/list?service=drive&resourceKey=root&startNum=0&pagingRow=4", s.as(cookie)));
    json p2 = body(api.Get("/service/rl/1/sync/folder/list?service=drive&resourceKey=root&startNum=4&pagingRow=4", s.as(cookie)));
    EXPECT_EQ(p1["result"]["count"], 4);
    EXPECT_EQ(p2["result"]["count"], 3) << "the listed folder itself comes first";
    EXPECT_EQ(p1["result"]["folderList"][0]["resourcePath"], "/");
    EXPECT_EQ(p1["result"]["folderList"][1]["parentResourceKey"], "root");
    EXPECT_EQ(p1["result"]["folderList"][1]["resourcePath"], "/F0/") << "paths within the listed folder";
    // A base time of 0 lies before any change, so the list holds whatever was touched so far, the
    // root included.
    json sinceStart = body(api.Get("/service/rl/1/v2/sync/updateList?service=drive&resourceKey=root&baseTime=0", s.as(cookie)));
    std::set<std::string> changedKeys;
    for (auto& e : sinceStart["result"]["updateList"]) changedKeys.insert(e["resourceKey"]);
    EXPECT_TRUE(changedKeys.count("root")) << sinceStart;

    // Files of several folders in one raw POST body.
    auto f = api.Post("/service/rl/1/sync/file/list?startNum=0&pagingRow=1000&service=drive", s.as(cookie),
                      "resourceKey=" + a["parentKey"].get<std::string>() + "&resourceKey=" + b["parentKey"].get<std::string>(),
                      "application/json");
    json files = body(f);
    ASSERT_EQ(files["code"], "0") << files;
    ASSERT_EQ(files["result"]["fileList"].size(), 2u);
    EXPECT_EQ(files["result"]["fileList"][0]["resourceName"], "a.txt");
    // "world!" is 6 bytes long, and "hello", asked for further down, is 5.
    EXPECT_EQ(files["result"]["fileList"][1]["resourceSize"], 6);

    // Parameter checks and location routing.
    struct Bad {
        std::string url;
        std::string code;
    } bad[] = {{"/service/rl/1/sync/resource/list?service=drive", "1002"},
               {"/service/rl/1/sync/resource/list?service=drive&resourceKey=root&limit=x", "1002"},
               {"/service/rl/1/sync/resource/list?service=drive&resourceKey=root&cursor=zz", "1002"},
               {"/service/rl/1/sync/folder/list?service=drive&resourceKey=nope", "1001"},
               {"/service/rl/7/file/get?service=drive&resourceKey=root", "1001"},
               {"/service/rl/1/v2/sync/updateList?service=drive&resourceKey=root", "1002"}};
    // A missing or malformed parameter gives 1002, such as limit=x, cursor=zz or no baseTime. A
    // well-formed request for something that is not there gives 1001, such as the key nope or
    // location 7.
    for (auto& c : bad) EXPECT_EQ(body(api.Get(c.url.c_str(), s.as(cookie)))["code"], c.code) << c.url;
    // The same endpoint also answers without the location part /rl/1 in its path.
    EXPECT_EQ(body(api.Get("/service/file/get?service=drive&resourceKey=root", s.as(cookie)))["code"], "0");
    json info = body(api.Get(("/service/rl/1/file/get?service=drive&resourceKey=" + a["resourceKey"].get<std::string>()).c_str(), s.as(cookie)));
    EXPECT_EQ(info["result"]["resourceSize"], 5);
    EXPECT_EQ(info["result"]["folderType"], "my");
    EXPECT_TRUE(info["result"]["downloadUrl"].is_string());
}

TEST(Emulator, ChangeListReportsFoldersChangedByAnotherUserSinceTheBaseTime) {
    Service s;
    ASSERT_TRUE(s.emu.started()) << s.emu.log();
    std::string alice = s.user("1001");
    // Only the account is needed at this point, so the cookie is dropped; Bob signs in once more
    // near the end.
    s.user("1002");
    json team = s.act({{"user", "1001"}, {"op", "mkdir"}, {"parentPath", "/"}, {"name", "Team"}});
    s.act({{"user", "1001"}, {"op", "mkdir"}, {"parentPath", "/Team"}, {"name", "Sub"}});
    s.act({{"user", "1001"}, {"op", "share"}, {"path", "/Team"}, {"member", "1002"}, {"ownership", "W"}});
    auto api = s.client("api");
    // Asks as Alice with her own cookie, whoever made the changes. The page argument goes out as
    // startNum.
    auto changes = [&](int64_t base, int page, int rows) {
        std::string url = "/service/rl/1/v2/sync/updateList?service=drive&resourceKey=root&baseTime=" + std::to_string(base) +
                          "&startNum=" + std::to_string(page) + "&pagingRow=" + std::to_string(rows);
        return body(api.Get(url.c_str(), s.as(alice)));
    };
    // The base is the server's own time from an answer, not this machine's clock, so it can be
    // compared with the stamps of the changes. It has to be taken after the folders are made and
    // shared, or these would count as changes.
    int64_t base = changes(0, 0, 1000)["result"]["serverBaseTime"];
    EXPECT_EQ(changes(base, 0, 1000)["result"]["updateList"].size(), 0u);

    // Bob works inside the folder shared with him.
    s.act({{"user", "1002"}, {"op", "upload"}, {"key", team["resourceKey"]}, {"parent", team["resourceKey"]}, {"name", "bob.txt"}, {"content", "b"}});
    // This upload and the rename that follows both touch Sub, and the one before touched Team.
    // Three actions therefore give two changed folders: the list counts folders, not events.
    json sub = s.act({{"user", "1001"}, {"op", "upload"}, {"parentPath", "/Team/Sub"}, {"name", "x"}, {"content", "1"}});
    s.act({{"user", "1002"}, {"op", "rename"}, {"key", sub["resourceKey"]}, {"name", "y"}});

    json all = changes(base, 0, 1000)["result"];
    ASSERT_EQ(all["count"], 2) << all;
    std::set<std::string> names;
    for (auto& e : all["updateList"]) names.insert(e["resourceName"]);
    EXPECT_EQ(names, (std::set<std::string>{"Team", "Sub"}));
    // The time has to move forward, because it serves as the base of the next request; an equal
    // value could report the same folders again.
    EXPECT_GT(all["serverBaseTime"].get<int64_t>(), base);

    // Paging: the start number is the page number; a short page is the last one.
    json p0 = changes(base, 0, 1)["result"], p1 = changes(base, 1, 1)["result"], p2 = changes(base, 2, 1)["result"];
    EXPECT_EQ(p0["updateList"].size(), 1u);
    EXPECT_EQ(p1["updateList"].size(), 1u);
    EXPECT_EQ(p2["updateList"].size(), 0u);
    EXPECT_NE(p0["updateList"][0]["resourceKey"], p1["updateList"][0]["resourceKey"]);
    // Taking the base from the last page must leave nothing over: the changes already listed may
    // not turn up again.
    int64_t next = p2["serverBaseTime"];
    EXPECT_EQ(changes(next, 0, 1000)["result"]["updateList"].size(), 0u);

    // Bob sees the share in his list, and Alice's folders by their change list in the share.
    std::string bob = s.control("/_control/login", {{"user", "1002"}})["cookieHeader"];
    // Bob's list names Alice as the owner and shows his own right, W, as it was given by the share
    // call.
    json shared = body(api.Get("/service/shared/list?service=drive&sort=name&order=asc&startNum=0&pagingRow=200", s.as(bob)));
    ASSERT_EQ(shared["result"]["list"].size(), 1u);
    EXPECT_EQ(shared["result"]["list"][0]["memberShare"]["ownerId"], "1001");
    EXPECT_EQ(shared["result"]["list"][0]["memberShare"]["ownership"], "W");
}

// Changes made faster than one a millisecond take stamps ahead of the clock: the server time
// a client takes as its base must not be earlier than them, or its next change list reports
// folders that did not change since.
TEST(Emulator, ServerTimeIsNeverEarlierThanTheChangesAlreadyMade) {
    Service s;
    ASSERT_TRUE(s.emu.started()) << s.emu.log();
    std::string alice = s.user("1001");
    // Ten thousand changes, stamped faster than the clock runs (a sanitizer build takes far
    // longer than the usual read time-out to make them).
    auto control = s.client("control");
    control.set_read_timeout(std::chrono::seconds(600));
    // 20 folders with 500 files each make 10000 files. With one stamp a millisecond that is ten
    // seconds of stamps; if the work took two seconds, the last stamp would lie about eight
    // seconds ahead of the clock.
    json populate{{"user", "1001"}, {"op", "populate"}, {"parentPath", "/"}, {"folders", 20}, {"filesPerFolder", 500}};
    auto made = control.Post("/_control/act", populate.dump(), "application/json");
    ASSERT_TRUE(made && made->status == 200);
    auto api = s.client("api");
    // This has to follow the populate call directly: the further the real clock catches up with
    // the stamps, the less the comparison shows.
    json time = body(api.Get("/service/rl/1/sync/getServerTime?service=drive", s.as(alice)));
    int64_t base = time["result"]["serverTime"];
    std::string url = "/service/rl/1/v2/sync/updateList?service=drive&resourceKey=root&pagingRow=1000&startNum=0&baseTime=" +
                      std::to_string(base);
    json changes = body(api.Get(url.c_str(), s.as(alice)))["result"];
    // A failure could print up to a thousand entries, so the text is cut to 300 characters.
    EXPECT_EQ(changes["count"], 0) << changes.dump().substr(0, 300);
}

// A clock set ahead moves the server time and the dates the service stamps, never the
// sessions (cookies stay valid).
TEST(Emulator, ItsClockCanRunAheadOfThisMachines) {
    Service s;
    ASSERT_TRUE(s.emu.started()) << s.emu.log();
    // The session is made before the clock moves. That its cookie still works afterwards shows
    // that sessions do not follow the shift.
    std::string alice = s.user("1001");
    auto control = s.client("control");
    auto api = s.client("api");
    // Three hours in milliseconds, 10800000, far above the tolerance of 60000 used below.
    constexpr int64_t kAhead = 3 * 3600 * 1000;
    auto shifted = control.Post("/_control/clock", json{{"shiftMs", kAhead}}.dump(), "application/json");
    ASSERT_TRUE(shifted && shifted->status == 200);
    // Taken after the shift and before the two readings. The measured difference is thus three
    // hours plus the time the requests took, for which one minute is allowed.
    const int64_t here = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
    json time = body(api.Get("/service/rl/1/sync/getServerTime?service=drive", s.as(alice)));
    ASSERT_EQ(time["code"], "0") << time.dump();
    EXPECT_NEAR(static_cast<double>(time["result"]["serverTime"].get<int64_t>() - here), kAhead, 60000);
    json made{{"user", "1001"}, {"op", "upload"}, {"parentPath", "/"}, {"name", "later.txt"}, {"content", "x"}};
    json item = json::parse(control.Post("/_control/act", made.dump(), "application/json")->body);
    // The stamp on a new item has to move by the same amount as the server time, or change lists
    // and item dates would disagree.
    EXPECT_NEAR(static_cast<double>(item["updateDate"].get<int64_t>() - here), kAhead, 60000) << item.dump();
    // Posted directly because Service::control expects status 200, while a shift given as text has
    // to be refused with 400.
    auto refused = control.Post("/_control/clock", json{{"shiftMs", "soon"}}.dump(), "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
}

TEST(Emulator, UploadsInOneRequestOrInPartsAndDownloadsWithRanges) {
    Service s;
    ASSERT_TRUE(s.emu.started()) << s.emu.log();
    std::string cookie = s.user("1001");
    auto api = s.client("api");
    // First half of an upload: the API host is told name and size and answers with the address for
    // the content. The content itself then goes to the storage host, so each upload below starts
    // with a call of this.
    auto check = [&](const std::string& name, int64_t size) {
        json req{{"fileName", name}, {"fileSize", size}, {"modifiedTime", "2026-01-02T03:04:05+09:00"},
                 {"overwrite", true}, {"addonKey", "device-test"}, {"service", "drive"}};
        auto r = api.Post("/rl/1/v1/files/root?service=drive", s.as(cookie), req.dump(), "application/json");
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
        return body(r);
    };

    // Single upload.
    std::string small = "single upload content";
    json c1 = check("one.txt", small.size());
    for (auto* key : {"fileId", "offset", "uploadUrl", "uploadPath", "uploadQuery"}) EXPECT_TRUE(c1.contains(key)) << key;
    httplib::Client storage(s.emu.url("storage"));
    // The storage calls below pass no cookie of their own, so it is set once for the whole client.
    storage.set_default_headers({{"cookie", cookie}});
    // The check's uploadUrl is a full address. Only its path is used, as the client already knows
    // the host, and the write mode is added as a query.
    std::string up = pathOf(c1["uploadUrl"]) + "?writeMode=overwrite";
    ASSERT_EQ(multipartUpload(storage, up, small).substr(0, 3), "200");

    // Parallel upload: init, parts out of order, an early complete refused, then complete.
    std::string big(2 * 1024 * 1024 + 12345, '\0');
    // The letters repeat every 26 bytes, and a part's length is no multiple of 26. The three parts
    // therefore start with a, y and w, and a mix-up of parts would change the assembled content.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7) % 26);
    json c2 = check("big.bin", big.size());
    std::string base = pathOf(c2["uploadUrl"]);
    // The request has an empty body, so the size of the whole file is announced in a header; from
    // it and the part size the server works out the list of parts.
    auto init = storage.Post((base + "/parallel-upload-init.api?parallel-part-size=1048576&writeMode=overwrite").c_str(),
                             httplib::Headers{{"x-upload-content-length", std::to_string(big.size())}}, "", "text/plain");
    json parts = body(init);
    ASSERT_EQ(parts["part-info"].size(), 3u) << parts;
    std::string key = parts["parallel-key"];
    // Offset, length and number of a part are taken from the server's list, not computed here. The
    // answer is the HTTP status, or -1 when none came.
    auto sendPart = [&](const json& p) {
        std::string chunk = big.substr(p["start-offset"].get<size_t>(), p["size-to-write"].get<size_t>());
        httplib::MultipartFormDataItems items{{"big.bin", chunk, "big.bin", ""}};
        auto r = storage.Post((base + "/parallel-upload.api?parallel-part-no=" + std::to_string(p["part-no"].get<int>()) +
                               "&parallel-key=" + key + "&writeMode=overwrite").c_str(),
                              httplib::Headers{{"Expect", "100-continue"}}, items);
        return r ? r->status : -1;
    };
    // The index is the position in part-info, which need not be the same as the part-no sent. The
    // last part goes first, so the server cannot simply append what arrives.
    EXPECT_EQ(sendPart(parts["part-info"][2]), 200);
    EXPECT_EQ(sendPart(parts["part-info"][0]), 200);
    // The middle part is still missing. The refusal must not throw away the two parts already
    // stored, because only the missing one is sent before the second attempt.
    auto early = storage.Post((base + "/parallel-upload-complete.api?parallel-key=" + key + "&writeMode=overwrite").c_str());
    ASSERT_TRUE(early);
    EXPECT_EQ(early->status, 400);
    EXPECT_EQ(body(early)["code"], "FILE_INCOMPLETE");
    EXPECT_EQ(sendPart(parts["part-info"][1]), 200);
    auto done = storage.Post((base + "/parallel-upload-complete.api?parallel-key=" + key + "&writeMode=overwrite").c_str());
    ASSERT_TRUE(done && done->status == 200) << (done ? done->body : "");

    // Both files are listed with their sizes; download whole, by range and resumed.
    json info = body(api.Get(("/service/rl/1/file/get?service=drive&resourceKey=" + c2["fileId"].get<std::string>()).c_str(), s.as(cookie)));
    // The fileId given out by the check, before any content was sent, is the key of the finished
    // file.
    ASSERT_EQ(info["result"]["resourceSize"], static_cast<int64_t>(big.size()));
    std::string down = pathOf(info["result"]["downloadUrl"]);
    auto whole = storage.Get(down.c_str());
    ASSERT_TRUE(whole && whole->status == 200);
    // Compared as a plain truth value, which keeps two megabytes of text out of a failure message.
    EXPECT_TRUE(whole->body == big);
    auto range = storage.Get(down.c_str(), httplib::Headers{{"Range", "bytes=1000-1999"}});
    ASSERT_TRUE(range);
    EXPECT_EQ(range->status, 206);
    // Both ends of an HTTP byte range are included, so 1000-1999 covers 1000 bytes.
    EXPECT_EQ(range->body, big.substr(1000, 1000));
    auto resume = storage.Get(down.c_str(), httplib::Headers{{"Range", "bytes=2000000-"}});
    ASSERT_TRUE(resume);
    EXPECT_EQ(resume->status, 206);
    // Without an end the range runs to the end of the file: 2109497 - 2000000 = 109497 bytes.
    EXPECT_EQ(resume->body, big.substr(2000000));
    // If-Range as HTTP has it: the range only while the validator names this version.
    const std::string etag = whole->get_header_value("ETag");
    ASSERT_FALSE(etag.empty());
    struct Validator {
        std::string ifRange;
        int status;
    };
    // Only the exact strong tag keeps the range and gives 206. If-Range needs a strong comparison,
    // so the same tag marked W/ does not count; a foreign tag and a date that does not match also
    // bring the whole file with 200.
    for (const auto& v : {Validator{etag, 206}, Validator{"\"another\"", 200}, Validator{"W/" + etag, 200},
                          Validator{"Wed, 09 Jun 2021 10:18:14 GMT", 200}}) {
        auto answer = storage.Get(down.c_str(), httplib::Headers{{"Range", "bytes=2000000-"}, {"If-Range", v.ifRange}});
        ASSERT_TRUE(answer) << v.ifRange;
        EXPECT_EQ(answer->status, v.status) << v.ifRange;
        EXPECT_TRUE(answer->body == (v.status == 206 ? big.substr(2000000) : big)) << v.ifRange;
    }
    // The classic upload check answers on the API host as on the file host.
    httplib::Params form{{"toParentKey", "root"}, {"resourceName", "classic.txt"}, {"resourceSize", "3"}, {"writeMode", "overwrite"}};
    // The older form of the check takes form fields, with the size as text, and wraps its answer
    // in "result" next to a code. The address in it is used like the other one.
    json cc = body(api.Post("/rl/1/file/checkupload.api", s.as(cookie), form));
    ASSERT_EQ(cc["code"], "0") << cc;
    ASSERT_EQ(multipartUpload(storage, pathOf(cc["result"]["uploadUrl"]), "abc").substr(0, 3), "200");
    // Reads the item by its path through the control host, so the result does not depend on the
    // drive endpoints under test.
    EXPECT_EQ(s.controlGet("/_control/item?user=1001&path=/classic.txt")["resourceSize"], 3);
    // The file uploaded through the newer check is fetched by the older download address: both
    // families work on the same items.
    auto classic = s.client("file").Get(("/rl/1/file/download.api?service=drive&resourceKey=" + c1["fileId"].get<std::string>()).c_str(), s.as(cookie));
    ASSERT_TRUE(classic);
    EXPECT_EQ(classic->body, small);

    // A reset drops the parts; a stale reset with an empty key succeeds; limits are refused.
    json c3 = check("gone.bin", 10);
    std::string b3 = pathOf(c3["uploadUrl"]);
    body(storage.Post((b3 + "/parallel-upload-init.api?parallel-part-size=4").c_str(),
                      httplib::Headers{{"x-upload-content-length", "10"}}, "", "text/plain"));
    EXPECT_EQ(storage.Post((b3 + "/parallel-reset.api?parallel-key=&writeMode=overwrite").c_str())->status, 200);
    // The limit is 100 bytes, and the request below asks for 101, the smallest size that must be
    // refused. The login goes by the id number, as no login name is given here.
    s.control("/_control/users", {{"idNo", "1003"}, {"fileMaxSize", 100}});
    std::string limited = s.control("/_control/login", {{"user", "1003"}})["cookieHeader"];
    json tooBig{{"fileName", "x"}, {"fileSize", 101}, {"modifiedTime", ""}, {"overwrite", true}, {"addonKey", ""}, {"service", "drive"}};
    auto refused = api.Post("/rl/1/v1/files/root?service=drive", s.as(limited), tooBig.dump(), "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(body(refused)["code"], "OVER_MAX_FILE_SIZE");
    // The description has to name the limit itself, found as ": 100", so that a client can show
    // it.
    EXPECT_NE(body(refused)["description"].get<std::string>().find(": 100"), std::string::npos);
}

// The table of pending uploads is bounded: when it is full the oldest abandoned check goes, and
// every later one still takes its content.
TEST(Emulator, AFullUploadTableDropsTheOldestPendingCheckOnly) {
    Service s;
    ASSERT_TRUE(s.emu.started()) << s.emu.log();
    std::string cookie = s.user("1001");
    auto api = s.client("api");
    // Gives back the upload path, or an empty string when the check was refused. The loop asserts
    // on that, so a failure stops it at once and names its number.
    auto check = [&](const std::string& name) {
        json req{{"fileName", name}, {"fileSize", 3}, {"modifiedTime", "2026-01-02T03:04:05+09:00"},
                 {"overwrite", true}, {"addonKey", "device-test"}, {"service", "drive"}};
        auto r = api.Post("/rl/1/v1/files/root?service=drive", s.as(cookie), req.dump(), "application/json");
        return r && r->status == 200 ? pathOf(body(r)["uploadUrl"]) + "?writeMode=overwrite" : std::string();
    };
    constexpr int kTable = 10000;
    std::vector<std::string> urls;
    // The loop runs to kTable inclusive and makes 10001 checks, one more than the table holds.
    // Exactly one entry, the first, has to go.
    for (int i = 0; i <= kTable; ++i) {
        // The names repeat after fifty checks, so checks 0, 50, 100 and so on ask for the same
        // file. Each check still needs its own entry; if a later one replaced an earlier one of
        // the same name, the upload to urls[1] would fail.
        urls.push_back(check("pending-" + std::to_string(i % 50) + ".txt"));
        ASSERT_FALSE(urls.back().empty()) << i;
    }
    httplib::Client storage(s.emu.url("storage"));
    storage.set_default_headers({{"cookie", cookie}});
    EXPECT_EQ(multipartUpload(storage, urls[0], "old").substr(0, 3), "404");
    // Samples both edges and the middle: 1 is the oldest entry left after the drop, 10000 the
    // newest.
    for (int i : {1, 2, kTable / 2, kTable - 1, kTable})
        EXPECT_EQ(multipartUpload(storage, urls[i], "new").substr(0, 3), "200") << i;
}

TEST(Emulator, ItemOperationsLocksAndSharesAnswerWithTheirExpectedCodes) {
    Service s;
    ASSERT_TRUE(s.emu.started()) << s.emu.log();
    std::string alice = s.user("1001"), bob = s.user("1002");
    auto api = s.client("api");
    // Hands back the raw result and not the body, because the checks below need the HTTP status as
    // well as the code.
    auto post = [&](const std::string& cookie, const std::string& url, const json& b) {
        return api.Post(url.c_str(), s.as(cookie), b.dump(), "application/json");
    };
    json folder = body(post(alice, "/rl/1/v1/files/root/createfolder?service=drive", {{"fileName", "Shared"}}));
    ASSERT_TRUE(folder.contains("fileId")) << folder;
    std::string fid = folder["fileId"];
    auto dup = post(alice, "/rl/1/v1/files/root/createfolder?service=drive", {{"fileName", "Shared"}});
    // In this family the HTTP status tells the kind of refusal and the body gives its name.
    EXPECT_EQ(dup->status, 409);
    EXPECT_EQ(body(dup)["code"], "DUPLICATE_NAME");
    // A slash would make one name look like two path levels, so it is refused. The next line sends
    // an array where an object is expected, which is a bad request as well.
    EXPECT_EQ(post(alice, "/rl/1/v1/files/root/createfolder?service=drive", {{"fileName", "a/b"}})->status, 400);
    EXPECT_EQ(post(alice, "/rl/1/v1/files/root/createfolder?service=drive", json::array())->status, 400);

    json doc = s.act({{"user", "1001"}, {"op", "upload"}, {"parentPath", "/Shared"}, {"name", "doc.txt"}, {"content", "v1"}});
    std::string did = doc["resourceKey"];
    // Bob needs the right W for the steps below; otherwise his refusals could come from missing
    // rights instead of Alice's lock.
    s.act({{"user", "1001"}, {"op", "share"}, {"path", "/Shared"}, {"member", "1002"}, {"ownership", "W"}});

    // Locks: Alice locks, Bob is refused, the lock names Alice, the classic unlock releases it.
    auto lock = post(alice, "/rl/1/v1/files/" + did + "/lock?service=drive", json::object());
    ASSERT_EQ(lock->status, 200);
    EXPECT_EQ(body(lock)["lockUser"]["internalId"], "1001");
    // A second lock is a conflict and gives 409, whereas changing an item somebody else holds
    // gives 423. Both have to be tried before the unlock further down.
    auto again = post(bob, "/rl/1/v1/files/" + did + "/lock?service=drive", json::object());
    EXPECT_EQ(again->status, 409);
    EXPECT_EQ(body(again)["code"], "ALREADY_LOCKED_FILE");
    auto renameLocked = post(bob, "/rl/1/v1/files/" + did + "/rename?suffixOnDuplicate=false&service=drive", {{"fileName", "n.txt"}});
    EXPECT_EQ(renameLocked->status, 423);
    EXPECT_EQ(body(renameLocked)["code"], "LOCKED_FILE");
    EXPECT_EQ(body(api.Get(("/rl/1/v1/files/" + did + "/lock?service=drive").c_str(), s.as(bob)))["lockUser"]["internalId"], "1001");
    // The lock was set through the newer address and is released through the older one, so both
    // have to work on the same lock. An empty object in the next answer means that nobody holds
    // one.
    EXPECT_EQ(body(api.Get(("/service/rl/1/file/unlock?service=drive&resourceKey=" + did).c_str(), s.as(alice)))["code"], "0");
    EXPECT_EQ(body(api.Get(("/rl/1/v1/files/" + did + "/lock?service=drive").c_str(), s.as(bob))), json::object());

    // Bob renames, copies and moves inside the share; move answers the base code 200, delete 204.
    json renamed = body(post(bob, "/rl/1/v1/files/" + did + "/rename?suffixOnDuplicate=false&service=drive", {{"fileName", "doc2.txt"}}));
    EXPECT_EQ(renamed["fileName"], "doc2.txt");
    // The target folder already holds doc2.txt. With suffixOnDuplicate the copy gets the next free
    // name, and the number goes behind the whole name, extension included: "doc2.txt (1)".
    json copied = body(post(bob, "/v1/files/" + did + "/copy?service=drive",
                            {{"toParentFileId", fid}, {"fileName", "doc2.txt"}, {"progressKey", "p"}, {"overwrite", false},
                             {"suffixOnDuplicate", true}, {"isAsync", false}}));
    EXPECT_EQ(copied["fileName"], "doc2.txt (1)");
    // A copy keeps the file's modification time; one onto its own source with overwrite is refused.
    EXPECT_EQ(copied["modifiedTime"], renamed["modifiedTime"]);
    // Same target and same name, but now with overwrite: the file would have to replace itself
    // while it is being read.
    auto ontoItself = post(bob, "/v1/files/" + did + "/copy?service=drive",
                           {{"toParentFileId", fid}, {"fileName", "doc2.txt"}, {"progressKey", ""}, {"overwrite", true},
                            {"suffixOnDuplicate", false}, {"isAsync", false}});
    EXPECT_EQ(ontoItself->status, 409);
    EXPECT_EQ(body(ontoItself)["code"], "DUPLICATE_NAME");
    json sub = body(post(bob, "/rl/1/v1/files/" + fid + "/createfolder?service=drive", {{"fileName", "Sub"}}));
    auto moved = post(bob, "/rl/1/v1/files/" + copied["fileId"].get<std::string>() + "/move?service=drive", {{"toParentFileId", sub["fileId"]}});
    ASSERT_EQ(moved->status, 200);
    // The move reports success twice, as HTTP status and as the number 200 in the body. Deletions
    // answer 204 and have no body to check.
    EXPECT_EQ(body(moved)["code"], 200);
    // Sub lies inside the folder being moved, so the move would cut the subtree off from the root;
    // it has to be refused.
    EXPECT_EQ(post(bob, "/rl/1/v1/files/" + fid + "/move?service=drive", {{"toParentFileId", sub["fileId"]}})->status, 409);
    auto del = api.Delete(("/rl/1/v1/files/" + did + "?service=drive").c_str(), s.as(bob));
    EXPECT_EQ(del->status, 204);

    // Links.
    auto link = post(alice, "/rl/1/v1/files/" + fid + "/link?service=drive", {{"linkType", "PUBLIC"}, {"permissionType", "WRITE"}, {"linkValidityPeriod", 7}});
    EXPECT_EQ(body(link)["linkType"], "PUBLIC");
    EXPECT_TRUE(body(link)["linkUrl"].is_string());
    EXPECT_EQ(api.Delete(("/rl/1/v1/files/" + fid + "/link?service=drive").c_str(), s.as(alice))->status, 204);
    // Asking for a link after its deletion gives 404, not an empty answer as with locks.
    EXPECT_EQ(api.Get(("/rl/1/v1/files/" + fid + "/link?service=drive").c_str(), s.as(alice))->status, 404);

    // Read-only members may read but not write; a stranger may not read; leaving answers 204.
    s.act({{"user", "1001"}, {"op", "permission"}, {"path", "/Shared"}, {"member", "1002"}, {"ownership", "R"}});
    auto ro = post(bob, "/rl/1/v1/files/" + fid + "/createfolder?service=drive", {{"fileName", "NoWay"}});
    EXPECT_EQ(ro->status, 403);
    EXPECT_EQ(body(ro)["code"], "WRITE_PERMISSION_NEEDED");
    std::string carol = s.user("1003");
    // Carol is a signed-in user but no member, so the refusal is about the item and has its own
    // code, 4101, not one of the session codes.
    EXPECT_EQ(body(api.Get(("/service/rl/1/file/get?service=drive&resourceKey=" + fid).c_str(), s.as(carol)))["code"], "4101");
    json shareInfo = body(api.Get(("/service/rl/1/file/get?service=drive&resourceKey=" + fid).c_str(), s.as(bob)));
    EXPECT_EQ(shareInfo["result"]["folderType"], "shared");
    EXPECT_EQ(shareInfo["result"]["memberShare"]["ownership"], "R");
    // Leaving goes by the number of the share, not by the folder's key, and the number is read
    // from Bob's own view of the folder.
    int64_t shareNo = shareInfo["result"]["memberShare"]["shareNo"];
    EXPECT_EQ(api.Delete(("/rl/1/v1/shared-folders/" + std::to_string(shareNo) + "?service=drive").c_str(), s.as(bob))->status, 204);
    EXPECT_EQ(body(api.Get("/service/shared/list?service=drive", s.as(bob)))["result"]["list"].size(), 0u);

    // Group folders and the company's shared drive.
    s.control("/_control/groups", {{"id", "@team1"}, {"name", "Team One"}, {"members", {{"1001", "W"}, {"1002", "R"}}}});
    s.control("/_control/public", {{"id", "@pub1"}, {"name", "Company"}, {"members", {{"1001", "W"}}}});
    json groups = body(api.Get("/v1/collabo-drives?service=drive", s.as(bob)));
    // Bob may only read in this group, yet it has to appear in his list: membership counts, not
    // the right to write.
    ASSERT_EQ(groups["collaboDrives"].size(), 1u);
    EXPECT_EQ(groups["collaboDrives"][0]["collaboDriveId"], "@team1");
    EXPECT_EQ(groups["collaboDrives"][0]["storage"], "CLOUD");
    json pub = body(api.Get("/service/addon/public-group/list?service=drive&includeOfficeFolder=1", s.as(alice)));
    ASSERT_EQ(pub["result"].size(), 1u);
    EXPECT_EQ(pub["result"][0]["groupId"], "@pub1");
    // Only Alice was made a member of @pub1, so the same request gives Bob an empty list and not
    // an error.
    EXPECT_EQ(body(api.Get("/service/addon/public-group/list?service=drive", s.as(bob)))["result"].size(), 0u);
}

TEST(Emulator, InjectedFaultsApplyToTheNextRequestsOnly) {
    Service s;
    ASSERT_TRUE(s.emu.started()) << s.emu.log();
    std::string cookie = s.user("1001");
    auto api = s.client("api");
    const std::string path = "/service/rl/1/quota/get";
    const std::string url = path + "?service=drive";
    struct Case {
        json fault;
        // Each fault brings its own check. An ASSERT inside such a lambda leaves only the lambda,
        // so the loop still goes on to the healthy request and the next case.
        std::function<void(const httplib::Result&)> expect;
    } cases[] = {
        {{{"status", 503}, {"error", "SERVICE_UNAVAILABLE"}},
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(r->status, 503);
             EXPECT_EQ(body(r)["code"], "SERVICE_UNAVAILABLE");
         }},
        {{{"code", 2001}},
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             // A fault that gives only a code keeps the HTTP status at 200, so a client that looks
             // at the status alone would take the refusal for a success.
             EXPECT_EQ(r->status, 200);
             EXPECT_EQ(body(r)["code"], 2001);
         }},
        {{{"code", "5202"}, {"message", "ip restricted: 10.0.0.1"}},
         [](const httplib::Result& r) { EXPECT_EQ(body(r)["message"], "ip restricted: 10.0.0.1"); }},
        {{{"body", "not json at all"}}, [](const httplib::Result& r) { EXPECT_EQ(r->body, "not json at all"); }},
        {{{"action", "malformed"}},
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             // The answer does arrive, but its text cannot be parsed. With truncate and drop, by
             // contrast, a transport error is accepted too, since the connection may end before
             // the answer is complete.
             EXPECT_TRUE(json::parse(r->body, nullptr, false).is_discarded());
         }},
        {{{"action", "truncate"}}, [](const httplib::Result& r) { EXPECT_FALSE(r && r->body.size() == 1024); }},
        {{{"action", "drop"}}, [](const httplib::Result& r) { EXPECT_FALSE(r && r->status == 200 && !r->body.empty()); }},
        {{{"delayMs", 300}}, [](const httplib::Result& r) { EXPECT_EQ(body(r)["code"], "0"); }},
    };
    for (auto& c : cases) {
        // Works on a copy, to which the target is added: the fault applies to this path on the API
        // host.
        json f = c.fault;
        f["path"] = path;
        f["host"] = "api";
        s.control("/_control/faults", f);
        c.expect(api.Get(url.c_str(), s.as(cookie)));
        // A new client is used because a truncated or dropped answer may have ended the other
        // one's connection. No count was given, so the fault is used up by one request and this
        // one must be answered normally.
        auto normal = s.client("api").Get(url.c_str(), s.as(cookie));
        EXPECT_EQ(body(normal)["code"], "0") << f;
    }
    // A counted fault with a prefix holds for exactly that many requests.
    s.control("/_control/faults", {{"path", "/service/*"}, {"count", 2}, {"status", 500}, {"error", "INTERNAL"}});
    // Two different endpoints match the prefix and draw on the same count of two, so the third
    // request already gets through.
    EXPECT_EQ(api.Get(url.c_str(), s.as(cookie))->status, 500);
    EXPECT_EQ(api.Get("/service/rl/1/file/get?service=drive&resourceKey=root", s.as(cookie))->status, 500);
    EXPECT_EQ(api.Get(url.c_str(), s.as(cookie))->status, 200);
    // With skip, the first matching requests pass and the next one fails.
    s.control("/_control/faults", {{"path", "/service/*"}, {"skip", 2}, {"status", 500}});
    // With skip 2 and no count, two requests pass, the third fails and the fourth passes again.
    EXPECT_EQ(api.Get(url.c_str(), s.as(cookie))->status, 200);
    EXPECT_EQ(api.Get(url.c_str(), s.as(cookie))->status, 200);
    EXPECT_EQ(api.Get(url.c_str(), s.as(cookie))->status, 500);
    EXPECT_EQ(api.Get(url.c_str(), s.as(cookie))->status, 200);
    // A leading "*" names an endpoint under any prefix.
    s.control("/_control/faults", {{"path", "*/file/get"}, {"status", 500}});
    // The quota address does not match the pattern and must not use the fault up, since the next
    // request is the one that has to fail.
    EXPECT_EQ(api.Get(url.c_str(), s.as(cookie))->status, 200);
    EXPECT_EQ(api.Get("/service/rl/1/file/get?service=drive&resourceKey=root", s.as(cookie))->status, 500);

    // The request log tells what was sent, with cookie names but no values.
    json log = s.controlGet("/_control/requests?host=api&path=" + path);
    // back() on an empty array is undefined, so this check has to stop the test first.
    ASSERT_FALSE(log.empty());
    json last = log.back();
    EXPECT_EQ(last["params"]["service"], "drive");
    // The header was sent as UniqueKey and is looked up in lower case: header names do not depend
    // on case, and the log keeps one form.
    EXPECT_EQ(last["headers"]["uniquekey"], "device-test");
    std::string cookieNames = last["headers"]["cookie"];
    EXPECT_NE(cookieNames.find("PLEXO_SES"), std::string::npos);
    // Looks for the first eight characters of a cookie's value, which is enough to show a leak
    // without needing the end of the value.
    EXPECT_EQ(cookieNames.find(cookie.substr(cookie.find('=') + 1, 8)), std::string::npos);
    // Searches the whole log and not just one entry, for 16 characters of the session cookie. The
    // 10 skips "PLEXO_SES=" itself, which may appear as a name.
    EXPECT_EQ(log.dump().find(cookie.substr(cookie.find("PLEXO_SES=") + 10, 16)), std::string::npos);
}

TEST(Emulator, PublishesPushMessagesOnTheDriveTopicsAfterChanges) {
    EmulatorProcess::Options withBroker;
    withBroker.withBroker = true;
    Service s(withBroker);
    ASSERT_TRUE(s.emu.started()) << s.emu.log();
    std::string alice = s.user("1001");
    s.user("1002");
    json team = s.act({{"user", "1001"}, {"op", "mkdir"}, {"parentPath", "/"}, {"name", "Team"}});
    json share = s.act({{"user", "1001"}, {"op", "share"}, {"path", "/Team"}, {"member", "1002"}});
    // Only Bob is a member of this group, so the message checked at the end comes from a topic
    // that has nothing to do with Alice's folders.
    s.control("/_control/groups", {{"id", "@grp9"}, {"name", "Nine"}, {"members", {{"1002", "W"}}}});

    // Everything published so far reaches the broker before the subscription starts.
    ASSERT_TRUE(s.control("/_control/flush", json::object())["flushed"].get<bool>());
    // Messages are copied on the library's thread: no message object crosses to this one.
    std::mutex mailMutex;
    std::condition_variable mailArrived;
    // One queue per topic keeps the order within a topic and lets a test read the topics in any
    // order. Both threads may touch it only while holding mailMutex.
    std::map<std::string, std::deque<json>> received;
    mqtt::async_client sub(s.emu.brokerUri(), "emulator-test-sub");
    // Set before connecting, so that no message can arrive without a receiver. Text and JSON are
    // made before the lock is taken, which keeps the lock short.
    sub.set_message_callback([&](mqtt::const_message_ptr m) {
        std::string topic = m->get_topic();
        json payload = json::parse(m->get_payload_str(), nullptr, false);
        std::lock_guard<std::mutex> lock(mailMutex);
        received[topic].push_back(std::move(payload));
        mailArrived.notify_all();
    });
    sub.connect(mqtt::connect_options_builder().clean_session(true).finalize())->wait_for(std::chrono::seconds(10));
    ASSERT_TRUE(sub.is_connected());
    // The topic of a share is the owner's id and the share number: number 5 of user 1001 gives
    // "1001_5".
    std::string shareTopic = "1001_" + std::to_string(share["shareNo"].get<int64_t>());
    for (auto* t : {"1001", "@grp9"}) sub.subscribe(t, 1)->wait_for(std::chrono::seconds(10));
    sub.subscribe(shareTopic, 1)->wait_for(std::chrono::seconds(10));
    // Takes the oldest waiting message of a topic, or null after 60 seconds. The predicate is
    // tested before waiting, so a message that came earlier is found at once.
    auto next = [&](const std::string& topic) {
        std::unique_lock<std::mutex> lock(mailMutex);
        // The reference stays valid while the lock is given up in wait_for: inserting other topics
        // into a std::map does not move its elements.
        auto& box = received[topic];
        if (!mailArrived.wait_for(lock, std::chrono::seconds(60), [&] { return !box.empty(); })) return json();
        json j = std::move(box.front());
        box.pop_front();
        return j;
    };

    // Bob changes the shared folder: Alice's user topic and the share topic hear of it.
    s.act({{"user", "1002"}, {"op", "upload"}, {"parent", team["resourceKey"]}, {"name", "n.txt"}, {"content", "x"}});
    json mine = next("1001");
    ASSERT_FALSE(mine.is_null());
    EXPECT_EQ(mine["action"], "ADDON_NOTI_update_sync");
    EXPECT_EQ(mine["ownerId"], "1001");
    // A new file changes its folder's content: the message names the folder.
    EXPECT_EQ(mine["targetPath"][0], "/Team/");
    // The target is the folder's key, matching the path before it; the new file itself appears
    // only under detail.
    EXPECT_EQ(mine["target"][0], team["resourceKey"]);
    EXPECT_EQ(mine["detail"]["resourceName"], "n.txt");
    EXPECT_EQ(mine["detail"]["userName"], "user1002");
    json onShare = next(shareTopic);
    // The same change is told relative to each topic's own root: "/Team/" in Alice's drive is "/"
    // inside the share.
    EXPECT_EQ(onShare["targetPath"][0], "/");

    // Alice's own client request carries her device key; a rename names source and target.
    auto api = s.client("api");
    // The device id sent here has to come back as clientKey in the message, by which a client can
    // recognise its own change.
    auto r = api.Post(("/rl/1/v1/files/" + team["resourceKey"].get<std::string>() + "/rename?suffixOnDuplicate=false&service=drive").c_str(),
                      s.as(alice, "alice-device"), json{{"fileName", "Team2"}}.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200);
    // Takes the next message on this topic. This works only because the upload left a single
    // message there, which was read above.
    json renamed = next("1001");
    EXPECT_EQ(renamed["clientKey"], "alice-device");
    EXPECT_EQ(renamed["detail"]["actionName"], "rename");
    EXPECT_EQ(renamed["detail"]["targetSrc"], "/Team/");
    EXPECT_EQ(renamed["detail"]["targetDst"], "/Team2/");

    // Group folder changes go to the group's topic with the group id as owner.
    s.act({{"user", "1002"}, {"op", "mkdir"}, {"drive", "@grp9"}, {"parentPath", "/"}, {"name", "Plans"}});
    // The mkdir was made by Bob, but the owner in the message is the group, so ownerId does not
    // tell who acted; the path starts at the group's own root.
    json group = next("@grp9");
    EXPECT_EQ(group["ownerId"], "@grp9");
    EXPECT_EQ(group["targetPath"][0], "/");
    EXPECT_EQ(group["detail"]["resourceName"], "Plans");
    sub.disconnect()->wait_for(std::chrono::seconds(5));
}

TEST(Emulator, CollectsRemoteLogRecordsAndLogBundles) {
    Service s;
    ASSERT_TRUE(s.emu.started()) << s.emu.log();
    auto col = s.client("collector");
    // One record has a time with a fraction and the other a whole number; both forms have to be
    // accepted. The attributes stand once for the whole batch.
    json batch{{"logger", "plexodrive"},
               {"token", "project-token"},
               {"attributes", {{"device", "d1"}}},
               {"records", {{{"level", "info"}, {"category", "sync"}, {"message", "started"}, {"time", 1700000000.5}},
                            {{"level", "error"}, {"category", "api"}, {"message", "failed"}, {"time", 1700000001}}}}};
    auto r = col.Post("/collector/v1/batch", batch.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(body(r), json({{"code", 0}}));
    // Four ways to be refused: text that is no JSON, an array at the top, an unknown level, and a
    // missing token. None of them may leave a record behind.
    for (const std::string bad : {"{not json", "[]", R"({"logger":"x","token":"t","records":[{"level":"loud","message":"m","time":1}]})",
                                  R"({"logger":"x","records":[]})"}) {
        auto b = col.Post("/collector/v1/batch", bad, "application/json");
        ASSERT_TRUE(b);
        EXPECT_EQ(b->status, 400) << bad;
    }
    json records = s.controlGet("/_control/collector");
    // The count is still two after the four refused batches, although one of these carried a
    // record.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["message"], "failed");
    // The attribute was sent with the batch, not with the record, so the emulator has to copy it
    // to the records it stores.
    EXPECT_EQ(records[0]["attributes"]["device"], "d1");

    // The length 4 is given explicitly for the signature bytes. With the filler the body has
    // 100004 bytes and is no complete archive, which the zip flag checked below does not need.
    std::string zip = std::string("PK\x03\x04", 4) + std::string(100000, 'z');
    auto put = s.client("logstorage").Put("/logs/1001/drive-logs.zip?region=kr1", zip, "application/zip");
    ASSERT_TRUE(put && put->status == 200);
    json bundles = s.controlGet("/_control/logstorage");
    ASSERT_EQ(bundles.size(), 1u);
    EXPECT_EQ(bundles[0]["size"], static_cast<int64_t>(zip.size()));
    EXPECT_EQ(bundles[0]["params"]["region"], "kr1");
    EXPECT_TRUE(bundles[0]["zip"].get<bool>());
}

TEST(Emulator, SurvivesMalformedRequestsAndServesConcurrentClients) {
    Service s;
    ASSERT_TRUE(s.emu.started()) << s.emu.log();
    std::string cookie = s.user("1001");
    int port = s.emu.port("api");
    const std::vector<std::string> garbages{std::string("\x16\x03\x01\x00\xff garbage\r\n\r\n"), "GET / HTTP/9.9\r\n\r\n",
                                            "POST /service/rl/1/sync/file/list HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n",
                                            "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n"};
    // Each text goes over its own connection, because the server may close it in response. What
    // comes back is not compared; the requests after the loop show that the emulator still works.
    for (const std::string& garbage : garbages) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_GT(::write(fd, garbage.data(), garbage.size()), 0);
        ::shutdown(fd, SHUT_WR);
        char buf[256];
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Reads until the server closes or five seconds pass without data, so the next broken
        // request starts only when this one is dealt with.
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ::close(fd);
    }
    auto api = s.client("api");
    // Nothing at all, cut-off JSON, valid JSON that is no object, a name of the wrong type and an
    // empty name: each has to be answered with 400 over a connection that stays usable.
    for (const std::string b : {"", "{", "null", "{\"fileName\": 5}", "{\"fileName\": \"\"}"}) {
        auto r = api.Post("/rl/1/v1/files/root/createfolder?service=drive", s.as(cookie), b, "application/json");
        ASSERT_TRUE(r) << b;
        EXPECT_EQ(r->status, 400) << b;
    }

    // The escapes %FF%FE decode to bytes that are not valid UTF-8, which has a code of its own,
    // 1016; a missing parent key gives 1002.
    json notUtf8 = body(s.client("file").Get("/rl/1/file/mkdir.api?toParentKey=root&resourceName=%FF%FE&service=drive", s.as(cookie)));
    EXPECT_EQ(notUtf8["code"], "1016");
    EXPECT_EQ(body(s.client("file").Get("/rl/1/file/mkdir.api?resourceName=x&service=drive", s.as(cookie)))["code"], "1002");

    // Eight clients create folders at once; every folder arrives exactly once.
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&, t] {
            // Every worker has its own client and thus its own connection; one shared client would
            // send the requests one after another.
            auto c = s.client("api");
            for (int i = 0; i < 10; ++i) {
                // Thread and round number make each name unique, so a 409 for a duplicate can only
                // come from a mistake in the emulator.
                json f{{"fileName", "w" + std::to_string(t) + "-" + std::to_string(i)}};
                auto r = c.Post("/rl/1/v1/files/root/createfolder?service=drive", s.as(cookie), f.dump(), "application/json");
                if (!r || r->status != 200) ++failures;
            }
        });
    // The threads hold references to the service, the cookie and the counter, so they must have
    // ended before the results are read.
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);
    json root = s.controlGet("/_control/item?user=1001&path=/");
    // 8 workers times 10 folders. The root was empty before, since the requests above it were all
    // refused, so a lost or doubled folder changes the number.
    EXPECT_EQ(root["children"].size(), 80u);
}

TEST(Emulator, AccountAndNeighbourHostsAnswerInTheirOwnEnvelopes) {
    Service s;
    ASSERT_TRUE(s.emu.started()) << s.emu.log();
    std::string cookie = s.user("1001");
    // json::array states the lists of one element outright; with bare braces nlohmann would have
    // to choose between a list, an object and a single value.
    s.control("/_control/settings", {{"notices", json::array({{{"noticeUuid", "n1"}, {"detailUrl", "http://x"}, {"startTime", 1.0}}})},
                                     {"blockedExtensions", json::array({"exe"})}});
    struct Case {
        std::string host, method, path;
        std::string key;  // JSON pointer into the answer
        // Compared as JSON, so the type counts: code is the text "0" on the drive endpoints but
        // the number 200 or 400 on the notice host.
        json expected;
    } cases[] = {
        {"api", "GET", "/v1/users/me?service=drive&expandFields=domainSetting", "/serviceFunction/usePrivateFolder", true},
        {"api", "GET", "/v1/users/me?service=drive", "/resourceLocation", 1},
        {"api", "GET", "/v1/domain-setting?service=drive", "/maxLinkValidityPeriod", 90},
        {"api", "GET", "/service/rl/1/quota/get?service=drive", "/result/waste/cycle", 30},
        {"api", "GET", "/service/rl/1/file/getFolderSize?sameDepth=false&resourceKey=root&service=drive", "/message", "success"},
        {"api", "POST", "/service/sync/getLoginList?service=drive", "/result/0/clientKey", "device-test"},
        {"api", "GET", "/service/sync/getServerTime?service=drive", "/code", "0"},
        {"api", "GET", "/service/sync/list?type=mac&clientKey=k&service=drive", "/result", json::array()},
        {"api", "POST", "/service/sync/kickOut?myClientKey=device-test&service=drive", "/code", "1002"},
        {"docviewer", "GET", "/api/v1/document-formats?service=drive", "/items/0", "doc"},
        {"auth", "GET", "/a/login/transfer/getCode", "/returnCode", "00"},
        {"auth", "POST", "/api/tokenInfo/get", "/returnCode", "00"},
        {"admin", "GET", "/admin/authapi/block/extension/get/1000?service=drive", "/extensions/0", "exe"},
        {"admin", "GET", "/admin/authapi/functionauth/check/function?functionCode=F056&userIdNo=1001&service=drive",
         "/data/0/functionAuth", true},
        {"admin", "GET", "/auth/v1/domain-acl/user/check?macAddress=&service=drive", "/domain_acl_yn", "N"},
        {"admin", "GET", "/admin/v1.0/domains/1000/service-auth?userIdNo=1001", "/returnCode", "00"},
        {"notice", "GET", "/drive/api/after/getnotices?archive=Y&os=dmac&ver=4.0&app=a&osVer=1&appVer=1&language=en&domainId=1000&service=drive",
         "/data/notices/0/noticeUuid", "n1"},
        {"notice", "GET", "/drive/api/before/getnotices?archive=Y&os=dmac&ver=4.0&app=a&osVer=1&appVer=1&language=en&domainId=1000&service=drive",
         "/code", 200},
        {"notice", "GET", "/drive/api/before/getnotices?archive=Y", "/code", 400},
        {"statistics", "POST", "/v2/statistics/app/history", "/returnCode", "00"},
    };
    // The requests go out with the default device id. This is why the login list shows
    // "device-test", and why kickOut with that same key, the caller's own, is answered with 1002.
    for (auto& c : cases) {
        auto cli = s.client(c.host);
        auto r = c.method == "GET" ? cli.Get(c.path.c_str(), s.as(cookie))
                                   : cli.Post(c.path.c_str(), s.as(cookie), "{}", "application/json");
        ASSERT_TRUE(r) << c.path;
        json a = body(r);
        // Has to come before the read in the next line: on a value that is not const, [] with a
        // pointer would add a missing field as null instead of failing.
        ASSERT_TRUE(a.contains(json::json_pointer(c.key))) << c.path << " " << a;
        EXPECT_EQ(a[json::json_pointer(c.key)], c.expected) << c.path;
    }
    // The table holds one POST to the statistics host, so exactly one record is expected.
    EXPECT_EQ(s.controlGet("/_control/statistics").size(), 1u);
    EXPECT_EQ(s.controlGet("/_control/pushes?topic=drive.mac.did.1000").size(), 1u);
}

TEST(Emulator, NamesAndUsedQuotaFollowEveryChangeOfTheTree) {
    Service s;
    ASSERT_TRUE(s.emu.started()) << s.emu.log();
    std::string alice = s.user("1001");
    // The answer gives the key of the group's root folder, needed below to address the other drive
    // by key.
    std::string teamRoot = s.control("/_control/groups", {{"id", "@team1"}, {"members", {{"1001", "W"}}}})["rootKey"];
    auto api = s.client("api");
    // Asks the drive endpoint for the current sum each time, so each step below checks the running
    // total and not just its own change.
    auto used = [&] {
        return body(api.Get("/service/rl/1/quota/get?service=drive", s.as(alice)))["result"]["usedQuota"].get<int64_t>();
    };
    auto act = [&](json b) {
        b["user"] = "1001";
        return s.act(b);
    };
    // A probe for a name: 409 means taken, 200 means free. When it was free the folder is really
    // made and stays, but an empty folder does not change the used quota.
    auto mkdirStatus = [&](const std::string& parentKey, const std::string& name) {
        auto r = api.Post(("/rl/1/v1/files/" + parentKey + "/createfolder?service=drive").c_str(), s.as(alice),
                          json{{"fileName", name}}.dump(), "application/json");
        return r ? r->status : -1;
    };
    std::string a = act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", "A"}})["resourceKey"];
    act({{"op", "upload"}, {"parentPath", "/A"}, {"name", "a.txt"}, {"size", 100}});
    act({{"op", "upload"}, {"parentPath", "/A"}, {"name", "b.txt"}, {"size", 20}});
    EXPECT_EQ(used(), 120);
    act({{"op", "modify"}, {"path", "/A/a.txt"}, {"size", 30}});
    // The file shrinks from 100 to 30 bytes, so 30 + 20 = 50. The old size has to be taken off,
    // not just the new one added.
    EXPECT_EQ(used(), 50);

    // A rename frees the old name and takes the new one.
    act({{"op", "rename"}, {"path", "/A/a.txt"}, {"name", "c.txt"}});
    // The probe makes a folder while c.txt is a file: both kinds share the names within one
    // parent.
    EXPECT_EQ(mkdirStatus(a, "c.txt"), 409);
    // With overwrite off this succeeds only if the rename really freed a.txt. The total becomes 50
    // + 5 = 55.
    act({{"op", "upload"}, {"parentPath", "/A"}, {"name", "a.txt"}, {"size", 5}, {"overwrite", false}});
    EXPECT_EQ(used(), 55);

    // Copies count, a move into another drive leaves this one, a deletion frees its subtree.
    std::string b = act({{"op", "copy"}, {"path", "/A"}, {"toParentPath", "/"}, {"name", "B"}})["resourceKey"];
    EXPECT_EQ(used(), 110);
    // The 20 bytes of b.txt now belong to the group's drive, so 110 - 20 = 90 remain. The name is
    // also taken in the new parent, as the next probe shows.
    act({{"op", "move"}, {"path", "/B/b.txt"}, {"toParent", teamRoot}});
    EXPECT_EQ(used(), 90);
    EXPECT_EQ(mkdirStatus(teamRoot, "b.txt"), 409);
    // The folder goes with its three files: 90 - 55 = 35, which is c.txt with 30 and a.txt with 5
    // inside B.
    act({{"op", "delete"}, {"path", "/A"}});
    EXPECT_EQ(used(), 35);
    EXPECT_EQ(mkdirStatus("root", "A"), 200);
    // Here the path is looked up in the group's drive, while toParent is a key in the personal
    // one. The file changes drive and name in one step, so its 20 bytes come back: 35 + 20 = 55.
    json back = act({{"op", "move"}, {"path", "/b.txt"}, {"drive", "@team1"}, {"toParent", b}, {"name", "z.txt"}});
    EXPECT_EQ(back["path"], "/B/z.txt");
    EXPECT_EQ(used(), 55);
    // The name b.txt must be free again in the group's root, although the file arrived elsewhere
    // as z.txt.
    EXPECT_EQ(mkdirStatus(teamRoot, "b.txt"), 200);
}

// A sign-in makes its broker account before it answers, also behind the notices of a drive
// just filled: the session connects to the broker at once.
TEST(Emulator, ASignInBehindALongQueueOfNoticesConnectsToTheBrokerAtOnce) {
    EmulatorProcess::Options withBroker;
    withBroker.withBroker = true;
    withBroker.dynamicSecurity = true;
    Service s(withBroker);
    ASSERT_TRUE(s.emu.started()) << s.emu.log();
    s.user("1001");
    // 40 folders with 250 files each give the 10000 checked below, and as many changes for the
    // emulator to announce before the next login.
    json made = s.act({{"user", "1001"}, {"op", "populate"}, {"parentPath", "/"}, {"folders", 40},
                       {"filesPerFolder", 250}, {"size", 1}});
    ASSERT_EQ(made.value("files", 0), 10000) << made.dump();
    // This second login is the one under test. It has to come right after the populate call, while
    // the notices may still be waiting.
    json login = s.control("/_control/login", {{"user", "1001"}});
    std::string token;
    // The value of this one cookie is also the password for the broker; the user name there
    // contains the id number.
    for (const auto& c : login["cookies"])
        if (c["name"] == "OXA_ZKG") token = c["value"].get<std::string>();
    ASSERT_FALSE(token.empty()) << login.dump();
    mqtt::async_client client(s.emu.brokerUri(), "emulator-test-session");
    auto options = mqtt::connect_options_builder().clean_session(true).user_name("plexo.kr1.1001").password(token).finalize();
    try {
        // A single attempt without a retry: an account that reached the broker only after the
        // login was answered would be refused here.
        client.connect(options)->wait_for(std::chrono::seconds(10));
    } catch (const mqtt::exception& e) {
        FAIL() << "refused: " << e.what();
    }
    ASSERT_TRUE(client.is_connected());
    client.disconnect()->wait_for(std::chrono::seconds(5));
}

// Every signed-in session of one user connects to the broker with its own token; a signed-out
// session's token, a token nobody was given and a grant published by a session are refused.
TEST(Emulator, EverySessionOfAUserConnectsToTheBrokerWithItsOwnToken) {
    EmulatorProcess::Options withBroker;
    withBroker.withBroker = true;
    withBroker.dynamicSecurity = true;
    Service s(withBroker);
    ASSERT_TRUE(s.emu.started()) << s.emu.log();
    s.control("/_control/users", {{"idNo", "1001"}, {"loginId", "user1001"}, {"password", "pw1001"}});
    struct Login {
        std::string token, cookie;
    };
    // Each call makes one more session for the same user. It returns the token for the broker and
    // the cookie header, which the sign-out below needs.
    auto login = [&] {
        json answer = s.control("/_control/login", {{"user", "1001"}});
        Login l{"", answer.value("cookieHeader", "")};
        for (const auto& c : answer["cookies"])
            if (c["name"] == "OXA_ZKG") l.token = c["value"].get<std::string>();
        return l;
    };
    const Login first = login(), second = login();
    ASSERT_FALSE(first.token.empty());
    ASSERT_NE(first.token, second.token);
    int n = 0;
    // Tries one connection and tells whether the broker accepted it. With kept, a successful
    // client stays connected and belongs to the caller, who must disconnect and delete it;
    // otherwise it is closed and deleted here.
    auto connects = [&](const std::string& password, mqtt::async_client** kept = nullptr) {
        // Each attempt has its own client id, because an MQTT broker ends the existing connection
        // when the same id connects again. Reusing one would cut off the kept first device.
        auto* client = new mqtt::async_client(s.emu.brokerUri(), "emulator-test-device-" + std::to_string(++n));
        auto options =
            mqtt::connect_options_builder().clean_session(true).user_name("plexo.kr1.1001").password(password).finalize();
        bool ok = false;
        try {
            // wait_for returns false when the time runs out and throws when the broker refuses.
            // Both leave ok false, so the caller sees one kind of failure.
            ok = client->connect(options)->wait_for(std::chrono::seconds(10)) && client->is_connected();
        } catch (const mqtt::exception&) {
        }
        if (kept && ok) {
            *kept = client;
            return true;
        }
        if (ok) client->disconnect()->wait_for(std::chrono::seconds(5));
        delete client;
        return ok;
    };
    mqtt::async_client* firstDevice = nullptr;
    // This client stays connected on purpose: a live session is needed to publish the grant
    // further down.
    EXPECT_TRUE(connects(first.token, &firstDevice)) << "the first session";
    EXPECT_TRUE(connects(second.token)) << "the second session";
    EXPECT_FALSE(connects("not-a-session-token"));
    // A session cannot grant itself another password.
    if (firstDevice) {
        // The request names the session's own account but a password made up here, so a connection
        // with that password shows whether the command was obeyed.
        json grant{{"commands", json::array({json{{"command", "grantSession"}, {"username", "plexo.kr1.1001"},
                                                  {"password", "made-up"}}})}};
        try {
            // Whether the publish itself succeeds is left open, and an exception is ignored. What
            // counts is the connection attempt with the new password afterwards.
            firstDevice->publish("$CONTROL/plexo-sessions/v1", grant.dump(), 1, false)->wait_for(std::chrono::seconds(5));
        } catch (const mqtt::exception&) {
        }
        firstDevice->disconnect()->wait_for(std::chrono::seconds(5));
        delete firstDevice;
    }
    EXPECT_FALSE(connects("made-up"));
    // Signed out: its token no longer connects; the other session's still does.
    auto r = s.client("auth").Get("/logout/mLogout", {{"cookie", first.cookie}});
    ASSERT_TRUE(r);
    // Up to twenty attempts with pauses of 250 milliseconds, about five seconds of waiting, and
    // the loop ends at the first refusal. An attempt that is still accepted closes its connection
    // again.
    bool refused = false;  // the revocation travels to the broker
    for (int i = 0; i < 20 && !(refused = !connects(first.token)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_TRUE(refused);
    // Both sessions use the same broker user name, so the revocation has to remove one password
    // and not the whole account.
    EXPECT_TRUE(connects(second.token));
}
