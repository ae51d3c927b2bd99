#pragma once

#include <chrono>
#include <string>
#include <vector>

// Runs an external tool directly (no shell reads any argument) in a working folder and
// gathers its standard output.
class KQFileCommand {
public:
    struct Result {
        bool started = false;
        int exitStatus = -1;   // exit code; 128 + signal when killed; -1 when it never ended
        bool timedOut = false;
        std::string output;    // standard output, read as UTF-8 bytes
        bool succeeded() const { return started && !timedOut && exitStatus == 0; }
    };
    static constexpr std::chrono::seconds kDefaultTimeout{300};

    // tool: a path, or a name looked up on PATH. Standard error goes nowhere.
    static Result runAsCommand(const std::string& tool, const std::vector<std::string>& arguments,
                               const std::string& workingDirectory,
                               std::chrono::milliseconds timeout = kDefaultTimeout);
};
