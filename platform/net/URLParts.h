#pragma once

#include <optional>
#include <string>

namespace platform {

// The pieces of an absolute URL that HTTP and cookies care about. Scheme and host are
// lower-cased; the path is "/" when the URL has none.
struct URLParts {
    std::string scheme;
    std::string host;  // IPv6 literals keep their brackets
    int port = 0;      // the explicit or default port
    std::string path;
    std::string query;

    bool isSecure() const { return scheme == "https" || scheme == "wss"; }
    bool hostIsIPAddress() const;
    // A name under the reserved top-level domain "invalid": never resolvable, so never looked up.
    bool hostIsReservedInvalid() const;

    static std::optional<URLParts> parse(const std::string& url);
    // Resolves a Location value against a base URL; nullopt when it cannot be resolved.
    static std::optional<std::string> resolve(const std::string& base, const std::string& reference);
};

}  // namespace platform
