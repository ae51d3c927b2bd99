/*
 * Runs the static text helpers on fixed inputs and compares the results with known answers. The
 * helpers share no state, so the cases can be read and changed in any order. Bad input is reported
 * in two ways: functions with an optional result return no value, while longValue and
 * stringToTimestamp return 0, which a caller cannot tell from a real zero.
 */
#include <gtest/gtest.h>

#include "app/core/KQStringHelper.h"
#include "platform/foundation/KnownFolders.h"

using S = KQStringHelper;

TEST(KQStringHelper, Base62AndHex) {
    EXPECT_EQ(S::converTo62String(0), "");
    EXPECT_EQ(S::converTo62String(-5), "");
    EXPECT_EQ(S::converTo62String(61), "Z");
    EXPECT_EQ(S::converTo62String(62), "10");
    // Z is the digit for 61, the highest, so 3843 = 61 * 62 + 61 is the largest two-digit number.
    EXPECT_EQ(S::converTo62String(3843), "ZZ");
    EXPECT_EQ(S::hexStringFromData({0x0A, 0xFF}), "0AFF");
    EXPECT_EQ(S::hexStringFromData({}), "");
    // Upper case, lower case and spaces between the digits all read as the same two bytes.
    for (const char* text : {"0AFF", "0aff", "0a ff"}) EXPECT_EQ(S::dataForHexString(std::string(text)), (ByteVector{0x0A, 0xFF})) << text;
    // With an odd number of digits the last one becomes the high half of its byte: c gives C0, not
    // 0C.
    EXPECT_EQ(S::dataForHexString(std::string("abc")), (ByteVector{0xAB, 0xC0}));
    EXPECT_EQ(S::dataForHexString(std::string("zz")), (ByteVector{0x00}));
    EXPECT_FALSE(S::dataForHexString(std::nullopt).has_value());
}

TEST(KQStringHelper, DigestsAndBase64) {
    EXPECT_EQ(S::stringBySHA256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Hashing stops at the first zero byte, so only 3 of these 7 bytes count.
    EXPECT_EQ(S::stringBySHA256(std::string("abc\0def", 7)), S::stringBySHA256("abc"));
    // The lengths cover each padding case: one byte left over gives two equal signs, two give one,
    // and a multiple of three gives none.
    const std::pair<const char*, const char*> b64[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (auto [in, out] : b64) {
        EXPECT_EQ(S::base64String(in), out);
        std::string s(in);
        EXPECT_EQ(S::base64StringFromData(ByteVector(s.begin(), s.end())), out);
        EXPECT_EQ(S::encode(reinterpret_cast<const uint8_t*>(s.data()), s.size()), out);
    }
}

TEST(KQStringHelper, SlashesTrimAndLongValue) {
    EXPECT_EQ(S::stringByDeletingTrailingSlash("/"), "/");
    EXPECT_EQ(S::stringByDeletingTrailingSlash(""), "");
    EXPECT_EQ(S::stringByDeletingTrailingSlash("a/"), "a");
    // One call removes one slash at most, and a lone slash is kept because it names the root.
    EXPECT_EQ(S::stringByDeletingTrailingSlash("a//"), "a/");
    EXPECT_EQ(S::stringByDeletingPrefixSlash("/"), "/");
    EXPECT_EQ(S::stringByDeletingPrefixSlash("//a"), "/a");
    EXPECT_EQ(S::trim(" \n a b \t\n"), "a b");
    EXPECT_EQ(S::stringByTrimmingRightCharactersInSet("ab..;", u".;"), "ab");
    // Leading blanks are skipped and reading stops at the first character that is not a digit. A
    // number too large for 64 bits is held at the maximum and does not wrap.
    EXPECT_EQ(S::longValue("  -42abc"), -42);
    EXPECT_EQ(S::longValue("x1"), 0);
    EXPECT_EQ(S::longValue("99999999999999999999"), INT64_MAX);
}

TEST(KQStringHelper, ValidityTests) {
    EXPECT_TRUE(S::isEmpty(OptionalText()));
    EXPECT_TRUE(S::isEmpty(OptionalText("")));
    EXPECT_FALSE(S::isEmpty(OptionalText(" ")));
    EXPECT_TRUE(S::isEmpty(platform::Value()));
    // Despite its name this returns the text itself, or no value, and not a flag.
    EXPECT_FALSE(S::isValidString(OptionalText("")).has_value());
    EXPECT_EQ(S::isValidString(OptionalText("x")), OptionalText("x"));
    platform::Value null, empty(std::string(""));
    EXPECT_FALSE(S::isValidResouceKey(&null));
    EXPECT_FALSE(S::isValidResouceKey(nullptr));
    EXPECT_TRUE(S::isValidResouceKey(&empty));
    EXPECT_TRUE(S::isContainByString("hello", OptionalText("ell")));
    EXPECT_FALSE(S::isContainByString("hello", std::nullopt));
    EXPECT_TRUE(S::isValidateEmail("a.b+c@example.co"));
    EXPECT_FALSE(S::isValidateEmail("a@b"));
    EXPECT_FALSE(S::isValidateEmail("x a@example.com"));
    EXPECT_TRUE(S::stringContainsEmoji("hi \U0001F600"));
    // This symbol fits one UTF-16 unit while the face above needs a surrogate pair, so looking for
    // pairs alone would miss it.
    EXPECT_TRUE(S::stringContainsEmoji("\u2600"));
    EXPECT_FALSE(S::stringContainsEmoji("plain ASCII"));
    EXPECT_TRUE(S::isInTrash((platform::KnownFolders::trash() / "files" / "a.txt").string()));
    EXPECT_FALSE(S::isInTrash("/home/u/files/a.txt"));  // a folder of the same name elsewhere
    EXPECT_FALSE(S::isInTrash(""));
    // The same letter in two spellings, one code point against e plus a combining accent. Their
    // bytes differ, so a plain comparison would fail here and in the prefix check.
    EXPECT_TRUE(S::isEncodeStringEqualToEncodeString("\u00e9", "e\u0301"));
    EXPECT_TRUE(S::isEncodeStringHasPrefixEncodeString("\u00e9t\u00e9", "e\u0301"));
}

TEST(KQStringHelper, PercentEncodings) {
    // Letters are escaped too, while the separators in the next check stay as they are.
    EXPECT_EQ(S::URLEncodedString("a b"), "%61%20%62");
    EXPECT_EQ(S::URLEncodedString("/?="), "/?=");
    // A string argument selects percent-encoding; the overload that takes bytes and a length, used
    // in the Base64 test, is a different function of the same name.
    EXPECT_EQ(S::encode(std::string("a/[]")), OptionalText("%61/[]"));
    EXPECT_EQ(S::encodeParam("a.b c"), "a%2Eb%20c");
    EXPECT_EQ(S::encodeParam("\ud55c\u65e5"), "\ud55c\u65e5");
    // Korean and Chinese characters pass unchanged, but this full-width comma is escaped as its
    // three UTF-8 bytes.
    EXPECT_EQ(S::encodeParam("\uff0c"), "%EF%BC%8C");
    EXPECT_EQ(S::encodeParam("e\u0301"), "\u00e9");  // composed first
    EXPECT_EQ(S::URLDecodedString("%61%20b"), OptionalText("a b"));
    EXPECT_FALSE(S::URLDecodedString("%zz").has_value());
    // Plus signs must become spaces before the escapes are resolved. In the other order %2B would
    // turn into a plus and then into a space.
    EXPECT_EQ(S::decode("a+b%2B"), OptionalText("a b+"));
}

TEST(KQStringHelper, QueryStringsJsonAndTimestamps) {
    auto d = S::stringToDictionary("a=1&b=2&a=3");
    // When a key is repeated, the later value wins.
    EXPECT_EQ(d["a"], "3");
    EXPECT_EQ(d["b"], "2");
    EXPECT_EQ(S::stringToDictionary("flag")["flag"], "flag");
    EXPECT_EQ(S::stringToDictionary("k=v=w")["k"], "w");
    auto e = S::stringToDictionary("");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e.begin()->first, "");

    auto j = S::JSONValue(R"({"n":9007199254740993,"s":"x"})");
    ASSERT_TRUE(j);
    // This is 2^53 + 1, which a double cannot hold, so the parser must keep whole numbers as
    // integers.
    EXPECT_EQ((*j)["n"].intValue(), 9007199254740993LL);
    EXPECT_FALSE(S::JSONValue("{bad").has_value());

    // Midnight at +09:00 is 15:00 UTC on the day before: 1577836800 - 32400 = 1577804400.
    EXPECT_EQ(S::stringToTimestamp("2020-01-01T00:00:00+09:00"), 1577804400);
    EXPECT_EQ(S::stringToTimestamp("not a date"), 0);
    // The pattern names no time zone, so only success is checked and not the exact second.
    EXPECT_EQ(S::stringToTimestamp("2020-01-01", std::string("yyyy-MM-dd")) != 0, true);
}

TEST(KQStringHelper, AesEcbWithZeroPaddedKey) {
    auto empty = S::AESEncrypt("", "key");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 32u);
    EXPECT_EQ(S::AESDecrypt(*empty, "key"), OptionalText(""));
    auto text = S::AESEncrypt("user@example.com", "PlexoDrive");
    ASSERT_TRUE(text);
    // The result is hex text with two digits a byte, so 32 encrypted bytes make 64 characters.
    EXPECT_EQ(text->size(), 64u);  // 16 bytes plus a whole block of padding
    // Compares the text with an upper-cased copy of itself, so the hex digits must be upper case.
    EXPECT_EQ(*text, [&] { std::string u = *text; for (auto& c : u) c = static_cast<char>(toupper(c)); return u; }());
    EXPECT_EQ(S::AESDecrypt(*text, "PlexoDrive"), OptionalText("user@example.com"));
    // A wrong key usually breaks the padding but can by chance leave it valid, so the check asks
    // only for a different result, not for a failure.
    EXPECT_NE(S::AESDecrypt(*text, "other"), OptionalText("user@example.com"));
    // A key of 17 bytes is refused, not cut to 16, so two long keys with the same beginning cannot
    // be taken for one another.
    EXPECT_FALSE(S::AESEncrypt("x", std::string(17, 'k')).has_value());
}
