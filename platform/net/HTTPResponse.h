#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/net/HTTPHeaders.h"
#include "platform/net/ResumeData.h"

namespace platform {

// What a task answers. On failure `error` is set (status and headers hold whatever arrived).
struct HTTPResponse {
    int status = 0;
    HTTPHeaders headers;            // of the final answer, repeated fields kept
    std::string body;               // data and upload tasks
    std::filesystem::path file;     // download tasks: the downloaded file (see HTTPSession)
    std::string url;                // the final URL after redirects
    std::optional<Error> error;
    // Download tasks that failed after some bytes arrived from a resumable answer.
    std::optional<ResumeData> resumeData;

    bool ok() const { return !error.has_value(); }
};

// Transfer progress; -1 where a total is not known.
struct TransferProgress {
    int64_t bytesSent = 0;
    int64_t totalBytesExpectedToSend = -1;
    int64_t bytesReceived = 0;
    int64_t totalBytesExpectedToReceive = -1;
};

}  // namespace platform
