#pragma once

#include <bitset>
#include <optional>
#include <string>

namespace platform {

// Percent encoding of UTF-8 text: every byte outside the allowed ASCII characters becomes "%XX".
class PercentEncoding {
public:
    class Allowed {
    public:
        Allowed() = default;
        // The letters, digits and the given ASCII characters.
        static Allowed alphanumericsAnd(const std::string& extra);
        Allowed with(const std::string& chars) const;
        Allowed without(const std::string& chars) const;
        bool contains(unsigned char c) const { return c < 128 && bits_.test(c); }

    private:
        std::bitset<128> bits_;
    };

    // The usual sets for the parts of a URL.
    static const Allowed& urlQueryAllowed();
    static const Allowed& urlFragmentAllowed();
    static const Allowed& urlHostAllowed();
    // Letters, digits and "-._~".
    static const Allowed& unreserved();

    static std::string encode(const std::string& text, const Allowed& allowed);
    // None for a "%" not followed by two hex digits or for bytes that are not valid UTF-8.
    static std::optional<std::string> decode(const std::string& text);
};

}  // namespace platform
