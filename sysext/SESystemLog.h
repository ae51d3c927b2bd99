#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

// The guard's own plain-text log, "system extension.log", in the log folder each user's
// application names. The folder must be a real folder of that user that nobody else may write
// to; otherwise the log goes to the guard's own root-owned folder. The file is opened through
// the folder's descriptor without following links, appended to and closed for every entry.
// An entry written inside a Scope goes to that user's log only; one written outside any scope
// (start-up, the guard's own state) goes to every user's log.
class SESystemLog {
public:
    // Entries of this thread go to owner's log while the scope lives (none: every user's).
    class Scope {
    public:
        explicit Scope(std::optional<uid_t> owner);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::optional<uid_t> previous_;
    };
    // The owner of this thread's entries now (for work scheduled to run later).
    static std::optional<uid_t> currentOwner();

    static constexpr const char* kFileName = "system extension.log";
    // A file larger than this is deleted before the next entry.
    static constexpr uint64_t kSizeCap = 30ull * 1024 * 1024;

    static void writeContent(const std::string& message);
    static void writeWarning(const std::string& message);
    static void writeError(const std::string& message);

    // The entry's text for a message at the current time: "yyyy-MM-dd HH:mm:ss:SSS: message\r\n".
    static std::string entryText(const std::string& message);
    // The log file's path of a user, none before that user's folder is set.
    static std::optional<std::string> logPath(uid_t owner);
    // Forgets the folders (tests).
    static void reset();
    // The folder used when the application's folder is not acceptable (root-owned; created 0700).
    static void setFallbackFolder(const std::string& folder);
};

// Sets the log folder of the user uid (the application peer's) and logs "set log path: ..." there.
void setSystemLogFolder(const std::string& folder, uid_t owner);
void writeSystemLogEntry(const std::string& message);
