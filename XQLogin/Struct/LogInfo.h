#pragma once

#include <cstdint>
#include <string>

namespace XQLogin {

// One log line of the library, handed to the application's log delegate. `file` and
// `function` point at constant texts of the program.
struct LogInfo {
    LogInfo(std::string message, const char* file, const char* function, int64_t line)
        : file(file), function(function), line(line), message(std::move(message)) {}
    const char* file;
    const char* function;
    int64_t line;
    std::string message;
};

}  // namespace XQLogin
