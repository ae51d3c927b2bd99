#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plexo::test {

// Decodes ".slog" daily log files with the log server's private key: framed records are
// deciphered and inflated; unframed text (written by a sink without a usable key) comes back
// line by line. Test-only: it carries the private key matching the default public key.
class SlogReader {
public:
    static constexpr const char* kTestServerPrivateKey =
        "13e386270cc04531d3790ae4429f7b92689e6aaa0c9cbb39c7d30d50d0865d23";

    struct Record {
        bool encrypted = false;
        std::string text;                 // the record text, end of line included
        uint8_t magic = 0, beginHour = 0, endHour = 0, tail = 0;
        uint16_t sequence = 0;
        uint32_t payloadLength = 0;
        std::vector<uint8_t> clientPublicKey;  // 64 bytes
        size_t offset = 0;                // where the record starts in the file
    };
    struct Result {
        bool ok = true;                   // false: a framed record could not be decoded
        bool truncated = false;           // the last framed record ends before its length
        std::string error;
        std::vector<Record> records;
        std::vector<std::string> texts() const;
    };

    explicit SlogReader(std::string privateKeyHex = kTestServerPrivateKey);
    Result decode(const std::vector<uint8_t>& bytes) const;
    Result decodeFile(const std::string& path) const;
    // Whether the file is empty or begins with a framed record (false when it cannot be read).
    static bool opensWithRecord(const std::string& path);
    // Deciphers one 8-byte block in place, key k0..k3: the inverse of the sink's block cipher.
    static void teaDecryptBlock(uint8_t* block, const uint32_t key[4]);

private:
    std::optional<std::string> decodeRecord(const uint8_t* data, size_t size, Record& record) const;
    std::vector<uint8_t> privateKey_;
};

}  // namespace plexo::test
