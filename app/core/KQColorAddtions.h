#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

// A colour's red, green, blue and alpha, each 0 to 1; the windows turn it into their toolkit's.
struct KQColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const KQColor&) const = default;
};

// Colours from hexadecimal texts and integers, the characters service file names may not hold,
// and error constructors.
class KQColorAddtions {
public:
    // One hexadecimal number (an optional "0x"; a leading "#" is not read): 0xRRGGBB. Missing
    // or unreadable text gives black.
    static KQColor colorWithHexColorString(const std::optional<std::string>& text);
    static KQColor colorWithHexColorString(const std::optional<std::string>& text, double alpha);
    static KQColor colorWithHex(uint32_t hex) { return colorWithHex(hex, 1.0f); }
    // Each component rounded to single precision.
    static KQColor colorWithHex(uint32_t hex, float alpha);
    // Each component a random byte / 256; alpha 1.
    static KQColor random();

    // "<>:\"/|?*".
    static const std::string& kqdriveSpecialCharacterSet();

    // Missing domains, descriptions and reasons become the empty text.
    static platform::Error errorWithPOSIXCode(int32_t code);
    static platform::Error errorWithDomain(const std::optional<std::string>& domain, int64_t code);
    static platform::Error errorWithDomain(const std::optional<std::string>& domain, int64_t code,
                                           const std::optional<std::string>& description);
    static platform::Error errorWithDomain(const std::optional<std::string>& domain, int64_t code,
                                           const std::optional<std::string>& description,
                                           const std::optional<std::string>& reason);
    static constexpr const char* kFailureReasonKey = "NSLocalizedFailureReason";
};
