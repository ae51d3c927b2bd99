#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// One stored cookie. `domain` is lower-case without a leading dot; a host-only cookie goes
// back to exactly that host, a domain cookie to the domain and every host below it.
struct Cookie {
    using TimePoint = std::chrono::system_clock::time_point;

    std::string name;
    std::string value;
    std::string domain;
    std::string path = "/";
    std::optional<TimePoint> expires;  // none: a session cookie
    bool hostOnly = true;
    bool secure = false;
    bool httpOnly = false;
    std::string sameSite;  // "Strict", "Lax", "None" or "" when not given
    TimePoint creation{};
    uint64_t sequence = 0;  // set by the jar; orders cookies created in the same instant

    bool isExpired(TimePoint now) const { return expires && *expires <= now; }
};

}  // namespace platform
