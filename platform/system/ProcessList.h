#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// The running processes, from /proc.
class ProcessList {
public:
    struct Process {
        pid_t pid = 0;
        std::string name;  // basename of the executable; the short command name when unreadable
        std::string path;  // the executable's path, empty when unreadable
    };

    static std::vector<Process> processes();
    // Whether a process with this executable name runs, not counting the caller's own process.
    static bool isRunning(const std::string& name, bool excludingSelf = true);
    // The executable name of one process, or "" when it is gone.
    static std::string nameOf(pid_t pid);
    // The executable's path of one process (this one for 0), or "" when unreadable.
    static std::string executableOf(pid_t pid = 0);
};

}  // namespace platform
