#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {

// SHA-256 digests and keyed hashes (OpenSSL).
class Digest {
public:
    static std::vector<uint8_t> sha256(std::string_view bytes);
    static std::vector<uint8_t> sha256(const std::vector<uint8_t>& bytes);
    // HMAC-SHA256 (RFC 2104) of the message under the key: 32 bytes.
    static std::vector<uint8_t> hmacSha256(std::string_view key, std::string_view message);
    static std::vector<uint8_t> hmacSha256(const std::vector<uint8_t>& key, const std::vector<uint8_t>& message);
};

}  // namespace platform
