// Colours from hexadecimal texts and integers, the refused-character set and error constructors.
#include <gtest/gtest.h>

#include "app/core/KQColorAddtions.h"

TEST(KQColorAddtionsTest, ColoursFromTextsAndIntegers) {
    // Each pair of digits is one component over 255: 0x15 is 21, 0x7e is 126 and 0xfb is 251.
    EXPECT_EQ(KQColorAddtions::colorWithHexColorString(std::string("157efb")), (KQColor{21 / 255.0, 126 / 255.0, 251 / 255.0, 1}));
    EXPECT_EQ(KQColorAddtions::colorWithHexColorString(std::string("0xff4a55")), (KQColor{1, 74 / 255.0, 85 / 255.0, 1}));
    // A leading "#", digits that are not hexadecimal and a missing text all fall back to opaque
    // black.
    for (auto text : {std::optional<std::string>("#157efb"), std::optional<std::string>("zz"), std::optional<std::string>()})
        EXPECT_EQ(KQColorAddtions::colorWithHexColorString(text), (KQColor{0, 0, 0, 1})) << text.value_or("none");
    EXPECT_EQ(KQColorAddtions::colorWithHexColorString(std::string("ffffff"), 0.5).alpha, 0.5);
    EXPECT_EQ(KQColorAddtions::colorWithHex(0xffffff), (KQColor{1, 1, 1, 1}));
    const KQColor c = KQColorAddtions::colorWithHex(0x222222, 0.25f);
    // The component passes through float, so the expected value is narrowed the same way: 34 /
    // 255.0 kept as a double would differ in its last digits.
    EXPECT_EQ(c.red, static_cast<double>(static_cast<float>(0x22 / 255.0)));
    // 0.25 has an exact float form, so it needs no such cast.
    EXPECT_EQ(c.alpha, 0.25);
    const KQColor r = KQColorAddtions::random();
    EXPECT_LT(r.red, 1.0);
    EXPECT_LT(r.blue, 1.0);
    EXPECT_EQ(r.alpha, 1.0);
    EXPECT_EQ(KQColorAddtions::kqdriveSpecialCharacterSet(), "<>:\"/|?*");
}

TEST(KQColorAddtionsTest, Errors) {
    auto posix = KQColorAddtions::errorWithPOSIXCode(2);
    EXPECT_EQ(posix.domain(), platform::Error::kPOSIXDomain);
    EXPECT_EQ(posix.code(), 2);
    EXPECT_TRUE(posix.userInfo().empty());
    // Passing nullopt for the description still stores the key, with an empty text. Leaving the
    // argument out, as in the last check, stores nothing.
    auto empty = KQColorAddtions::errorWithDomain(std::nullopt, 7, std::nullopt);
    EXPECT_EQ(empty.domain(), "");
    EXPECT_EQ(empty.info(platform::Error::kDescriptionKey), std::optional<std::string>(""));
    auto full = KQColorAddtions::errorWithDomain(std::string("d"), 9, std::string("what"), std::string("why"));
    EXPECT_EQ(full.info(KQColorAddtions::kFailureReasonKey), std::optional<std::string>("why"));
    EXPECT_TRUE(KQColorAddtions::errorWithDomain(std::string("d"), 1).userInfo().empty());
}
