#include "platform/security/AesCipher.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "platform/security/SecureRandom.h"

namespace platform {

namespace {

// The cipher calls take int lengths.
constexpr size_t kMaxLength = static_cast<size_t>(INT_MAX) - 64;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const EVP_CIPHER* blockCipher(AesCipher::Mode mode, size_t keyLength) {
    bool ecb = mode == AesCipher::Mode::ECB;
    switch (keyLength) {
    case 16: return ecb ? EVP_aes_128_ecb() : EVP_aes_128_cbc();
    case 24: return ecb ? EVP_aes_192_ecb() : EVP_aes_192_cbc();
    case 32: return ecb ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
    default: return nullptr;
    }
}

const EVP_CIPHER* gcmCipher(size_t keyLength) {
    switch (keyLength) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: return nullptr;
    }
}

CipherResult runBlock(bool encrypting, AesCipher::Mode mode, const std::vector<uint8_t>& key,
                      const std::vector<uint8_t>& iv, const std::vector<uint8_t>& data, bool padding) {
    CipherResult result;
    const EVP_CIPHER* cipher = blockCipher(mode, key.size());
    if (!cipher) return {CryptoStatus::KeySizeError, {}};
    std::vector<uint8_t> ivBytes(16, 0);
    if (mode == AesCipher::Mode::CBC && !iv.empty()) {
        if (iv.size() != 16) return {CryptoStatus::ParamError, {}};
        ivBytes = iv;
    }
    if (data.size() > kMaxLength) return {CryptoStatus::ParamError, {}};
    if (!padding && data.size() % 16 != 0) return {CryptoStatus::AlignmentError, {}};
    if (!encrypting && padding && (data.empty() || data.size() % 16 != 0)) return {CryptoStatus::AlignmentError, {}};

    CipherContext ctx = newContext();
    if (!ctx) return {CryptoStatus::MemoryFailure, {}};
    const unsigned char* ivp = mode == AesCipher::Mode::CBC ? ivBytes.data() : nullptr;
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), ivp, encrypting ? 1 : 0) != 1) {
        return {CryptoStatus::ParamError, {}};
    }
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
    result.data.resize(data.size() + 16);
    int length = 0, final = 0;
    if (EVP_CipherUpdate(ctx.get(), result.data.data(), &length, data.data(), static_cast<int>(data.size())) != 1) {
        return {CryptoStatus::ParamError, {}};
    }
    if (EVP_CipherFinal_ex(ctx.get(), result.data.data() + length, &final) != 1) {
        return {CryptoStatus::DecodeError, {}};
    }
    result.data.resize(static_cast<size_t>(length + final));
    return result;
}

}  // namespace

CipherResult AesCipher::encrypt(Mode mode, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                                const std::vector<uint8_t>& data, bool pkcs7Padding) {
    return runBlock(true, mode, key, iv, data, pkcs7Padding);
}

CipherResult AesCipher::decrypt(Mode mode, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                                const std::vector<uint8_t>& data, bool pkcs7Padding) {
    return runBlock(false, mode, key, iv, data, pkcs7Padding);
}

GcmSealed AesCipher::sealGcm(const std::vector<uint8_t>& key, const std::vector<uint8_t>& plaintext,
                             const std::vector<uint8_t>& aad, const std::vector<uint8_t>& nonce, size_t tagLength) {
    GcmSealed sealed;
    const EVP_CIPHER* cipher = gcmCipher(key.size());
    if (!cipher) {
        sealed.status = CryptoStatus::KeySizeError;
        return sealed;
    }
    if (tagLength < 4 || tagLength > 16 || plaintext.size() > kMaxLength || aad.size() > kMaxLength ||
        nonce.size() > kMaxLength) {
        sealed.status = CryptoStatus::ParamError;
        return sealed;
    }
    sealed.nonce = nonce.empty() ? SecureRandom::bytes(12) : nonce;
    if (sealed.nonce.empty()) {
        sealed.status = CryptoStatus::MemoryFailure;
        return sealed;
    }
    CipherContext ctx = newContext();
    int length = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(sealed.nonce.size()), nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), sealed.nonce.data()) == 1;
    if (ok && !aad.empty()) ok = EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1;
    sealed.ciphertext.resize(plaintext.size() + 16);
    int produced = 0;
    if (ok && !plaintext.empty()) {
        ok = EVP_EncryptUpdate(ctx.get(), sealed.ciphertext.data(), &produced, plaintext.data(),
                               static_cast<int>(plaintext.size())) == 1;
    }
    int final = 0;
    if (ok) ok = EVP_EncryptFinal_ex(ctx.get(), sealed.ciphertext.data() + produced, &final) == 1;
    sealed.tag.resize(tagLength);
    if (ok) ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagLength), sealed.tag.data()) == 1;
    if (!ok) return GcmSealed{CryptoStatus::ParamError, {}, {}, {}};
    sealed.ciphertext.resize(static_cast<size_t>(produced + final));
    return sealed;
}

}  // namespace platform
