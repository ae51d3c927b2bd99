#include "platform/system/CallStack.h"

#include <execinfo.h>

#include <cstdlib>

namespace platform {

std::vector<std::string> callStackSymbols(int maxFrames) {
    // One frame more for this function, which is left out.
    std::vector<void*> frames(static_cast<size_t>(maxFrames > 0 ? maxFrames : 1) + 1);
    int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
    char** symbols = ::backtrace_symbols(frames.data(), count);
    std::vector<std::string> out;
    if (!symbols) return out;
    for (int i = 1; i < count; ++i) out.emplace_back(symbols[i]);
    std::free(symbols);
    return out;
}

}  // namespace platform
