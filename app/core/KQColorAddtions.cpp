#include "app/core/KQColorAddtions.h"

#include <cctype>

#include "platform/security/SecureRandom.h"

namespace {

double component(uint32_t hex, int shift) { return static_cast<float>(((hex >> shift) & 0xFF) / 255.0); }

// The leading hexadecimal number of the text, as a scanner reads it; none when there is none.
std::optional<uint32_t> scanHex(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) i += 2;
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        if (value > UINT32_MAX) value = UINT32_MAX;  // an overlong number saturates
    }
    if (digits == 0) return std::nullopt;
    return static_cast<uint32_t>(value);
}

}  // namespace

KQColor KQColorAddtions::colorWithHexColorString(const std::optional<std::string>& text) {
    return colorWithHexColorString(text, 1.0);
}

KQColor KQColorAddtions::colorWithHexColorString(const std::optional<std::string>& text, double alpha) {
    auto hex = text ? scanHex(*text) : std::nullopt;
    if (!hex) return KQColor{0, 0, 0, alpha};
    return KQColor{((*hex >> 16) & 0xFF) / 255.0, ((*hex >> 8) & 0xFF) / 255.0, (*hex & 0xFF) / 255.0, alpha};
}

KQColor KQColorAddtions::colorWithHex(uint32_t hex, float alpha) {
    return KQColor{component(hex, 16), component(hex, 8), component(hex, 0), alpha};
}

KQColor KQColorAddtions::random() {
    auto bytes = platform::SecureRandom::bytes(3);
    return KQColor{bytes[0] / 256.0, bytes[1] / 256.0, bytes[2] / 256.0, 1};
}

const std::string& KQColorAddtions::kqdriveSpecialCharacterSet() {
    static const std::string set = "<>:\"/|?*";
    return set;
}

platform::Error KQColorAddtions::errorWithPOSIXCode(int32_t code) {
    return platform::Error(platform::Error::kPOSIXDomain, code);
}

platform::Error KQColorAddtions::errorWithDomain(const std::optional<std::string>& domain, int64_t code) {
    return platform::Error(domain.value_or(""), code);
}

platform::Error KQColorAddtions::errorWithDomain(const std::optional<std::string>& domain, int64_t code,
                                                 const std::optional<std::string>& description) {
    return platform::Error(domain.value_or(""), code, {{platform::Error::kDescriptionKey, description.value_or("")}});
}

platform::Error KQColorAddtions::errorWithDomain(const std::optional<std::string>& domain, int64_t code,
                                                 const std::optional<std::string>& description,
                                                 const std::optional<std::string>& reason) {
    return platform::Error(domain.value_or(""), code,
                           {{platform::Error::kDescriptionKey, description.value_or("")},
                            {kFailureReasonKey, reason.value_or("")}});
}
