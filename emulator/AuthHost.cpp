#include "emulator/EmulatorServer.h"

#include <httplib.h>

#include "emulator/HostSupport.h"

namespace emulator {

using httplib::Request;
using httplib::Response;

// Authentication host.

void EmulatorServer::routeAuth(httplib::Server& s) {
    auto sessionOf = [this](const Request& req) -> std::optional<std::string> {
        size_t n = req.get_header_value_count("Cookie");
        std::lock_guard lk(sessionMu_);
        for (size_t i = 0; i < n; ++i)
            for (auto& piece : split(req.get_header_value("Cookie", i), ';')) {
                auto b = piece.find_first_not_of(' ');
                auto eq = piece.find('=');
                if (b == std::string::npos || eq == std::string::npos) continue;
                auto c = cookieIndex_.find(piece.substr(eq + 1));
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
        if (!id && !req.has_param("token")) return sendJson(res, json{{"returnCode", "1"}, {"returnMessage", "parameters missed"}});
        if (req.has_param("token") && req.get_param_value("token").empty())
            return sendJson(res, json{{"returnCode", "10"}, {"returnMessage", "no cookie value"}});
        std::optional<int64_t> remain;
        {
            std::lock_guard lk(sessionMu_);
            std::string sid;
            if (req.has_param("token")) {
                auto c = cookieIndex_.find(req.get_param_value("token"));
                if (c != cookieIndex_.end()) sid = c->second;
            } else if (id) {
                sid = *id;
            }
            if (!sid.empty() && sessions_.count(sid)) remain = (sessions_[sid].expiresMs - nowMs()) / 1000;
        }
        if (!remain || *remain < 0) return sendJson(res, json{{"returnCode", "20"}, {"returnMessage", "invalid token"}});
        sendJson(res, json{{"returnCode", "00"}, {"returnMessage", "success"}, {"remainTime", std::to_string(*remain)}});
    });
    s.Get("/a/login/transfer/getCode", [this, sessionOf](const Request& req, Response& res) {
        if (!sessionOf(req)) return sendJson(res, json{{"returnCode", "10"}, {"returnMessage", "no cookie"}});
        sendJson(res, json{{"returnCode", "00"}, {"code", randomHex(8)}});
    });
    s.Get("/logout/mLogout", [this, sessionOf](const Request& req, Response& res) {
        if (auto id = sessionOf(req)) {
            std::lock_guard lk(sessionMu_);
            cookieIndex_.erase(sessions_[*id].qevSes);
            cookieIndex_.erase(sessions_[*id].plexoSes);
            cookieIndex_.erase(sessions_[*id].oxaZkg);
            sessions_.erase(*id);
        }
        res.set_content("<html><body>signed out</body></html>", "text/html");
    });
    // Sign-in page: a form; a valid user and password set the cookie set and redirect to the
    // result address whose query carries the user information.
    s.Get("/login/device/application", [this](const Request& req, Response& res) {
        std::string id = req.get_param_value("userId"), pw = req.get_param_value("password");
        std::optional<User> user;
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
        json set = cookieSet(ses);
        for (auto& c : set["cookies"])
            res.headers.emplace("Set-Cookie", c["name"].get<std::string>() + "=" + c["value"].get<std::string>() +
                                                  "; Path=/; Max-Age=" + std::to_string(sessionTtl_.load()));
        res.set_redirect("/login/result?userIdNo=" + user->idNo + "&domainId=" + std::to_string(user->domainId) +
                         "&tenantId=" + std::to_string(user->tenantId) + "&email=" + user->email + "&useDomainAclYn=N");
    });
    s.Get("/login/result", [](const Request&, Response& res) {
        res.set_content("<html><body>signed in</body></html>", "text/html");
    });
    s.Put("/login/renew/mobilecookie", [this, refresh](const Request& req, Response& res) { refresh(req, res); });
    // Access log: recorded with its device id opened by the current device-identity key.
    s.Post(R"(/v3/users/([^/]+)/access-log/app)", [this](const Request& req, Response& res) {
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
