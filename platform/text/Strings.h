#pragma once

#include <string>
#include <string_view>

namespace platform {

// Byte-wise helpers on text (UTF-8 passes through untouched).
bool hasPrefix(std::string_view text, std::string_view prefix);
bool hasSuffix(std::string_view text, std::string_view suffix);
// Every occurrence of what, left to right; an empty what changes nothing.
std::string replaceAll(std::string text, std::string_view what, std::string_view with);
// Drops the given characters from both ends (ASCII white space unless told).
std::string trim(std::string_view text, std::string_view characters = " \t\r\n\f\v");

}  // namespace platform
