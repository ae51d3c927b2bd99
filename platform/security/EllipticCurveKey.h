#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace platform {

// An elliptic-curve key (private with its public point, or public only) on a named curve, for
// key agreement by ECDH (OpenSSL). Malformed or off-curve input gives nothing, never a throw.
class EllipticCurveKey {
public:
    enum class Curve { P256, Secp256k1 };

    static std::optional<EllipticCurveKey> generate(Curve curve);
    // Public key bytes: raw X||Y (64 bytes), an X9.62 point (0x04||X||Y or compressed 33 bytes),
    // DER SubjectPublicKeyInfo or PEM. The point must lie on the curve.
    static std::optional<EllipticCurveKey> fromPublicKey(Curve curve, const std::vector<uint8_t>& bytes);

    EllipticCurveKey(EllipticCurveKey&&) noexcept = default;
    EllipticCurveKey& operator=(EllipticCurveKey&&) noexcept = default;
    ~EllipticCurveKey();

    Curve curve() const { return curve_; }
    // X||Y, each coordinate 32 bytes big-endian, no prefix.
    std::vector<uint8_t> publicKeyRaw() const;

    // ECDH: the X coordinate of our private scalar times the peer's point (32 bytes). Nothing
    // without a private key or when the peer is on another curve.
    std::optional<std::vector<uint8_t>> sharedSecret(const EllipticCurveKey& peer) const;

private:
    struct Free {
        void operator()(EVP_PKEY* key) const;
    };
    EllipticCurveKey(Curve curve, EVP_PKEY* key, bool hasPrivate);
    Curve curve_;
    std::unique_ptr<EVP_PKEY, Free> key_;
    bool hasPrivate_ = false;
};

}  // namespace platform
