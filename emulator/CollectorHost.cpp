/*
 * Accepts batches of log records, checks their form and stores each record in collected_ for the
 * control interface to list. A batch is checked completely before logMu_ is taken, so a refused
 * one leaves nothing behind.
 */
#include "emulator/EmulatorServer.h"

#include <set>

#include <httplib.h>

#include "emulator/HostSupport.h"

namespace emulator {

using httplib::Request;
using httplib::Response;

// Collector host.

void EmulatorServer::routeCollector(httplib::Server& s) {
    s.Post("/collector/v1/batch", [this](const Request& req, Response& res) {
        json b = json::parse(req.body, nullptr, false);
        if (b.is_discarded()) return sendJson(res, json{{"code", 400}, {"message", "body is not JSON"}}, 400);
        static const std::set<std::string> levels{"debug", "info", "warn", "error", "fatal"};
        // Sends the 400 answer itself, so each caller must return at once; otherwise the success
        // answer would follow.
        auto bad = [&](const std::string& why) { sendJson(res, json{{"code", 400}, {"message", why}}, 400); };
        if (!b.is_object()) return bad("body is not an object");
        if (!b.contains("logger") || !b["logger"].is_string()) return bad("logger is missing");
        if (!b.contains("token") || !b["token"].is_string() || b["token"].get<std::string>().empty())
            return bad("token is missing");
        if (b.contains("attributes") && !b["attributes"].is_object()) return bad("attributes is not an object");
        if (!b.contains("records") || !b["records"].is_array()) return bad("records is missing");
        // Level, message and time are required in each record, while category is optional but must
        // be a string.
        for (auto& r : b["records"]) {
            if (!r.is_object() || !r.contains("level") || !r["level"].is_string() || !levels.count(r["level"].get<std::string>()))
                return bad("record level");
            if (!r.contains("message") || !r["message"].is_string()) return bad("record message");
            if (!r.contains("time") || !r["time"].is_number()) return bad("record time");
            if (r.contains("category") && !r["category"].is_string()) return bad("record category");
        }
        {
            std::lock_guard lk(logMu_);
            for (auto& r : b["records"]) {
                // Each record is stored with its batch's logger and attributes, replacing fields
                // of the same name, so it can be read alone. Missing attributes become an empty
                // object; the token is only checked, not copied.
                json rec = r;
                rec["logger"] = b["logger"];
                rec["attributes"] = b.value("attributes", json::object());
                push(collected_, rec);
            }
        }
        sendJson(res, json{{"code", 0}});
    });
}

}  // namespace emulator
