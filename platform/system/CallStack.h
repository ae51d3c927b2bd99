#pragma once

#include <string>
#include <vector>

namespace platform {

// The calling thread's stack as the C library symbolises it, innermost frame (the caller) first.
std::vector<std::string> callStackSymbols(int maxFrames = 64);

}  // namespace platform
