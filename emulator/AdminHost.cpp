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
        sendJson(res, json{{"returnCode", "00"},
                           {"returnMessage", "success"},
                           {"data", json::array({{{"functionAuth", true},
                                                  {"functionCode", req.get_param_value("functionCode")},
                                                  {"userIdNo", req.get_param_value("userIdNo")}}})}});
    });
    s.Get("/auth/v1/domain-acl/user/check", [this](const Request& req, Response& res) {
        if (!authenticate(req, res)) return;
        sendJson(res, json{{"check_result", true}, {"domain_acl_yn", "N"}, {"user_ip", req.remote_addr}});
    });
    s.Get(R"(/admin/v1.0/domains/([^/]+)/service-auth)", [this](const Request& req, Response& res) {
        if (!authenticate(req, res)) return;
        sendJson(res, json{{"returnCode", "00"}, {"subServices", json::array({"drive", "drive_pc"})}});
    });
    s.Get(R"(/admin/authapi/plexoapp/([^/]+))", [this](const Request&, Response& res) {
        sendJson(res, json{{"returnCode", "00"}, {"returnMessage", "success"}});
    });
    s.Post("/auth/api/otherLogin/client/verify", [this](const Request&, Response& res) {
        sendJson(res, json{{"code", "0"}, {"message", "success"}});
    });
    s.Get("/login/snslogin/zelta", [](const Request&, Response& res) {
        res.set_content("<html><body>account sign-in</body></html>", "text/html");
    });
    s.Put("/login/renew/mobilecookie", [this](const Request&, Response& res) {
        sendJson(res, json{{"returnCode", "00"}});
    });
}

}  // namespace emulator
