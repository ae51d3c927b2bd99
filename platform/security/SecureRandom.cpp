#include "platform/security/SecureRandom.h"

#include <openssl/rand.h>

#include <climits>

namespace platform {

bool SecureRandom::fill(uint8_t* buffer, size_t length) {
    while (length > 0) {
        int chunk = length > INT_MAX ? INT_MAX : static_cast<int>(length);
        if (RAND_bytes(buffer, chunk) != 1) return false;
        buffer += chunk;
        length -= static_cast<size_t>(chunk);
    }
    return true;
}

std::vector<uint8_t> SecureRandom::bytes(size_t length) {
    std::vector<uint8_t> out(length);
    if (!fill(out.data(), length)) return {};
    return out;
}

}  // namespace platform
