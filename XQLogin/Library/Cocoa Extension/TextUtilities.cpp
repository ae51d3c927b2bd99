#include "XQLogin/Library/Cocoa Extension/TextUtilities.h"

#include <dlfcn.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "XQLogin/Controller/LogHandoff.h"
#include "XQLogin/Controller/XQLoginManager.h"
#include "platform/foundation/Localization.h"
#include "platform/security/Digest.h"
#include "platform/security/Encoding.h"
#include "platform/security/Keychain.h"
#include "platform/text/PercentEncoding.h"

namespace XQLogin {

namespace {

std::mutex& bundleMutex() {
    static std::mutex mutex;
    return mutex;
}

std::filesystem::path& bundleOverride() {
    static std::filesystem::path path;
    return path;
}

std::filesystem::path libraryDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&libraryDirectory), &info) != 0 && info.dli_fname) {
        return std::filesystem::path(info.dli_fname).parent_path();
    }
    return {};
}

std::string brandName() {
    auto config = XQLoginManager::shared().config();
    switch (config ? config->serviceName() : TargetType::zorpPlexo) {
    case TargetType::zorpPlexo: return "ZORP PLEXO";
    case TargetType::plexo: return "PLEXO";
    case TargetType::zeltaplexo:
    case TargetType::zeltaplexoGov: return "ZELTA PLEXO";
    }
    return "ZORP PLEXO";
}

std::string replaceBrand(std::string text) {
    const std::string brand = brandName();
    for (size_t at = text.find("%$@"); at != std::string::npos; at = text.find("%$@", at + brand.size())) {
        text.replace(at, 3, brand);
    }
    return text;
}

std::optional<std::map<std::string, std::string>> readTable(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return platform::Localization::parseStrings(buffer.str());
}

std::string defaultLocalizedstring(const std::string& key) {
    std::string text = platform::Localization::main().localizedString(key, "Localizable", key);
    if (text == key) XQ_LOG_ERROR("defaultLocalizedstring", "[localizedString] " + key + " is not exist!");
    return replaceBrand(text);
}

}  // namespace

std::filesystem::path BundleToken::resourceDirectory() {
    std::lock_guard lock(bundleMutex());
    if (!bundleOverride().empty()) return bundleOverride();
    return libraryDirectory() / "XQLoginResources";
}

void BundleToken::setResourceDirectory(std::filesystem::path directory) {
    std::lock_guard lock(bundleMutex());
    bundleOverride() = std::move(directory);
}

namespace TextUtilities {

std::string localizedString(const std::string& key) {
    if (auto delegate = XQLoginManager::shared().loginDelegate()) {
        auto answer = delegate->localizedString(key);
        if (answer && !answer->empty() && *answer != key) {
            XQ_LOG_DEBUG("localizedString", "[Login] get localized String for key: " + key + ", value is: " + *answer);
            return *answer;
        }
    }
    auto config = XQLoginManager::shared().config();
    if (!config) return defaultLocalizedstring(key);
    auto folder = BundleToken::resourceDirectory() / (std::string(lprojName(config->languageId())) + ".lproj");
    if (!std::filesystem::is_directory(folder)) return defaultLocalizedstring(key);
    auto table = readTable(folder / "Localizable.strings");
    std::string text = key;
    if (table) {
        if (auto it = table->find(key); it != table->end()) text = it->second;
    }
    return replaceBrand(text);
}

std::optional<std::string> HMACSHA256Hash(const std::string& key, const std::string& message) {
    auto digest = platform::Digest::hmacSha256(key, message);
    if (digest.size() != 32) return std::nullopt;
    return platform::Encoding::base64Encode(digest);
}

std::string sha256(const std::string& data) {
    return platform::Encoding::hexEncode(platform::Digest::sha256(data));
}

std::vector<uint8_t> bytes(const std::string& data) { return std::vector<uint8_t>(data.begin(), data.end()); }

std::optional<std::string> removingPercentEncoding(const std::string& text) {
    return platform::PercentEncoding::decode(text);
}

std::string pathSegmentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '@' || c == '!') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::map<std::string, std::string> queryDictonary(const std::string& url) {
    std::map<std::string, std::string> result;
    size_t q = url.find('?');
    if (q == std::string::npos) return result;
    std::string query = url.substr(q + 1);
    if (size_t hash = query.find('#'); hash != std::string::npos) query.resize(hash);
    size_t start = 0;
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        std::string item = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        size_t eq = item.find('=');
        if (eq != std::string::npos) {
            // The platform's query items are decoded once; the value is decoded once more.
            auto name = removingPercentEncoding(item.substr(0, eq));
            auto value = removingPercentEncoding(item.substr(eq + 1));
            if (name && value) {
                auto name2 = removingPercentEncoding(*name);
                auto value2 = removingPercentEncoding(*value);
                if (name2 && value2) result[*name2] = *value2;
            }
        }
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return result;
}

std::optional<Json> jsonValue(const std::string& text) {
    if (text.empty()) return std::nullopt;
    try {
        return Json::parse(text);
    } catch (const std::exception& e) {
        XQ_LOG_ERROR("jsonValue", std::string("NSJSONSerialization error: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace TextUtilities

namespace {

platform::KeychainQuery encryptKeyQuery() {
    platform::KeychainQuery query;
    query.service = UserDefaultsManager::kEncryptKeyName;
    query.account = UserDefaultsManager::kEncryptKeyName;
    return query;
}

}  // namespace

bool UserDefaultsManager::saveEncryptKey(const std::string& key) {
    auto query = encryptKeyQuery();
    const std::vector<uint8_t> data(key.begin(), key.end());
    int32_t status = platform::Keychain::update(query, data);
    if (status == platform::KeychainStatus::ItemNotFound) {
        query.label = kEncryptKeyName;
        status = platform::Keychain::add(query, data);
    }
    return status == platform::KeychainStatus::Success;
}

std::optional<std::string> UserDefaultsManager::loadEncryptKey() {
    std::vector<uint8_t> data;
    if (platform::Keychain::copyMatching(encryptKeyQuery(), &data) != platform::KeychainStatus::Success) return std::nullopt;
    return std::string(data.begin(), data.end());
}

bool UserDefaultsManager::removeEncryptKey() {
    return platform::Keychain::remove(encryptKeyQuery()) == platform::KeychainStatus::Success;
}

}  // namespace XQLogin
