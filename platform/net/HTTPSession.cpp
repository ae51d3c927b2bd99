/*
 * Sets up a session and creates its tasks. The constructor fills in configuration defaults, copies
 * the transfer settings to a SessionEngine and starts the engine's thread; the destructor shuts it
 * down. The task methods go through makeTask, which gives each task the session's completion queue
 * and engine, and only send also starts the task.
 */
#include "platform/net/HTTPSession.h"

#include <cstdlib>

#include "platform/net/SessionEngine.h"

namespace platform {

// XDG_CACHE_HOME counts only when it is an absolute path; otherwise a non-empty HOME gives its
// .cache folder, and the system's temporary folder is the last resort. The path is only computed
// here, not created.
std::filesystem::path HTTPSession::defaultDownloadDirectory() {
    std::filesystem::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
        cache = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        cache = std::filesystem::path(home) / ".cache";
    } else {
        cache = std::filesystem::temp_directory_path();
    }
    return cache / "plexodrive" / "downloads";
}

HTTPSession::HTTPSession() : HTTPSession(Configuration{}) {}

HTTPSession::HTTPSession(Configuration configuration) : configuration_(std::move(configuration)) {
    // Defaults are settled before the engine's settings are copied, so the engine and the
    // accessors see the same folder.
    if (!configuration_.completionQueue) configuration_.completionQueue = Queue::global();
    if (configuration_.downloadDirectory.empty()) configuration_.downloadDirectory = defaultDownloadDirectory();
    // discardResumeData compares against this path textually, so it has to be in normal form.
    configuration_.downloadDirectory = configuration_.downloadDirectory.lexically_normal();
    SessionEngine::Settings settings;
    settings.cookieJar = configuration_.cookieJar;
    settings.downloadDirectory = configuration_.downloadDirectory;
    settings.additionalHeaders = configuration_.additionalHeaders;
    settings.userAgent = configuration_.userAgent;
    settings.maxConnectionsPerHost = configuration_.maxConnectionsPerHost;
    settings.maxBodySize = configuration_.maxBodySize;
    engine_ = std::make_shared<SessionEngine>(std::move(settings));
    engine_->startThread();
}

HTTPSession::~HTTPSession() { engine_->shutdown(); }

std::shared_ptr<HTTPTask> HTTPSession::makeTask(HTTPTask::Kind kind, HTTPRequest request,
                                                HTTPTask::Completion completion) {
    return std::shared_ptr<HTTPTask>(new HTTPTask(kind, std::move(request), std::move(completion),
                                                  configuration_.completionQueue, engine_));
}

std::shared_ptr<HTTPTask> HTTPSession::dataTask(HTTPRequest request, HTTPTask::Completion completion) {
    return makeTask(HTTPTask::Kind::Data, std::move(request), std::move(completion));
}

std::shared_ptr<HTTPTask> HTTPSession::uploadTask(HTTPRequest request, HTTPTask::Completion completion) {
    return makeTask(HTTPTask::Kind::Upload, std::move(request), std::move(completion));
}

std::shared_ptr<HTTPTask> HTTPSession::downloadTask(HTTPRequest request, HTTPTask::Completion completion) {
    return makeTask(HTTPTask::Kind::Download, std::move(request), std::move(completion));
}

// The task is still idle when the resume data is attached, so it is in place before the caller can
// start it.
std::shared_ptr<HTTPTask> HTTPSession::downloadTask(const ResumeData& resume, HTTPTask::Completion completion,
                                                    HTTPRequest request) {
    if (request.url.empty()) request.url = resume.url;
    auto task = makeTask(HTTPTask::Kind::Download, std::move(request), std::move(completion));
    task->resume_ = resume;
    return task;
}

std::shared_ptr<HTTPTask> HTTPSession::send(HTTPRequest request, HTTPTask::Completion completion) {
    auto task = dataTask(std::move(request), std::move(completion));
    task->start();
    return task;
}

void HTTPSession::cancelAll() { engine_->cancelAll(); }

// Deletes only a file directly inside the download folder whose name starts with "download-";
// anything else is silently left alone.
void HTTPSession::discardResumeData(const ResumeData& resume) const {
    // Resolves ".." textually before the folder check: "/c/dl/../x/download-1" becomes
    // "/c/x/download-1", whose parent is not "/c/dl".
    auto partial = resume.partialFile.lexically_normal();
    if (partial.parent_path() != configuration_.downloadDirectory) return;
    if (partial.filename().string().rfind("download-", 0) != 0) return;
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing, and the result is ignored because
    // a partial file that is already gone is fine.
    std::filesystem::remove(partial, ec);
}


}  // namespace platform
