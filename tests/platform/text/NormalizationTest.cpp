#include <gtest/gtest.h>

#include <string>

#include "platform/text/Normalization.h"

using namespace platform;

TEST(Normalization, ComposedAndDecomposedFormsRoundTrip) {
    struct Case {
        const char* composed;
        const char* decomposed;
    };
    const Case cases[] = {
        {"\xC3\xA9", "e\xCC\x81"},                                   // é
        {"Caf\xC3\xA9 na\xC3\xAFve", "Cafe\xCC\x81 nai\xCC\x88ve"},  // Café naïve
        {"\xEA\xB0\x80", "\xE1\x84\x80\xE1\x85\xA1"},                // Hangul 가 = ᄀ + ᅡ
        {"\xED\x95\x9C", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"},    // 한 = ᄒ + ᅡ + ᆫ
        {"\xE1\xBA\xAC", "A\xCC\xA3\xCC\x82"},                       // Ậ, two marks in canonical order
        {"plain ascii", "plain ascii"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.composed);
        EXPECT_EQ(Normalization::nfd(c.composed), c.decomposed);
        EXPECT_EQ(Normalization::nfc(c.decomposed), c.composed);
        EXPECT_EQ(Normalization::nfc(Normalization::nfd(c.composed)), c.composed);
    }
    // Marks in either order compose to the same letter.
    EXPECT_EQ(Normalization::nfc("A\xCC\x82\xCC\xA3"), "\xE1\xBA\xAC");
    EXPECT_EQ(Normalization::nfc("\xE1\xBA\xA0\xCC\x82"), "\xE1\xBA\xAC");
}

TEST(Normalization, CanonicalCompositionKeepsLigatures) {
    EXPECT_EQ(Normalization::nfc("\xEF\xAC\x81"), "\xEF\xAC\x81");  // ﬁ
}
