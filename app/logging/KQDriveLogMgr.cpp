/*
 * Runs the local log: one manager trims the log folder, starts the file logger and passes it the
 * lines it gets as the file sink. Before a line is written, checkLog looks for the logger's file
 * in the current user's folder and, when it is not there, trims that folder and starts the logger
 * again. Removal by age and the upload happen only on request and do their work on a global queue.
 * The folder is worked out anew from the signed-in user, so a change of user shows up at the next
 * line.
 */
#include "app/logging/KQDriveLogMgr.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/core/KQCommonDef.h"
#include "app/core/KQPreferences.h"
#include "app/logging/KQLogRecord.h"
#include "app/logging/KQSendLogChainManager.h"
#include "app/logging/LogManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/fs/FileManager.h"

#ifndef PLEXO_LOG_SERVER_PUBLIC_KEY
#define PLEXO_LOG_SERVER_PUBLIC_KEY ""
#endif

namespace fs = std::filesystem;

KQDriveLogMgr& KQDriveLogMgr::shareInstance() {
    // Allocated once and never deleted, so the sink pointer stays valid for threads that still log
    // during exit. setup() runs inside the initialiser, so nothing it reaches may call
    // shareInstance() again.
    static KQDriveLogMgr* manager = [] {
        auto* made = new KQDriveLogMgr();
        made->setup();
        return made;
    }();
    return *manager;
}

KQDriveLogMgr::KQDriveLogMgr() = default;

void KQLogSetup() {
    KQLogSetRemoteSink(&KQLogRecord::shared());
    // Made (and set up) before it becomes the sink: lines it logs meanwhile go to the sink
    // installed before, if any.
    KQLogSetFileSink(&KQDriveLogMgr::shareInstance());
}

std::string KQDriveLogMgr::logFolder() {
    std::string personal = KQPreferences::newPersonalLogDirectory();
    if (personal.empty()) return LogHelperMac::instance().getDefaultLogDir();
    return personal + "/" + kLogFolderName;
}

std::string KQDriveLogMgr::serverPublicKey() {
    auto key = platform::UserDefaults::standard().stringForKey(kServerPublicKeyKey);
    return key ? *key : std::string(PLEXO_LOG_SERVER_PUBLIC_KEY);
}

void KQDriveLogMgr::setup() {
    checkLogfile(logFolder());
    initSPDLog();
}

void KQDriveLogMgr::initSPDLog() {
    std::string folder = logFolder();
    if (!folder.empty()) LogHelperMac::instance().setLogDir(folder);
    // Read back instead of reusing folder: when folder is empty nothing was set, and the logger
    // starts in the directory the helper already holds.
    std::string dir = LogHelperMac::instance().getLogDir();
    // Kept in a named local so that the pointer from c_str() stays valid until init has returned.
    std::string key = serverPublicKey();
    LogConfig config(dir.empty() ? nullptr : std::make_shared<std::string>(dir), kLogLevelTrace, false, kMaxDailyFiles,
                     key.c_str(), false, 0, 0);
    LogManager::instance().init(config);
    // Goes straight to LogManager. writeLine would call checkLog, which could try to lock
    // rebuildMutex_ a second time while a rebuild on this thread holds it.
    LogManager::instance().log(kLogLevelInfo, fmt::format("Log path set from UI: {}", dir).c_str());
}

void KQDriveLogMgr::clearConfigPath() { LogManager::instance().clearConfigPath(); }

bool KQDriveLogMgr::checkLogExist() {
    std::string name = LogManager::instance().logFileName();
    if (name.empty()) return false;
    // The name comes from the logger but the folder from the user signed in now. After a change of
    // user the old file is therefore not found here, and that is what makes checkLog rebuild.
    return platform::FileManager::facts(logFolder() + "/" + name, nullptr, platform::LinkMode::Follow).has_value();
}

// Many threads log at once: the check is cheap and lock-free, the rebuild happens once.
void KQDriveLogMgr::checkLog() {
    if (logFolder().empty() || checkLogExist()) return;
    std::lock_guard<std::mutex> lock(rebuildMutex_);
    // Second look under the lock: threads that waited while another one rebuilt find the file and
    // leave without restarting the logger.
    if (checkLogExist()) return;
    // A folder met for the first time in this run (another user signed in) gets the size
    // limit its set-up would have given it.
    checkLogfile(logFolder());
    clearConfigPath();
    initSPDLog();
}

void KQDriveLogMgr::writeLine(int32_t level, const std::string& categoryName, const std::string& message) {
    checkLog();
    std::string line = categoryName + ", " + message;
    LogManager::instance().log(level, line.c_str());
}

void KQDriveLogMgr::logInfo(const std::string& c, const std::string& m) { writeLine(kLogLevelInfo, c, m); }
void KQDriveLogMgr::logError(const std::string& c, const std::string& m) { writeLine(kLogLevelError, c, m); }
void KQDriveLogMgr::logFatal(const std::string& c, const std::string& m) { writeLine(kLogLevelError, c, m); }

std::optional<platform::ItemFacts> KQDriveLogMgr::fileAttributesWithFilePath(const std::string& path) {
    if (path.empty()) return std::nullopt;
    return platform::FileManager::facts(path);
}

double KQDriveLogMgr::fileSizeNumberWithFilePath(const std::string& path) {
    auto st = fileAttributesWithFilePath(path);
    // A file whose facts cannot be read counts as 0 and so adds nothing towards the size limit.
    return st ? double(st->size) : 0;
}

double KQDriveLogMgr::fileSizeTotalNumberWithDirectory(const std::string& folder) {
    double total = 0;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, error), end;
    // The error_code forms report a failure instead of throwing; a walk that breaks off returns
    // the sum reached so far.
    for (; !error && it != end; it.increment(error)) {
        auto st = fileAttributesWithFilePath(it->path().string());
        if (st && st->type != platform::ItemType::Directory) total += double(st->size);
    }
    return total;
}

std::string KQDriveLogMgr::byteCountText(uint64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1024) return fmt::format("{} bytes", bytes);
    // Each division by 1024 moves one unit up: 1572864 bytes are 1536 KB, then "1.5 MB". 2097152
    // bytes format as "2.0", which is trimmed to "2 MB".
    double value = double(bytes) / 1024;
    if (value < 1024) return fmt::format("{:.0f} KB", value);
    value /= 1024;
    auto trimmed = [](std::string text) {
        // Zeros are cut only when there is a dot; without this test "100" would shrink to "1".
        if (text.find('.') != std::string::npos) {
            while (text.back() == '0') text.pop_back();
            if (text.back() == '.') text.pop_back();
        }
        return text;
    };
    if (value < 1024) return trimmed(fmt::format("{:.1f}", value)) + " MB";
    value /= 1024;
    if (value < 1024) return trimmed(fmt::format("{:.2f}", value)) + " GB";
    return trimmed(fmt::format("{:.2f}", value / 1024)) + " TB";
}

void KQDriveLogMgr::postLogSize() {
    double total = fileSizeTotalNumberWithDirectory(logFolder());
    // Category 1 lies below the name table, so this line is filed under "login". The folder is
    // measured before the line itself is written.
    KQLOG_INFO(1, "local log size: {}", byteCountText(uint64_t(total)));
}

bool KQDriveLogMgr::isOpenLogFile(const std::string& path) {
    std::string name = LogManager::instance().logFileName();
    std::string dir = LogHelperMac::instance().getLogDir();
    // With an empty name the joined path below would denote the folder itself, and the folder
    // would pass for the open file.
    if (name.empty() || dir.empty()) return false;
    std::error_code a, b;
    // Compares the files behind the paths, not their spelling, so a symbolic link or a doubled
    // slash still matches. A path that does not exist gives an error and counts as not open.
    return fs::equivalent(path, fs::path(dir) / name, a) && !a && !b;
}

void KQDriveLogMgr::checkLogfile(const std::string& folder) { checkLogfileLimitBySize(folder); }

void KQDriveLogMgr::checkLogfileLimitBySize(const std::string& folder, uint64_t limit) {
    std::vector<std::string> names = platform::FileManager::contentsOfDirectory(folder).value_or(std::vector<std::string>{});
    // The order rests on the names alone, not on modification times, so it is newest first only
    // for names that sort by date.
    std::sort(names.rbegin(), names.rend());
    uint64_t total = 0;
    bool over = false;
    for (const auto& name : names) {
        std::string path = folder + "/" + name;
        // With a limit of 100 and sizes 60, 50 and 10, the totals run 60, then 110: the first
        // entry stays, the second and third go. The open file counts towards the total even though
        // it is kept.
        if (!over) {
            total += uint64_t(fileSizeNumberWithFilePath(path));
            over = total >= limit;
        }
        if (over && !isOpenLogFile(path)) platform::FileManager::removeItem(path);
    }
}

void KQDriveLogMgr::removeOverTimeItems(const std::string& folder, time_t now, int64_t maxAge) {
    // Paths are gathered first and removed afterwards, so the removals do not disturb the walk.
    std::vector<std::string> old;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, error), end;
    for (; !error && it != end; it.increment(error)) {
        std::string path = it->path().string();
        auto st = fileAttributesWithFilePath(path);
        // Compared in whole seconds: with the default limit an age of exactly 1296000 stays and
        // 1296001 goes.
        if (st && int64_t(now) - st->modificationNanoseconds / 1000000000 > maxAge && !isOpenLogFile(path))
            old.push_back(path);
    }
    // Deepest first, so a folder's old children go before the folder is looked at again.
    std::sort(old.rbegin(), old.rend());
    for (const auto& path : old) {
        std::error_code ignored;
        auto st = platform::FileManager::facts(path);
        // The item may have disappeared since the walk, so its facts are read again.
        if (!st) continue;
        if (st->type == platform::ItemType::Directory) {
            // A folder that still holds the open file keeps it.
            bool holdsOpen = false;
            fs::recursive_directory_iterator inner(path, fs::directory_options::none, ignored), stop;
            for (; !ignored && inner != stop; inner.increment(ignored))
                if (isOpenLogFile(inner->path().string())) holdsOpen = true;
            if (holdsOpen) continue;
        }
        platform::FileManager::removeItem(path);
    }
}

void KQDriveLogMgr::cleanOverTimeLogs(Block done) {
    // Taken on the caller's thread, so a change of user before the task runs does not redirect the
    // removal to another folder.
    std::string folder = logFolder();
    platform::Queue::global()->async([folder, done] {
        removeOverTimeItems(folder, time(nullptr));
        if (done) done();
        platform::Queue::main()->async([] {});
    });
}

void KQDriveLogMgr::sendLog(const std::optional<std::string>& path, Block success, Block failure) {
    if (!KQPreferences::getUserIDNum()) {
        if (failure) failure();
        return;
    }
    auto& chain = KQSendLogChainManager::shareLogChain();
    // Both blocks are set before the upload begins, so that even one that ends at once finds them.
    chain.setSendFailBlock(std::move(failure));
    chain.setSendSuucessBlock(std::move(success));
    chain.beginUploadLogs(path);
}

// The folder is that of the user signed in now, never one remembered from an earlier user.
void KQDriveLogMgr::uploadLogsSuccess(Block success, Block failure) {
    std::string personal = KQPreferences::newPersonalLogDirectory();
    // Wraps a block so that calling it, from whichever thread, queues it on the main queue. An
    // empty block becomes a call that does nothing.
    auto onMain = [](Block block) -> Block {
        return [block] {
            if (block) platform::Queue::main()->async(block);
        };
    };
    if (personal.empty()) {
        // Queued like the other outcomes, so the caller's failure block does not run inside this
        // call.
        onMain(failure)();
        return;
    }
    std::string folder = personal + "/" + kLogFolderName;
    platform::Queue::global()->async([folder, success = onMain(success), failure = onMain(failure)] {
        sendLog(folder, success, failure);
    });
}
