#pragma once

#include <cstddef>
#include <cstdint>

// Enciphers the records of one log sink for the log server: a fresh secp256k1 key pair per
// instance, ECDH with the server's public key, TEA (16 rounds) under the first 16 bytes of the
// shared secret. Every record names this instance's public key in its header, so the server
// derives the same secret with its private key.
//
// Record: magic (1), sequence (2, LE), begin hour (1), end hour (1), payload length n (4, LE),
// client public key X||Y (64), payload (n: whole 8-byte blocks enciphered, the rest copied), tail (1).
class LogCrypt {
public:
    static constexpr size_t kHeaderLength = 73;
    static constexpr size_t kTailLength = 1;
    static constexpr size_t kPublicKeyLength = 64;
    static constexpr size_t kPublicKeyOffset = 9;
    static constexpr uint32_t kTeaDelta = 0x9E3779B9u;
    static constexpr int kTeaRounds = 16;

    // keyText: the server's public key as 128 hex digits (X then Y, big-endian); may be null.
    // Never throws: anything wrong leaves the cipher unusable.
    explicit LogCrypt(const char* keyText);
    virtual ~LogCrypt() = default;

    bool isUsable() const { return usable_; }
    static size_t headerLength() { return kHeaderLength; }
    static size_t tailLength() { return kTailLength; }
    uint16_t sequence() const { return sequence_; }
    const uint8_t* clientPublicKey() const { return clientPublicKey_; }

    // The 73-byte header with payload length 0 into out.
    void writeHeader(uint8_t* out, bool bumpSequence, uint8_t magic);
    // A whole record of n + 74 bytes into out (allocated by the caller).
    void encryptRecord(const uint8_t* input, size_t n, uint8_t* out, uint8_t magic, uint8_t tail);

    // Enciphers one 8-byte block in place, key k0..k3.
    static void teaEncryptBlock(uint8_t* block, const uint32_t key[4]);
    // k0..k3 from the first 16 bytes of a shared secret, each little-endian.
    static void teaKeyFromSecret(const uint8_t* secret, uint32_t key[4]);

private:
    uint16_t sequence_ = 0;
    uint32_t teaKey_[4] = {0, 0, 0, 0};
    uint8_t clientPublicKey_[kPublicKeyLength] = {};
    bool usable_ = false;
};
