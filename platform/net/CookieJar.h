#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/Cookie.h"
#include "platform/net/HTTPHeaders.h"

namespace platform {

// An in-memory cookie store with the rules of RFC 6265: Set-Cookie parsing, host-only and
// domain cookies, path matching with the default path, expiry, and the Cookie header order
// (longer paths first, then older cookies first). Thread-safe. Never logs values.
class CookieJar {
public:
    using TimePoint = Cookie::TimePoint;
    using Clock = std::function<TimePoint()>;

    // The clock tells the time expiry and creation order are judged by (the system's unless given).
    explicit CookieJar(Clock clock = {});

    // Parses one Set-Cookie value received from `url` and stores it when it is acceptable
    // (an expired one removes the cookie it names). Answers whether the answer was accepted.
    bool storeSetCookie(const std::string& setCookie, const std::string& url);
    // Every Set-Cookie field of an answer from `url`.
    void storeResponseHeaders(const HTTPHeaders& headers, const std::string& url);

    // Stores a cookie as given (replacing one with the same name, domain and path). Rejects a
    // cookie without name or domain, or whose path does not start with "/".
    bool setCookie(Cookie cookie);
    // Removes the cookie with that name, domain and path; answers whether one was there.
    bool deleteCookie(const std::string& name, const std::string& domain, const std::string& path);
    void removeAll();

    // The cookies a request to `url` carries, in Cookie header order.
    std::vector<Cookie> cookiesForURL(const std::string& url) const;
    // "a=1; b=2" for the URL, or nullopt when no cookie applies.
    std::optional<std::string> cookieHeader(const std::string& url) const;
    // Every unexpired cookie.
    std::vector<Cookie> allCookies() const;

    // Parsing and matching rules, public for tests and for callers that set cookies by hand.
    static std::optional<Cookie> parseSetCookie(const std::string& setCookie, const std::string& url, TimePoint now);
    static std::optional<TimePoint> parseCookieDate(const std::string& text);
    static bool domainMatches(const std::string& host, const std::string& domain);
    static bool pathMatches(const std::string& requestPath, const std::string& cookiePath);
    static std::string defaultPath(const std::string& requestPath);

private:
    TimePoint now() const;
    void purgeExpiredLocked(TimePoint now) const;
    bool storeLocked(Cookie cookie, TimePoint now);

    mutable std::mutex mutex_;
    Clock clock_;
    mutable std::vector<Cookie> cookies_;
    uint64_t nextSequence_ = 1;
};

}  // namespace platform
