/*
 * Compares and edits strings byte by byte, with no notion of code points.
 */
#include "platform/text/Strings.h"

namespace platform {

bool hasPrefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool hasSuffix(std::string_view text, std::string_view suffix) {
    // The size test must come first: with a longer suffix the subtraction would wrap and substr
    // would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string replaceAll(std::string text, std::string_view what, std::string_view with) {
    if (what.empty()) return text;
    size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        // Steps over the inserted text, so "a" to "aa" turns "aa" into "aaaa" and ends instead of
        // matching its own output.
        pos += with.size();
    }
    return text;
}

std::string trim(std::string_view text, std::string_view characters) {
    size_t b = text.find_first_not_of(characters);
    if (b == std::string_view::npos) return "";
    size_t e = text.find_last_not_of(characters);
    return std::string(text.substr(b, e - b + 1));
}

}  // namespace platform
