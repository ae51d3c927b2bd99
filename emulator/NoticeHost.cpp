/*
 * Serves the notice list, the web pages that notices link to, and update packages. Lists and
 * packages come from the shared drive model and are read under its lock, while the pages are built
 * without it.
 */
#include "emulator/EmulatorServer.h"

#include <cctype>

#include <httplib.h>

#include "emulator/HostSupport.h"

namespace emulator {

using httplib::Request;
using httplib::Response;

// Notice host.

void EmulatorServer::routeNotice(httplib::Server& s) {
    auto h = [this](const Request& req, Response& res) {
        // One handler serves both list addresses, and the path decides whether a session is
        // needed. authenticate has already written the error answer when it returns nothing, and
        // it has released the model lock before this handler takes it.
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
    // The notice's web page (its detailUrl points here) with a link to another page.
    s.Get("/notice/detail", [](const Request& req, Response& res) {
        const std::string id = req.get_param_value("noticeUuid");
        std::string safe;
        // The id ends up inside HTML, so anything but letters, digits and hyphens becomes an
        // underscore: "a<b" turns into "a_b".
        for (char c : id) safe += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
        res.set_content("<html><body style=\"font-family:sans-serif;margin:24px\"><h2>Notice " + safe +
                            "</h2><p>Scheduled maintenance of the drive service.</p>"
                            "<p><a id=\"more\" href=\"/notice/more\">More</a></p></body></html>",
                        "text/html");
    });
    // Update packages: the archive and its detached signature, as the test stored them.
    s.Get(R"(/drive/update/([^/]+))", [this](const Request& req, Response& res) {
        std::lock_guard lk(model_->mu);
        // The name is looked up as a map key and is not used as a path on disk.
        auto it = model_->updateFiles.find(req.matches[1].str());
        if (it == model_->updateFiles.end()) {
            res.status = 404;
            return;
        }
        res.set_content(it->second, "application/octet-stream");
    });
    s.Get("/notice/more", [](const Request&, Response& res) {
        res.set_content("<html><body>more</body></html>", "text/html");
    });
}

}  // namespace emulator
