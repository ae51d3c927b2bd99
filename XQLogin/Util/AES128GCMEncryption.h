#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace XQLogin {

// The cipher's failures.
struct CryptoError {
    enum class Kind { invalidKeySize, invalidNonceSize, invalidTagSize, encryptionFailed, invalidPlaintext, invalidKey };
    Kind kind;
    std::string payload;
    std::string errorDescription() const;
};

// AES-128-GCM with a fresh random 96-bit nonce and a 128-bit tag. It only encrypts.
class AES128GCMEncryption {
public:
    struct EncryptionResult {
        std::vector<uint8_t> ciphertext;
        std::vector<uint8_t> tag;
        std::vector<uint8_t> nonce;
    };
    // The cipher key is the first 16 bytes of the key text's UTF-8 bytes.
    static std::variant<EncryptionResult, CryptoError> encrypt(const std::string& plaintext, const std::string& key);
    static bool validateEncryptionResult(const EncryptionResult& result);
};

}  // namespace XQLogin
