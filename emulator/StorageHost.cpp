/*
 * Receives file content and serves it back. An upload known by its id is filled either by one POST
 * or by a parallel upload: init plans the parts and creates the file, each part is written at its
 * own offset, and complete checks that all have arrived. Both ways gather the content in the
 * "incoming" folder and end in commit, which turns the file into a blob of the drive model. Upload
 * state is guarded by uploadMu_ and the model by its own lock, and the two are not held together
 * here.
 */
#include "emulator/EmulatorServer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <httplib.h>

#include "emulator/HostSupport.h"

namespace emulator {

namespace fs = std::filesystem;
using httplib::Request;
using httplib::Response;

// Storage host: uploads in one request or in parts, downloads with ranges.

void EmulatorServer::routeStorage(httplib::Server& s) {
    // The lock covers the lookup only; handlers that read or change the upload's parallel state
    // take uploadMu_ again.
    auto findUpload = [this](const std::string& id) {
        std::lock_guard lk(uploadMu_);
        auto it = uploads_.find(id);
        return it == uploads_.end() ? nullptr : it->second;
    };
    // Content of a request (multipart part or whole body) streamed into a file at an offset.
    auto receive = [](const Request& req, const httplib::ContentReader& reader, int fd, int64_t offset,
                      const std::string& partName, int64_t& written) {
        // A plain body is content from its first byte, while a multipart one becomes content only
        // when a matching part header has been seen.
        bool inPart = !req.is_multipart_form_data();
        int parts = 0;
        auto sink = [&](const char* data, size_t len) {
            if (!inPart) return true;
            // An explicit position lets several requests fill one file through their own
            // descriptors. For a part starting at 10485760 with 4096 bytes already written, the
            // next chunk goes to 10489856. A short write returns false, which stops the reader and
            // makes it report failure.
            if (::pwrite(fd, data, len, static_cast<off_t>(offset + written)) != static_cast<ssize_t>(len)) return false;
            written += len;
            return true;
        };
        if (!req.is_multipart_form_data()) return reader(sink);
        return reader(
            [&](const httplib::MultipartFormData& f) {
                // An empty partName accepts whichever part comes first. Bytes of later parts are
                // read and ignored.
                bool match = partName.empty() || f.name == partName;
                inPart = match && parts == 0;  // the first matching part is the content
                if (match) ++parts;
                return true;
            },
            sink);
    };
    auto commit = [this](Upload& up, const fs::path& file, int64_t size, Response& res) {
        std::string blob = model_->newBlobName();
        std::lock_guard lk(model_->mu);
        // The user is looked up again here, since the account may have gone after the upload was
        // opened.
        User* user = model_->findUser(up.user);
        if (!user) throw accessDenied("uploader");
        // A rename avoids copying the content, but needs "incoming" and the blob folder to be on
        // one file system.
        fs::rename(file, model_->blobDir() / blob);
        Item* stored = nullptr;
        try {
            stored = &model_->putFile(*user, up.parentKey, up.name, blob, size, true, up.clientKey, up.fileId,
                                      up.modifiedMs);
        } catch (...) {
            // When the model refuses the file, no item refers to the blob, so it is deleted. The
            // error_code form keeps a failed removal from replacing the exception being passed on.
            std::error_code ec;
            fs::remove(model_->blobDir() / blob, ec);
            throw;
        }
        Item& f = *stored;
        sendJson(res, json{{"resourceCid", "cid-" + f.key}, {"InjectionUploaded", "N"}, {"accessKey", "ak-" + blob},
                           {"streamLength", size}, {"resourceSize", size}});
    };
    s.Post(R"(/up/([0-9a-f]+))", [this, findUpload, receive, commit](const Request& req, Response& res,
                                                                     const httplib::ContentReader& reader) {
        auto up = findUpload(req.matches[1]);
        guarded(res, Family::Rest, [&] {
            if (!up) throw notFound("upload");
            // A random name keeps simultaneous uploads from writing to the same file.
            fs::path tmp = dataDir_ / "incoming" / ("s" + randomHex(8));
            int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0) throw ApiError{500, "INTERNAL_ERROR", 2000, "cannot store content"};
            int64_t written = 0;
            bool okRead = receive(req, reader, fd, 0, "file", written);
            ::close(fd);
            if (!okRead) {
                std::error_code ec;
                fs::remove(tmp, ec);
                throw badParameter("upload body");
            }
            commit(*up, tmp, written, res);
            // Reached only when commit succeeded; if it throws, the upload id stays known.
            std::lock_guard lk(uploadMu_);
            uploads_.erase(up->id);
        });
    });
    s.Post(R"(/up/([0-9a-f]+)/(parallel-upload-init|parallel-upload-status|parallel-upload-complete|parallel-reset)\.api)",
           [this, findUpload, commit](const Request& req, Response& res) {
               auto up = findUpload(req.matches[1]);
               std::string step = req.matches[2];
               guarded(res, Family::Rest, [&] {
                   if (!up) {
                       if (step == "parallel-reset") return sendJson(res, json::object());  // nothing left to reset
                       throw notFound("upload");
                   }
                   std::unique_lock lk(uploadMu_);
                   if (step == "parallel-upload-init") {
                       int64_t length = 0;
                       if (!parseInt(req.get_header_value("x-upload-content-length"), length) || length < 0)
                           throw badParameter("x-upload-content-length");
                       // The part size defaults to 10485760 bytes and may range from 1 byte to 1
                       // GiB.
                       int64_t partSize = intParam(req, "parallel-part-size", 10485760, 1, 1LL << 30);
                       // A repeated init starts over: the earlier file goes, and the new key makes
                       // requests that still carry the old one fail.
                       if (!up->partFile.empty()) {
                           std::error_code ec;
                           fs::remove(up->partFile, ec);
                       }
                       up->parallelKey = "pk" + randomHex(8);
                       up->contentLength = length;
                       up->parts.clear();
                       up->partFile = dataDir_ / "incoming" / ("p" + randomHex(8));
                       int fd = ::open(up->partFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                       // The file gets its full length up front, so parts can arrive in any order.
                       if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(length)) != 0) {
                           if (fd >= 0) ::close(fd);
                           throw ApiError{500, "INTERNAL_ERROR", 2000, "cannot prepare parts"};
                       }
                       ::close(fd);
                       json info = json::array();
                       int64_t no = 1;
                       // A length of 25000000 with the default part size gives starts 0, 10485760
                       // and 20971520, the last part holding 4028480 bytes. End offsets are
                       // inclusive, so the last is 24999999. An empty file still gets one part, of
                       // size 0.
                       for (int64_t start = 0; start < length || (length == 0 && no == 1); start += partSize, ++no) {
                           int64_t size = std::min(partSize, length - start);
                           up->parts.push_back({no, start, size, false});
                           info.push_back(json{{"part-no", no}, {"start-offset", start},
                                               {"end-offset", start + size - 1}, {"size-to-write", size}});
                           if (length == 0) break;
                       }
                       return sendJson(res, json{{"parallel-key", up->parallelKey}, {"part-info", info},
                                                 {"part-count", info.size()}});
                   }
                   // Status and complete must name the key. A reset may leave it out and then
                   // clears whatever parallel upload there is.
                   std::string key = param(req, "parallel-key", step != "parallel-reset");
                   if (step == "parallel-reset") {
                       if (!key.empty() && key != up->parallelKey) throw notFound("parallel upload " + key);
                       if (!up->partFile.empty()) {
                           std::error_code ec;
                           fs::remove(up->partFile, ec);
                       }
                       // Only the parallel state is cleared; the upload id remains, so a new init
                       // can follow.
                       up->parallelKey.clear();
                       up->parts.clear();
                       up->partFile.clear();
                       return sendJson(res, json::object());
                   }
                   // The test for an empty stored key matters before an init or after a reset,
                   // when an empty parameter would otherwise match.
                   if (key != up->parallelKey || up->parallelKey.empty()) throw notFound("parallel upload " + key);
                   if (step == "parallel-upload-status") {
                       json done = json::array();
                       for (auto& pt : up->parts)
                           if (pt.received) done.push_back(pt.no);
                       return sendJson(res, json{{"parallel-key", key}, {"uploaded-parts", done},
                                                 {"part-count", up->parts.size()}});
                   }
                   for (auto& pt : up->parts)
                       if (!pt.received) throw ApiError{400, "FILE_INCOMPLETE", 3306, "part " + std::to_string(pt.no) + " missing"};
                   // Here the id is dropped before the commit, unlike in the single-request
                   // upload, so later requests with it find no upload.
                   uploads_.erase(up->id);
                   lk.unlock();  // the model lock is never taken under the upload lock
                   commit(*up, up->partFile, up->contentLength, res);
               });
           });
    s.Post(R"(/up/([0-9a-f]+)/parallel-upload\.api)",
           [this, findUpload, receive](const Request& req, Response& res, const httplib::ContentReader& reader) {
               auto up = findUpload(req.matches[1]);
               guarded(res, Family::Rest, [&] {
                   if (!up) throw notFound("upload");
                   // The part's plan and the file path are copied under the lock, so that the body
                   // can be received without it and parts can arrive side by side.
                   PartInfo part;
                   fs::path file;
                   {
                       std::lock_guard lk(uploadMu_);
                       if (param(req, "parallel-key") != up->parallelKey || up->parallelKey.empty())
                           throw notFound("parallel upload");
                       int64_t no = intParam(req, "parallel-part-no", std::nullopt, 1, 100000);
                       auto it = std::find_if(up->parts.begin(), up->parts.end(), [&](auto& x) { return x.no == no; });
                       if (it == up->parts.end()) throw badParameter("parallel-part-no");
                       part = *it;
                       file = up->partFile;
                   }
                   // Opened without O_CREAT, so a file removed by a reset is not brought back, and
                   // without O_TRUNC, which would wipe the other parts.
                   int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
                   if (fd < 0) throw notFound("parallel upload");
                   int64_t written = 0;
                   bool okRead = receive(req, reader, fd, part.start, "", written);
                   ::close(fd);
                   if (!okRead) throw badParameter("part body");
                   // The part must hold exactly the planned number of bytes; otherwise this
                   // request does not mark it as received.
                   if (written != part.size)
                       throw badParameter("part " + std::to_string(part.no) + " holds " + std::to_string(written) +
                                          " bytes, expected " + std::to_string(part.size));
                   std::lock_guard lk(uploadMu_);
                   // The copy taken earlier is not the stored entry, so the entry is found again
                   // by its number.
                   for (auto& pt : up->parts)
                       if (pt.no == part.no) pt.received = true;
                   sendJson(res, json{{"parallel-key", up->parallelKey}, {"part-no", part.no}, {"size", written}});
               });
           });
    s.Get(R"(/down/([A-Za-z0-9]+))", [this](const Request& req, Response& res) {
        guarded(res, Family::Rest, [&] {
            // Held while the content is served, because the item belongs to the model.
            std::lock_guard lk(model_->mu);
            Item* it = model_->find(req.matches[1]);
            // A "v" parameter ties the address to one blob: once the item has another blob, the
            // old address answers like an unknown one. Folders have no content to serve and get
            // the same answer.
            if (!it || it->folder || (req.has_param("v") && req.get_param_value("v") != it->blob))
                throw notFound("content");
            serveContent(*it, req, res);
        });
    });
    s.Get(R"(/link/[0-9a-f]+(/.*)?)", [this](const Request&, Response& res) {
        res.set_content("<html><body>Shared link</body></html>", "text/html");
    });
}

}  // namespace emulator
