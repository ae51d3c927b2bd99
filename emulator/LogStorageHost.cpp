/*
 * Takes log uploads by PUT and keeps a record of each: path, query parameters, size, time and
 * whether it looks like a zip. The body is read as a stream and only measured, so its content is
 * not kept.
 */
#include "emulator/EmulatorServer.h"

#include <httplib.h>

#include "emulator/HostSupport.h"

namespace emulator {

using httplib::Request;
using httplib::Response;

// Log storage host.

void EmulatorServer::routeLogStorage(httplib::Server& s) {
    // The client's log-bundle address is "/k/pkivo/r/<region>_<day>/<product>/<object>"; "/logs/…"
    // stays for plain uploads in tests.
    s.Put(R"((/logs/.+|/k/pkivo/r/[^/]+/[^/]+/[^/]+))", [this](const Request& req, Response& res,
                                                            const httplib::ContentReader& reader) {
        int64_t size = 0;
        std::string head;
        bool okRead = reader([&](const char* data, size_t len) {
            // The prefix may fill over several calls, as chunks come in any length: chunks of 3
            // and 10 bytes add 3 bytes, then 1.
            if (head.size() < 4) head.append(data, std::min<size_t>(len, 4 - head.size()));
            size += static_cast<int64_t>(len);
            return true;
        });
        if (!okRead) return sendJson(res, json{{"code", 400}, {"message", "body"}}, 400);
        json params = json::object();
        for (auto& [k, v] : req.params) params[k] = v;
        {
            std::lock_guard lk(logMu_);
            push(logUploads_, json{{"path", req.path}, {"params", params}, {"size", size},
                                   {"zip", head.rfind("PK", 0) == 0}, {"time", nowMs()}});
        }
        sendJson(res, json{{"code", 0}});
    });
}

}  // namespace emulator
