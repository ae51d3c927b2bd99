/*
 * Encrypts a text with AES-128-GCM through the platform cipher and reports failures as a returned
 * CryptoError. encrypt checks the key before sealing and the sizes of tag and nonce afterwards, so
 * a caller that gets an EncryptionResult can rely on both lengths. No state is kept between calls.
 */
#include "XQLogin/Util/AES128GCMEncryption.h"

#include "platform/security/AesCipher.h"

namespace XQLogin {

std::string CryptoError::errorDescription() const {
    switch (kind) {
    case Kind::invalidKeySize: return "Invalid key size: " + payload;
    case Kind::invalidNonceSize: return "Invalid nonce size: " + payload;
    case Kind::invalidTagSize: return "Invalid tag size: " + payload;
    case Kind::encryptionFailed: return "Encryption failed: " + payload;
    case Kind::invalidPlaintext: return "Invalid plaintext data";
    case Kind::invalidKey: return "Invalid key data";
    }
    return "Encryption failed: " + payload;
}

std::variant<AES128GCMEncryption::EncryptionResult, CryptoError> AES128GCMEncryption::encrypt(const std::string& plaintext,
                                                                                                const std::string& key) {
    // Counts bytes, not characters, and must come before the slice below, which would run past the
    // end of a shorter key: 15 bytes are refused, 20 are cut to the first 16.
    if (key.size() < 16) {
        return CryptoError{CryptoError::Kind::invalidKeySize,
                           "Key length must be at least 16 bytes, current: " + std::to_string(key.size()) + " bytes"};
    }
    const std::vector<uint8_t> keyBytes(key.begin(), key.begin() + 16);
    const std::vector<uint8_t> plain(plaintext.begin(), plaintext.end());
    // No nonce is passed in; it comes back with the result and has to be kept, since GCM
    // decryption needs it along with the tag.
    auto sealed = platform::AesCipher::sealGcm(keyBytes, plain);
    if (!sealed.ok()) {
        return CryptoError{CryptoError::Kind::encryptionFailed,
                           "AES encryption failed with status code: " + std::to_string(sealed.status)};
    }
    if (sealed.tag.size() != 16) {
        return CryptoError{CryptoError::Kind::invalidTagSize, "Authentication tag length must be 16 bytes, current: " +
                                                                  std::to_string(sealed.tag.size()) + " bytes"};
    }
    if (sealed.nonce.size() != 12) return CryptoError{CryptoError::Kind::invalidNonceSize, "Nonce length must be 12 bytes"};
    return EncryptionResult{sealed.ciphertext, sealed.tag, sealed.nonce};
}

// Compares lengths only; a ciphertext of any size passes.
bool AES128GCMEncryption::validateEncryptionResult(const EncryptionResult& result) {
    return result.tag.size() == 16 && result.nonce.size() == 12;
}

}  // namespace XQLogin
