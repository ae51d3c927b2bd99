#pragma once

#include <cstdint>
#include <string>

// Byte counts as the windows show them: KB, MB, GB or TB in steps of 1024, at most two
// fraction digits (half to even), trailing zeros dropped, no spaces ("0KB", "1.5GB").
class KQCapacityFormatter {
public:
    static std::string stringForObjectValue(int64_t bytes);
};
