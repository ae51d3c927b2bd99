/*
 * Inspects and converts UTF-8 text with ICU. Validation, length and trimming walk the bytes with
 * U8_NEXT, which moves the index past one code point and yields a negative value for an ill-formed
 * sequence. The conversions and the splitting into characters go through a UTF-16 UnicodeString
 * instead. Sizes are cast to int32_t, the index type of ICU.
 */
#include "platform/text/Utf8.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <vector>

namespace platform {

namespace {

bool isBlankOrNewline(UChar32 c) {
    // These are control characters, not separators, so the category test below would miss them;
    // the same holds for the tab. The separator category also takes in the no-break space U+00A0.
    if ((c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    int8_t t = u_charType(c);
    return c == 0x09 || t == U_SPACE_SEPARATOR || t == U_LINE_SEPARATOR || t == U_PARAGRAPH_SEPARATOR;
}

template <typename Pred>
std::string trim(const std::string& text, Pred drop) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    // Starting first at length and last at 0 marks that nothing has been kept yet.
    const int32_t length = static_cast<int32_t>(text.size());
    // Find the first and the end of the last code point that is kept.
    int32_t first = length, last = 0;
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // An ill-formed sequence counts as kept text and stops the trimming there. For " a b "
        // first becomes 1 and last ends at 4, which leaves the three bytes "a b".
        if (c < 0 || !drop(c)) {
            if (first == length) first = start;
            last = i;
        }
    }
    // True for an empty text and for one made up only of dropped code points.
    if (first >= last) return std::string();
    return text.substr(static_cast<size_t>(first), static_cast<size_t>(last - first));
}

}  // namespace

bool Utf8::isValid(const std::string& text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

size_t Utf8::utf16Length(const std::string& text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    size_t units = 0;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // Code points above U+FFFF need a surrogate pair: U+1F600 is four bytes here but two
        // units. A negative c falls into the one-unit case, matching a single U+FFFD.
        units += (c > 0xFFFF) ? 2 : 1;
    }
    return units;
}

std::string Utf8::trimWhitespaceAndNewlines(const std::string& text) { return trim(text, isBlankOrNewline); }

std::u16string Utf8::toUtf16(const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    return std::u16string(u.getBuffer(), static_cast<size_t>(u.length()));
}

std::string Utf8::fromUtf16(const std::u16string& text) {
    std::string out;
    icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
    return out;
}

std::u32string Utf8::toCodePoints(const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    std::u32string out;
    // Moves by code point, not by unit, so a surrogate pair is read once: for "a" followed by
    // U+1F600 the index goes 0, 1, 3.
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) out += static_cast<char32_t>(u.char32At(i));
    return out;
}

std::string Utf8::fromCodePoint(char32_t codePoint) {
    std::string out;
    icu::UnicodeString(static_cast<UChar32>(codePoint)).toUTF8String(out);
    return out;
}

std::string Utf8::fromUtf16Bytes(const std::string& bytes) {
    // The converter consumes a leading mark: the bytes FE FF 00 41 give "A".
    icu::UnicodeString u(bytes.data(), static_cast<int32_t>(bytes.size()), "UTF-16");
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::vector<std::string> Utf8::characters(const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::vector<std::string> out;
    // Without a break iterator the list is empty even for a text that is not.
    if (U_FAILURE(status) || !it) return out;
    // The iterator works on u itself, so u must stay alive and unchanged until the loop ends.
    it->setText(u);
    int32_t start = it->first();
    // Each pair of neighbouring boundaries encloses one character: "e" followed by U+0301 comes
    // out as a single three-byte piece. An empty text reaches DONE at once.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        std::string piece;
        u.tempSubString(start, end - start).toUTF8String(piece);
        out.push_back(std::move(piece));
    }
    return out;
}

}  // namespace platform
