#include "emulator/EmulatorServer.h"

#include <httplib.h>

#include "emulator/HostSupport.h"

namespace emulator {

using httplib::Request;
using httplib::Response;

// Administration host.

void EmulatorServer::routeAdmin(httplib::Server& s) {
    s.Get(R"(/admin/authapi/block/extension/get/([^/]+))", [this](const Request& req, Response& res) {
        if (!authenticate(req, res)) return;
        std::lock_guard lk(model_->mu);
        sendJson(res, json{{"returnCode", "00"}, {"services", json::array({"drive"})},
                           {"extensions", model_->blockedExtensions}});
    });
    s.Get("/admin/api/find/accessDomain", [this](const Request& req, Response& res) {
        if (!authenticate(req, res)) return;
        sendJson(res, json{{"code", "0"}, {"accessDomain", "127.0.0.1"}});
    });
    s.Get("/admin/authapi/functionauth/check/function", [this](const Request& req, Response& res) {
        if (!authenticate(req, res)) return;
        if (!req.has_param("functionCode") || !req.has_param("userIdNo"))
            return sendJson(res, json{{"returnCode", "01"}, {"returnMessage", "parameters missed"}, {"data", json::array()}});
        bool allowed = true;
        {
            std::lock_guard lk(model_->mu);
            if (User* u = model_->findUser(req.get_param_value("userIdNo"))) {
                auto it = u->functionAuth.find(req.get_param_value("functionCode"));
                if (it != u->functionAuth.end()) allowed = it->second;
            }
        }
        sendJson(res, json{{"returnCode", "00"},
                           {"returnMessage", "success"},
                           {"data", json::array({{{"functionAuth", allowed},
                                                  {"functionCode", req.get_param_value("functionCode")},
                                                  {"userIdNo", req.get_param_value("userIdNo")}}})}});
    });
    // The verdict of the signed-in user (allowed, no access list unless set), with the address
    // seen and the MAC address the client sent.
    s.Get("/auth/v1/domain-acl/user/check", [this](const Request& req, Response& res) {
        auto user = authenticate(req, res);
        if (!user) return;
        json verdict = json::object();
        {
            std::lock_guard lk(sessionMu_);
            if (aclVerdicts_.contains(user->idNo)) verdict = aclVerdicts_[user->idNo];
        }
        sendJson(res, json{{"check_result", verdict.value("checkResult", true)},
                           {"domain_acl_yn", verdict.value("domainAclYn", "N")},
                           {"user_ip", req.remote_addr},
                           {"mac_address", req.get_param_value("macAddress")}});
    });
    // Service authorisation: the client codes the company (domain) may use.
    s.Get(R"(/admin/v1.0/domains/([^/]+)/service-auth)", [this](const Request& req, Response& res) {
        if (!authenticate(req, res)) return;
        std::string domain = req.matches[1].str();
        json services;
        {
            std::lock_guard lk(sessionMu_);
            services = subServices_.contains(domain) ? subServices_[domain] : subServices_["default"];
        }
        sendJson(res, json{{"returnCode", "00"}, {"subServices", services}});
    });
    // The device-identity key (base64 of its text), for signed-in clients.
    s.Get("/authapi/api/v1/encrypt-key", [this](const Request& req, Response& res) {
        if (!authenticate(req, res)) return;
        if (req.get_param_value("usage") != "device-id" || req.get_param_value("encryption_type") != "two-way")
            return sendJson(res, json{{"code", "BAD_REQUEST"}, {"description", "usage or encryption_type"}}, 400);
        std::string key, mode;
        {
            std::lock_guard lk(sessionMu_);
            key = deviceKey_;
            mode = deviceKeyMode_;
        }
        if (mode == "fail") return sendJson(res, json{{"code", "KEY_UNAVAILABLE"}}, 503);
        if (mode == "short") key = key.substr(0, 8);
        std::string encoded = mode == "badBase64" ? "not*base64" : base64Encode(key);
        sendJson(res, json{{"usage", mode == "badUsage" ? "other" : "device-id"}, {"encryption_type", "two-way"},
                           {"key", encoded}});
    });
    // Company-domain check of a typed e-mail address or phone number (one path segment).
    s.Get(R"(/authapi/v2/domains/([^/]+)/verify)", [this](const Request& req, Response& res) {
        std::string value = httplib::detail::decode_url(req.matches[1].str(), false);
        if (!req.has_param("deviceId") || !req.has_param("language"))
            return sendJson(res, json{{"code", "BAD_REQUEST"}}, 400);
        {
            std::lock_guard lk(sessionMu_);
            if (domainVerdicts_.contains(value)) {
                const json& verdict = domainVerdicts_[value];
                int status = verdict.value("status", 200);
                if (verdict.contains("body")) return sendJson(res, verdict["body"], status);
                res.status = status;
                return;
            }
        }
        auto at = value.find('@');
        if (at == std::string::npos) return sendJson(res, json{{"code", "NOT_FOUND"}}, 404);
        std::string domain = value.substr(at + 1);
        bool known = false;
        {
            std::lock_guard lk(model_->mu);
            for (auto& [id, u] : model_->users) {
                auto uat = u.email.find('@');
                if (uat != std::string::npos && u.email.substr(uat + 1) == domain) known = true;
            }
        }
        if (!known) return sendJson(res, json{{"code", "NOT_FOUND"}}, 404);
        sendJson(res, json{{"isValid", true}, {"isMailDomain", false}, {"isUsingExternalBrowser", false}});
    });
    s.Get(R"(/admin/authapi/plexoapp/([^/]+))", [this](const Request&, Response& res) {
        sendJson(res, json{{"returnCode", "00"}, {"returnMessage", "success"}});
    });
    s.Post("/auth/api/otherLogin/client/verify", [this](const Request&, Response& res) {
        sendJson(res, json{{"code", "0"}, {"message", "success"}});
    });
    // The portal account's sign-in page: the address and password go to the authentication
    // host's form answer.
    s.Get("/login/snslogin/zelta", [this](const Request& req, Response& res) {
        for (const char* key : {"addInfo", "deviceId", "language", "serviceCode"})
            if (!req.has_param(key)) {
                res.status = 400;
                res.set_content(std::string("<html><body>missing ") + key + "</body></html>", "text/html");
                return;
            }
        res.set_content("<html><body>account sign-in<form method=\"post\" action=\"" +
                            markupEscaped(baseUrl("auth") + "/login/device/signin") +
                            "\"><input name=\"loginParam\"><input name=\"password\" type=\"password\">"
                            "<button>Sign in</button></form></body></html>",
                        "text/html");
    });
    // Cookie renewal: a known session (also one past its expiry) gets a fresh authentication
    // session cookie and token; the answer's address names the user, so the first answer sends
    // the client on to that address.
    s.Put("/login/renew/mobilecookie", [this](const Request& req, Response& res) {
        std::optional<std::string> id;
        size_t n = req.get_header_value_count("Cookie");
        std::lock_guard lk(sessionMu_);
        for (size_t i = 0; i < n && !id; ++i)
            for (auto& piece : split(req.get_header_value("Cookie", i), ';')) {
                auto eq = piece.find('=');
                if (eq == std::string::npos) continue;
                auto c = cookieIndex_.find(piece.substr(eq + 1));
                if (c != cookieIndex_.end()) {
                    id = c->second;
                    break;
                }
            }
        if (!id) return sendJson(res, json{{"returnCode", "20"}, {"returnMessage", "invalid token"}}, 401);
        Session& ses = sessions_[*id];
        User user;
        {
            std::lock_guard mk(model_->mu);
            User* u = model_->findUser(ses.user);
            if (!u) return sendJson(res, json{{"returnCode", "20"}, {"returnMessage", "no user"}}, 401);
            user = *u;
        }
        if (!req.has_param("userIdNo")) {
            res.status = 307;
            res.set_header("Location", std::string("/login/renew/mobilecookie?") + resultQuery(user));
            return;
        }
        cookieIndex_.erase(ses.qevSes);
        cookieIndex_.erase(ses.oxaZkg);
        ses.qevSes = randomHex(16);
        ses.oxaZkg = randomHex(24);
        cookieIndex_[ses.qevSes] = ses.id;
        cookieIndex_[ses.oxaZkg] = ses.id;
        ses.expiresMs = nowMs() + sessionTtl_.load() * 1000;
        const std::string age = "; Path=/; Max-Age=" + std::to_string(sessionTtl_.load());
        res.headers.emplace("Set-Cookie", "QEV_SES=" + ses.qevSes + age);
        res.headers.emplace("Set-Cookie", "OXA_ZKG=" + ses.oxaZkg + age);
        sendJson(res, json{{"returnCode", "00"}});
    });
}

void EmulatorServer::resetLoginService() {
    std::lock_guard lk(sessionMu_);
    subServices_ = json{{"default", json::array({"drive", "drive_pc", "drive_client"})}};
    deviceKey_ = randomHex(8);  // sixteen characters
    deviceKeyMode_.clear();
    domainVerdicts_ = json::object();
    aclVerdicts_ = json::object();
    ssoAttempts_.clear();
    ssoSigningKey_ = "emulator-sso-key";  // sixteen characters
    ssoCallbackScheme_ = "plexodrive";
}

std::string EmulatorServer::openDeviceId(const std::string& deviceId) {
    std::string key;
    {
        std::lock_guard lk(sessionMu_);
        key = deviceKey_;
    }
    return openGcmDeviceId(deviceId, key);
}

}  // namespace emulator
