#include "platform/security/Digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace platform {

namespace {
std::string_view view(const std::vector<uint8_t>& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<uint8_t> digest(const EVP_MD* md, std::string_view bytes) {
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr) != 1) return {};
    out.resize(length);
    return out;
}
}  // namespace

std::vector<uint8_t> Digest::sha256(std::string_view bytes) { return digest(EVP_sha256(), bytes); }
std::vector<uint8_t> Digest::sha256(const std::vector<uint8_t>& bytes) { return sha256(view(bytes)); }

std::vector<uint8_t> Digest::hmacSha256(std::string_view key, std::string_view message) {
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    static const unsigned char empty = 0;
    const void* keyData = key.empty() ? static_cast<const void*>(&empty) : key.data();
    if (!HMAC(EVP_sha256(), keyData, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
              message.size(), out.data(), &length)) {
        return {};
    }
    out.resize(length);
    return out;
}

std::vector<uint8_t> Digest::hmacSha256(const std::vector<uint8_t>& key, const std::vector<uint8_t>& message) {
    return hmacSha256(view(key), view(message));
}

}  // namespace platform
