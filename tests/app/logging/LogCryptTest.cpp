#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/logging/LogCrypt.h"
#include "tests/tools/slog-reader/SlogReader.h"

namespace {
const std::string kServerKey =
    "ec3879455ec2fea92fad48fb84a55893b89c42ef1b2ca4bf1e095727500c3b66effa1ac9a95941911854631269c51a41de7254b8538afc2b163288d9fbc754d3";

std::vector<uint8_t> encrypt(LogCrypt& crypt, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(LogCrypt::headerLength() + payload.size() + LogCrypt::tailLength(), 0xAA);
    crypt.encryptRecord(payload.data(), payload.size(), out.data(), 6, 0);
    return out;
}

std::vector<uint8_t> compressed(const std::string& text) {
    uLongf length = compressBound(uLong(text.size()));
    std::vector<uint8_t> out(length);
    EXPECT_EQ(compress(out.data(), &length, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size())), Z_OK);
    out.resize(length);
    return out;
}

int localHour() {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return local.tm_hour;
}
}  // namespace

TEST(LogCryptTest, KeyTextsThatLeaveTheCipherUnusable) {
    std::string withG = kServerKey;
    withG[17] = 'g';
    std::string notOnCurve = kServerKey;
    notOnCurve[127] = notOnCurve[127] == '3' ? '4' : '3';
    struct Case {
        const char* name;
        std::optional<std::string> text;
    } cases[] = {
        {"null", std::nullopt},
        {"empty", ""},
        {"127 digits", kServerKey.substr(0, 127)},
        {"129 digits", kServerKey + "0"},
        {"letter g", withG},
        {"point off the curve", notOnCurve},
    };
    for (const auto& c : cases) EXPECT_FALSE(LogCrypt(c.text ? c.text->c_str() : nullptr).isUsable()) << c.name;
    EXPECT_TRUE(LogCrypt(kServerKey.c_str()).isUsable());
}

TEST(LogCryptTest, UpperAndLowerCaseKeyTextsGiveTheSameServerKey) {
    std::string upper = kServerKey;
    for (auto& c : upper) c = char(toupper(c));
    plexo::test::SlogReader reader;
    for (const std::string& text : {kServerKey, upper}) {
        LogCrypt crypt(text.c_str());
        ASSERT_TRUE(crypt.isUsable());
        auto record = encrypt(crypt, compressed("same key\n"));
        auto result = reader.decode(record);
        ASSERT_TRUE(result.ok) << result.error;
        ASSERT_EQ(result.texts(), std::vector<std::string>{"same key\n"});
    }
}

TEST(LogCryptTest, RecordLayoutByPayloadLength) {
    LogCrypt crypt(kServerKey.c_str());
    ASSERT_TRUE(crypt.isUsable());
    struct Case {
        size_t length, blocks, copied;
    } cases[] = {{13, 1, 5}, {16, 2, 0}, {7, 0, 7}, {0, 0, 0}};
    std::vector<uint8_t> firstKey;
    for (const auto& c : cases) {
        std::vector<uint8_t> payload(c.length);
        for (size_t i = 0; i < c.length; ++i) payload[i] = uint8_t(0x30 + i);
        auto record = encrypt(crypt, payload);
        ASSERT_EQ(record.size(), c.length + 74);
        EXPECT_EQ(record[0], 6);
        EXPECT_EQ(record[1], 0);
        EXPECT_EQ(record[2], 0);
        EXPECT_EQ(record[3], record[4]);
        int hour = localHour();
        EXPECT_TRUE(record[3] == hour || record[3] == (hour + 23) % 24) << int(record[3]);
        uint32_t n = uint32_t(record[5]) | uint32_t(record[6]) << 8 | uint32_t(record[7]) << 16 | uint32_t(record[8]) << 24;
        EXPECT_EQ(n, c.length);
        EXPECT_EQ(0, std::memcmp(record.data() + 9, crypt.clientPublicKey(), 64));
        EXPECT_EQ(record.back(), 0);
        // Enciphered blocks differ from the input, the rest is copied.
        for (size_t b = 0; b < c.blocks; ++b)
            EXPECT_NE(0, std::memcmp(record.data() + 73 + 8 * b, payload.data() + 8 * b, 8)) << c.length;
        if (c.copied > 0) {
            EXPECT_EQ(0, std::memcmp(record.data() + 73 + 8 * c.blocks, payload.data() + 8 * c.blocks, c.copied));
        }
        if (firstKey.empty()) firstKey.assign(record.begin() + 9, record.begin() + 73);
        EXPECT_EQ(std::vector<uint8_t>(record.begin() + 9, record.begin() + 73), firstKey);
    }
}

TEST(LogCryptTest, TeaRoundsInvertAndKeysReadLittleEndian) {
    const uint8_t secret[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint32_t key[4];
    LogCrypt::teaKeyFromSecret(secret, key);
    EXPECT_EQ(key[0], 0x04030201u);
    EXPECT_EQ(key[3], 0x100F0E0Du);
    uint8_t block[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, copy[8];
    std::memcpy(copy, block, 8);
    LogCrypt::teaEncryptBlock(block, key);
    EXPECT_NE(0, std::memcmp(block, copy, 8));
    plexo::test::SlogReader::teaDecryptBlock(block, key);
    EXPECT_EQ(0, std::memcmp(block, copy, 8));
}

TEST(LogCryptTest, TwoSinksUseTwoClientKeys) {
    LogCrypt a(kServerKey.c_str()), b(kServerKey.c_str());
    EXPECT_NE(0, std::memcmp(a.clientPublicKey(), b.clientPublicKey(), 64));
    plexo::test::SlogReader reader;
    auto bytes = encrypt(a, compressed("first\n"));
    auto second = encrypt(b, compressed("second\n"));
    bytes.insert(bytes.end(), second.begin(), second.end());
    auto result = reader.decode(bytes);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.texts(), (std::vector<std::string>{"first\n", "second\n"}));
}
