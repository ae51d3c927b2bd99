#include "platform/foundation/Console.h"

#include <pthread.h>

#include <cstdio>

namespace platform {

void consoleLine(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

void consoleAt(const char* function, int line, const std::string& text) {
    std::fprintf(stderr, "🍀%s [Line:%d] [thread:%p] 🍀%s\n", function, line, reinterpret_cast<void*>(pthread_self()),
                 text.c_str());
}

}  // namespace platform
