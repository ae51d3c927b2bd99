/*
 * Checks percent-encoding of UTF-8 text against different sets of allowed characters, and decoding
 * back. Encoding takes any bytes, while decoding returns no value for malformed escapes or for
 * bytes that are not UTF-8.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/text/PercentEncoding.h"

using namespace platform;

TEST(PercentEncoding, EncodesEverythingOutsideTheAllowedSet) {
    struct Case {
        const char* text;
        const PercentEncoding::Allowed& allowed;
        const char* encoded;
    };
    const Case cases[] = {
        {"/home/a b/%x.txt", PercentEncoding::urlQueryAllowed(), "/home/a%20b/%25x.txt"},
        {"a=1&b=2?c#d", PercentEncoding::urlQueryAllowed(), "a=1&b=2?c%23d"},
        {"a=1&b=2", PercentEncoding::unreserved(), "a%3D1%26b%3D2"},
        {"caf\xC3\xA9", PercentEncoding::urlQueryAllowed(), "caf%C3%A9"},
        {"user@host:pw", PercentEncoding::unreserved(), "user%40host%3Apw"},
        {"[::1]", PercentEncoding::urlHostAllowed(), "[::1]"},
        {"", PercentEncoding::urlQueryAllowed(), ""},
        {"~-._", PercentEncoding::unreserved(), "~-._"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PercentEncoding::encode(c.text, c.allowed), c.encoded);
        // Decoding needs no allowed set, so one decoder reverses them all. The placeholder makes a
        // missing result show up as a plain mismatch.
        EXPECT_EQ(PercentEncoding::decode(c.encoded).value_or("<none>"), c.text);
    }
    // without() takes a character back out of the set, so z becomes %7A although it is a letter,
    // while + stays.
    auto custom = PercentEncoding::Allowed::alphanumericsAnd("+").without("z");
    EXPECT_EQ(PercentEncoding::encode("a+z b", custom), "a+%7A%20b");
    // The explicit length 2 keeps the leading zero byte, which would otherwise end the string.
    EXPECT_EQ(PercentEncoding::encode(std::string("\0\xFF", 2), custom), "%00%FF");
}

TEST(PercentEncoding, DecodingRejectsBrokenSequences) {
    struct Case {
        const char* encoded;
        std::optional<std::string> decoded;
    };
    // Only %XX is decoded, so + does not turn into a space. %C3 is a well-formed escape, but the
    // byte it yields begins a two-byte character that never ends.
    const Case cases[] = {
        {"%41%62c", std::string("Abc")},
        {"%e4%b8%ad", std::string("\xE4\xB8\xAD")},  // lower-case hex
        {"+stays+", std::string("+stays+")},
        {"100%", std::nullopt},
        {"%4", std::nullopt},
        {"%zz", std::nullopt},
        {"%C3", std::nullopt},     // cut UTF-8 sequence
        {"%FF%FE", std::nullopt},  // not UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(PercentEncoding::decode(c.encoded), c.decoded);
    }
}
