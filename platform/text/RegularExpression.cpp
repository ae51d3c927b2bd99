/*
 * Wraps a compiled ICU pattern for use on UTF-8 text. make compiles the pattern once and returns
 * an object only when that worked, so the other methods use it without checking. Each search
 * converts its text to UTF-16 and sets up its own matcher; matchOf then turns the matcher's
 * current match into groups with both UTF-16 and UTF-8 positions. A matcher that cannot be set up
 * reads as no match in the searches, while make and replace can fill in an Error.
 */
#include "platform/text/RegularExpression.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

namespace platform {

namespace {

Error regexError(UErrorCode status, const std::string& pattern, const UParseError* where) {
    std::string description = std::string("invalid regular expression \"") + pattern + "\": " + u_errorName(status);
    // Only a compile error brings a position: replace passes null, and a negative offset adds
    // nothing to the text.
    if (where && where->offset >= 0) description += " at offset " + std::to_string(where->offset);
    Error e(Error::kCocoaDomain, RegularExpression::kInvalidPatternCode, {{Error::kDescriptionKey, description}});
    e.setInfo("NSInvalidValue", pattern);
    return e;
}

// Byte offset in the UTF-8 form of every UTF-16 index of s (one entry more than its length).
std::vector<size_t> byteOffsets(const icu::UnicodeString& s) {
    // For "aé😀b" the result is 0, 1, 3, 3, 7, 8: é takes two bytes, the emoji four bytes over two
    // units, and the extra last entry lets a match end at the end of the text.
    std::vector<size_t> offsets(static_cast<size_t>(s.length()) + 1, 0);
    size_t bytes = 0;
    for (int32_t i = 0; i < s.length();) {
        UChar32 c = s.char32At(i);
        int32_t units = U16_IS_LEAD(s.charAt(i)) && i + 1 < s.length() && U16_IS_TRAIL(s.charAt(i + 1)) ? 2 : 1;
        size_t width = c < 0x80 ? 1 : c < 0x800 ? 2 : (units == 2 ? 4 : 3);
        offsets[static_cast<size_t>(i)] = bytes;
        if (units == 2) offsets[static_cast<size_t>(i) + 1] = bytes;
        bytes += width;
        i += units;
    }
    offsets.back() = bytes;
    return offsets;
}

// Expects a matcher standing on a match, and offsets built from the same input.
RegularExpression::Match matchOf(icu::RegexMatcher& m, const icu::UnicodeString& input,
                                 const std::vector<size_t>& offsets) {
    RegularExpression::Match match;
    const int32_t count = m.groupCount();
    for (int32_t g = 0; g <= count; ++g) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t start = m.start(g, status);
        int32_t end = m.end(g, status);
        RegularExpression::Group group;
        // A group that took no part has start -1. It is still pushed, unmatched, so that indexes
        // stay group numbers: "(a)|(b)" on "b" leaves groups[1] unmatched and puts "b" in
        // groups[2].
        if (U_SUCCESS(status) && start >= 0) {
            group.matched = true;
            group.location = static_cast<size_t>(start);
            group.length = static_cast<size_t>(end - start);
            group.byteOffset = offsets[static_cast<size_t>(start)];
            group.byteLength = offsets[static_cast<size_t>(end)] - group.byteOffset;
            input.tempSubStringBetween(start, end).toUTF8String(group.text);
        }
        match.groups.push_back(std::move(group));
    }
    return match;
}

}  // namespace

struct RegularExpression::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
};

RegularExpression::RegularExpression(std::string pattern, std::unique_ptr<Impl> impl)
    : pattern_(std::move(pattern)), impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
RegularExpression::~RegularExpression() = default;

std::unique_ptr<RegularExpression> RegularExpression::make(const std::string& pattern, Options options,
                                                           Error* error) {
    uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.allowComments) flags |= UREGEX_COMMENTS;
    if (options.ignoreMetacharacters) flags |= UREGEX_LITERAL;
    if (options.dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    if (options.anchorsMatchLines) flags |= UREGEX_MULTILINE;
    if (options.useUnicodeWordBoundaries) flags |= UREGEX_UWORD;
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, where, status));
    if (U_FAILURE(status) || !compiled) {
        if (error) *error = regexError(status, pattern, &where);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->pattern = std::move(compiled);
    return std::unique_ptr<RegularExpression>(new RegularExpression(pattern, std::move(impl)));
}

bool RegularExpression::matchesWhole(const std::string& text) const {
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to input without copying it, so input has to be a named string that lives
    // as long as m.
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
    if (U_FAILURE(status) || !m) return false;
    // The match must cover the entire text, trying other branches if needed: "a|ab" accepts "ab",
    // where firstMatch would settle for "a".
    bool yes = m->matches(status);
    return U_SUCCESS(status) && yes;
}

std::optional<RegularExpression::Match> RegularExpression::firstMatch(const std::string& text) const {
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
    if (U_FAILURE(status) || !m || !m->find()) return std::nullopt;
    return matchOf(*m, input, byteOffsets(input));
}

// The matcher moves on after an empty match, so the loop ends: "a*" on "baa" gives "", "aa" and
// "".
std::vector<RegularExpression::Match> RegularExpression::allMatches(const std::string& text) const {
    std::vector<Match> matches;
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
    if (U_FAILURE(status) || !m) return matches;
    // Built once before the loop, since making the table walks the whole text and the result is
    // the same for each match.
    const std::vector<size_t> offsets = byteOffsets(input);
    while (m->find()) matches.push_back(matchOf(*m, input, offsets));
    return matches;
}

std::optional<std::string> RegularExpression::replace(const std::string& text, const std::string& templ,
                                                      Error* error) const {
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
    icu::UnicodeString result;
    // The template can name groups: "$2-$1" with the pattern "(\w+) (\w+)" turns "ab cd" into
    // "cd-ab". A group number the pattern lacks sets status, and the error below then quotes the
    // template.
    if (U_SUCCESS(status) && m) result = m->replaceAll(icu::UnicodeString::fromUTF8(templ), status);
    if (U_FAILURE(status) || !m) {
        if (error) *error = regexError(status, templ, nullptr);
        return std::nullopt;
    }
    std::string out;
    result.toUTF8String(out);
    return out;
}

}  // namespace platform
