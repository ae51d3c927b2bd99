#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/net/CookieJar.h"
#include "platform/net/HTTPHeaders.h"
#include "platform/net/HTTPRequest.h"
#include "platform/net/HTTPResponse.h"
#include "platform/net/HTTPTask.h"
#include "platform/net/ResumeData.h"

namespace platform {

class SessionEngine;

// An HTTP client session: one network thread drives every transfer of the session through a
// curl multi handle; completions and progress run on the session's completion queue (by
// default the global concurrent queue), so a completion may block or start new requests. A
// caller that only waits for a task starts it awaited and gets them on its own thread.
//
// Downloads are written to a file created with mkstemp in the session's private download
// folder. On success the completion gets its path in HTTPResponse::file; move it away inside
// the completion, since whatever is still there when the completion returns is removed. A
// failed download whose answer had a validator keeps its partial file and answers resume data.
class HTTPSession {
public:
    struct Configuration {
        std::shared_ptr<Queue> completionQueue;  // default: Queue::global()
        std::shared_ptr<CookieJar> cookieJar;    // none: no cookies are sent or stored
        std::filesystem::path downloadDirectory; // default: $XDG_CACHE_HOME/plexodrive/downloads
        HTTPHeaders additionalHeaders;           // sent with every request unless it sets them
        std::string userAgent;
        long maxConnectionsPerHost = 6;
        // The largest answer body a data or upload task keeps in memory; a longer one fails
        // with DataLengthExceedsMaximum (downloads go to a file and have no such bound).
        uint64_t maxBodySize = kDefaultMaxBodySize;
    };
    static constexpr uint64_t kDefaultMaxBodySize = 64ull * 1024 * 1024;

    HTTPSession();
    explicit HTTPSession(Configuration configuration);
    // Cancels whatever still runs (completions answer Cancelled) and stops the thread.
    ~HTTPSession();
    HTTPSession(const HTTPSession&) = delete;
    HTTPSession& operator=(const HTTPSession&) = delete;

    // Tasks are created idle; call start().
    std::shared_ptr<HTTPTask> dataTask(HTTPRequest request, HTTPTask::Completion completion);
    std::shared_ptr<HTTPTask> uploadTask(HTTPRequest request, HTTPTask::Completion completion);
    std::shared_ptr<HTTPTask> downloadTask(HTTPRequest request, HTTPTask::Completion completion);
    // Resumes an interrupted download. `request` may carry headers and time-outs; its URL,
    // when empty, is the resume data's.
    std::shared_ptr<HTTPTask> downloadTask(const ResumeData& resume, HTTPTask::Completion completion,
                                           HTTPRequest request = {});
    // A data task, started.
    std::shared_ptr<HTTPTask> send(HTTPRequest request, HTTPTask::Completion completion);

    void cancelAll();
    // Removes the partial file of resume data that will not be used.
    void discardResumeData(const ResumeData& resume) const;

    const std::shared_ptr<CookieJar>& cookieJar() const { return configuration_.cookieJar; }
    const std::filesystem::path& downloadDirectory() const { return configuration_.downloadDirectory; }
    const std::shared_ptr<Queue>& completionQueue() const { return configuration_.completionQueue; }

    static std::filesystem::path defaultDownloadDirectory();

private:
    std::shared_ptr<HTTPTask> makeTask(HTTPTask::Kind kind, HTTPRequest request, HTTPTask::Completion completion);

    Configuration configuration_;
    std::shared_ptr<SessionEngine> engine_;
};

}  // namespace platform
