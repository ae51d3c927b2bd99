#include "app/core/KQStringHelper.h"


#include <cctype>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/foundation/Date.h"
#include "platform/foundation/KnownFolders.h"
#include "platform/security/AesCipher.h"
#include "platform/security/Digest.h"
#include "platform/security/Encoding.h"
#include "platform/text/Normalization.h"
#include "platform/text/PercentEncoding.h"
#include "platform/text/RegularExpression.h"
#include "platform/text/Utf8.h"

namespace {
platform::Value fromJson(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::null: return platform::Value();
        case nlohmann::json::value_t::boolean: return platform::Value(j.get<bool>());
        case nlohmann::json::value_t::number_integer: return platform::Value(j.get<int64_t>());
        case nlohmann::json::value_t::number_unsigned: {
            auto u = j.get<uint64_t>();
            if (u > static_cast<uint64_t>(INT64_MAX)) return platform::Value(static_cast<double>(u));
            return platform::Value(static_cast<int64_t>(u));
        }
        case nlohmann::json::value_t::number_float: return platform::Value(j.get<double>());
        case nlohmann::json::value_t::string: return platform::Value(j.get<std::string>());
        case nlohmann::json::value_t::array: {
            platform::Value::Array a;
            for (const auto& e : j) a.push_back(fromJson(e));
            return platform::Value(std::move(a));
        }
        case nlohmann::json::value_t::object: {
            platform::Value::Dictionary d;
            for (auto it = j.begin(); it != j.end(); ++it) d[it.key()] = fromJson(it.value());
            return platform::Value(std::move(d));
        }
        default: return platform::Value();
    }
}

int hexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string percentEncodeAllowing(const std::string& s, const std::string& allowed) {
    return platform::PercentEncoding::encode(s, platform::PercentEncoding::Allowed().with(allowed));
}

std::optional<std::vector<uint8_t>> keyBlock(const std::string& key) {
    if (key.size() > 16) return std::nullopt;
    std::vector<uint8_t> block(16, 0);
    std::copy(key.begin(), key.end(), block.begin());
    return block;
}
}  // namespace

OptionalText KQStringHelper::isValidString(const OptionalText& s) {
    if (!s || s->empty()) return std::nullopt;
    return s;
}

bool KQStringHelper::isEmpty(const OptionalText& s) { return !s || s->empty(); }

bool KQStringHelper::isEmpty(const platform::Value& v) {
    return v.isNull() || (v.isString() && v.stringPtr()->empty());
}

bool KQStringHelper::isValidResouceKey(const platform::Value* v) { return v && !v->isNull(); }

bool KQStringHelper::isContainByString(const std::string& s, const OptionalText& part) {
    return part && s.find(*part) != std::string::npos;
}

bool KQStringHelper::isValidateEmail(const std::string& candidate) {
    static const auto re = platform::RegularExpression::make("[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}");
    return re && re->matchesWhole(candidate);
}

bool KQStringHelper::isValidUsername(const std::string& s) {
    platform::RegularExpression::Options options;
    options.caseInsensitive = true;
    auto re = platform::RegularExpression::make("", options);
    return re && re->numberOfMatches(s) > 0;
}

bool KQStringHelper::isInTrash(const std::string& path) {
    // Trashed items live in the Trash's "files" folder. Its name alone is a common folder
    // name, so the whole folder path is compared.
    auto trashFiles = (platform::KnownFolders::trash() / "files").lexically_normal();
    auto parent = std::filesystem::path(path).parent_path().lexically_normal();
    return !path.empty() && parent == trashFiles;
}

bool KQStringHelper::stringContainsEmoji(const std::string& s) {
    // Each character is judged by its first code point.
    bool found = false;
    for (const auto& character : platform::Utf8::characters(s)) {
        auto points = platform::Utf8::toCodePoints(character);
        if (points.empty()) continue;
        char32_t cp = points[0];
        if (cp > 0xFFFF) {
            if (cp >= 0x1D000 && cp <= 0x1F9FF) found = true;
        } else if (cp >= 0x2100 && cp <= 0x27BF) {
            found = true;
        }
    }
    return found;
}

std::string KQStringHelper::stringByDeletingTrailingSlash(const std::string& s) {
    if (s.size() <= 1 || s.back() != '/') return s;
    return s.substr(0, s.size() - 1);
}

std::string KQStringHelper::stringByDeletingPrefixSlash(const std::string& s) {
    if (s == "/" || s.empty() || s.front() != '/') return s;
    return s.substr(1);
}

std::string KQStringHelper::stringByTrimmingRightCharactersInSet(const std::string& s, const std::u16string& set) {
    std::u16string text = platform::Utf8::toUtf16(s);
    size_t end = text.size();
    while (end > 0 && set.find(text[end - 1]) != std::u16string::npos) --end;
    text.resize(end);
    return platform::Utf8::fromUtf16(text);
}

std::string KQStringHelper::trim(const std::string& s) { return platform::Utf8::trimWhitespaceAndNewlines(s); }

int64_t KQStringHelper::longValue(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Saturate like the platform's reader instead of overflowing.
    uint64_t value = 0;
    bool overflow = false;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        uint64_t digit = static_cast<uint64_t>(s[i] - '0');
        if (value > (static_cast<uint64_t>(INT64_MAX) + 1 - digit) / 10) overflow = true;
        else value = value * 10 + digit;
    }
    if (overflow) return negative ? INT64_MIN : INT64_MAX;
    if (negative) return value > static_cast<uint64_t>(INT64_MAX) ? INT64_MIN : -static_cast<int64_t>(value);
    return value > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(value);
}

std::optional<platform::Value> KQStringHelper::JSONValue(const std::string& s) {
    auto j = nlohmann::json::parse(s, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return fromJson(j);
}

std::map<std::string, std::string> KQStringHelper::stringToDictionary(const std::string& s) {
    std::map<std::string, std::string> out;
    size_t start = 0;
    for (;;) {
        size_t amp = s.find('&', start);
        std::string piece = s.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        size_t firstEq = piece.find('=');
        if (firstEq == std::string::npos) {
            out[piece] = piece;
        } else {
            out[piece.substr(0, firstEq)] = piece.substr(piece.rfind('=') + 1);
        }
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return out;
}

int64_t KQStringHelper::stringToTimestamp(const std::string& s, const OptionalText& format) {
    auto date = platform::Date::parse(s, format.value_or("yyyy-MM-dd'T'HH:mm:ssZZZZZ"));
    if (!date) return 0;
    return static_cast<int64_t>(date->timeIntervalSince1970());
}

std::string KQStringHelper::URLEncodedString(const std::string& s) { return percentEncodeAllowing(s, ":/?&=;+!@#$()',*"); }

OptionalText KQStringHelper::encode(const std::string& s) { return percentEncodeAllowing(s, "!*'();:@&=+$,/?%#[]"); }

std::string KQStringHelper::encodeParam(const std::string& s) {
    static const std::u32string kEscape = U"!*+'();@`#$%^{}\"[]|\\<>/?=.&:\uFF0C,_ -";
    std::string out;
    for (char32_t cp : platform::Utf8::toCodePoints(platform::Normalization::nfc(s))) {
        std::string bytes = platform::Utf8::fromCodePoint(cp);
        if (kEscape.find(cp) != std::u32string::npos) {
            static const char* hex = "0123456789ABCDEF";
            for (unsigned char b : bytes) {
                out += '%';
                out += hex[b >> 4];
                out += hex[b & 15];
            }
        } else {
            out += bytes;
        }
    }
    return out;
}

OptionalText KQStringHelper::URLDecodedString(const std::string& s) { return platform::PercentEncoding::decode(s); }

OptionalText KQStringHelper::decode(const std::string& s) {
    std::string plus = s;
    for (char& c : plus)
        if (c == '+') c = ' ';
    return platform::PercentEncoding::decode(plus);
}

std::string KQStringHelper::stringBySHA256(const std::string& s) {
    std::string upToZero(s.c_str());
    return platform::Encoding::hexEncode(platform::Digest::sha256(upToZero), false);
}

std::string KQStringHelper::hexStringFromData(const ByteVector& bytes) { return platform::Encoding::hexEncode(bytes, true); }

std::optional<ByteVector> KQStringHelper::dataForHexString(const OptionalText& text) {
    if (!text) return std::nullopt;
    std::string lower = *text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ByteVector out;
    size_t i = 0;
    while (i < lower.size()) {
        if (lower[i] == ' ') {
            ++i;
            continue;
        }
        int high = hexDigit(static_cast<unsigned char>(lower[i]));
        uint8_t byte = static_cast<uint8_t>((high < 0 ? 0 : high) * 16);
        ++i;
        if (i < lower.size()) {
            int low = hexDigit(static_cast<unsigned char>(lower[i]));
            if (low >= 0) byte = static_cast<uint8_t>(byte + low);
            ++i;
        }
        out.push_back(byte);
    }
    return out;
}

std::string KQStringHelper::base64StringFromData(const ByteVector& bytes) { return platform::Encoding::base64Encode(bytes); }

std::string KQStringHelper::encode(const uint8_t* bytes, size_t length) {
    return platform::Encoding::base64Encode(ByteVector(bytes, bytes + length));
}

std::string KQStringHelper::base64String(const std::string& s) { return platform::Encoding::base64Encode(s); }

std::string KQStringHelper::converTo62String(int64_t value) {
    static const char* kDigits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (value <= 0) return "";
    std::string out;
    for (;;) {
        out.insert(out.begin(), kDigits[value % 62]);
        if (value <= 61) break;
        value /= 62;
    }
    return out;
}

bool KQStringHelper::isEncodeStringEqualToEncodeString(const std::string& a, const std::string& b) {
    return platform::Normalization::nfd(a) == platform::Normalization::nfd(b);
}

bool KQStringHelper::isEncodeStringHasPrefixEncodeString(const std::string& a, const std::string& prefix) {
    auto da = platform::Normalization::nfd(a);
    auto dp = platform::Normalization::nfd(prefix);
    return da.compare(0, dp.size(), dp) == 0;
}

OptionalText KQStringHelper::AESEncrypt(const std::string& text, const std::string& key) {
    auto block = keyBlock(key);
    if (!block) return std::nullopt;
    auto result = platform::AesCipher::encrypt(platform::AesCipher::Mode::ECB, *block, {}, ByteVector(text.begin(), text.end()));
    if (!result.ok()) return std::nullopt;
    return hexStringFromData(result.data);
}

OptionalText KQStringHelper::AESDecrypt(const std::string& hex, const std::string& key) {
    auto block = keyBlock(key);
    auto data = dataForHexString(hex);
    if (!block || !data) return std::nullopt;
    auto result = platform::AesCipher::decrypt(platform::AesCipher::Mode::ECB, *block, {}, *data);
    if (!result.ok()) return std::nullopt;
    std::string plain(result.data.begin(), result.data.end());
    if (!platform::Utf8::isValid(plain)) return std::nullopt;
    return plain;
}
