#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace XQLogin {

using Json = nlohmann::json;

// The library's resource bundle: the folder "XQLoginResources" beside libXQLogin.so, holding
// the language folders ("en.lproj/Localizable.strings", ...) and "countryCode.json".
class BundleToken {
public:
    static std::filesystem::path resourceDirectory();
    // Tests and embedders point it elsewhere.
    static void setResourceDirectory(std::filesystem::path directory);
};

// Text, data and URL helpers shared by the library.
namespace TextUtilities {

// The text to show for a key: the login delegate's answer first, then the library's language
// table (with the brand put in for "%$@"), then the application's main table.
std::string localizedString(const std::string& key);

// Base64 HMAC-SHA256 of the message under the key.
std::optional<std::string> HMACSHA256Hash(const std::string& key, const std::string& message);
// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256(const std::string& data);
std::vector<uint8_t> bytes(const std::string& data);

// The URL's query as name -> value, each decoded once more; items without a value or that do
// not decode are left out; a later item replaces an earlier one.
std::map<std::string, std::string> queryDictonary(const std::string& url);

// The parsed JSON value of the text, or none (an error line is logged for unreadable JSON).
std::optional<Json> jsonValue(const std::string& text);

// Percent decoding; none when an escape is malformed or the result is not UTF-8.
std::optional<std::string> removingPercentEncoding(const std::string& text);
// One URL path segment: everything but letters, digits, "-", ".", "_", "~", "@" and "!" escaped.
std::string pathSegmentEncoded(const std::string& text);

}  // namespace TextUtilities

// The device-identity key in the user's keychain.
class UserDefaultsManager {
public:
    static constexpr const char* kEncryptKeyName = "XQLoginDeviceIDKey";
    static bool saveEncryptKey(const std::string& key);
    static std::optional<std::string> loadEncryptKey();
    static bool removeEncryptKey();
};

}  // namespace XQLogin
