#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The programs this application starts that end with it: the browser engine's helper processes
// and the file-launch helper. They are found among this process's descendants by their program
// file, so the desktop opener's programs (an editor a file was opened in) are never touched.
class ChildProcesses {
public:
    struct Process {
        pid_t pid = 0;
        unsigned long long startTime = 0;  // in clock ticks since boot: tells a reused id apart
    };
    // The descendants of `root` whose program file's name is one of `programs` (base names) or
    // whose program file is one of `paths`.
    static std::vector<Process> find(pid_t root, const std::vector<std::string>& programs,
                                     const std::vector<std::string>& paths);
    // Asks each still-living one to end, waits up to `waitMs`, then ends the rest for good.
    static void end(const std::vector<Process>& processes, int waitMs);
    // The browser engine's helper program and the installed file-launch helper.
    static std::vector<Process> ownHelpers();
};
