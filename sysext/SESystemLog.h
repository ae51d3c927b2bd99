#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

// The guard's own plain-text log, "system extension.log", in the log folder the application
// names. The folder must be a real folder of the application user that nobody else may write
// to; otherwise the log goes to the guard's own root-owned folder. The file is opened through
// the folder's descriptor without following links, appended to and closed for every entry.
class SESystemLog {
public:
    static constexpr const char* kFileName = "system extension.log";
    // A file larger than this is deleted before the next entry.
    static constexpr uint64_t kSizeCap = 30ull * 1024 * 1024;

    static void writeContent(const std::string& message);
    static void writeWarning(const std::string& message);
    static void writeError(const std::string& message);

    // The entry's text for a message at the current time: "yyyy-MM-dd HH:mm:ss:SSS: message\r\n".
    static std::string entryText(const std::string& message);
    // The current log file's path, none before a folder is set.
    static std::optional<std::string> logPath();
    // Forgets the folder (tests).
    static void reset();
    // The folder used when the application's folder is not acceptable (root-owned; created 0700).
    static void setFallbackFolder(const std::string& folder);
};

// Sets the log folder for the user uid (the application peer's) and logs "set log path: ...".
void setSystemLogFolder(const std::string& folder, uid_t owner);
void writeSystemLogEntry(const std::string& message);
