#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace plexo::test {

// A child process started from an argument vector (no shell), killed and reaped at destruction.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const std::vector<std::string>& argv, const std::string& logFile = "");
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    pid_t pid() const { return pid_; }
    bool running();
    // Sends the signal and waits up to the timeout; answers the exit status or -1.
    int stop(int signal = 15, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits for the process to end by itself; answers its exit status, or -1 on time-out.
    int wait(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();
// Polls until something accepts connections on 127.0.0.1:port.
bool waitForPort(int port, std::chrono::milliseconds timeout);
// Full path of a program on PATH or in the usual system folders, or "" when absent.
std::string findProgram(const std::string& name);
// Runs a command line (argument vector) to its end; answers the exit status and fills output.
int runCommand(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace plexo::test
