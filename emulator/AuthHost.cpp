/*
 * Serves the sign-in side of the emulator: token checks and refresh, logout, the login pages and
 * the browser sign-on. A successful sign-in runs signIn, sets the cookies and redirects with
 * resultQuery; later requests are matched to their session by cookie value through cookieIndex_
 * and sessions_, both guarded by sessionMu_. Users are looked up under model_->mu and copied out,
 * so the two locks are taken one after the other and not nested. A browser sign-on needs two
 * requests: the form stores an entry in ssoAttempts_, and the callback must then present the
 * matching signed key.
 */
#include "emulator/EmulatorServer.h"

#include <httplib.h>
#include <openssl/hmac.h>

#include "emulator/HostSupport.h"

namespace emulator {

using httplib::Request;
using httplib::Response;

namespace {

// The value comes from the request and is escaped so that a quote in it cannot end the attribute.
// The name is inserted as it is, so callers pass literals.
std::string hidden(const std::string& name, const std::string& value) {
    return "<input type=\"hidden\" name=\"" + name + "\" value=\"" + markupEscaped(value) + "\">";
}

std::string hmacBase64(const std::string& key, const std::string& message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // HMAC writes the raw digest and its length, 32 bytes for SHA-256. The digest may contain zero
    // bytes, so the string below is built from pointer and length, not as a C string.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), digest, &length);
    return base64Encode(std::string(reinterpret_cast<const char*>(digest), length));
}

std::string queryEncoded(const std::string& text) { return httplib::detail::encode_query_param(text); }

}  // namespace

std::string EmulatorServer::baseUrl(const std::string& kind) const {
    // An unknown kind yields port 0 instead of an exception, so the result is still a well-formed
    // URL.
    auto it = ports_.find(kind);
    return "http://127.0.0.1:" + std::to_string(it == ports_.end() ? 0 : it->second);
}

// Only the e-mail is encoded: its "@" becomes "%40", and an "&" in it would otherwise start a new
// parameter.
std::string EmulatorServer::resultQuery(const User& user) const {
    return "userIdNo=" + user.idNo + "&domainId=" + std::to_string(user.domainId) + "&tenantId=" +
           std::to_string(user.tenantId) + "&email=" + queryEncoded(user.email) + "&useDomainAclYn=N";
}

void EmulatorServer::setSessionCookies(Response& res, const Session& session) const {
    json set = cookieSet(session);
    // The header container is a multimap, so each cookie gets a Set-Cookie line of its own.
    // Max-Age is the current sessionTtl_, read again for each cookie.
    for (auto& c : set["cookies"])
        res.headers.emplace("Set-Cookie", c["name"].get<std::string>() + "=" + c["value"].get<std::string>() +
                                              "; Path=/; Max-Age=" + std::to_string(sessionTtl_.load()));
}

// Authentication host.

void EmulatorServer::routeAuth(httplib::Server& s) {
    // Returns the id of the first unexpired session that a cookie value leads to. Cookie names are
    // ignored: in "a=1; PLEXO_SES=abc" the values "1" and "abc" are both looked up. It locks
    // sessionMu_ itself, so it must be called before a handler takes that lock.
    auto sessionOf = [this](const Request& req) -> std::optional<std::string> {
        size_t n = req.get_header_value_count("Cookie");
        std::lock_guard lk(sessionMu_);
        for (size_t i = 0; i < n; ++i)
            for (auto& piece : split(req.get_header_value("Cookie", i), ';')) {
                // b only detects blank pieces, such as the one after a trailing ";". The value
                // starts after the first "=", so a value that itself contains "=" stays whole.
                auto b = piece.find_first_not_of(' ');
                auto eq = piece.find('=');
                if (b == std::string::npos || eq == std::string::npos) continue;
                auto c = cookieIndex_.find(piece.substr(eq + 1));
                // A match on an expired session does not end the search; a later cookie may still
                // lead to a live one.
                if (c != cookieIndex_.end() && sessions_[c->second].expiresMs >= nowMs()) return c->second;
            }
        return std::nullopt;
    };
    // Token answers carry "remainTime" as a JSON string of seconds.
    auto refresh = [this, sessionOf](const Request& req, Response& res) {
        if (!req.has_header("Cookie")) return sendJson(res, json{{"returnCode", "10"}, {"returnMessage", "no cookie value"}});
        auto id = sessionOf(req);
        if (!id) return sendJson(res, json{{"returnCode", "20"}, {"returnMessage", "invalid token"}});
        std::lock_guard lk(sessionMu_);
        Session& ses = sessions_[*id];
        // The TTL is in seconds and the expiry in milliseconds: a TTL of 3600 moves the expiry
        // 3,600,000 ms past now, while Max-Age and remainTime both say 3600. The new lifetime
        // counts from now and is not added to what was left.
        ses.expiresMs = nowMs() + sessionTtl_.load() * 1000;
        res.set_header("Set-Cookie", "PLEXO_SES=" + ses.plexoSes + "; Path=/; Max-Age=" + std::to_string(sessionTtl_.load()));
        sendJson(res, json{{"returnCode", "00"}, {"returnMessage", "success"},
                           {"remainTime", std::to_string(sessionTtl_.load())}});
    };
    s.Post("/api/token/expiretime/refresh", refresh);
    s.Get("/api/token/expiretime/refresh", refresh);
    // Token info: the token of the form field "token" (else the request's session cookie).
    s.Post("/api/tokenInfo/get", [this, sessionOf](const Request& req, Response& res) {
        auto id = sessionOf(req);
        // The three refusals differ: neither a session nor a token field gives "1", a token field
        // that is present but empty gives "10", and a token that leads to no live session gives
        // "20" further down.
        if (!id && !req.has_param("token")) return sendJson(res, json{{"returnCode", "1"}, {"returnMessage", "parameters missed"}});
        if (req.has_param("token") && req.get_param_value("token").empty())
            return sendJson(res, json{{"returnCode", "10"}, {"returnMessage", "no cookie value"}});
        std::optional<int64_t> remain;
        {
            std::lock_guard lk(sessionMu_);
            std::string sid;
            // A token field takes precedence over the cookie, even when the token is unknown: sid
            // then stays empty and the cookie's session is not used instead.
            if (req.has_param("token")) {
                auto c = cookieIndex_.find(req.get_param_value("token"));
                if (c != cookieIndex_.end()) sid = c->second;
            } else if (id) {
                sid = *id;
            }
            // The count test keeps operator[] from creating an empty session. The division drops
            // the fraction, so 59,999 ms left are reported as 59.
            if (!sid.empty() && sessions_.count(sid)) remain = (sessions_[sid].expiresMs - nowMs()) / 1000;
        }
        if (!remain || *remain < 0) return sendJson(res, json{{"returnCode", "20"}, {"returnMessage", "invalid token"}});
        sendJson(res, json{{"returnCode", "00"}, {"returnMessage", "success"}, {"remainTime", std::to_string(*remain)}});
    });
    s.Get("/a/login/transfer/getCode", [this, sessionOf](const Request& req, Response& res) {
        if (!sessionOf(req)) return sendJson(res, json{{"returnCode", "10"}, {"returnMessage", "no cookie"}});
        sendJson(res, json{{"returnCode", "00"}, {"data", randomHex(8)}});
    });
    s.Get("/logout/mLogout", [this, sessionOf](const Request& req, Response& res) {
        if (auto id = sessionOf(req)) {
            std::string user, token;
            {
                std::lock_guard lk(sessionMu_);
                // User and token are copied before the erase, since the broker grant is withdrawn
                // with them after the lock is released. The index entries go together with the
                // session; one left behind would make sessionOf create an empty session through
                // operator[].
                user = sessions_[*id].user;
                token = sessions_[*id].oxaZkg;
                cookieIndex_.erase(sessions_[*id].qevSes);
                cookieIndex_.erase(sessions_[*id].plexoSes);
                cookieIndex_.erase(sessions_[*id].oxaZkg);
                sessions_.erase(*id);
            }
            if (!user.empty()) grantBrokerSession("plexo.kr1." + user, token, false);
        }
        res.set_content("<html><body>signed out</body></html>", "text/html");
    });
    // Sign-in page. Called with the device-login parameters it shows the form that posts the
    // account and password (a browser sign-on keeps its nonce); called with userId and password
    // (the older test form) it signs in at once and redirects to the result address.
    s.Get("/login/device/application", [this](const Request& req, Response& res) {
        if (req.has_param("loginParam")) {
            // The embedded page names the device; the browser's page does not.
            const bool browser = req.get_param_value("isExternalBrowser") == "true";
            // Presence is what counts here, so an empty value passes. The first missing key is
            // named in the 400 answer.
            for (const char* key : {"deviceId", "language", "serviceCode", "isExternalBrowser", "addInfo", "timezone"})
                if (!req.has_param(key) && !(browser && std::string(key) == "deviceId")) {
                    res.status = 400;
                    res.set_content(std::string("<html><body>missing ") + key + "</body></html>", "text/html");
                    return;
                }
            std::string form = "<html><body><form method=\"post\" action=\"/login/device/signin\">" +
                               hidden("loginParam", req.get_param_value("loginParam")) +
                               hidden("countryCode", req.get_param_value("countryCode")) +
                               hidden("isExternalBrowser", req.get_param_value("isExternalBrowser")) +
                               hidden("nonce", req.get_param_value("nonce")) +
                               "<input name=\"password\" type=\"password\" autofocus><button>Sign in</button></form></body></html>";
            res.set_content(form, "text/html");
            return;
        }
        std::string id = req.get_param_value("userId"), pw = req.get_param_value("password");
        std::optional<User> user;
        // An empty userId means the first visit and shows the plain form; the error text appears
        // only when an id was given and the lookup or password failed.
        if (!id.empty()) {
            std::lock_guard lk(model_->mu);
            User* u = model_->findUser(id);
            if (u && u->password == pw) user = *u;
        }
        if (!user) {
            res.set_content(
                "<html><body><form method=\"get\" action=\"/login/device/application\">"
                "<input name=\"userId\"><input name=\"password\" type=\"password\"><button>Sign in</button>"
                "</form>" + std::string(id.empty() ? "" : "<p class=\"error\">wrong user or password</p>") +
                    "</body></html>",
                "text/html");
            return;
        }
        Session ses = signIn(*user, 0, clientKey(req), req.remote_addr);
        setSessionCookies(res, ses);
        res.set_redirect("/login/result?" + resultQuery(*user));
    });
    // The form's answer: a wrong account or password goes to "mFail"; a good one sets the
    // session cookies and goes to "mSuccess" with the user in the query; a browser sign-on goes
    // instead to the client's callback with a one-time code and a key value to sign.
    s.Post("/login/device/signin", [this](const Request& req, Response& res) {
        const std::string login = req.get_param_value("loginParam"), code = req.get_param_value("countryCode");
        std::optional<User> user;
        {
            std::lock_guard lk(model_->mu);
            // With a country code the login is a phone number, and both must match; without one it
            // goes to findUser. Users without a phone are skipped, so an empty login cannot match
            // them. If several users match, the last one visited wins.
            if (!code.empty()) {
                for (auto& [no, u] : model_->users)
                    if (!u.phone.empty() && u.phone == login && u.countryCode == code) user = u;
            } else if (User* u = model_->findUser(login)) {
                user = *u;
            }
        }
        // An unknown account and a wrong password give the same answer, so the page does not tell
        // which it was.
        if (!user || user->password != req.get_param_value("password")) return res.set_redirect("/login/mFail?reason=account");
        if (req.get_param_value("isExternalBrowser") == "true") {
            std::string oneTime = randomHex(8), keyValue = randomHex(12), scheme;
            {
                std::lock_guard lk(sessionMu_);
                // The attempt is stored before the redirect is sent, so the callback finds it
                // however soon it arrives. It keeps the nonce and the unsigned key value for
                // comparison.
                ssoAttempts_[oneTime] = SsoAttempt{user->idNo, keyValue, req.get_param_value("nonce"), false};
                scheme = ssoCallbackScheme_;
            }
            const std::string redirect = baseUrl("auth") + "/login/sso/callback?code=" + oneTime +
                                         "&nonce=" + queryEncoded(req.get_param_value("nonce")) + "&key=" + keyValue;
            // The whole address is encoded again so that its "&" and "=" stay inside redirecturl.
            // A nonce "a+b" is "a%2Bb" in the inner address and "a%252Bb" here; one decoding by
            // the client restores the inner address.
            return res.set_redirect(scheme + "://more/auth/sso?redirecturl=" + queryEncoded(redirect));
        }
        Session ses = signIn(*user, 0, clientKey(req), req.remote_addr);
        setSessionCookies(res, ses);
        res.set_redirect("/login/mSuccess?" + resultQuery(*user));
    });
    // The client's signed callback: the key value's HMAC-SHA256 under the shared key, once.
    s.Get("/login/sso/callback", [this](const Request& req, Response& res) {
        std::optional<std::string> userNo;
        {
            std::lock_guard lk(sessionMu_);
            auto it = ssoAttempts_.find(req.get_param_value("code"));
            // Code, nonce and signature must all fit, and the attempt is marked used under the
            // same lock, so two simultaneous callbacks cannot both succeed. A failed try leaves it
            // unused. A "+" in the base64 key must arrive as "%2B", because query decoding turns a
            // bare "+" into a space.
            if (it != ssoAttempts_.end() && !it->second.used && it->second.nonce == req.get_param_value("nonce") &&
                hmacBase64(ssoSigningKey_, it->second.keyValue) == req.get_param_value("key")) {
                it->second.used = true;
                userNo = it->second.user;
            }
        }
        std::optional<User> user;
        if (userNo) {
            std::lock_guard lk(model_->mu);
            if (User* u = model_->findUser(*userNo)) user = *u;
        }
        if (!user) return res.set_redirect("/login/mFail?reason=sso");
        Session ses = signIn(*user, 0, clientKey(req), req.remote_addr);
        setSessionCookies(res, ses);
        res.set_redirect("/login/mSuccess?" + resultQuery(*user));
    });
    s.Get("/login/result", [](const Request&, Response& res) {
        res.set_content("<html><body>signed in</body></html>", "text/html");
    });
    s.Get("/login/mSuccess", [](const Request&, Response& res) {
        res.set_content("<html><body>signed in</body></html>", "text/html");
    });
    s.Get("/login/mFail", [](const Request&, Response& res) {
        res.set_content("<html><body><p class=\"error\">sign-in refused</p></body></html>", "text/html");
    });
    // The same lambda serves this path; it is captured by copy because the route outlives this
    // method's locals.
    s.Put("/login/renew/mobilecookie", [this, refresh](const Request& req, Response& res) { refresh(req, res); });
    // Access log: recorded with its device id opened by the current device-identity key.
    s.Post(R"(/v3/users/([^/]+)/access-log/app)", [this](const Request& req, Response& res) {
        // Parsing without exceptions lets a bad body be logged too: it is stored as plain text,
        // with an empty openedDeviceId. The answer is 204 either way.
        json body = json::parse(req.body, nullptr, false);
        std::string opened;
        if (!body.is_discarded() && body.is_object() && body.contains("deviceId") && body["deviceId"].is_string())
            opened = openDeviceId(body["deviceId"].get<std::string>());
        {
            std::lock_guard lk(logMu_);
            push(statistics_, json{{"path", req.path}, {"user", req.matches[1].str()},
                                   {"body", body.is_discarded() ? json(req.body) : body}, {"openedDeviceId", opened}});
        }
        res.status = 204;
    });
}

}  // namespace emulator
