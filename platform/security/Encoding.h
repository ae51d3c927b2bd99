#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Base64 (RFC 4648 standard alphabet, "=" padding, no line breaks) and hexadecimal text.
class Encoding {
public:
    static std::string base64Encode(const std::vector<uint8_t>& bytes);
    static std::string base64Encode(std::string_view bytes);
    // Strict: the length is a multiple of four, only alphabet characters, at most two "=" at
    // the end. With ignoreUnknown, characters outside the alphabet are skipped first. Nothing
    // on invalid input.
    static std::optional<std::vector<uint8_t>> base64Decode(std::string_view text, bool ignoreUnknown = false);

    static std::string hexEncode(const std::vector<uint8_t>& bytes, bool upperCase = false);
};

}  // namespace platform
