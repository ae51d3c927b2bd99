#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The entry every harness defines; libFuzzer calls it, and so does the regression driver.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace plexo::fuzz {

inline std::string text(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

}  // namespace plexo::fuzz
