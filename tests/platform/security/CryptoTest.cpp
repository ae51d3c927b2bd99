/*
 * Checks the platform's encodings, digests, AES modes, random bytes and elliptic curve keys.
 * Published vectors fix the exact output, round trips cover sizes and formats, and malformed input
 * must come back as a status or an empty result. Helpers from plexo::test do the steps that the
 * tests need beside the platform calls, such as decoding hex, opening GCM messages and computing
 * with a known private scalar. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/security/AesCipher.h"
#include "platform/security/Digest.h"
#include "platform/security/EllipticCurveKey.h"
#include "platform/security/Encoding.h"
#include "platform/security/SecureRandom.h"
#include "tests/support/CryptoReference.h"

using namespace platform;
using Bytes = std::vector<uint8_t>;

namespace {
// Bad hex marks the test as failed but does not end it: the caller goes on with an empty buffer,
// so later checks may fail as well.
Bytes hex(const std::string& text) {
    auto bytes = plexo::test::hexDecode(text);
    EXPECT_TRUE(bytes) << text;
    return bytes.value_or(Bytes{});
}
std::string hexOf(const Bytes& bytes) { return Encoding::hexEncode(bytes); }
// Takes the characters as they are, without a terminating zero.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A known-answer vector: the private scalar d has the public point q, and d agreed with the
// peer's point gives the secret z. The platform reads the peer's point, and a key it generates
// agrees with q on the secret that d gives with that key's public point.
void expectAgreementWithTheVector(EllipticCurveKey::Curve curve, const Bytes& peer, const Bytes& d, const Bytes& q,
                                  const std::string& z) {
    // A fatal assertion leaves only this helper, and the calling test carries on. This first one
    // ties d to q, so a mistyped vector shows up here and not as a failed agreement.
    ASSERT_EQ(plexo::test::publicPointOf(curve, d), q);
    auto peerKey = EllipticCurveKey::fromPublicKey(curve, peer);
    ASSERT_TRUE(peerKey);
    EXPECT_EQ(peerKey->publicKeyRaw(), peer);
    // Computed by the test helper from d, which checks the helper against the published secret
    // before it serves as the reference below.
    EXPECT_EQ(hexOf(plexo::test::sharedX(curve, d, peerKey->publicKeyRaw())), z);
    auto own = EllipticCurveKey::generate(curve);
    auto vectorKey = EllipticCurveKey::fromPublicKey(curve, q);
    ASSERT_TRUE(own && vectorKey);
    // The scalar d is never given to the platform, so its agreement is checked from the other
    // side. With a generated scalar k, the platform computes k times q and the helper d times the
    // public point of k; both are k times d times the generator.
    auto secret = own->sharedSecret(*vectorKey);
    ASSERT_TRUE(secret);
    EXPECT_EQ(*secret, plexo::test::sharedX(curve, d, own->publicKeyRaw()));
}
}  // namespace

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    // RFC 4648 section 10.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    // The inputs have zero to six bytes, so each remainder modulo three occurs: one byte left over
    // gives two padding signs, two give one, and none gives none.
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(Encoding::base64Encode(plain), encoded);
        auto decoded = Encoding::base64Decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(*decoded, text(plain));
    }
    // Chosen for the bytes that text does not contain: a zero byte, and values that reach the last
    // two signs of the alphabet. 00 ff fe encodes to "AP/+".
    const Bytes binary = {0x00, 0xff, 0xfe, 0x3e, 0x3f};
    EXPECT_EQ(Encoding::base64Encode(binary), "AP/+Pj8=");
    EXPECT_EQ(Encoding::base64Decode("AP/+Pj8="), binary);
}

TEST(Base64, LargeInputRoundTrips) {
    // Longer than one internal slice of the encoder and of the decoder, not a multiple of three.
    const Bytes big = SecureRandom::bytes(3 * (1u << 20) + 3 * (1u << 19) + 2);
    // An empty buffer would mean that no random bytes came, and the checks below would then prove
    // nothing about large input.
    ASSERT_FALSE(big.empty());
    const std::string text = Encoding::base64Encode(big);
    // Four characters for each started group of three bytes. The 4718594 bytes make 1572865 groups
    // and thus 6291460 characters; the last group has two bytes, hence the single padding sign.
    EXPECT_EQ(text.size(), 4 * ((big.size() + 2) / 3));
    EXPECT_EQ(text.back(), '=');
    EXPECT_EQ(Encoding::base64Decode(text), big);
}

TEST(Base64, RejectsInvalidInput) {
    // Covers missing and surplus padding, a line break, a space, a sign of the URL alphabet, data
    // after the padding and padding at the start. The decoder is strict unless told otherwise.
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm 9v", "Zm9-", "Zg==Zg==", "=Zg=", "Zm9v===="}) {
        EXPECT_FALSE(Encoding::base64Decode(bad)) << bad;
    }
    // Skipping unknown characters on request.
    EXPECT_EQ(Encoding::base64Decode("Zm9v\nYmFy", true), text("foobar"));
}

TEST(Hex, RoundTripsAndRejectsBadDigits) {
    EXPECT_EQ(Encoding::hexEncode({0x00, 0xab, 0x7f}), "00ab7f");
    EXPECT_EQ(Encoding::hexEncode({0x00, 0xab, 0x7f}, true), "00AB7F");
    // This decoder is the test helper that reads the vectors in this program, so it is checked
    // too: both cases of letters are accepted, while an odd length or a wrong digit gives nothing.
    EXPECT_EQ(plexo::test::hexDecode("00aB7F"), (Bytes{0x00, 0xab, 0x7f}));
    EXPECT_FALSE(plexo::test::hexDecode("abc"));
    EXPECT_FALSE(plexo::test::hexDecode("zz"));
}

TEST(Digest, Sha256StandardVectors) {
    // FIPS 180-4 examples.
    EXPECT_EQ(hexOf(Digest::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexOf(Digest::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The message has 56 bytes. With the end marker and the eight length bytes that makes 65, one
    // more than a block holds, so the padding spills into a second block.
    EXPECT_EQ(hexOf(Digest::sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Digest, HmacSha256Rfc4231) {
    EXPECT_EQ(hexOf(Digest::hmacSha256(Bytes(20, 0x0b), text("Hi There"))),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    // Uses the overload for strings, with a key shorter than the hash block.
    EXPECT_EQ(hexOf(Digest::hmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // Test case 6: a key longer than the block.
    EXPECT_EQ(hexOf(Digest::hmacSha256(Bytes(131, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"))),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    // Key and message are not interchangeable.
    EXPECT_NE(Digest::hmacSha256("a", "b"), Digest::hmacSha256("b", "a"));
}

TEST(AesCipher, BlockVectorsWithoutPadding) {
    // All values are hex text, compared in that form so that a failure prints readable output.
    struct Case {
        const char* name;
        AesCipher::Mode mode;
        const char* key;
        const char* iv;
        const char* plain;
        const char* cipher;
    };
    // The table keeps c_str() pointers into these strings, so they must stay alive and unchanged
    // until the loop is done.
    const std::string spKey128 = "2b7e151628aed2a6abf7158809cf4f3c";
    const std::string spKey256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
    const std::string spPlain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51";
    const Case cases[] = {
        {"FIPS-197 C.1", AesCipher::Mode::ECB, "000102030405060708090a0b0c0d0e0f", "",
         "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"FIPS-197 C.3", AesCipher::Mode::ECB, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
        {"SP 800-38A F.1.1", AesCipher::Mode::ECB, spKey128.c_str(), "", spPlain.c_str(),
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"},
        {"SP 800-38A F.1.5", AesCipher::Mode::ECB, spKey256.c_str(), "", spPlain.c_str(),
         "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"},
        {"SP 800-38A F.2.1", AesCipher::Mode::CBC, spKey128.c_str(), "000102030405060708090a0b0c0d0e0f", spPlain.c_str(),
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
        {"SP 800-38A F.2.5", AesCipher::Mode::CBC, spKey256.c_str(), "000102030405060708090a0b0c0d0e0f", spPlain.c_str(),
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"},
    };
    for (const auto& c : cases) {
        // The last argument turns padding off. With padding, input of whole blocks would gain a
        // further block and no longer match the vector.
        auto enc = AesCipher::encrypt(c.mode, hex(c.key), hex(c.iv), hex(c.plain), false);
        ASSERT_TRUE(enc.ok()) << c.name << " status " << enc.status;
        EXPECT_EQ(hexOf(enc.data), c.cipher) << c.name;
        auto dec = AesCipher::decrypt(c.mode, hex(c.key), hex(c.iv), hex(c.cipher), false);
        ASSERT_TRUE(dec.ok()) << c.name;
        EXPECT_EQ(hexOf(dec.data), c.plain) << c.name;
    }
}

TEST(AesCipher, Pkcs7PaddingRoundTripsAndRejectsBadPadding) {
    const Bytes key = text("0123456789abcdef");
    // Sizes on both sides of the block boundary, plus an empty and a longer input.
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 100u}) {
        Bytes plain(n, 'x');
        for (auto mode : {AesCipher::Mode::ECB, AesCipher::Mode::CBC}) {
            // The IV is left empty, for CBC too; encryption and decryption have to treat that
            // alike for the round trip to work.
            auto enc = AesCipher::encrypt(mode, key, {}, plain);
            ASSERT_TRUE(enc.ok());
            // Padding adds at least one byte, so a full block gains another: 15 bytes give 16, 16
            // give 32 and 100 give 112.
            EXPECT_EQ(enc.data.size(), 16 * (n / 16 + 1));
            auto dec = AesCipher::decrypt(mode, key, {}, enc.data);
            ASSERT_TRUE(dec.ok());
            EXPECT_EQ(dec.data, plain);
        }
    }
    // The last block of F.1.1 decrypts to bytes that are not valid padding.
    auto bad = AesCipher::decrypt(AesCipher::Mode::ECB, hex("2b7e151628aed2a6abf7158809cf4f3c"), {},
                                  hex("3ad77bb40d7a3660a89ecaf32466ef97"));
    // The decrypted block ends in 0x2a, which is 42. Padding can be 16 bytes long at most, so it
    // must be refused and not cut off.
    EXPECT_EQ(bad.status, CryptoStatus::DecodeError);
}

TEST(AesCipher, BadParametersAnswerAStatus) {
    const Bytes key16(16, 1);
    // Each call has one wrong parameter, so the status shows which check answered. Here it is the
    // key: AES has no key of 15 bytes.
    EXPECT_EQ(AesCipher::encrypt(AesCipher::Mode::ECB, Bytes(15, 1), {}, {1}).status, CryptoStatus::KeySizeError);
    // CBC needs an IV as long as a block, 16 bytes; eight are refused and not filled up.
    EXPECT_EQ(AesCipher::encrypt(AesCipher::Mode::CBC, key16, Bytes(8, 0), {1}).status, CryptoStatus::ParamError);
    // Without padding the input must be whole blocks, and 15 bytes are not.
    EXPECT_EQ(AesCipher::encrypt(AesCipher::Mode::ECB, key16, {}, Bytes(15, 1), false).status,
              CryptoStatus::AlignmentError);
    EXPECT_EQ(AesCipher::decrypt(AesCipher::Mode::ECB, key16, {}, Bytes(17, 1)).status, CryptoStatus::AlignmentError);
    // Even an empty message is encrypted to one block of padding, so an empty ciphertext cannot be
    // valid here.
    EXPECT_EQ(AesCipher::decrypt(AesCipher::Mode::ECB, key16, {}, {}).status, CryptoStatus::AlignmentError);
    EXPECT_EQ(AesCipher::sealGcm(Bytes(10, 1), {1}).status, CryptoStatus::KeySizeError);
    // The last argument is the length of the tag; GCM tags have 16 bytes at most.
    EXPECT_EQ(AesCipher::sealGcm(key16, {1}, {}, {}, 20).status, CryptoStatus::ParamError);
}

TEST(AesCipher, GcmStandardVectors) {
    // Test cases 2 and 4 of the GCM paper by McGrew and Viega, AES-128.
    auto tc2 = AesCipher::sealGcm(Bytes(16, 0), Bytes(16, 0), {}, Bytes(12, 0));
    ASSERT_TRUE(tc2.ok());
    EXPECT_EQ(hexOf(tc2.ciphertext), "0388dace60b6a392f328c2b971b2fe78");
    EXPECT_EQ(hexOf(tc2.tag), "ab6e47d42cec13bdf53a67b21257bddf");

    const Bytes key = hex("feffe9928665731c6d6a8f9467308308");
    const Bytes nonce = hex("cafebabefacedbaddecaf888");
    // 60 bytes, three blocks and a part of a fourth, so the vector also covers an incomplete last
    // block.
    const Bytes plain = hex(
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
        "ba637b39");
    const Bytes aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    // The nonce comes last here, after the additional data, whereas openGcm below takes it right
    // after the key. All of them are byte vectors, so the compiler does not notice a swap.
    auto tc4 = AesCipher::sealGcm(key, plain, aad, nonce);
    ASSERT_TRUE(tc4.ok());
    EXPECT_EQ(hexOf(tc4.ciphertext),
              "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0a"
              "ac973d58e091");
    EXPECT_EQ(hexOf(tc4.tag), "5bc94fbc3221a5db94fae95ae7121a47");

    using plexo::test::openGcm;
    EXPECT_EQ(openGcm(key, nonce, tc4.ciphertext, tc4.tag, aad), plain);

    // The tag covers ciphertext and AAD: any change to them fails authentication.
    Bytes tampered = tc4.ciphertext;
    // Flipping a single bit must be enough to make opening fail.
    tampered[0] ^= 1;
    EXPECT_FALSE(openGcm(key, nonce, tampered, tc4.tag, aad));
    Bytes badTag = tc4.tag;
    badTag[15] ^= 1;
    EXPECT_FALSE(openGcm(key, nonce, tc4.ciphertext, badTag, aad));
    // Ciphertext and tag are untouched here; leaving out the additional data alone must break the
    // authentication.
    EXPECT_FALSE(openGcm(key, nonce, tc4.ciphertext, tc4.tag, {}));
}

TEST(AesCipher, GcmFreshNoncePerSeal) {
    const Bytes key = text("0123456789abcdef");
    // No nonce is passed, so each call has to make its own. Using one twice under the same key
    // would reveal how the two messages differ and weaken the authentication, so the same text
    // sealed twice must get different nonces.
    auto a = AesCipher::sealGcm(key, text("00:11:22:33:44:55"));
    auto b = AesCipher::sealGcm(key, text("00:11:22:33:44:55"));
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.nonce.size(), 12u);
    EXPECT_EQ(a.tag.size(), 16u);
    // GCM encrypts as a stream, without padding, so the 17 characters stay 17 bytes.
    EXPECT_EQ(a.ciphertext.size(), 17u);
    EXPECT_NE(a.nonce, b.nonce);
    // The nonce was made inside the call, so it has to be kept with the message; without it nobody
    // can open it.
    EXPECT_EQ(plexo::test::openGcm(key, b.nonce, b.ciphertext, b.tag), text("00:11:22:33:44:55"));
}

TEST(SecureRandom, GivesTheAskedLengthAndDiffers) {
    EXPECT_EQ(SecureRandom::bytes(0).size(), 0u);
    auto a = SecureRandom::bytes(32), b = SecureRandom::bytes(32);
    EXPECT_EQ(a.size(), 32u);
    // Two draws of 32 bytes are equal with a chance of 1 in 2 to the power of 256, so this does
    // not fail by accident.
    EXPECT_NE(a, b);
}

TEST(EllipticCurveKey, GeneratedPairsAgreeOnBothCurves) {
    for (auto curve : {EllipticCurveKey::Curve::P256, EllipticCurveKey::Curve::Secp256k1}) {
        auto alice = EllipticCurveKey::generate(curve);
        auto bob = EllipticCurveKey::generate(curve);
        ASSERT_TRUE(alice && bob);
        // The raw form is X followed by Y, 32 bytes each, with no prefix byte.
        ASSERT_EQ(alice->publicKeyRaw().size(), 64u);
        auto s1 = alice->sharedSecret(*bob);
        // Bob sees only Alice's raw public bytes, as they travel in a record header.
        auto alicePublic = EllipticCurveKey::fromPublicKey(curve, alice->publicKeyRaw());
        ASSERT_TRUE(alicePublic);
        // A public key alone agrees on nothing.
        EXPECT_FALSE(alicePublic->sharedSecret(*bob));
        // Bob's key has the private half and Alice's only the public one, which is all an
        // agreement needs from the other side.
        auto s2 = bob->sharedSecret(*alicePublic);
        ASSERT_TRUE(s1 && s2);
        EXPECT_EQ(s1->size(), 32u);
        EXPECT_EQ(*s1, *s2);
        // The same key read back from every encoding.
        const Bytes raw = alice->publicKeyRaw();
        // The X9.62 uncompressed form: the byte 0x04 and then the 64 raw bytes, 65 in all.
        Bytes x962{0x04};
        x962.insert(x962.end(), raw.begin(), raw.end());
        // fromPublicKey has to recognise the format by itself, as it gets no hint; whichever
        // encoding was read, the raw form must be the same.
        for (const Bytes& encoding : {x962, plexo::test::publicKeyDer(curve, raw)}) {
            auto again = EllipticCurveKey::fromPublicKey(curve, encoding);
            ASSERT_TRUE(again);
            EXPECT_EQ(again->publicKeyRaw(), alice->publicKeyRaw());
        }
    }
}

TEST(EllipticCurveKey, P256NistCdhVector) {
    // NIST CAVS ECC CDH primitive test, curve P-256, COUNT = 0.
    const Bytes peer = hex(
        "700c48f77f56584c5cc632ca65640db91b6bacce3a4df6b42ce7cc838833d287"
        "db71e509e3fd9b060ddb20ba5c51dcc5948d46fbf640dfe0441782cab85fa4ac");
    const Bytes d = hex("7d7dc5f71eb29ddaf80d6214632eeae03d9058af1fb6d22ed80badb62bc1a534");
    const Bytes q = hex(
        "ead218590119e8876b29146ff89ca61770c4edbbf97d38ce385ed281d8a6b230"
        "28af61281fd35e2fa7002523acc85a429cb06ee6648325389f59edfce1405141");
    // The last value is the X coordinate of d times the peer's point, which is the shared secret.
    expectAgreementWithTheVector(EllipticCurveKey::Curve::P256, peer, d, q,
                                 "46fc62106420ff012e54a434fbdd2d25ccc5852060561e68040dd7778997bd7b");
}

TEST(EllipticCurveKey, Secp256k1AgainstTheGenerator) {
    // SEC 2: G, and 2G; the scalar 2 agreed with G gives the X coordinate of 2G.
    const Bytes g = hex(
        "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
        "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");
    const std::string twoGx = "c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";
    // The scalar 2 as 32 bytes with the highest first, so the 2 stands in the last one.
    Bytes two(32, 0);
    two[31] = 2;
    // The peer is G itself, so the agreed point and the public point of the scalar are both 2G.
    // That is why twoGx appears both in q and as the secret.
    expectAgreementWithTheVector(EllipticCurveKey::Curve::Secp256k1, g, two,
                                 hex(twoGx + "1ae168fea63dc339a3c58419466ceaeef7f632653266d0e1236431a950cfe52a"), twoGx);
}

TEST(EllipticCurveKey, MalformedKeysGiveNothing) {
    using Curve = EllipticCurveKey::Curve;
    // The length is right but the point does not lie on the curve, so a check of the size alone
    // would let it pass.
    Bytes offCurve(64, 0x01);
    EXPECT_FALSE(EllipticCurveKey::fromPublicKey(Curve::Secp256k1, offCurve));
    // Starts with the prefix of an uncompressed point but is far too short for one.
    EXPECT_FALSE(EllipticCurveKey::fromPublicKey(Curve::P256, Bytes(10, 0x04)));
    EXPECT_FALSE(EllipticCurveKey::fromPublicKey(Curve::P256, {}));
    // A key of one curve is refused for the other.
    auto k1 = EllipticCurveKey::generate(Curve::Secp256k1);
    ASSERT_TRUE(k1);
    // The DER form names its curve, so the mismatch can be told from the encoding itself.
    EXPECT_FALSE(EllipticCurveKey::fromPublicKey(Curve::P256, plexo::test::publicKeyDer(Curve::Secp256k1, k1->publicKeyRaw())));
    auto p256 = EllipticCurveKey::generate(Curve::P256);
    ASSERT_TRUE(p256);
    // Both keys are complete and valid here; only the difference of their curves makes the
    // agreement fail.
    EXPECT_FALSE(p256->sharedSecret(*k1));
    // A public key alone cannot agree.
    auto pub = EllipticCurveKey::fromPublicKey(Curve::P256, p256->publicKeyRaw());
    ASSERT_TRUE(pub);
    // The private half must belong to the key on which sharedSecret is called; having it in the
    // argument does not help.
    EXPECT_FALSE(pub->sharedSecret(*p256));
}
