/*
 * Computes elliptic-curve products, AES-GCM decryption, hex decoding and DER key encoding straight
 * on OpenSSL, as a second opinion for tests. Both public point functions go through multiply,
 * which takes a scalar and either a given point or the curve's generator. Points travel as 64
 * bytes, X then Y, and gain the leading 0x04 only where OpenSSL needs it. Failure shows as an
 * empty result, never as an exception of its own.
 */
#include "tests/support/CryptoReference.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include <memory>

namespace plexo::test {

namespace {

// Bytes in one coordinate, and in a scalar: both curves work over 256-bit fields.
constexpr size_t kCoordinate = 32;

// Whatever is not P256 counts as secp256k1, here and in publicKeyDer, so a further curve needs a
// case in both.
int curveNid(platform::EllipticCurveKey::Curve curve) {
    return curve == platform::EllipticCurveKey::Curve::P256 ? NID_X9_62_prime256v1 : NID_secp256k1;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Owns the group for one scope. The pointer is null if OpenSSL can't create it, which multiply
// checks before use.
struct Group {
    explicit Group(platform::EllipticCurveKey::Curve curve) : group(EC_GROUP_new_by_curve_name(curveNid(curve))) {}
    ~Group() { EC_GROUP_free(group); }
    EC_GROUP* group;
};

// 0x04||X||Y read onto the curve; null when it is not on it.
EC_POINT* readPoint(const EC_GROUP* group, const Bytes& point) {
    if (point.size() != 2 * kCoordinate) return nullptr;
    // Braces make this a vector of one byte with value 4, the mark of an uncompressed point; the
    // coordinates follow, 65 bytes in all.
    Bytes full{0x04};
    full.insert(full.end(), point.begin(), point.end());
    EC_POINT* p = EC_POINT_new(group);
    if (p && EC_POINT_oct2point(group, p, full.data(), full.size(), nullptr) != 1) {
        EC_POINT_free(p);
        return nullptr;
    }
    return p;
}

// Multiplies the scalar by the given point, or by the generator when point is null. Returns X||Y
// without the lead byte, or nothing on failure.
Bytes multiply(platform::EllipticCurveKey::Curve curve, const Bytes& scalar, const Bytes* point) {
    Group g(curve);
    if (!g.group || scalar.size() != kCoordinate) return {};
    BIGNUM* d = BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr);
    EC_POINT* base = point ? readPoint(g.group, *point) : nullptr;
    EC_POINT* out = EC_POINT_new(g.group);
    Bytes result;
    // EC_POINT_mul adds generator times its first scalar to base times its second, so d goes into
    // just one of the two places. "!point || base" tells an absent point from one that couldn't be
    // read. A product at infinity, as a zero scalar gives, has no coordinates and leaves the
    // result empty.
    if (d && out && (!point || base) &&
        EC_POINT_mul(g.group, out, point ? nullptr : d, base, point ? d : nullptr, nullptr) == 1 &&
        EC_POINT_is_at_infinity(g.group, out) == 0) {
        Bytes full(1 + 2 * kCoordinate);
        if (EC_POINT_point2oct(g.group, out, POINT_CONVERSION_UNCOMPRESSED, full.data(), full.size(), nullptr) ==
            full.size())
            result.assign(full.begin() + 1, full.end());
    }
    // These calls accept null, so one exit serves every outcome; BN_clear_free also wipes the
    // scalar from memory.
    EC_POINT_free(out);
    EC_POINT_free(base);
    BN_clear_free(d);
    return result;
}

}  // namespace

std::optional<Bytes> hexDecode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out;
    // The even length keeps i + 1 in range. "4f" gives 4 << 4 | 15 = 79, and an empty text gives
    // an empty vector, not nullopt.
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::optional<Bytes> openGcm(const Bytes& key, const Bytes& nonce, const Bytes& ciphertext, const Bytes& tag,
                             const Bytes& aad) {
    // The key length alone picks the AES variant; any length but 16, 24 or 32 bytes is refused.
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_gcm()
                               : key.size() == 24 ? EVP_aes_192_gcm()
                               : key.size() == 32 ? EVP_aes_256_gcm()
                                                  : nullptr;
    if (!cipher || nonce.empty()) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes plain(ciphertext.size() + 16);
    // The control call takes a non-const pointer, hence a copy of the tag.
    Bytes tagCopy = tag;
    int length = 0, produced = 0, final = 0;
    // The order matters: the cipher, then the nonce length, and only then key and nonce.
    // Associated data goes in before the ciphertext, marked by a null output. The tag must be set
    // before the final call, which is where it is checked. The chain stops at the first failure.
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
              (aad.empty() ||
               EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1) &&
              (ciphertext.empty() || EVP_DecryptUpdate(ctx.get(), plain.data(), &produced, ciphertext.data(),
                                                       static_cast<int>(ciphertext.size())) == 1) &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagCopy.size()), tagCopy.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), plain.data() + produced, &final) == 1;
    // The update step has already written plaintext by now; without a matching tag it is dropped.
    if (!ok) return std::nullopt;
    // Cuts off the 16 spare bytes.
    plain.resize(static_cast<size_t>(produced + final));
    return plain;
}

Bytes publicPointOf(platform::EllipticCurveKey::Curve curve, const Bytes& scalar) {
    return multiply(curve, scalar, nullptr);
}

Bytes sharedX(platform::EllipticCurveKey::Curve curve, const Bytes& scalar, const Bytes& point) {
    // A failed multiplication comes back empty, so the size check covers a bad scalar and a bad
    // point alike.
    Bytes product = multiply(curve, scalar, &point);
    if (product.size() != 2 * kCoordinate) return {};
    return Bytes(product.begin(), product.begin() + kCoordinate);
}

Bytes publicKeyDer(platform::EllipticCurveKey::Curve curve, const Bytes& point) {
    if (point.size() != 2 * kCoordinate) return {};
    Bytes full{0x04};
    full.insert(full.end(), point.begin(), point.end());
    const char* group = curve == platform::EllipticCurveKey::Curve::P256 ? "prime256v1" : "secp256k1";
    // The parameters point into full and group without copying them, so both must live until the
    // key is built. Length 0 lets OpenSSL measure the string itself.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, full.data(), full.size()),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    Bytes out;
    unsigned char* der = nullptr;
    // With der null, i2d_PUBKEY allocates the buffer, which is freed below after copying. If no
    // key was built, the length is 0 and the result stays empty.
    const int length = key ? i2d_PUBKEY(key, &der) : 0;
    if (length > 0) out.assign(der, der + length);
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

}  // namespace plexo::test
