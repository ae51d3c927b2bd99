#pragma once

#include <chrono>
#include <optional>

// The guard's side of the service manager's notify socket (NOTIFY_SOCKET): readiness, stopping
// and the watchdog's keep-alive. Without the socket every call does nothing.
class GuardWatchdog {
public:
    // The watchdog period the service manager asks for (WATCHDOG_USEC), none when it asks none.
    static std::optional<std::chrono::microseconds> period();
    // How often to ping for a period: four times per period, so one late beat is no failure.
    static std::chrono::milliseconds interval(std::chrono::microseconds period);
    static void ping();
    static void ready();
    static void stopping();
};
