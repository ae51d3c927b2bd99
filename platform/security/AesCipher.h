#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// Status codes of the cipher calls; the numbers are those callers print and compare.
namespace CryptoStatus {
constexpr int32_t Success = 0;
constexpr int32_t ParamError = -4300;
constexpr int32_t BufferTooSmall = -4301;
constexpr int32_t MemoryFailure = -4302;
constexpr int32_t AlignmentError = -4303;
constexpr int32_t DecodeError = -4304;
constexpr int32_t Unimplemented = -4305;
constexpr int32_t KeySizeError = -4310;
}  // namespace CryptoStatus

struct CipherResult {
    int32_t status = CryptoStatus::Success;
    std::vector<uint8_t> data;
    bool ok() const { return status == CryptoStatus::Success; }
};

// An AES-GCM sealed box: nonce, ciphertext (as long as the plaintext) and tag.
struct GcmSealed {
    int32_t status = CryptoStatus::Success;
    std::vector<uint8_t> nonce;
    std::vector<uint8_t> ciphertext;
    std::vector<uint8_t> tag;
    bool ok() const { return status == CryptoStatus::Success; }
};

// AES with 128-, 192- or 256-bit keys (OpenSSL). Failures come back as a status, never thrown:
// KeySizeError for another key length, ParamError for a bad IV, nonce or tag length,
// AlignmentError for unpadded data that is not whole blocks, DecodeError for bad padding or a
// tag that does not authenticate.
class AesCipher {
public:
    enum class Mode { ECB, CBC };

    // CBC takes a 16-byte IV; an empty IV means sixteen zero bytes. ECB ignores the IV.
    static CipherResult encrypt(Mode mode, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                                const std::vector<uint8_t>& data, bool pkcs7Padding = true);
    static CipherResult decrypt(Mode mode, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                                const std::vector<uint8_t>& data, bool pkcs7Padding = true);

    // GCM. An empty nonce means a fresh random 12-byte nonce; the tag has tagLength bytes (4-16).
    static GcmSealed sealGcm(const std::vector<uint8_t>& key, const std::vector<uint8_t>& plaintext,
                             const std::vector<uint8_t>& aad = {}, const std::vector<uint8_t>& nonce = {},
                             size_t tagLength = 16);
};

}  // namespace platform
