#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/log/KQLog.h"
#include "platform/fs/FileManager.h"

// The application's owner of the local log: places the daily encrypted file in "drive-logs"
// of the signed-in user's folder, turns every file-bound log call into one line, rebuilds the
// file logger when today's file is gone (or the user changed), keeps the folder within its
// limits, reports its size and starts its upload.
class KQDriveLogMgr final : public LogFileSink {
public:
    using Block = std::function<void()>;

    static constexpr const char* kLogFolderName = "drive-logs";
    // User-default key of the log server's public key (128 hex digits); the build setting is
    // its default.
    static constexpr const char* kServerPublicKeyKey = "KQLogServerPublicKey";
    static constexpr uint64_t kMaxDailyFiles = 30;
    static constexpr uint64_t kLogFolderSizeLimit = 838860800;  // 800 MiB
    static constexpr int64_t kOverTimeSeconds = 1296000;         // 15 days

    static KQDriveLogMgr& shareInstance();

    // Removes items older than 15 days below the log folder, on a background queue; done (for
    // callers that wait) runs there afterwards.
    static void cleanOverTimeLogs(Block done = {});
    // The upload of the per-user folder whose "drive-logs" folder is path; the blocks run on
    // the upload queue (failure at once on this thread when no user id is stored).
    static void sendLog(const std::optional<std::string>& path, Block success, Block failure);

    void setup();
    void initSPDLog();
    void clearConfigPath();
    bool checkLogExist();
    void checkLog() override;

    void logInfo(const std::string& categoryName, const std::string& message) override;
    void logError(const std::string& categoryName, const std::string& message) override;
    void logFatal(const std::string& categoryName, const std::string& message) override;
    void postLogSize() override;

    // Bytes below a folder at any depth (files only); 0 when it is missing.
    static double fileSizeTotalNumberWithDirectory(const std::string& folder);
    static double fileSizeNumberWithFilePath(const std::string& path);
    static std::optional<platform::ItemFacts> fileAttributesWithFilePath(const std::string& path);

    // Uploads the current user's folder; the blocks run on the main queue.
    void uploadLogsSuccess(Block success, Block failure);
    void checkLogfile(const std::string& folder);
    // Newest names first, the entry at which the running total reaches the limit and every
    // later one go; the open daily file stays.
    void checkLogfileLimitBySize(const std::string& folder, uint64_t limit = kLogFolderSizeLimit);
    // Every item below folder modified more than maxAge seconds before now goes, except the
    // open daily file.
    static void removeOverTimeItems(const std::string& folder, time_t now, int64_t maxAge = kOverTimeSeconds);

    // "drive-logs" of the current per-user folder; without a signed-in user the default log
    // folder (Caches//log); read anew at every call.
    static std::string logFolder();
    static std::string serverPublicKey();
    // A byte count in the binary (1024-based) style: "Zero KB", "1 byte", "512 bytes", "12 KB",
    // "1.5 MB", "1.25 GB".
    static std::string byteCountText(uint64_t bytes);

private:
    KQDriveLogMgr();
    void writeLine(int32_t level, const std::string& categoryName, const std::string& message);
    static bool isOpenLogFile(const std::string& path);

    std::mutex rebuildMutex_;
};
