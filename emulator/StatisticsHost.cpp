/*
 * Records each GET or POST, whatever its path, and answers with a fixed success. The record holds
 * the parameters both parsed and as the raw query.
 */
#include "emulator/EmulatorServer.h"

#include <httplib.h>

#include "emulator/HostSupport.h"

namespace emulator {

using httplib::Request;
using httplib::Response;

// Statistics host.

void EmulatorServer::routeStatistics(httplib::Server& s) {
    auto h = [this](const Request& req, Response& res) {
        // Parsing without exceptions gives a discarded value for a malformed or empty body, such
        // as that of a plain GET; the raw text is then recorded instead.
        json body = json::parse(req.body, nullptr, false);
        json params = json::object();
        for (auto& [k, v] : req.params) params[k] = v;
        {
            std::lock_guard lk(logMu_);
            // The raw query keeps the order of its fields.
            auto q = req.target.find('?');
            push(statistics_, json{{"path", req.path}, {"method", req.method}, {"params", params},
                                   {"query", q == std::string::npos ? std::string() : req.target.substr(q + 1)},
                                   {"body", body.is_discarded() ? json(req.body) : body}});
        }
        sendJson(res, json{{"returnCode", "00"}, {"code", 0}, {"message", "success"}});
    };
    s.Post(R"(/.*)", h);
    s.Get(R"(/.*)", h);
}

}  // namespace emulator
