#include "app/logging/KQFileCommand.h"

#include "platform/system/Subprocess.h"

KQFileCommand::Result KQFileCommand::runAsCommand(const std::string& tool, const std::vector<std::string>& arguments,
                                                  const std::string& workingDirectory,
                                                  std::chrono::milliseconds timeout) {
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::Subprocess::Options options;
    options.discardErrors = true;
    options.workingDirectory = workingDirectory;
    options.timeout = timeout;
    auto run = platform::Subprocess::run(argv, options);
    Result result;
    result.started = run.started();
    result.exitStatus = run.exitStatus;
    result.timedOut = run.timedOut;
    result.output = std::move(run.output);
    return result;
}
