/*
 * Checks the string, path, UTF-8 and locale helpers on fixed inputs, with most weight on the
 * edges: empty arguments, trailing slashes, byte order marks and combining marks.
 */
#include <gtest/gtest.h>

#include "platform/fs/PathName.h"
#include "platform/text/LocaleId.h"
#include "platform/text/Strings.h"
#include "platform/text/Utf8.h"

using namespace platform;

TEST(Strings, PrefixSuffixReplaceTrim) {
    EXPECT_TRUE(hasPrefix("/My Drive/a", "/My Drive"));
    EXPECT_TRUE(hasPrefix("x", ""));
    EXPECT_FALSE(hasPrefix("/My", "/My Drive"));
    EXPECT_TRUE(hasSuffix("a.log", ".log"));
    EXPECT_FALSE(hasSuffix("log", ".log"));
    // Inserted text is not searched again; otherwise replacing "-" by "--" would never end. An
    // empty search string changes nothing.
    EXPECT_EQ(replaceAll("a-b-c", "-", "--"), "a--b--c");
    EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(replaceAll("ääb", "ä", "a"), "aab");
    EXPECT_EQ(trim(" \t x y \r\n"), "x y");
    // An explicit character set replaces the default one, so the "\r" at the end stays.
    EXPECT_EQ(trim(" \t x\r", " \t"), "x\r");
    EXPECT_EQ(trim("   "), "");
}

TEST(PathName, ComponentsAndJoins) {
    // Trailing slashes are skipped before the name is taken, yet the root stays "/" and an empty
    // path stays empty.
    const std::vector<std::pair<std::string, std::string>> last = {
        {"/a/b", "b"}, {"/a/b//", "b"}, {"b", "b"}, {"/", "/"}, {"", ""}, {"/a", "a"}};
    for (const auto& [path, name] : last) EXPECT_EQ(lastComponent(path), name) << path;
    EXPECT_EQ(joinPath("/a", "b"), "/a/b");
    EXPECT_EQ(joinPath("/a/", "b"), "/a/b");
    EXPECT_EQ(joinPath("", "b"), "b");
    EXPECT_EQ(parentPath("/a/b"), "/a");
    EXPECT_EQ(parentPath("/a"), "/");
    EXPECT_EQ(parentPath("a"), ".");
}

TEST(Utf8Conversions, RoundTripsAndSplitsCharacters) {
    const std::string text = "aé😀";
    EXPECT_EQ(Utf8::toUtf16(text), u"aé😀");
    EXPECT_EQ(Utf8::fromUtf16(u"aé😀"), text);
    EXPECT_EQ(Utf8::toCodePoints(text), U"aé😀");
    EXPECT_EQ(Utf8::fromCodePoint(U'😀'), "😀");
    // The length is passed because the bytes hold a NUL, at which a plain C string would end. The
    // first two bytes give the byte order: FE FF puts the high byte first, FF FE the low one.
    EXPECT_EQ(Utf8::fromUtf16Bytes(std::string("\xFE\xFF\x00\x61", 4)), "a");
    EXPECT_EQ(Utf8::fromUtf16Bytes(std::string("\xFF\xFE\x61\x00", 4)), "a");
    EXPECT_EQ(Utf8::characters("e\xCC\x81x"), (std::vector<std::string>{"e\xCC\x81", "x"}));
    auto zh = LocaleId::parse("zh_Hans_CN");
    EXPECT_EQ(zh.language, "zh");
    EXPECT_EQ(zh.script, "Hans");
    EXPECT_EQ(LocaleId::parse("ja_JP").script, "");
}
