#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Runs a program with administrator rights through the desktop's authorisation tool: the
// launcher (pkexec, found on PATH) gets the program and its arguments as an
// argument vector; no shell reads them.
class PrivilegedRunner {
public:
    struct Result {
        bool launched = false;  // false when the launcher could not be started
        int exitStatus = -1;    // the launcher's exit status (pkexec: 126 declined, 127 not authorised)
        bool timedOut = false;  // killed after the timeout
        std::string output;     // standard output and error, merged
    };

    static Result run(const std::string& program, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds timeout = std::chrono::minutes(10));
    // The same with bytes on the program's standard input.
    static Result runWithInput(const std::string& program, const std::vector<std::string>& arguments,
                               const std::string& input, std::chrono::milliseconds timeout = std::chrono::minutes(10));

    static std::string launcherProgram();

private:
    static Result runWith(const std::string& program, const std::vector<std::string>& arguments,
                          const std::optional<std::string>& input, std::chrono::milliseconds timeout);
};

}  // namespace platform
