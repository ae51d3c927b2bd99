/*
 * Splits absolute URLs into normalised parts and resolves references against a base, leaving the
 * syntax rules to libcurl's URL API. parse() and resolve() each work on their own CURLU handle,
 * which its unique_ptr frees on every return path. hostIsReservedInvalid() compares with
 * lower-case text, so it relies on the host as parse() leaves it.
 */
#include "platform/net/URLParts.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace platform {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(u, which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    // The string belongs to libcurl's allocator, so it is copied first and then released with
    // curl_free().
    curl_free(out);
    return s;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

bool URLParts::hostIsIPAddress() const {
    if (!host.empty() && host.front() == '[') return true;
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

std::optional<URLParts> URLParts::parse(const std::string& url) {
    UrlHandle u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    URLParts p;
    auto scheme = part(u.get(), CURLUPART_SCHEME);
    auto host = part(u.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    p.scheme = lower(*scheme);
    p.host = lower(*host);
    if (auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) p.port = std::atoi(port->c_str());
    p.path = part(u.get(), CURLUPART_PATH).value_or("/");
    if (p.path.empty()) p.path = "/";
    p.query = part(u.get(), CURLUPART_QUERY).value_or("");
    return p;
}

std::optional<std::string> URLParts::resolve(const std::string& base, const std::string& reference) {
    UrlHandle u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return part(u.get(), CURLUPART_URL);
}

}  // namespace platform

namespace platform {
bool URLParts::hostIsReservedInvalid() const {
    std::string h = host;
    if (!h.empty() && h.back() == '.') h.pop_back();
    static const std::string kSuffix = ".invalid";
    // The strict size test demands something before the suffix: "x.invalid" matches, ".invalid"
    // does not.
    return h == "invalid" || (h.size() > kSuffix.size() && h.compare(h.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0);
}
}  // namespace platform
