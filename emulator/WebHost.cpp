/*
 * Answers a GET at any path with a small HTML page whose body is the requested path itself.
 */
#include "emulator/EmulatorServer.h"

#include <httplib.h>

#include "emulator/HostSupport.h"

namespace emulator {

using httplib::Request;
using httplib::Response;

// Web host.

void EmulatorServer::routeWeb(httplib::Server& s) {
    s.Get(R"(/.*)", [](const Request& req, Response& res) {
        res.set_content("<html><body>" + req.path + "</body></html>", "text/html");
    });
}

}  // namespace emulator
