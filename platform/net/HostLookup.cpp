/*
 * Resolves a host name to the text of its first IPv4 address through getaddrinfo(), blocking the
 * caller.
 */
#include "platform/net/HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace platform {

std::optional<std::string> resolveIPv4(const std::string& host) {
    if (host.empty()) return std::nullopt;
    addrinfo hints{};
    // AF_INET makes each result a sockaddr_in, which the cast below relies on.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    const bool ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
    // Freed only after inet_ntop(), as address points into this list.
    freeaddrinfo(result);
    if (!ok) return std::nullopt;
    return std::string(text);
}

}  // namespace platform
