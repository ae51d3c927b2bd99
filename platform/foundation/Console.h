#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace platform {

// Diagnostics on the system console (standard error), outside the log files.
void consoleLine(const std::string& text);
// "🍀<function> [Line:<line>] [thread:<thread>] 🍀<text>".
void consoleAt(const char* function, int line, const std::string& text);

// Diagnostics that repeat per item (`kind` followed by the item, as one line): in each window
// the first kWrittenPerWindow lines of a kind are written whole, the others only counted; the
// count goes out as one summary line when the window has passed and the kind comes again,
// or on flush() (at exit for the process's own counter).
class ConsoleRepeats {
public:
    using Writer = std::function<void(const std::string&)>;
    using Clock = std::chrono::steady_clock;
    static constexpr int kWrittenPerWindow = 10;
    static constexpr Clock::duration kWindow = std::chrono::minutes(1);

    explicit ConsoleRepeats(Writer writer, Clock::duration window = kWindow);
    void line(const std::string& kind, const std::string& item);
    void flush();
    // The process's counter, writing with consoleLine; lives until the process ends.
    static ConsoleRepeats& shared();

private:
    struct Kind {
        Clock::time_point windowStart;
        int written = 0;
        int64_t counted = 0;
        std::string lastItem;
    };
    void summariseLocked(const std::string& kind, Kind& k);

    Writer writer_;
    Clock::duration window_;
    std::mutex mutex_;
    std::map<std::string, Kind> kinds_;
};

// ConsoleRepeats::shared().line(kind, item).
void consoleRepeated(const std::string& kind, const std::string& item);

}  // namespace platform
