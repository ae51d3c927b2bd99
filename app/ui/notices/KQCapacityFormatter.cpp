/*
 * Turns a byte count into a short text by picking the unit from its size and letting scaled do
 * exact integer rounding.
 */
#include "app/ui/notices/KQCapacityFormatter.h"

namespace {
// n / 2^shift with at most two fraction digits, rounded half to even, trailing zeros dropped.
std::string scaled(unsigned __int128 n, int shift) {
    // 128 bits, since a 64-bit count times 100 can overflow. 1179648 bytes with shift 20 give
    // 112.5 hundredths, and the even 112 stays: "1.12".
    const unsigned __int128 hundredths = n * 100;
    unsigned __int128 q = hundredths >> shift;
    const unsigned __int128 r = hundredths - (q << shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (r > half || (r == half && (q & 1))) ++q;
    const auto whole = static_cast<uint64_t>(q / 100);
    auto fraction = static_cast<unsigned>(q % 100);
    std::string out = std::to_string(whole);
    if (fraction == 0) return out;
    out += '.';
    out += static_cast<char>('0' + fraction / 10);
    if (fraction % 10) out += static_cast<char>('0' + fraction % 10);
    return out;
}
}  // namespace

std::string KQCapacityFormatter::stringForObjectValue(int64_t bytes) {
    if (bytes < 0) {
        // Adding 1 before negating keeps INT64_MIN in range; its magnitude, 2^63, does not fit
        // int64_t and is scaled directly.
        const auto magnitude = static_cast<uint64_t>(-(bytes + 1)) + 1;  // INT64_MIN too
        if (magnitude > static_cast<uint64_t>(INT64_MAX)) return "-" + scaled(magnitude, 40) + "TB";
        return "-" + stringForObjectValue(static_cast<int64_t>(magnitude));
    }
    const auto n = static_cast<uint64_t>(bytes);
    if (n == 0) return "0KB";
    if (n < 1024) return "1KB";
    // Whole kilobytes, rounded up: 1025 bytes give "2KB".
    if (n < (1ull << 20)) return std::to_string((n + 1023) / 1024) + "KB";
    if (n < (1ull << 30)) return scaled(n, 20) + "MB";
    if (n < (1ull << 40)) return scaled(n, 30) + "GB";
    return scaled(n, 40) + "TB";
}
