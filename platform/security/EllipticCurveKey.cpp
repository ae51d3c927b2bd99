#include "platform/security/EllipticCurveKey.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace platform {

namespace {

constexpr size_t kCoordinateLength = 32;

const char* groupName(EllipticCurveKey::Curve curve) {
    return curve == EllipticCurveKey::Curve::P256 ? "prime256v1" : "secp256k1";
}

int curveNid(EllipticCurveKey::Curve curve) {
    return curve == EllipticCurveKey::Curve::P256 ? NID_X9_62_prime256v1 : NID_secp256k1;
}

bool isPem(const std::vector<uint8_t>& bytes) {
    static const char marker[] = "-----BEGIN";
    return bytes.size() > sizeof(marker) &&
           std::search(bytes.begin(), bytes.end(), marker, marker + sizeof(marker) - 1) != bytes.end();
}

// The key's group must be the curve the caller named.
bool onCurve(EVP_PKEY* key, EllipticCurveKey::Curve curve) {
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
    char name[64] = {0};
    size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof(name), &length) != 1) return false;
    std::string got(name, length);
    return got == groupName(curve) || (curve == EllipticCurveKey::Curve::P256 && (got == "P-256" || got == "secp256r1"));
}

EVP_PKEY* keyFromData(EllipticCurveKey::Curve curve, const std::vector<uint8_t>& point, const BIGNUM* priv) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    if (!bld) return nullptr;
    EVP_PKEY* key = nullptr;
    bool ok = OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, groupName(curve), 0) == 1 &&
              OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1 &&
              (!priv || OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv) == 1);
    OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(bld) : nullptr;
    EVP_PKEY_CTX* ctx = params ? EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr) : nullptr;
    if (ctx && EVP_PKEY_fromdata_init(ctx) == 1) {
        EVP_PKEY_fromdata(ctx, &key, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return key;
}

// Checks the encoded point lies on the curve (and is not the point at infinity).
bool validPoint(EllipticCurveKey::Curve curve, const std::vector<uint8_t>& point) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(curveNid(curve));
    EC_POINT* p = group ? EC_POINT_new(group) : nullptr;
    bool ok = p && EC_POINT_oct2point(group, p, point.data(), point.size(), nullptr) == 1 &&
              EC_POINT_is_at_infinity(group, p) == 0 && EC_POINT_is_on_curve(group, p, nullptr) == 1;
    EC_POINT_free(p);
    EC_GROUP_free(group);
    return ok;
}

}  // namespace

void EllipticCurveKey::Free::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

EllipticCurveKey::EllipticCurveKey(Curve curve, EVP_PKEY* key, bool hasPrivate)
    : curve_(curve), key_(key), hasPrivate_(hasPrivate) {}

EllipticCurveKey::~EllipticCurveKey() = default;

std::optional<EllipticCurveKey> EllipticCurveKey::generate(Curve curve) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", groupName(curve));
    if (!key) return std::nullopt;
    return EllipticCurveKey(curve, key, true);
}

std::optional<EllipticCurveKey> EllipticCurveKey::fromPublicKey(Curve curve, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return std::nullopt;
    EVP_PKEY* key = nullptr;
    std::vector<uint8_t> point;
    if (isPem(bytes)) {
        BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        if (bio) key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    } else if (bytes.size() == 2 * kCoordinateLength) {
        point.push_back(0x04);
        point.insert(point.end(), bytes.begin(), bytes.end());
    } else if ((bytes.size() == 2 * kCoordinateLength + 1 && bytes[0] == 0x04) ||
               (bytes.size() == kCoordinateLength + 1 && (bytes[0] == 0x02 || bytes[0] == 0x03))) {
        point = bytes;
    } else {
        const unsigned char* p = bytes.data();
        key = d2i_PUBKEY(nullptr, &p, static_cast<long>(bytes.size()));
    }
    if (!point.empty()) {
        if (!validPoint(curve, point)) return std::nullopt;
        key = keyFromData(curve, point, nullptr);
    }
    if (!key) return std::nullopt;
    if (!onCurve(key, curve)) {
        EVP_PKEY_free(key);
        return std::nullopt;
    }
    return EllipticCurveKey(curve, key, false);
}

std::vector<uint8_t> EllipticCurveKey::publicKeyRaw() const {
    std::vector<uint8_t> point(1 + 2 * kCoordinateLength + 8);
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length) != 1) {
        return {};
    }
    point.resize(length);
    if (point.size() == kCoordinateLength + 1) {
        // Stored compressed: expand through the group.
        EC_GROUP* group = EC_GROUP_new_by_curve_name(curveNid(curve_));
        EC_POINT* p = group ? EC_POINT_new(group) : nullptr;
        std::vector<uint8_t> full(1 + 2 * kCoordinateLength);
        bool ok = p && EC_POINT_oct2point(group, p, point.data(), point.size(), nullptr) == 1 &&
                  EC_POINT_point2oct(group, p, POINT_CONVERSION_UNCOMPRESSED, full.data(), full.size(), nullptr) ==
                      full.size();
        EC_POINT_free(p);
        EC_GROUP_free(group);
        if (!ok) return {};
        point = std::move(full);
    }
    // 0x04||X||Y without its prefix.
    if (point.size() != 1 + 2 * kCoordinateLength) return {};
    return std::vector<uint8_t>(point.begin() + 1, point.end());
}

std::optional<std::vector<uint8_t>> EllipticCurveKey::sharedSecret(const EllipticCurveKey& peer) const {
    if (!hasPrivate_ || peer.curve_ != curve_) return std::nullopt;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr);
    std::optional<std::vector<uint8_t>> result;
    size_t length = 0;
    if (ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer_ex(ctx, peer.key_.get(), 1) == 1 &&
        EVP_PKEY_derive(ctx, nullptr, &length) == 1) {
        std::vector<uint8_t> secret(length);
        if (EVP_PKEY_derive(ctx, secret.data(), &length) == 1) {
            secret.resize(length);
            result = std::move(secret);
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return result;
}

}  // namespace platform
