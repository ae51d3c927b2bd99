/*
 * Exercises cookies along the way from a Set-Cookie header into the jar and back out as a Cookie
 * header, the matching helpers on their own, and cookies set by hand. Time is passed in or read
 * through a clock the test moves, so expiry is checked without sleeping. Steps within a jar test
 * depend on one another, since later expectations rest on what was stored, replaced or expired
 * before.
 */
#include "platform/net/CookieJar.h"

#include <gtest/gtest.h>

#include <ctime>

using platform::Cookie;
using platform::CookieJar;
using namespace std::chrono_literals;

namespace {

// timegm() reads the fields as UTC, where mktime() would apply the local zone. Years count from
// 1900 and months from 0, so utc(2026, 1, 1) fills in 126 and 0.
CookieJar::TimePoint utc(int year, int month, int day, int h = 0, int m = 0, int s = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Keeps the order given, so one string compare checks selection and order together; no cookies
// give an empty string.
std::string names(const std::vector<Cookie>& cookies) {
    std::string out;
    for (const auto& c : cookies) out += (out.empty() ? "" : ",") + c.name;
    return out;
}

}  // namespace

TEST(CookieJar, ParsesAttributes) {
    auto now = utc(2026, 1, 1);
    // The pair is split at the first '=', so the value keeps its own: abc=def. Blanks around the
    // name go, the domain loses its leading dot and is lowered, and lax comes back as Lax.
    auto c = CookieJar::parseSetCookie(
        " sid = abc=def ; Domain=.Example.COM; Path=/app; Secure; HttpOnly; SameSite=lax; Max-Age=60",
        "https://www.example.com/app/page", now);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "sid");
    EXPECT_EQ(c->value, "abc=def");
    EXPECT_EQ(c->domain, "example.com");
    EXPECT_FALSE(c->hostOnly);
    EXPECT_EQ(c->path, "/app");
    EXPECT_TRUE(c->secure);
    EXPECT_TRUE(c->httpOnly);
    EXPECT_EQ(c->sameSite, "Lax");
    ASSERT_TRUE(c->expires);
    EXPECT_EQ(*c->expires, now + 60s);

    // Without attributes the request supplies the rest: the host in lower case, host-only, and the
    // path up to the last slash, /x/y/z giving /x/y.
    auto plain = CookieJar::parseSetCookie("a=1", "http://Host.Example.com/x/y/z", now);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->hostOnly);
    EXPECT_EQ(plain->domain, "host.example.com");
    EXPECT_EQ(plain->path, "/x/y");
    EXPECT_FALSE(plain->expires);
    EXPECT_FALSE(plain->secure);
    EXPECT_EQ(plain->sameSite, "");
}

TEST(CookieJar, MaxAgeWinsOverExpiresAndBadAttributesAreIgnored) {
    auto now = utc(2026, 1, 1);
    // Max-Age wins by rank, not by position: Expires comes later in the header and names a later
    // time, yet the cookie ends 10 s from now.
    auto c = CookieJar::parseSetCookie("a=1; Max-Age=10; Expires=Wed, 01 Jan 2031 00:00:00 GMT", "http://h.test/",
                                       now);
    ASSERT_TRUE(c && c->expires);
    EXPECT_EQ(*c->expires, now + 10s);
    // An attribute that cannot be read counts as absent. Max-Age=ten leaves Expires in force, and
    // Path=relative falls back to the default path of /d/f, which is /d.
    auto e = CookieJar::parseSetCookie("a=1; Expires=Wed, 01 Jan 2031 00:00:00 GMT; Max-Age=ten; Path=relative",
                                       "http://h.test/d/f", now);
    ASSERT_TRUE(e && e->expires);
    EXPECT_EQ(*e->expires, utc(2031, 1, 1));
    EXPECT_EQ(e->path, "/d");
    auto junk = CookieJar::parseSetCookie("a=1; Expires=someday; SameSite=sideways", "http://h.test/", now);
    ASSERT_TRUE(junk);
    EXPECT_FALSE(junk->expires);
    EXPECT_EQ(junk->sameSite, "");
}

TEST(CookieJar, RejectsWhatMustNotBeStored) {
    auto now = utc(2026, 1, 1);
    struct Case {
        const char* header;
        const char* url;
    } cases[] = {
        {"novalue", "http://a.example.com/"},                             // no '='
        {"=v", "http://a.example.com/"},                                  // empty name
        {"a=1; Domain=other.com", "http://a.example.com/"},               // foreign domain
        {"a=1; Domain=b.example.com", "http://a.example.com/"},           // sibling
        {"a=1; Domain=www.a.example.com", "http://a.example.com/"},       // below the host
        {"a=1; Domain=com", "http://a.example.com/"},                     // single label
        {"a=1; Domain=0.0.1", "http://127.0.0.1/"},                       // suffix of an address
        {"a=1", "not a url"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(CookieJar::parseSetCookie(c.header, c.url, now)) << c.header << " from " << c.url;
    }
    // The whole address is accepted as Domain, while its suffix 0.0.1 was refused above.
    EXPECT_TRUE(CookieJar::parseSetCookie("a=1; Domain=127.0.0.1", "http://127.0.0.1/", now));
    EXPECT_TRUE(CookieJar::parseSetCookie("a=1; Domain=example.com", "http://a.b.example.com/", now));
}

TEST(CookieJar, MatchingRules) {
    // A host matches when it equals the domain or ends in a dot plus the domain; wwwexample.com
    // has no dot there. An address has to match as a whole.
    struct DomainCase {
        const char* host;
        const char* domain;
        bool match;
    } domains[] = {
        {"example.com", "example.com", true},  {"www.example.com", "example.com", true},
        {"wwwexample.com", "example.com", false}, {"example.com", "www.example.com", false},
        {"1.2.3.4", "2.3.4", false},           {"1.2.3.4", "1.2.3.4", true},
    };
    for (const auto& d : domains) EXPECT_EQ(CookieJar::domainMatches(d.host, d.domain), d.match) << d.host << " " << d.domain;

    // A prefix has to end at a slash: /docsx begins with /docs, but the next character is x.
    struct PathCase {
        const char* request;
        const char* cookie;
        bool match;
    } paths[] = {
        {"/", "/", true},          {"/docs", "/docs", true},       {"/docs/a", "/docs", true},
        {"/docs/a", "/docs/", true}, {"/docsx", "/docs", false},   {"/doc", "/docs", false},
        {"/anything", "/", true},
    };
    for (const auto& p : paths) EXPECT_EQ(CookieJar::pathMatches(p.request, p.cookie), p.match) << p.request << " " << p.cookie;

    // The default path is cut before the last slash; when that leaves nothing, or the path does
    // not begin with a slash, it is /.
    struct DefaultCase {
        const char* request;
        const char* path;
    } defaults[] = {{"", "/"}, {"x", "/"}, {"/", "/"}, {"/a", "/"}, {"/a/", "/a"}, {"/a/b/c", "/a/b"}};
    for (const auto& d : defaults) EXPECT_EQ(CookieJar::defaultPath(d.request), d.path) << d.request;
}

TEST(CookieJar, DatesFollowTheCookieDateAlgorithm) {
    // Two-digit years land in either century: 21 is 2021, 94 is 1994. Impossible dates are refused
    // rather than rolled over, as timegm() would turn 31 Feb 2021 into 3 March.
    struct Case {
        const char* text;
        std::optional<CookieJar::TimePoint> when;
    } cases[] = {
        {"Wed, 09 Jun 2021 10:18:14 GMT", utc(2021, 6, 9, 10, 18, 14)},
        {"Wednesday, 09-Jun-21 10:18:14 GMT", utc(2021, 6, 9, 10, 18, 14)},
        {"Sun Nov  6 08:49:37 1994", utc(1994, 11, 6, 8, 49, 37)},
        {"6 nov 94 8:9:7", utc(1994, 11, 6, 8, 9, 7)},
        {"Thu, 01 Jan 70 00:00:00 GMT", utc(1970, 1, 1)},
        {"31 Feb 2021 00:00:00", std::nullopt},
        {"Wed, 09 Jun 2021 25:00:00 GMT", std::nullopt},
        {"Wed, 09 Jun 1500 10:00:00 GMT", std::nullopt},
        {"Wed, 09 2021 10:00:00 GMT", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CookieJar::parseCookieDate(c.text), c.when) << c.text;
}

TEST(CookieJar, SelectsAndOrdersCookiesForURL) {
    auto now = utc(2026, 1, 1);
    // The jar reads its clock through this reference, so adding to now moves the jar's time as
    // well.
    CookieJar jar([&] { return now; });
    const std::string origin = "http://www.example.com/a/b/page";
    ASSERT_TRUE(jar.storeSetCookie("root=1; Path=/", origin));
    now += 1s;
    ASSERT_TRUE(jar.storeSetCookie("deep=2; Path=/a/b", origin));
    now += 1s;
    ASSERT_TRUE(jar.storeSetCookie("mid=3; Path=/a; Domain=example.com", origin));
    now += 1s;
    ASSERT_TRUE(jar.storeSetCookie("early=4; Path=/a/b", origin));  // same path length as deep, newer
    ASSERT_TRUE(jar.storeSetCookie("sec=5; Path=/; Secure", origin));
    ASSERT_TRUE(jar.storeSetCookie("other=6; Path=/x", origin));

    // Longer paths come first, then older cookies: deep and early share /a/b and deep is 2 s
    // older, then mid with /a, then root. The Secure cookie was stored from an http page but shows
    // up in the https request below.
    EXPECT_EQ(names(jar.cookiesForURL("http://www.example.com/a/b/c")), "deep,early,mid,root");
    EXPECT_EQ(*jar.cookieHeader("http://www.example.com/a/b/c"), "deep=2; early=4; mid=3; root=1");
    EXPECT_EQ(names(jar.cookiesForURL("https://www.example.com/a/b/c")), "deep,early,mid,root,sec");
    // Host-only cookies stay on their host; the domain cookie reaches the rest of the domain.
    EXPECT_EQ(names(jar.cookiesForURL("http://api.example.com/a/z")), "mid");
    EXPECT_EQ(names(jar.cookiesForURL("http://example.com/a")), "mid");
    EXPECT_EQ(names(jar.cookiesForURL("http://www.example.org/a/b/c")), "");
    EXPECT_FALSE(jar.cookieHeader("http://www.example.org/"));
}

TEST(CookieJar, ReplacesKeepsCreationAndExpires) {
    auto now = utc(2026, 1, 1);
    CookieJar jar([&] { return now; });
    const std::string url = "http://h.example.com/";
    jar.storeSetCookie("a=1", url);
    now += 1s;
    jar.storeSetCookie("b=2", url);
    now += 1s;
    jar.storeSetCookie("a=3; Max-Age=100", url);  // replaces a, keeps its creation time
    // The order shows the kept creation time: a is still older than b. A fresh time would give
    // b=2; a=3.
    EXPECT_EQ(*jar.cookieHeader(url), "a=3; b=2");
    ASSERT_EQ(jar.allCookies().size(), 2u);

    // a was stored at 2 s with 100 s to live and so ends at 102 s; the clock now stands at 103 s.
    now += 101s;  // a expires
    EXPECT_EQ(*jar.cookieHeader(url), "b=2");
    EXPECT_EQ(jar.allCookies().size(), 1u);

    jar.storeSetCookie("b=gone; Expires=Thu, 01 Jan 1970 00:00:01 GMT", url);  // past date deletes
    EXPECT_FALSE(jar.cookieHeader(url));
    jar.storeSetCookie("c=1", url);
    jar.storeSetCookie("c=; Max-Age=0", url);
    EXPECT_TRUE(jar.allCookies().empty());
}

TEST(CookieJar, SetDeleteAndRemoveAll) {
    CookieJar jar;
    // No URL stands behind a cookie set by hand, so its fields are checked by themselves. The
    // domain is still normalised, as the delete below finds it under example.com.
    Cookie c;
    c.name = "token";
    c.value = "v";
    c.domain = ".Example.com";
    c.hostOnly = false;
    EXPECT_TRUE(jar.setCookie(c));
    EXPECT_EQ(*jar.cookieHeader("http://x.example.com/any"), "token=v");
    Cookie bad = c;
    bad.path = "relative";
    EXPECT_FALSE(jar.setCookie(bad));
    bad = c;
    bad.name.clear();
    EXPECT_FALSE(jar.setCookie(bad));

    // Name, domain and path together pick the cookie, so another path deletes nothing and reports
    // false. The path left unset above answers to /.
    EXPECT_FALSE(jar.deleteCookie("token", "example.com", "/other"));
    EXPECT_TRUE(jar.deleteCookie("token", "example.com", "/"));
    EXPECT_FALSE(jar.cookieHeader("http://x.example.com/"));

    jar.storeSetCookie("a=1", "http://h.test/");
    jar.storeSetCookie("b=1", "http://g.test/");
    jar.removeAll();
    EXPECT_TRUE(jar.allCookies().empty());
}
