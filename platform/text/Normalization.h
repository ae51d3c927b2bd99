#pragma once

#include <string>

namespace platform {

// Unicode normalisation forms of UTF-8 text. Ill-formed input bytes become U+FFFD.
class Normalization {
public:
    static std::string nfc(const std::string& text);
    static std::string nfd(const std::string& text);
};

}  // namespace platform
