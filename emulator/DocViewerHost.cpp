/*
 * Adds one GET route that sends documentFormats_ as the items of a JSON reply, once the caller is
 * authenticated and while logMu_ is held.
 */
#include "emulator/EmulatorServer.h"

#include <httplib.h>

#include "emulator/HostSupport.h"

namespace emulator {

using httplib::Request;
using httplib::Response;

// Document viewer host.

void EmulatorServer::routeDocViewer(httplib::Server& s) {
    s.Get("/api/v1/document-formats", [this](const Request& req, Response& res) {
        if (!authenticate(req, res)) return;
        std::lock_guard lk(logMu_);
        sendJson(res, json{{"items", documentFormats_}});
    });
}

}  // namespace emulator
