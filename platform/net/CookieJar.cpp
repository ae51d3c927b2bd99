/*
 * Turns Set-Cookie text into stored cookies and picks those a request URL should carry. Storing
 * parses first and then hands over to storeLocked, which replaces or removes the cookie with the
 * same name, domain and path. Lookups purge expired cookies, filter by host, path and scheme, and
 * sort copies. mutex_ guards the cookie list, the sequence counter and calls to the clock. It is
 * not recursive, so now() has to be called before taking it, while the helpers ending in Locked
 * expect it held.
 */
#include "platform/net/CookieJar.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "platform/net/URLParts.h"
#include "platform/text/Strings.h"

namespace platform {

namespace {

constexpr size_t kMaxNameValueBytes = 4096;

// The unsigned char parameter matters, as std::tolower is undefined for negative char values.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool iequals(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Digits and ':' lie outside these ranges, so "08:49:37" stays one token while "06-Nov-94" splits
// into three.
bool isDateDelimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// Reads 1..maxDigits digits at s[pos]; answers the count read (0 when none or too many).
size_t readDigits(const std::string& s, size_t pos, size_t minDigits, size_t maxDigits, int& value) {
    size_t n = 0;
    value = 0;
    while (pos + n < s.size() && std::isdigit(static_cast<unsigned char>(s[pos + n]))) {
        value = value * 10 + (s[pos + n] - '0');
        ++n;
        // Stopping at the first digit too many also keeps value from overflowing on a long run of
        // digits.
        if (n > maxDigits) return 0;
    }
    return n >= minDigits ? n : 0;
}

// "08:49:37Z" gives 8, 49 and 37; "08:49" fails for want of a second colon. Ranges are checked by
// parseCookieDate, not here.
bool parseTime(const std::string& token, int& h, int& m, int& sec) {
    size_t pos = 0;
    size_t n = readDigits(token, pos, 1, 2, h);
    if (!n || pos + n >= token.size() || token[pos + n] != ':') return false;
    pos += n + 1;
    n = readDigits(token, pos, 1, 2, m);
    if (!n || pos + n >= token.size() || token[pos + n] != ':') return false;
    pos += n + 1;
    n = readDigits(token, pos, 1, 2, sec);
    return n != 0;  // anything after a non-digit is allowed
}

// The first three letters decide, so "November" gives 11; 0 means the token is no month.
int parseMonth(const std::string& token) {
    static const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                    "jul", "aug", "sep", "oct", "nov", "dec"};
    if (token.size() < 3) return 0;
    for (int i = 0; i < 12; ++i) {
        if (strncasecmp(token.c_str(), kMonths[i], 3) == 0) return i + 1;
    }
    return 0;
}

}  // namespace

// An empty std::function tests false and is replaced, since calling it would throw.
CookieJar::CookieJar(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

CookieJar::TimePoint CookieJar::now() const {
    std::lock_guard lock(mutex_);
    return clock_();
}

// Fields are found by shape, not position. In "Sun, 06 Nov 1994 08:49:37 GMT", "Sun" and "GMT" fit
// nothing and are skipped, and the other four tokens fill day, month, year and time.
std::optional<CookieJar::TimePoint> CookieJar::parseCookieDate(const std::string& text) {
    std::vector<std::string> tokens;
    std::string current;
    for (unsigned char c : text) {
        if (isDateDelimiter(c)) {
            if (!current.empty()) tokens.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(c));
        }
    }
    if (!current.empty()) tokens.push_back(current);

    bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    // Each token goes to the first missing field that accepts it, so the order of the tests
    // matters: in "06-Nov-94" the 94 becomes the year because the day is already taken.
    for (const auto& token : tokens) {
        int v = 0;
        if (!haveTime && parseTime(token, hour, minute, second)) {
            haveTime = true;
        } else if (!haveDay && readDigits(token, 0, 1, 2, v) &&
                   (token.size() <= 2 || !std::isdigit(static_cast<unsigned char>(token[2])))) {
            day = v;
            haveDay = true;
        } else if (!haveMonth && parseMonth(token)) {
            month = parseMonth(token);
            haveMonth = true;
        } else if (!haveYear && readDigits(token, 0, 2, 4, v)) {
            year = v;
            haveYear = true;
        }
    }
    if (!haveTime || !haveDay || !haveMonth || !haveYear) return std::nullopt;
    // Two-digit years pivot at 70: 94 becomes 1994 and 25 becomes 2025.
    if (year >= 70 && year <= 99) year += 1900;
    if (year >= 0 && year <= 69) year += 2000;
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;

    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC whatever the local zone, and writes a normalised date back
    // into tm: 31 Feb 2023 returns as 3 March, which the comparison below detects.
    time_t t = timegm(&tm);
    if (tm.tm_mday != day || tm.tm_mon != month - 1) return std::nullopt;  // e.g. 31 Feb
    return std::chrono::system_clock::from_time_t(t);
}

namespace {

// Domain matching with the "is the host an address" answer worked out by the caller.
bool domainMatchesHost(const std::string& host, bool hostIsAddress, const std::string& domain) {
    if (host == domain) return true;
    if (hostIsAddress || domain.empty() || host.size() <= domain.size()) return false;
    if (host.compare(host.size() - domain.size(), domain.size(), domain) != 0) return false;
    return host[host.size() - domain.size() - 1] == '.';
}

bool isAddress(const std::string& host) {
    URLParts p;
    p.host = host;
    return p.hostIsIPAddress();
}

}  // namespace

// The comparison is byte for byte, so both names should already be lower-case.
bool CookieJar::domainMatches(const std::string& host, const std::string& domain) {
    return domainMatchesHost(host, isAddress(host), domain);
}

// "/docs" matches "/docs/a" but not "/docsearch"; "/docs/" matches whatever lies below it.
// cookiePath must not be empty, because back() is called on it.
bool CookieJar::pathMatches(const std::string& requestPath, const std::string& cookiePath) {
    if (requestPath == cookiePath) return true;
    if (requestPath.size() <= cookiePath.size() || requestPath.compare(0, cookiePath.size(), cookiePath) != 0) {
        return false;
    }
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// Cuts at the last slash: "/a/b/c" gives "/a/b", "/a/" gives "/a", and "/a" gives "/".
std::string CookieJar::defaultPath(const std::string& requestPath) {
    if (requestPath.empty() || requestPath[0] != '/') return "/";
    size_t last = requestPath.rfind('/');
    if (last == 0) return "/";
    return requestPath.substr(0, last);
}

// Answers nullopt when the URL, the name-value pair or the domain is unacceptable. An unknown
// attribute is skipped and does not cost the cookie.
std::optional<Cookie> CookieJar::parseSetCookie(const std::string& setCookie, const std::string& url, TimePoint now) {
    auto target = URLParts::parse(url);
    if (!target) return std::nullopt;
    // The explicit length 3 is needed because the literal starts with a NUL and would otherwise be
    // read as empty.
    if (setCookie.find_first_of(std::string("\0\r\n", 3)) != std::string::npos) return std::nullopt;

    size_t semi = setCookie.find(';');
    std::string pair = setCookie.substr(0, semi);
    // The first '=' separates, so "a=b=c" gives the name "a" and the value "b=c".
    size_t eq = pair.find('=');
    if (eq == std::string::npos) return std::nullopt;
    Cookie c;
    c.name = trim(pair.substr(0, eq), " \t");
    c.value = trim(pair.substr(eq + 1), " \t");
    // The limit counts name and value together after trimming; attributes do not count towards it.
    if (c.name.empty() || c.name.size() + c.value.size() > kMaxNameValueBytes) return std::nullopt;

    std::optional<TimePoint> expires;
    std::optional<TimePoint> maxAge;
    std::optional<std::string> domainAttr;
    std::optional<std::string> pathAttr;
    std::string rest = semi == std::string::npos ? "" : setCookie.substr(semi + 1);
    size_t pos = 0;
    // After a final ';' pos equals rest.size(), which substr still allows; the empty name then
    // matches no attribute.
    while (pos <= rest.size() && !rest.empty()) {
        size_t next = rest.find(';', pos);
        std::string av = rest.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        size_t aeq = av.find('=');
        std::string name = trim(av.substr(0, aeq), " \t");
        std::string value = aeq == std::string::npos ? "" : trim(av.substr(aeq + 1), " \t");
        if (iequals(name, "expires")) {
            // An unreadable date leaves any earlier Expires in place.
            if (auto t = parseCookieDate(value)) expires = t;
        } else if (iequals(name, "max-age")) {
            // Digits with an optional leading '-' are accepted; "+60" or "1.5" is ignored, so an
            // Expires attribute can still decide.
            bool valid = !value.empty() && (std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-');
            for (size_t i = 1; valid && i < value.size(); ++i) valid = std::isdigit(static_cast<unsigned char>(value[i]));
            if (valid && value != "-") {
                long long seconds = 0;
                try {
                    seconds = std::stoll(value);
                } catch (...) {
                    seconds = value[0] == '-' ? -1 : (1LL << 40);
                }
                if (seconds <= 0) {
                    // Max-Age=0 gets the earliest time there is, so isExpired holds and
                    // storeLocked removes the stored cookie.
                    maxAge = TimePoint::min();
                } else {
                    seconds = std::min<long long>(seconds, 1LL << 40);
                    maxAge = now + std::chrono::seconds(seconds);
                }
            }
        } else if (iequals(name, "domain")) {
            if (!value.empty() && value[0] == '.') value.erase(0, 1);
            if (!value.empty()) domainAttr = lower(value);
        } else if (iequals(name, "path")) {
            // An unusable Path resets to the default path instead of being skipped, so it also
            // overrides an earlier Path.
            pathAttr = (!value.empty() && value[0] == '/') ? value : defaultPath(target->path);
        } else if (iequals(name, "secure")) {
            c.secure = true;
        } else if (iequals(name, "httponly")) {
            c.httpOnly = true;
        } else if (iequals(name, "samesite")) {
            if (iequals(value, "strict")) c.sameSite = "Strict";
            else if (iequals(value, "lax")) c.sameSite = "Lax";
            else if (iequals(value, "none")) c.sameSite = "None";
        }
        if (next == std::string::npos) break;
        pos = next + 1;
    }

    // Max-Age wins over Expires whichever came first; with neither, the cookie has no expiry.
    if (maxAge) c.expires = maxAge;
    else if (expires) c.expires = expires;

    if (domainAttr && *domainAttr != target->host) {
        // A domain cookie: the request host must lie in the domain. With no list of public
        // suffixes at hand, a single-label domain ("com") is never accepted.
        if (!domainMatches(target->host, *domainAttr)) return std::nullopt;
        if (domainAttr->find('.') == std::string::npos) return std::nullopt;
        c.domain = *domainAttr;
        c.hostOnly = false;
    } else {
        c.domain = target->host;
        // A Domain equal to the host also lands here, which lets a single-label host such as
        // "localhost" name itself. The cookie then counts as a domain cookie; without Domain it is
        // bound to this host.
        c.hostOnly = !domainAttr.has_value();
    }
    c.path = pathAttr ? *pathAttr : defaultPath(target->path);
    c.creation = now;
    return c;
}

// Const because the const lookups call it, which is why cookies_ is mutable. The caller holds
// mutex_.
void CookieJar::purgeExpiredLocked(TimePoint now) const {
    cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) { return c.isExpired(now); }),
                   cookies_.end());
}

// The caller holds mutex_. An expired cookie is not stored but still answers true, since removing
// its namesake is the requested effect.
bool CookieJar::storeLocked(Cookie cookie, TimePoint now) {
    auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
        return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
    });
    if (cookie.isExpired(now)) {
        if (same != cookies_.end()) cookies_.erase(same);
        return true;
    }
    if (same != cookies_.end()) {
        // Keeping the old creation and sequence preserves the header position: storing a=1, b=2
        // and then a=3 on the same path yields "a=3; b=2".
        cookie.creation = same->creation;
        cookie.sequence = same->sequence;
        *same = std::move(cookie);
    } else {
        cookie.sequence = nextSequence_++;
        cookies_.push_back(std::move(cookie));
    }
    return true;
}

bool CookieJar::storeSetCookie(const std::string& setCookie, const std::string& url) {
    // One reading of the clock serves both parsing and storing, so Max-Age and the expiry test are
    // judged from the same instant.
    TimePoint t = now();
    auto cookie = parseSetCookie(setCookie, url, t);
    if (!cookie) return false;
    std::lock_guard lock(mutex_);
    return storeLocked(std::move(*cookie), t);
}

// A refused value does not stop the rest. Each one takes the lock separately, so another thread
// may see part of a response's cookies.
void CookieJar::storeResponseHeaders(const HTTPHeaders& headers, const std::string& url) {
    for (const auto& value : headers.values("Set-Cookie")) storeSetCookie(value, url);
}

// There is no URL to check against, so the domain and hostOnly are taken on the caller's word.
bool CookieJar::setCookie(Cookie cookie) {
    if (cookie.name.empty() || cookie.domain.empty() || cookie.path.empty() || cookie.path[0] != '/') return false;
    cookie.domain = lower(cookie.domain);
    if (cookie.domain[0] == '.') cookie.domain.erase(0, 1);
    // Tested again because a domain of "." passes the first check and is empty once its dot is
    // gone.
    if (cookie.domain.empty()) return false;
    TimePoint t = now();
    // A default-constructed creation time counts as not given.
    if (cookie.creation == TimePoint{}) cookie.creation = t;
    std::lock_guard lock(mutex_);
    return storeLocked(std::move(cookie), t);
}

bool CookieJar::deleteCookie(const std::string& name, const std::string& domain, const std::string& path) {
    // Normalised as in setCookie, so ".Example.com" finds a cookie stored under "example.com";
    // name and path must match exactly.
    std::string d = lower(domain);
    if (!d.empty() && d[0] == '.') d.erase(0, 1);
    std::lock_guard lock(mutex_);
    auto it = std::find_if(cookies_.begin(), cookies_.end(),
                           [&](const Cookie& c) { return c.name == name && c.domain == d && c.path == path; });
    if (it == cookies_.end()) return false;
    cookies_.erase(it);
    return true;
}

void CookieJar::removeAll() {
    std::lock_guard lock(mutex_);
    // nextSequence_ runs on, so cookies stored later do not reuse numbers.
    cookies_.clear();
}

std::vector<Cookie> CookieJar::cookiesForURL(const std::string& url) const {
    auto target = URLParts::parse(url);
    if (!target) return {};
    TimePoint t = now();
    // Worked out once here, because the answer is the same for each cookie in the loop.
    const bool hostIsAddress = target->hostIsIPAddress();
    std::vector<Cookie> out;
    {
        std::lock_guard lock(mutex_);
        // Purging comes before the loop, as erasing inside it would invalidate the iterators.
        purgeExpiredLocked(t);
        for (const auto& c : cookies_) {
            bool hostOk = c.hostOnly ? target->host == c.domain : domainMatchesHost(target->host, hostIsAddress, c.domain);
            if (!hostOk || !pathMatches(target->path, c.path)) continue;
            if (c.secure && !target->isSecure()) continue;
            out.push_back(c);
        }
    }
    // Sorts the copies after the lock is released. A cookie for "/docs" precedes one for "/";
    // equal lengths fall back to creation time and then to sequence.
    std::stable_sort(out.begin(), out.end(), [](const Cookie& a, const Cookie& b) {
        if (a.path.size() != b.path.size()) return a.path.size() > b.path.size();
        if (a.creation != b.creation) return a.creation < b.creation;
        return a.sequence < b.sequence;
    });
    return out;
}

// Names and values are joined exactly as stored, without quoting.
std::optional<std::string> CookieJar::cookieHeader(const std::string& url) const {
    auto cookies = cookiesForURL(url);
    if (cookies.empty()) return std::nullopt;
    std::string header;
    for (const auto& c : cookies) {
        if (!header.empty()) header += "; ";
        header += c.name + "=" + c.value;
    }
    return header;
}

// Returns a copy made while the lock is held, in storage order and not in header order.
std::vector<Cookie> CookieJar::allCookies() const {
    TimePoint t = now();
    std::lock_guard lock(mutex_);
    purgeExpiredLocked(t);
    return cookies_;
}

}  // namespace platform
