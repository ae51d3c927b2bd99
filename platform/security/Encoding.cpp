#include "platform/security/Encoding.h"

#include <openssl/evp.h>

#include <algorithm>

namespace platform {

namespace {
bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
}  // namespace

std::string Encoding::base64Encode(const std::vector<uint8_t>& bytes) {
    return base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string Encoding::base64Encode(std::string_view bytes) {
    // In slices of whole three-byte groups, as the encoder takes an int length.
    constexpr size_t kSlice = 3 * (1u << 20);
    std::string out;
    out.reserve(4 * ((bytes.size() + 2) / 3));
    std::string block(4 * (kSlice / 3) + 1, '\0');
    for (size_t offset = 0; offset < bytes.size(); offset += kSlice) {
        size_t length = std::min(kSlice, bytes.size() - offset);
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(block.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data() + offset), static_cast<int>(length));
        if (n > 0) out.append(block.data(), static_cast<size_t>(n));
    }
    return out;
}

std::optional<std::vector<uint8_t>> Encoding::base64Decode(std::string_view text, bool ignoreUnknown) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (isBase64Char(c) || c == '=') clean.push_back(c);
        else if (!ignoreUnknown) return std::nullopt;
    }
    if (clean.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    while (padding < clean.size() && clean[clean.size() - 1 - padding] == '=') ++padding;
    if (padding > 2) return std::nullopt;
    for (size_t i = 0; i + padding < clean.size(); ++i) {
        if (clean[i] == '=') return std::nullopt;
    }
    // In slices of whole four-character groups; only the last slice carries padding.
    constexpr size_t kSlice = 4 * (1u << 20);
    std::vector<uint8_t> out(clean.size() / 4 * 3);
    size_t written = 0;
    for (size_t offset = 0; offset < clean.size(); offset += kSlice) {
        size_t length = std::min(kSlice, clean.size() - offset);
        int n = EVP_DecodeBlock(out.data() + written, reinterpret_cast<const unsigned char*>(clean.data() + offset),
                                static_cast<int>(length));
        if (n < 0) return std::nullopt;
        written += static_cast<size_t>(n);
    }
    out.resize(written - padding);
    return out;
}

std::string Encoding::hexEncode(const std::vector<uint8_t>& bytes, bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace platform
