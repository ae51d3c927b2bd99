#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

using OptionalText = std::optional<std::string>;
using ByteVector = std::vector<uint8_t>;

// Stateless additions to the string type used throughout the application. Operations that act
// on a receiver take it as their first argument; "none" stands for a missing string.
class KQStringHelper {
public:
    // Validity and content tests.
    static OptionalText isValidString(const OptionalText& s);           // the string when non-empty, else none
    static bool isEmpty(const OptionalText& s);                   // none or ""
    static bool isEmpty(const platform::Value& v);          // null or ""
    static bool isValidResouceKey(const platform::Value* v); // false only for a missing receiver or null
    static bool isContainByString(const std::string& s, const OptionalText& part);
    static bool isValidateEmail(const std::string& candidate);
    static bool isValidUsername(const std::string& s);
    static bool isInTrash(const std::string& path);
    static bool stringContainsEmoji(const std::string& s);

    // Trimming and plain conversion.
    static std::string stringByDeletingTrailingSlash(const std::string& s);
    static std::string stringByDeletingPrefixSlash(const std::string& s);
    static std::string stringByTrimmingRightCharactersInSet(const std::string& s, const std::u16string& set);
    static std::string trim(const std::string& s);
    static std::string stringValue(const std::string& s) { return s; }
    static int64_t longValue(const std::string& s);
    static std::optional<platform::Value> JSONValue(const std::string& s);
    static std::map<std::string, std::string> stringToDictionary(const std::string& s);
    // Seconds since 1970 (truncated), 0 when the text does not parse.
    static int64_t stringToTimestamp(const std::string& s, const OptionalText& format = std::nullopt);

    // Percent encoding and decoding.
    static std::string URLEncodedString(const std::string& s);
    static std::string urlEncoderString(const std::string& s) { return URLEncodedString(s); }
    static OptionalText encode(const std::string& s);
    static std::string encodeParam(const std::string& s);
    static OptionalText URLDecodedString(const std::string& s);
    static OptionalText urlDecoderString(const std::string& s) { return URLDecodedString(s); }
    static OptionalText decode(const std::string& s);

    // Digests, binary text and numbers.
    static std::string stringBySHA256(const std::string& s);
    static std::string hexStringFromData(const ByteVector& bytes);
    static std::optional<ByteVector> dataForHexString(const OptionalText& text);
    static std::string base64StringFromData(const ByteVector& bytes);
    static std::string encode(const uint8_t* bytes, size_t length);
    static std::string base64String(const std::string& s);
    static std::string converTo62String(int64_t value);
    static bool isEncodeStringEqualToEncodeString(const std::string& a, const std::string& b);
    static bool isEncodeStringHasPrefixEncodeString(const std::string& a, const std::string& prefix);

    // AES-128-ECB with PKCS#7 padding, ciphertext as upper-case hex. The key text's UTF-8 bytes
    // fill a zeroed 16-byte block; a longer key is refused (none).
    static OptionalText AESEncrypt(const std::string& text, const std::string& key);
    static OptionalText AESDecrypt(const std::string& hex, const std::string& key);
};
