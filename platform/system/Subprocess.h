#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Runs a program from an argument vector (posix_spawnp: PATH is searched, no shell ever reads
// the arguments), with a bounded wait.
class Subprocess {
public:
    struct Options {
        bool captureOutput = true;  // standard output, and standard error unless discardErrors
        bool discardErrors = false;  // standard error goes to /dev/null
        std::string workingDirectory;  // empty: this process's
        std::chrono::milliseconds timeout{std::chrono::seconds(60)};
        bool killOnTimeout = true;  // otherwise the child keeps running and is reaped later
        std::optional<std::string> input;  // fed to standard input (else /dev/null)
    };
    struct Result {
        int launchError = 0;   // errno of a failed start (ENOENT: no such program), else 0
        int exitStatus = -1;   // exit code, 128 + signal when killed, -1 when not started/finished
        bool timedOut = false;
        std::string output;
        bool started() const { return launchError == 0; }
        bool succeeded() const { return launchError == 0 && !timedOut && exitStatus == 0; }
    };

    static Result run(const std::vector<std::string>& argv, const Options& options);
    static Result run(const std::vector<std::string>& argv) { return run(argv, Options{}); }

    // A program started without waiting for it; reaped in the background when it ends.
    class Launched {
    public:
        pid_t pid() const { return pid_; }
        bool hasTerminated() const;

    private:
        friend class Subprocess;
        pid_t pid_ = -1;
        std::shared_ptr<std::atomic<bool>> ended_;
    };
    // Starts the program (the path as given, no PATH search) with this process's environment
    // plus `environment` ("NAME=value" entries replace same-named ones), standard input from
    // /dev/null. None when it cannot be started (errno in *launchError when given).
    static std::optional<Launched> launch(const std::vector<std::string>& argv,
                                          const std::vector<std::string>& environment = {},
                                          int* launchError = nullptr);
};

}  // namespace platform
