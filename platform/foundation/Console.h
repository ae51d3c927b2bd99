#pragma once

#include <string>

namespace platform {

// Diagnostics on the system console (standard error), outside the log files.
void consoleLine(const std::string& text);
// "🍀<function> [Line:<line>] [thread:<thread>] 🍀<text>".
void consoleAt(const char* function, int line, const std::string& text);

}  // namespace platform
