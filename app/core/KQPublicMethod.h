#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/system/ProcessList.h"

// One entry of the process list.
struct ProcessEntry {
    std::string processID;    // decimal
    std::string processName;  // last component of the executable path
};

// Version and name comparisons and the process list.
class KQPublicMethod {
public:
    // -1, 0 or 1: case-insensitive, digit runs compared by value ("3.10.0" after "3.9.2").
    static int compareVersion(const std::string& a, const std::string& b);
    // Both lower-cased, then equal in the locale's comparison.
    static bool compareIsEqualWithSource(const std::string& source, const std::string& dest);
    // Every running process with a readable name, last process first; none when the process
    // table cannot be read.
    static std::optional<std::vector<ProcessEntry>> runningProcesses();
    // Last component of the process's executable path; "" when it cannot be read.
    static std::string getProcessNameWithPid(pid_t pid);
};
