#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform {

struct RegularExpressionOptions {
    bool caseInsensitive = false;
    bool allowComments = false;
    bool ignoreMetacharacters = false;  // the pattern is literal text
    bool dotMatchesLineSeparators = false;
    bool anchorsMatchLines = false;
    bool useUnicodeWordBoundaries = false;
};

// An ICU regular expression over UTF-8 text. Ranges are given both in UTF-16 units (how the
// system counts text positions) and in bytes of the UTF-8 input. A compiled expression may be
// used from several threads at once.
class RegularExpression {
public:
    // Code (Cocoa domain) of the error for a pattern or template that does not parse.
    static constexpr int64_t kInvalidPatternCode = 2048;

    using Options = RegularExpressionOptions;

    struct Group {
        bool matched = false;
        std::string text;
        size_t location = 0;  // UTF-16 units
        size_t length = 0;
        size_t byteOffset = 0;
        size_t byteLength = 0;
    };

    // groups[0] is the whole match, then one entry per capture group.
    struct Match {
        std::vector<Group> groups;
        const std::string& text() const { return groups.at(0).text; }
    };

    // None, with an error naming the pattern and the place of the fault, when it does not parse.
    static std::unique_ptr<RegularExpression> make(const std::string& pattern, Options options = {},
                                                   Error* error = nullptr);
    ~RegularExpression();
    RegularExpression(const RegularExpression&) = delete;
    RegularExpression& operator=(const RegularExpression&) = delete;

    const std::string& pattern() const { return pattern_; }

    bool matchesWhole(const std::string& text) const;
    std::optional<Match> firstMatch(const std::string& text) const;
    std::vector<Match> allMatches(const std::string& text) const;
    size_t numberOfMatches(const std::string& text) const { return allMatches(text).size(); }
    // Every match replaced by the template ("$1" for a group, "\$" for a dollar sign); none, with
    // the error, for a template that refers to a missing group.
    std::optional<std::string> replace(const std::string& text, const std::string& templ,
                                       Error* error = nullptr) const;

private:
    struct Impl;
    RegularExpression(std::string pattern, std::unique_ptr<Impl> impl);
    std::string pattern_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
