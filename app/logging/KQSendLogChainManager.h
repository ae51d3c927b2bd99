#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"

namespace platform {
class HTTPSession;
}

// The upload of the signed-in user's folder to the log storage: one zip archive of the
// per-user folder sent with a PUT, or, when no archive could be made, its ".log" files one by
// one. One run at a time; the outcome goes to the stored blocks on the upload queue.
class KQSendLogChainManager {
public:
    using Block = std::function<void()>;

    // User-default key of the log storage base URL (scheme, host and an optional path prefix).
    static constexpr const char* kLogStorageServerKey = "KQLogStorageServer";
    static constexpr const char* kArchiveName = "DriveLogs.zip";
    static constexpr const char* kRegionCookieName = "PLEXO_RE_LOC";
    static constexpr const char* kUploadQueueLabel = "drive.logchain.uploadqueue";
    static constexpr const char* kCompletionQueueLabel = "com.Zelta.PlexoDrive.logchainUpload.BackgroundQueue";
    static constexpr std::chrono::seconds kRequestTimeout{30};
    // The wait for one answer; the request's own time-out ends it first.
    static constexpr std::chrono::seconds kAnswerWait{kRequestTimeout + std::chrono::seconds(30)};
    // How long a cancelled upload may take to report its end.
    static constexpr std::chrono::seconds kCancelWait{5};

    static KQSendLogChainManager& shareLogChain();

    // Starts a run over the "drive-logs" folder P (the per-user folder is its parent); nothing
    // when P is none or a run is in progress.
    void beginUploadLogs(const std::optional<std::string>& path);
    // "DriveLogs.zip" in the parent of path.
    static std::string getTempUploadPath(const std::string& path);
    // Zips folder into archive (entries relative to the folder's parent, database journals left
    // out); true when the tool exited 0 and the archive exists.
    bool zipLogFolder(const std::string& folder, const std::string& archive);
    void startUpload(const std::string& path, bool isFolder);
    // Sends one file and waits for its answer (on the upload queue).
    void uploadFile(const std::string& path);

    void setSendSuucessBlock(Block block);
    void setSendFailBlock(Block block);
    const std::string& UUID() const { return UUID_; }

    // The log storage base URL: the user default, else the build setting.
    static std::string logStorageServer();
    // "/k/pkivo/r/xq-<region>_<yyyyMMdd>/MacDrive-PC/Mac_<yyyyMMddHHmmss>_<uuid>_<name>", every
    // segment percent-encoded, with "?resourceName=<name>&writeMode=overWrite" when asked.
    static std::string uploadPath(const std::string& region, const std::string& fileName, time_t now,
                                  const std::string& uuid, bool withQuery);
    // RFC 3986 percent-encoding of everything but the unreserved characters.
    static std::string percentEncode(const std::string& text);

private:
    KQSendLogChainManager();
    void initAFN();
    void finishRun(const std::string& path, bool isFolder);

    std::atomic<bool> isUploading_{false};
    std::atomic<bool> isUploadFailed_{false};
    std::atomic<size_t> sentCount_{0};
    std::shared_ptr<platform::Group> uploadThreadGroup_;
    std::shared_ptr<platform::Queue> uploadQueue_;
    std::mutex blockMutex_;
    Block sendSuucessBlock_;
    Block sendFailBlock_;
    std::unique_ptr<platform::HTTPSession> sessionManager_;
    std::string UUID_;
};
