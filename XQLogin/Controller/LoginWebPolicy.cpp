#include "XQLogin/Controller/LoginWebPolicy.h"

#include <algorithm>
#include <regex>

#include "XQLogin/Library/Cocoa Extension/TextUtilities.h"
#include "XQLogin/Struct/Hosts.h"
#include "platform/net/URLParts.h"
#include "platform/text/PercentEncoding.h"
#include "platform/text/Transliteration.h"

namespace XQLogin {

const char* caseName(LoginType type) {
    switch (type) {
    case LoginType::zelta: return "zelta";
    case LoginType::email: return "email";
    case LoginType::phone: return "phone";
    }
    return "email";
}

namespace LoginWebPolicy {

namespace {

// The service domain of a base URL: its host without the first label (the host itself for
// addresses and two-label names).
std::string serviceDomain(const std::string& baseURL) {
    auto parts = platform::URLParts::parse(baseURL);
    if (!parts || parts->host.empty()) return "";
    if (parts->hostIsIPAddress()) return parts->host;
    auto dot = parts->host.find('.');
    if (dot == std::string::npos || parts->host.find('.', dot + 1) == std::string::npos) return parts->host;
    return parts->host.substr(dot + 1);
}

std::string lastPathComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Blanks as the platform's white-space-and-line-end set knows them, in UTF-8.
size_t blankAt(const std::string& text, size_t at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (text.compare(at, 2, "\xC2\xA0") == 0 || text.compare(at, 2, "\xC2\x85") == 0) return 2;
    if (text.compare(at, 3, "\xE3\x80\x80") == 0) return 3;  // ideographic space
    if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80) {
        const unsigned char d = static_cast<unsigned char>(text[at + 2]);
        if (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    return 0;
}

std::string trimmed(const std::string& text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t n = blankAt(text, begin);
        if (!n) break;
        begin += n;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back one UTF-8 character.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (!blankAt(text, start) || blankAt(text, start) != end - start) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? separator : "") + items[i];
    return out;
}

}  // namespace

std::vector<std::string> serviceBaseURLs() {
    return {Hosts::authUrl(), Hosts::brisaUrl(), Hosts::forgetIdAccessUrl(), Hosts::statisticUrl()};
}

Intercept interceptKind(const std::string& url, const std::vector<std::string>& bases) {
    auto parts = platform::URLParts::parse(url);
    if (!parts || parts->host.empty()) return Intercept::none;
    const std::string& host = parts->host;
    for (const auto& base : bases) {
        const std::string domain = serviceDomain(base);
        if (domain.empty()) continue;
        if (host == "logout." + domain) return Intercept::logout;
        if (host == "close." + domain) return Intercept::close;
    }
    return Intercept::none;
}

ActionDecision decideAction(const std::optional<std::string>& url, platform::web::NavigationType type,
                            const std::string& corporateMailHost, const std::vector<std::string>& bases,
                            bool targetIsMainFrame) {
    if (type == platform::web::NavigationType::backForward) return ActionDecision::cancelBackForward;
    if (!url || url->empty()) return ActionDecision::interceptClose;
    switch (interceptKind(*url, bases)) {
    case Intercept::logout: return ActionDecision::interceptLogout;
    case Intercept::close: return ActionDecision::interceptClose;
    case Intercept::none: break;
    }
    if (!corporateMailHost.empty()) {
        auto parts = platform::URLParts::parse(*url);
        if (parts && parts->host.find(corporateMailHost) != std::string::npos) return ActionDecision::mailGuard;
    }
    if (targetIsMainFrame && !isNavigable(*url, bases)) return ActionDecision::refuseAddress;
    return ActionDecision::allow;
}

bool isNavigable(const std::string& url, const std::vector<std::string>& bases) {
    std::string lowered = url;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered == "about:blank") return true;
    auto parts = platform::URLParts::parse(url);
    if (!parts || parts->host.empty()) return false;
    if (parts->scheme == "https") return true;
    if (parts->scheme != "http") return false;
    for (const auto& base : bases) {
        auto b = platform::URLParts::parse(base);
        if (b && b->scheme == "http" && sameOrigin(url, base)) return true;
    }
    return false;
}

std::string refusalText(const std::string& url) {
    auto parts = platform::URLParts::parse(url);
    if (!parts) return url.substr(0, std::min(url.find(':'), url.find_first_of("?#"))) + ":";
    return parts->scheme + "://" + parts->host + ":" + std::to_string(parts->port) + parts->path;
}

ResponseKind responseKind(const std::optional<std::string>& url) {
    if (!url) return ResponseKind::other;
    auto parts = platform::URLParts::parse(*url);
    if (!parts) return ResponseKind::other;
    const std::string last = lastPathComponent(parts->path);
    if (last == kSuccessPage) return ResponseKind::success;
    if (last == kFailurePage) return ResponseKind::failure;
    if (parts->path.ends_with(kRenewPathSuffix)) return ResponseKind::renew;
    return ResponseKind::other;
}

bool sameOrigin(const std::string& url, const std::string& baseURL) {
    auto a = platform::URLParts::parse(url);
    auto b = platform::URLParts::parse(baseURL);
    return a && b && !a->host.empty() && a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}

bool isExternalLinkOpenable(const std::string& url, const std::vector<std::string>& bases) {
    auto parts = platform::URLParts::parse(url);
    return parts && !parts->host.empty() && isNavigable(url, bases);
}

ResponseKind trustedResponseKind(const std::optional<std::string>& url, bool isForMainFrame,
                                 const std::vector<std::string>& trusted) {
    const ResponseKind kind = responseKind(url);
    if (kind == ResponseKind::other) return kind;
    if (!isForMainFrame) return ResponseKind::other;
    for (const auto& base : trusted) {
        if (!base.empty() && sameOrigin(*url, base)) return kind;
    }
    return ResponseKind::other;
}

platform::web::NavigationPolicy decideResponse(const std::optional<std::string>& url) {
    if (url) {
        auto parts = platform::URLParts::parse(*url);
        if (parts && parts->path.ends_with(kRenewPathSuffix)) return platform::web::NavigationPolicy::cancel;
    }
    return platform::web::NavigationPolicy::allow;
}

std::string redactedURL(const std::string& url) {
    const auto mark = url.find('?');
    if (mark == std::string::npos) return url;
    const auto hash = url.find('#', mark);
    const std::string query = url.substr(mark + 1, hash == std::string::npos ? std::string::npos : hash - mark - 1);
    std::string out = url.substr(0, mark + 1);
    size_t start = 0;
    bool first = true;
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        std::string item = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        auto eq = item.find('=');
        out += (first ? "" : "&") + (eq == std::string::npos ? item : item.substr(0, eq) + "=<redacted>");
        first = false;
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return out;
}

std::string headersForLog(const platform::HTTPHeaders& headers) {
    std::string out = "[";
    bool first = true;
    for (const auto& field : headers.fields()) {
        const bool secret = platform::HTTPHeaders::sameName(field.first, "Cookie") ||
                            platform::HTTPHeaders::sameName(field.first, "Authorization");
        out += (first ? "" : ", ") + field.first + ": " + (secret ? std::string("<left out>") : field.second);
        first = false;
    }
    return out + "]";
}

size_t characterCount(const std::string& text) {
    size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

bool isPhoneType(const std::string& text, TargetType target) {
    static const std::regex phone("^[0-9\\s-]+$");
    const size_t count = characterCount(text);
    return target != TargetType::plexo && count <= 999 && std::regex_match(text, phone) && count >= 7;
}

bool isEmailAddress(const std::string& text) {
    static const std::regex email("^[A-Za-z0-9\\-_.!]+@[a-z0-9][a-z0-9\\-.!]*[a-z0-9]$");
    size_t pieces = 0;
    for (size_t start = 0; start <= text.size();) {
        size_t at = text.find('@', start);
        if ((at == std::string::npos ? text.size() : at) > start) ++pieces;
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return pieces <= 2 && characterCount(text) <= 999 && std::regex_match(text, email);
}

std::string cleanedText(const std::string& raw, TargetType target) {
    std::string text = platform::Transliteration::fullwidthToHalfwidth(trimmed(raw));
    if (isPhoneType(text, target)) {
        std::string digits;
        for (char c : text) {
            if (c != '-' && c != '.' && !std::isspace(static_cast<unsigned char>(c))) digits.push_back(c);
        }
        text = digits;
    }
    return text;
}

LoginType decideLoginType(const std::string& raw, TargetType target) {
    static const std::regex phone("^[0-9\\s-]+$");
    if (target == TargetType::plexo) return LoginType::email;
    const size_t count = characterCount(raw);
    if (count > 999) return LoginType::email;
    if (std::regex_match(raw, phone)) return count >= 7 ? LoginType::phone : LoginType::email;
    return LoginType::email;
}

std::string browserSSOAddress(const XQLoginManager::Config& config, const std::string& authBaseURL,
                              const std::string& account, const std::string& nonce) {
    std::vector<std::string> macs;
    for (const auto& mac : config.macAddress()) macs.push_back(mac);
    const std::string addInfo = "{\"macAddress\":\"" + joined(macs, ",") + "\"}";
    const std::string text = authBaseURL + "/login/device/application?" + "serviceCode=" + serviceCodeText(config.appType()) +
                             "&loginParam=" + account + "&language=" + localeText(config.languageId()) +
                             "&isExternalBrowser=true" + "&AppType=" + plexoAppTypeText(config.serviceName()) +
                             "&addInfo=" + addInfo + "&timezone=" + config.timezone() + "&" + kSSONonceParameter + "=" +
                             nonce;
    return platform::PercentEncoding::encode(text, platform::PercentEncoding::urlQueryAllowed());
}

bool isSSOCallbackFor(const std::string& callback, const std::string& authBaseURL, const std::string& nonce) {
    if (nonce.empty() || !sameOrigin(callback, authBaseURL)) return false;
    auto parts = platform::URLParts::parse(callback);
    if (!parts || parts->path != kSSOCallbackPath) return false;
    auto query = TextUtilities::queryDictonary(callback);
    auto it = query.find(kSSONonceParameter);
    return it != query.end() && it->second == nonce;
}

std::optional<std::string> signedSSOAddress(const std::string& callback, const std::string& signingKey) {
    const std::string marker = kSSOKeyMarker;
    const auto first = callback.find(marker);
    if (first == std::string::npos || callback.find(marker, first + 1) != std::string::npos) return std::nullopt;
    const std::string value = callback.substr(first + marker.size());
    auto signature = TextUtilities::HMACSHA256Hash(signingKey, value);
    if (!signature) return std::nullopt;
    return callback.substr(0, first) + marker +
           platform::PercentEncoding::encode(*signature, platform::PercentEncoding::Allowed::alphanumericsAnd(""));
}

}  // namespace LoginWebPolicy

}  // namespace XQLogin
