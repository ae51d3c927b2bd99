#include "emulator/EmulatorServer.h"

#include <httplib.h>

#include "emulator/HostSupport.h"

namespace emulator {

using httplib::Request;
using httplib::Response;

// Sessions: sign-in, cookies, and the session check of every signed-in call.

EmulatorServer::Session EmulatorServer::signIn(const User& user, int64_t ttlSeconds, const std::string& key,
                                               const std::string& ip) {
    Session made;
    std::string token;
    {
        std::lock_guard lk(sessionMu_);
        Session s;
        s.id = randomHex(8);
        s.user = user.idNo;
        s.qevSes = randomHex(16);
        s.plexoSes = randomHex(16);
        s.oxaZkg = randomHex(24);
        s.loginMs = nowMs();
        s.expiresMs = s.loginMs + (ttlSeconds > 0 ? ttlSeconds : sessionTtl_.load()) * 1000;
        s.clientKey = key;
        s.ip = ip;
        cookieIndex_[s.qevSes] = s.id;
        cookieIndex_[s.plexoSes] = s.id;
        cookieIndex_[s.oxaZkg] = s.id;
        token = s.oxaZkg;
        made = sessions_[s.id] = s;
    }
    // The session token is also the password of the session's broker account (made outside
    // the session lock: it reads the drive model).
    if (!options_.brokerAdmin.empty()) grantBrokerAccount(user, token);
    // A copy: the map entry changes under the lock (token refreshes) after this returns.
    return made;
}

json EmulatorServer::cookieSet(const Session& s) const {
    int64_t expires = s.expiresMs / 1000;
    auto cookie = [&](const std::string& name, const std::string& value) {
        return json{{"name", name}, {"value", value}, {"domain", "127.0.0.1"}, {"path", "/"}, {"expires", expires}};
    };
    json list = json::array({cookie("QEV_SES", s.qevSes), cookie("PLEXO_SES", s.plexoSes), cookie("PLEXO_LOC", "kr"),
                             cookie("PLEXO_RE_LOC", "kr1"), cookie("language", "en"), cookie("timezone", "UTC"),
                             cookie("OXA_ZKG", s.oxaZkg), cookie("QEV_CHK", "Y"),
                             cookie("PLEXO_LOGIN_ID_LIST", "u" + s.user)});
    std::string header;
    for (auto& c : list) header += (header.empty() ? "" : "; ") + c["name"].get<std::string>() + "=" + c["value"].get<std::string>();
    return json{{"cookies", list}, {"cookieHeader", header}, {"expires", expires}};
}

void EmulatorServer::grantBrokerAccount(const User& user, const std::string& password) {
    std::string name = "plexo.kr1." + user.idNo, role = "session." + user.idNo;
    std::vector<std::string> topics = {user.idNo, std::to_string(user.domainId),
                                       "drive.mac.did." + std::to_string(user.domainId), std::to_string(user.tenantId)};
    {
        // Shares the user owns or belongs to, and the owners of the groups around them.
        std::lock_guard lk(model_->mu);
        for (const auto& [no, share] : model_->shares)
            if (share.owner == user.idNo || share.members.count(user.idNo)) {
                topics.push_back(share.owner + "_" + std::to_string(no));
                topics.push_back(share.owner);
            }
        // Group and company shared drives the user is a member of: their id is their topic.
        for (const auto& [id, drive] : model_->drives)
            if (drive.kind != DriveKind::Personal && drive.permissions.count(user.idNo)) topics.push_back(id);
    }
    json commands = json::array({json{{"command", "createClient"}, {"username", name}, {"password", password}},
                                 json{{"command", "setClientPassword"}, {"username", name}, {"password", password}},
                                 json{{"command", "createRole"}, {"rolename", role}},
                                 json{{"command", "addClientRole"}, {"username", name}, {"rolename", role}}});
    for (const auto& t : topics)
        commands.push_back(json{{"command", "addRoleACL"}, {"rolename", role}, {"acltype", "subscribePattern"},
                                {"topic", t}, {"allow", true}});
    // Ahead of the pushes still queued (a large drive just made leaves many), so that the account
    // exists before the sign-in answers and the client's first connect finds it.
    push_->publishAhead("$CONTROL/dynamic-security/v1", json{{"commands", commands}}.dump(), 3000);
    // Every session of the user keeps its own password: the broker's session plugin lets each
    // granted token in (the account's own password is only the latest one).
    grantBrokerSession(name, password, true);
}

void EmulatorServer::grantBrokerSession(const std::string& name, const std::string& password, bool grant) {
    if (options_.brokerAdmin.empty()) return;
    json command{{"command", grant ? "grantSession" : "revokeSession"}, {"username", name}, {"password", password}};
    push_->publishAhead("$CONTROL/plexo-sessions/v1", json{{"commands", json::array({command})}}.dump(), 3000);
}

std::string EmulatorServer::clientKey(const Request& req) const {
    if (req.has_header("x-addon-client-key")) return req.get_header_value("x-addon-client-key");
    if (req.has_header("UniqueKey")) return req.get_header_value("UniqueKey");
    return "";
}

std::optional<User> EmulatorServer::authenticate(const Request& req, Response& res) {
    std::vector<std::string> values;
    size_t n = req.get_header_value_count("Cookie");
    for (size_t i = 0; i < n; ++i) {
        for (auto& piece : split(req.get_header_value("Cookie", i), ';')) {
            auto b = piece.find_first_not_of(' ');
            auto eq = piece.find('=');
            if (b == std::string::npos || eq == std::string::npos) continue;
            std::string name = piece.substr(b, eq - b);
            if (name == "PLEXO_SES" || name == "QEV_SES" || name == "OXA_ZKG") values.push_back(piece.substr(eq + 1));
        }
    }
    if (values.empty()) {
        sendJson(res, json{{"code", 2002}, {"message", "no session cookie"}});
        return std::nullopt;
    }
    std::string user;
    bool expired = false;
    {
        std::lock_guard lk(sessionMu_);
        for (auto& v : values) {
            auto c = cookieIndex_.find(v);
            if (c == cookieIndex_.end()) continue;
            Session& s = sessions_[c->second];
            if (s.expiresMs < nowMs()) {
                expired = true;
                continue;
            }
            user = s.user;
            if (s.clientKey.empty()) s.clientKey = clientKey(req);
            if (s.rotate) {  // the old value stays valid; the answer carries the new one
                s.rotate = false;
                s.plexoSes = randomHex(16);
                cookieIndex_[s.plexoSes] = s.id;
                res.set_header("Set-Cookie", "PLEXO_SES=" + s.plexoSes + "; Path=/; Max-Age=" +
                                                 std::to_string((s.expiresMs - nowMs()) / 1000));
            }
            break;
        }
    }
    if (user.empty()) {
        sendJson(res, json{{"code", expired ? 2001 : 2002}, {"message", expired ? "session expired" : "invalid session cookie"}});
        return std::nullopt;
    }
    std::lock_guard lk(model_->mu);
    User* u = model_->findUser(user);
    if (!u) {
        sendJson(res, json{{"code", 2002}, {"message", "user no longer exists"}});
        return std::nullopt;
    }
    return *u;
}

}  // namespace emulator
