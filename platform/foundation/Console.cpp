#include "platform/foundation/Console.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

void consoleLine(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

void consoleAt(const char* function, int line, const std::string& text) {
    std::fprintf(stderr, "🍀%s [Line:%d] [thread:%p] 🍀%s\n", function, line, reinterpret_cast<void*>(pthread_self()),
                 text.c_str());
}

ConsoleRepeats::ConsoleRepeats(Writer writer, Clock::duration window) : writer_(std::move(writer)), window_(window) {}

void ConsoleRepeats::line(const std::string& kind, const std::string& item) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto now = Clock::now();
    auto [it, fresh] = kinds_.try_emplace(kind);
    Kind& k = it->second;
    if (fresh || now - k.windowStart >= window_) {
        summariseLocked(kind, k);
        k.windowStart = now;
        k.written = 0;
    }
    if (k.written < kWrittenPerWindow) {
        ++k.written;
        writer_(kind + item);
        return;
    }
    ++k.counted;
    k.lastItem = item;
}

void ConsoleRepeats::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [kind, k] : kinds_) summariseLocked(kind, k);
}

void ConsoleRepeats::summariseLocked(const std::string& kind, Kind& k) {
    if (k.counted == 0) return;
    writer_(kind + " ... " + std::to_string(k.counted) + " more not shown, the last " + k.lastItem);
    k.counted = 0;
    k.lastItem.clear();
}

ConsoleRepeats& ConsoleRepeats::shared() {
    // Never destroyed: any thread may still report while the process exits.
    static auto* repeats = [] {
        auto* r = new ConsoleRepeats([](const std::string& text) { consoleLine(text); });
        std::atexit([] { ConsoleRepeats::shared().flush(); });
        return r;
    }();
    return *repeats;
}

void consoleRepeated(const std::string& kind, const std::string& item) { ConsoleRepeats::shared().line(kind, item); }

}  // namespace platform
