#pragma once

#include <string>

namespace XQLogin {

enum class LogLevel { info, error, debug };

// Hands one message of the library to the shared manager's log delegate (dropped without one).
// Messages never carry a cookie value, a token or a key.
void logMessage(LogLevel level, const char* file, const char* function, int line, std::string message);

}  // namespace XQLogin

#define XQ_LOG_INFO(function, message) ::XQLogin::logMessage(::XQLogin::LogLevel::info, __FILE__, function, __LINE__, message)
#define XQ_LOG_ERROR(function, message) ::XQLogin::logMessage(::XQLogin::LogLevel::error, __FILE__, function, __LINE__, message)
#define XQ_LOG_DEBUG(function, message) ::XQLogin::logMessage(::XQLogin::LogLevel::debug, __FILE__, function, __LINE__, message)
