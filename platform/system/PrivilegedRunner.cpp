#include "platform/system/PrivilegedRunner.h"

#include <mutex>

#include "platform/system/Subprocess.h"

namespace platform {

namespace {
std::mutex gMutex;
std::string gLauncher = "pkexec";
}  // namespace

PrivilegedRunner::Result PrivilegedRunner::run(const std::string& program, const std::vector<std::string>& arguments,
                                               std::chrono::milliseconds timeout) {
    return runWith(program, arguments, std::nullopt, timeout);
}

PrivilegedRunner::Result PrivilegedRunner::runWithInput(const std::string& program,
                                                        const std::vector<std::string>& arguments,
                                                        const std::string& input, std::chrono::milliseconds timeout) {
    return runWith(program, arguments, input, timeout);
}

PrivilegedRunner::Result PrivilegedRunner::runWith(const std::string& program, const std::vector<std::string>& arguments,
                                                   const std::optional<std::string>& input,
                                                   std::chrono::milliseconds timeout) {
    Result result;
    if (program.empty()) return result;
    std::vector<std::string> argv{launcherProgram(), program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Subprocess::Options options;
    options.timeout = timeout;
    options.input = input;
    auto run = Subprocess::run(argv, options);
    result.launched = run.started();
    result.exitStatus = run.exitStatus;
    result.timedOut = run.timedOut;
    result.output = std::move(run.output);
    return result;
}

void PrivilegedRunner::setLauncherProgram(const std::string& program) {
    std::lock_guard lock(gMutex);
    gLauncher = program.empty() ? "pkexec" : program;
}

std::string PrivilegedRunner::launcherProgram() {
    std::lock_guard lock(gMutex);
    return gLauncher;
}

}  // namespace platform
