#pragma once

#include <optional>
#include <string>

namespace platform {

// The system's blocking IPv4 resolver: the first address of a host name in dotted-decimal
// text; none when the name does not resolve. No cache, no retry.
std::optional<std::string> resolveIPv4(const std::string& host);

}  // namespace platform
