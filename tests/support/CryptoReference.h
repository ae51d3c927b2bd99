#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/security/EllipticCurveKey.h"

// Independent computations (OpenSSL called directly) that tests hold the platform's crypto
// results against: the inverses and key forms the application itself never needs.
namespace plexo::test {

using Bytes = std::vector<uint8_t>;

// Pairs of hexadecimal digits of either case; none for an odd length or another character.
std::optional<Bytes> hexDecode(std::string_view text);

// Opens an AES-GCM sealed box; none when the tag does not authenticate.
std::optional<Bytes> openGcm(const Bytes& key, const Bytes& nonce, const Bytes& ciphertext, const Bytes& tag,
                             const Bytes& aad = {});

// The public point X||Y of a private scalar (32 bytes big-endian); empty for an invalid one.
Bytes publicPointOf(platform::EllipticCurveKey::Curve curve, const Bytes& scalar);
// ECDH: the X coordinate of scalar times the point X||Y; empty when either is invalid.
Bytes sharedX(platform::EllipticCurveKey::Curve curve, const Bytes& scalar, const Bytes& point);
// The point X||Y as DER SubjectPublicKeyInfo.
Bytes publicKeyDer(platform::EllipticCurveKey::Curve curve, const Bytes& point);

}  // namespace plexo::test
