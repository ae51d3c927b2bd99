#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/Cookie.h"
#include "platform/net/CookieJar.h"

// The signed-in session's cookies as the request layers and the log upload reach them: the
// Cookie header, the held cookies, the store answers set cookies in, and the renewal of the
// session cookie from an answer. The session layer implements it; the composition root
// installs it. While none is installed there are no cookies and nothing is renewed.
class SessionCookies {
public:
    virtual ~SessionCookies() = default;

    // "name=value; " for every held cookie; none when empty.
    virtual std::optional<std::string> cookieHeader() const = 0;
    virtual std::optional<std::vector<platform::Cookie>> cookies() const = 0;
    // Shows each held cookie to visit, in order, without copying them; false when none are held.
    virtual bool visitCookies(const std::function<void(const platform::Cookie&)>& visit) const;
    // The held region cookie's value.
    virtual std::optional<std::string> regionCookie() const = 0;
    // The process's store of cookies that answers set.
    virtual platform::CookieJar& answerCookieStorage() = 0;
    // Takes the session cookie of an answer's cookies when it differs from the held one;
    // answers whether the held cookie was replaced.
    virtual bool renewSessionCookie(const std::optional<std::vector<platform::Cookie>>& cookies) = 0;

    static SessionCookies& current();
    // The object must outlive every request (none: back to no cookies).
    static void install(SessionCookies* cookies);
    static bool isInstalled();
};
