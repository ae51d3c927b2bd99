#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// Cryptographically secure random bytes (OpenSSL's generator, seeded by the kernel).
class SecureRandom {
public:
    // Fills the buffer; false when the generator failed (the buffer is then unusable).
    static bool fill(uint8_t* buffer, size_t length);
    // length random bytes, or an empty vector when the generator failed.
    static std::vector<uint8_t> bytes(size_t length);
};

}  // namespace platform
