/*
 * Turns the bytes of a log file into records, going from front to back and choosing at each offset
 * between a framed record and a line of plain text. A framed record takes its cipher key from the
 * reader's private key and the client public key in its header; its payload is then deciphered
 * block by block and inflated. Decoding stops at the first framed record that fails, and the
 * records gathered before it stay in the result beside the error.
 */
#include "tests/tools/slog-reader/SlogReader.h"

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "app/logging/LogCrypt.h"
#include "platform/security/EllipticCurveKey.h"
#include "tests/support/CryptoReference.h"

namespace plexo::test {
namespace {
constexpr uint8_t kMagic = 6;

// The casts come before the shifts so that a high top byte is not shifted into the sign of an int.
// Bytes 78 56 34 12 (hex) give 0x12345678.
uint32_t readLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void writeLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    // Takes two digits at a time, so "0aff" gives 0x0a, 0xff; std::stoi throws if a pair does not
    // start with a hex digit.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Succeeds only if the zlib stream ends exactly at the last input byte. Input that stops early
// makes inflate report Z_BUF_ERROR once it can make no progress, which ends the loop with nullopt.
std::optional<std::string> inflateAll(const uint8_t* data, size_t size) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(size);
    std::string out;
    char buffer[4096];
    int status;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            inflateEnd(&stream);
            return std::nullopt;
        }
        // avail_out is the space left over: with 4000 of 4096 still free, 96 bytes are appended.
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (status != Z_STREAM_END);
    bool complete = stream.avail_in == 0;
    inflateEnd(&stream);
    if (!complete) return std::nullopt;
    return out;
}
}  // namespace

std::vector<std::string> SlogReader::Result::texts() const {
    std::vector<std::string> out;
    for (const auto& record : records) out.push_back(record.text);
    return out;
}

void SlogReader::teaDecryptBlock(uint8_t* block, const uint32_t k[4]) {
    uint32_t y = readLE32(block), z = readLE32(block + 4);
    // Starts from the sum that enciphering ends with, modulo 2^32, and counts down. z must be
    // undone before y, since each step needs the other half as it stood at that point.
    uint32_t sum = LogCrypt::kTeaDelta * uint32_t(LogCrypt::kTeaRounds);
    for (int round = 0; round < LogCrypt::kTeaRounds; ++round) {
        z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
        y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        sum -= LogCrypt::kTeaDelta;
    }
    writeLE32(block, y);
    writeLE32(block + 4, z);
}

SlogReader::SlogReader(std::string privateKeyHex) : privateKey_(fromHex(privateKeyHex)) {}

// The caller must have checked that the whole header is present, because its fields are read
// before the size test here.
std::optional<std::string> SlogReader::decodeRecord(const uint8_t* data, size_t size, Record& record) const {
    record.magic = data[0];
    record.sequence = uint16_t(data[1] | (data[2] << 8));
    record.beginHour = data[3];
    record.endHour = data[4];
    record.payloadLength = readLE32(data + 5);
    size_t n = record.payloadLength;
    if (size < LogCrypt::kHeaderLength + n + LogCrypt::kTailLength) return std::nullopt;
    record.clientPublicKey.assign(data + LogCrypt::kPublicKeyOffset,
                                  data + LogCrypt::kPublicKeyOffset + LogCrypt::kPublicKeyLength);
    record.tail = data[LogCrypt::kHeaderLength + n];
    const auto secret =
        plexo::test::sharedX(platform::EllipticCurveKey::Curve::Secp256k1, privateKey_, record.clientPublicKey);
    if (secret.size() < 16) return std::nullopt;
    uint32_t key[4];
    LogCrypt::teaKeyFromSecret(secret.data(), key);
    std::vector<uint8_t> payload(data + LogCrypt::kHeaderLength, data + LogCrypt::kHeaderLength + n);
    // Only whole 8-byte blocks are deciphered: with n = 20, bytes 16 to 19 go to inflate as they
    // are. The cipher has no check of its own, so a wrong key shows as data that zlib rejects.
    for (size_t i = 0; i + 8 <= n; i += 8) teaDecryptBlock(payload.data() + i, key);
    return inflateAll(payload.data(), payload.size());
}

SlogReader::Result SlogReader::decode(const std::vector<uint8_t>& bytes) const {
    Result result;
    size_t offset = 0;
    while (offset < bytes.size()) {
        const uint8_t* at = bytes.data() + offset;
        size_t left = bytes.size() - offset;
        Record record;
        record.offset = offset;
        if (at[0] == kMagic) {
            // A framed record: one that ends early is reported, never shown as text.
            if (left < LogCrypt::kHeaderLength + LogCrypt::kTailLength ||
                left < LogCrypt::kHeaderLength + size_t(readLE32(at + 5)) + LogCrypt::kTailLength) {
                result.ok = false;
                result.truncated = true;
                result.error = "truncated record at offset " + std::to_string(offset);
                return result;
            }
            // A non-zero tail byte fails the record even when its text inflated.
            auto text = decodeRecord(at, left, record);
            if (!text || record.tail != 0) {
                result.ok = false;
                result.error = "wrong key or not a log file (undecodable record at offset " + std::to_string(offset) + ")";
                return result;
            }
            record.encrypted = true;
            record.text = *text;
            offset += LogCrypt::kHeaderLength + record.payloadLength + LogCrypt::kTailLength;
            result.records.push_back(std::move(record));
            continue;
        }
        // Plain text up to and including the end of line.
        const void* newline = std::memchr(at, '\n', left);
        // "ab\ncd" gives "ab\n" and then "cd". The length is at least 1, so the loop always
        // advances.
        size_t length = newline ? size_t(static_cast<const uint8_t*>(newline) - at) + 1 : left;
        record.text.assign(reinterpret_cast<const char*>(at), length);
        result.records.push_back(std::move(record));
        offset += length;
    }
    return result;
}

bool SlogReader::opensWithRecord(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char first = 0;
    // On an empty file get() fails with end-of-file set, which answers true; another read error
    // answers false.
    if (!in.get(first)) return in.eof();
    return static_cast<uint8_t>(first) == kMagic;
}

SlogReader::Result SlogReader::decodeFile(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Result result;
        result.ok = false;
        result.error = "cannot open " + path;
        return result;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return decode(bytes);
}

}  // namespace plexo::test
