#include "platform/system/PrivilegedRunner.h"

#include "platform/system/Subprocess.h"

namespace platform {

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

std::string PrivilegedRunner::launcherProgram() { return "pkexec"; }

}  // namespace platform
