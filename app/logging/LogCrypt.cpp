#include "app/logging/LogCrypt.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/security/EllipticCurveKey.h"

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

uint32_t readLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void writeLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

std::atomic<uint16_t> gSequenceCounter{0};
}  // namespace

LogCrypt::LogCrypt(const char* keyText) {
    if (!keyText || strnlen(keyText, 256) != 128) return;
    std::vector<uint8_t> serverKey(kPublicKeyLength);
    for (size_t i = 0; i < kPublicKeyLength; ++i) {
        int hi = hexValue(keyText[2 * i]), lo = hexValue(keyText[2 * i + 1]);
        if (hi < 0 || lo < 0) return;
        serverKey[i] = uint8_t(hi << 4 | lo);
    }
    using platform::EllipticCurveKey;
    auto server = EllipticCurveKey::fromPublicKey(EllipticCurveKey::Curve::Secp256k1, serverKey);
    if (!server) return;
    auto own = EllipticCurveKey::generate(EllipticCurveKey::Curve::Secp256k1);
    if (!own) return;
    auto publicKey = own->publicKeyRaw();
    if (publicKey.size() != kPublicKeyLength) return;
    auto secret = own->sharedSecret(*server);
    if (!secret || secret->size() < 16) return;
    std::memcpy(clientPublicKey_, publicKey.data(), kPublicKeyLength);
    teaKeyFromSecret(secret->data(), teaKey_);
    usable_ = true;
}

void LogCrypt::teaKeyFromSecret(const uint8_t* secret, uint32_t key[4]) {
    for (int i = 0; i < 4; ++i) key[i] = readLE32(secret + 4 * i);
}

void LogCrypt::writeHeader(uint8_t* out, bool bumpSequence, uint8_t magic) {
    out[0] = magic;
    uint16_t sequence = 0;
    if (bumpSequence) {
        // 1..65535, never 0.
        uint16_t current = gSequenceCounter.load();
        uint16_t next;
        do {
            next = current == 65535 ? 1 : uint16_t(current + 1);
        } while (!gSequenceCounter.compare_exchange_weak(current, next));
        sequence = next;
    }
    sequence_ = sequence;
    out[1] = uint8_t(sequence);
    out[2] = uint8_t(sequence >> 8);
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    out[3] = out[4] = uint8_t(local.tm_hour);
    writeLE32(out + 5, 0);
    std::memcpy(out + kPublicKeyOffset, clientPublicKey_, kPublicKeyLength);
}

void LogCrypt::teaEncryptBlock(uint8_t* block, const uint32_t k[4]) {
    uint32_t y = readLE32(block), z = readLE32(block + 4), sum = 0;
    for (int round = 0; round < kTeaRounds; ++round) {
        sum += kTeaDelta;
        y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    }
    writeLE32(block, y);
    writeLE32(block + 4, z);
}

void LogCrypt::encryptRecord(const uint8_t* input, size_t n, uint8_t* out, uint8_t magic, uint8_t tail) {
    writeHeader(out, false, magic);
    writeLE32(out + 5, uint32_t(n));
    out[kHeaderLength + n] = tail;
    uint8_t* payload = out + kHeaderLength;
    if (n) std::memcpy(payload, input, n);
    for (size_t i = 0; i + 8 <= n; i += 8) teaEncryptBlock(payload + i, teaKey_);
}
