#include "emulator/EmulatorServer.h"

#include <httplib.h>

#include "emulator/HostSupport.h"

namespace emulator {

using httplib::Request;
using httplib::Response;

// Notice host.

void EmulatorServer::routeNotice(httplib::Server& s) {
    auto h = [this](const Request& req, Response& res) {
        bool after = req.path.find("/after/") != std::string::npos;
        if (after && !authenticate(req, res)) return;
        for (auto* name : {"archive", "os", "ver", "app", "osVer", "appVer", "language", "domainId", "service"})
            if (!req.has_param(name))
                return sendJson(res, json{{"code", 400}, {"message", std::string(name) + " is missing"}, {"data", nullptr}});
        std::lock_guard lk(model_->mu);
        sendJson(res, json{{"code", 200}, {"message", "success"},
                           {"data", {{"notices", model_->notices}, {"count", model_->notices.size()}}}});
    };
    s.Get("/drive/api/after/getnotices", h);
    s.Get("/drive/api/before/getnotices", h);
}

}  // namespace emulator
