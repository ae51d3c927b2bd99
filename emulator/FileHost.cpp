/*
 * Answers the classic file endpoints: downloads, whole-body uploads and the folder, copy and move
 * operations on the drive model. Most paths go through classicFile, which takes the operation from
 * the path, signs the user in and works with the model's mutex held. The upload handler instead
 * streams the body to a temporary file without that mutex and takes it only to put the finished
 * blob in place. A download opens its blob under the mutex, but the bytes leave later, when
 * httplib calls the content provider.
 */
#include "emulator/EmulatorServer.h"

#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <algorithm>

#include <httplib.h>

#include "emulator/HostSupport.h"

namespace emulator {

namespace fs = std::filesystem;
using httplib::Request;
using httplib::Response;

// Classic file host: [/rl/n]/file/<name>.api

void EmulatorServer::serveContent(const Item& item, const Request& req, Response& res) {
    fs::path file = model_->blobDir() / item.blob;
    int64_t size = item.size;
    // Opened now rather than while sending, so the stream stays on this version even if the blob's
    // name is removed meanwhile. Both callbacks below share the descriptor number; the shared
    // pointer frees only the integer, so closing is explicit.
    auto fd = std::make_shared<int>(item.blob.empty() ? -1 : ::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    // An item of size zero may have no blob at all; only missing bytes are an error.
    if (size > 0 && *fd < 0) throw notFound("content of " + item.key);
    const std::string etag = "\"" + item.blob + "\"";
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("ETag", etag);
    // RFC 9110 13.1.5: the range applies only when If-Range matches the current ETag strongly
    // (no Last-Modified is sent, so a date never matches); otherwise the whole content goes.
    if (req.has_header("If-Range") && req.get_header_value("If-Range") != etag)
        const_cast<Request&>(req).ranges.clear();
    // No provider is set on this path, so its release callback cannot close the descriptor.
    if (size == 0) {
        if (*fd >= 0) ::close(*fd);
        res.status = 200;
        res.set_content("", "application/octet-stream");
        return;
    }
    res.set_content_provider(
        static_cast<size_t>(size), "application/octet-stream",
        [fd](size_t offset, size_t length, httplib::DataSink& sink) {
            // One call sends at most 64 KiB and httplib calls again with the next offset: 150000
            // bytes go as 65536, 65536 and 18928.
            char buf[64 * 1024];
            size_t n = std::min(length, sizeof buf);
            ssize_t got = ::pread(*fd, buf, n, static_cast<off_t>(offset));
            // A file shorter than the item's size reads 0 here; false ends the transfer instead of
            // asking for the same offset forever.
            if (got <= 0) return false;
            return sink.write(buf, static_cast<size_t>(got));
        },
        [fd](bool) {
            if (*fd >= 0) ::close(*fd);
        });
}

void EmulatorServer::routeFile(httplib::Server& s) {
    auto h = [this](const Request& req, Response& res) { classicFile(req, res); };
    // GET lets any name through to classicFile, which refuses unknown ones.
    s.Get(R"((/rl/\d+)?/file/[A-Za-z-]+\.api)", h);
    s.Post(R"((/rl/\d+)?/file/(checkupload|mkdir|copy|move|parallel-upload)\.api)", h);
    // With a content reader the body is still unread when the handler starts, so sign-in is
    // settled before anything is written to disk.
    s.Post(R"((/rl/\d+)?/file/upload\.api)", [this](const Request& req, Response& res, const httplib::ContentReader& reader) {
        auto user = authenticate(req, res);
        if (!user) return;
        fs::path tmp = dataDir_ / "incoming" / ("u" + randomHex(8));
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int64_t written = 0;
        // A plain body is the content itself; in a multipart body nothing counts until a part
        // named "file" begins.
        bool inFile = !req.is_multipart_form_data();
        auto sink = [&](const char* data, size_t len) {
            // True skips the bytes of other parts while reading goes on; a short write returns
            // false, which stops the reader.
            if (!inFile) return true;
            written += len;
            return ::write(fd, data, len) == static_cast<ssize_t>(len);
        };
        bool okRead = req.is_multipart_form_data()
                          ? reader([&](const httplib::MultipartFormData& f) { inFile = f.name == "file"; return true; }, sink)
                          : reader(sink);
        ::close(fd);
        guarded(res, Family::Service, [&] {
            if (!okRead) throw badParameter("body");
            std::string blob = model_->newBlobName();
            std::lock_guard lk(model_->mu);
            fs::rename(tmp, model_->blobDir() / blob);
            Item& f = model_->putFile(*user, param(req, "toParentKey"), param(req, "resourceName"), blob, written, true,
                                      clientKey(req));
            sendJson(res, ok(json{{"resourceKey", f.key}, {"resourceSize", f.size}}));
        });
        // After the rename nothing is left under this name; the removal matters when the upload
        // was refused earlier.
        std::error_code ec;
        fs::remove(tmp, ec);
    });
}

void EmulatorServer::classicFile(const Request& req, Response& res) {
    // "/rl/12/file/copy.api" gives "12" and "copy"; without the prefix the first group is
    // unmatched and rl stays empty.
    static const std::regex re(R"(^(?:/rl/(\d+))?/file/([A-Za-z-]+)\.api$)");
    std::smatch m;
    if (!std::regex_match(req.path, m, re)) return sendError(res, Family::Service, notFound("endpoint"));
    std::optional<int64_t> rl;
    if (!routeLocation(m[1], rl)) return sendError(res, Family::Service, badParameter("resource location"));
    std::string op = m[2];
    auto user = authenticate(req, res);
    if (!user) return;
    guarded(res, Family::Service, [&] {
        DriveModel& M = *model_;
        std::string ck = clientKey(req);
        // Held for the whole operation, since the Item references used below point into the model.
        std::lock_guard lk(M.mu);
        auto item = [&](const std::string& key) -> Item& {
            Item* it = M.resolve(*user, key);
            if (!it) throw notFound("resource " + key);
            M.checkReadable(*user, *it);
            M.checkLocation(*it, rl);
            return *it;
        };
        if (op == "download") {
            Item& it = item(param(req, "resourceKey"));
            if (it.folder) throw badParameter("resourceKey is a folder");
            serveContent(it, req, res);
        } else if (op == "copy") {
            Item& src = item(param(req, "resourceKey"));
            // The parameter is spelled with a capital W here and without one for move; names are
            // compared case-sensitively.
            Item& c = M.copy(*user, src.key, param(req, "toParentKey"), param(req, "resourceName", false),
                             boolParam(req, "overWrite", false), ck);
            sendJson(res, ok(json{{"resourceKey", c.key}, {"resourceNo", c.no}}));
        } else if (op == "move") {
            Item& src = item(param(req, "resourceKey"));
            Item& mv = M.move(*user, src.key, param(req, "toParentKey"), param(req, "resourceName", false),
                              boolParam(req, "overwrite", false), ck);
            const Share* sh = M.shareOf(mv);
            sendJson(res, ok(json{{"resourceKey", mv.key}, {"resourceNo", mv.no}, {"shareNo", sh ? sh->shareNo : 0}}));
        } else if (op == "checkupload") {
            std::string parent = param(req, "toParentKey");
            Item& folder = item(parent);
            int64_t size = intParam(req, "resourceSize", std::nullopt, 0, INT64_MAX);
            // Only "none" forbids overwriting; an absent writeMode reads as empty text and so
            // allows it.
            json a = startUpload(*user, folder.key, param(req, "resourceName"), size, 0,
                                 param(req, "writeMode", false) != "none", ck);
            sendJson(res, ok(a));
        } else if (op == "mkdir") {
            // Either name is accepted and toParentKey wins; with neither, the error names
            // parentKey.
            std::string parent = req.has_param("toParentKey") ? param(req, "toParentKey") : param(req, "parentKey");
            Item& folder = item(parent);
            Item& f = M.createFolder(*user, folder.key, param(req, "resourceName"), ck);
            sendJson(res, ok(json{{"resourceKey", f.key}, {"resourceNo", f.no}}));
        } else if (op == "parallel-upload") {
            // The classic parts endpoint: parts go to the storage host instead.
            sendJson(res, ok(json{{"uploadUrl", M.storageBase + "/up"}}));
        } else {
            throw notFound("endpoint /file/" + op + ".api");
        }
    });
}

}  // namespace emulator
