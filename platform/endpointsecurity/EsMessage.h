#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform::es {

// The file events a client can subscribe to. The numbers are the ones the rule tables use.
enum class EventType : int { AuthOpen = 1, AuthRename = 6, AuthUnlink = 8, AuthCreate = 44, AuthClone = 60 };

// Auth: the operation waits for the client's answer. Notify: it already happened (Linux cannot
// hold renames, unlinks, creations or clones), the message is only information.
enum class ActionType { Auth, Notify };

// How the file of an open is opened, when the backend can tell.
enum class AccessMode { Unknown, Read, Write };

enum class AuthResult { Allow, Deny };

// Answers of an open: every flag, or none.
constexpr uint32_t kAllFlags = 0x7FFFFFFF;
constexpr uint32_t kNoFlags = 0;

// Facts about the acting process, read from /proc when the event arrives.
struct ProcessFacts {
    pid_t pid = 0;  // thread group
    pid_t tid = 0;  // the acting thread
    uid_t uid = 0;  // effective uid
    // The resolved executable (readlink of /proc/<pid>/exe); empty when unreadable.
    std::string executable;
    // The program's identity when the client verified it (set by whoever knows the programs).
    std::optional<std::string> signingId;
    // Linux has no platform-binary flag: always false here.
    bool isPlatformBinary = false;

    // Reads pid, uid and executable of the thread tid.
    static ProcessFacts of(pid_t tid);
};

// One event. Paths are absolute; destination is the target directory (with newName) or the
// existing file an operation replaces (newName empty).
struct Message {
    uint64_t id = 0;
    EventType event = EventType::AuthOpen;
    ActionType action = ActionType::Auth;
    ProcessFacts process;
    std::string path;         // open: the file; rename and clone: the source; unlink: the target
    std::string destination;  // rename, clone, create
    std::string newName;
    AccessMode access = AccessMode::Unknown;  // opens
    // An open descriptor of the opened file (opens from fanotify), -1 otherwise; owned by the
    // backend and valid until the message is answered.
    int fd = -1;
};

const char* eventName(EventType type);

}  // namespace platform::es
