/*
 * Talks to systemd through sd-daemon; its calls leave the environment variables set, so later
 * pings still find the socket.
 */
#include "sysext/GuardWatchdog.h"

#include <systemd/sd-daemon.h>

#include <algorithm>

std::optional<std::chrono::microseconds> GuardWatchdog::period() {
    uint64_t usec = 0;
    if (::sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
    return std::chrono::microseconds(usec);
}

std::chrono::milliseconds GuardWatchdog::interval(std::chrono::microseconds period) {
    // 5 s gives 1250 ms; 20 ms would give 5 ms and is raised to 10.
    return std::max(std::chrono::milliseconds(10), std::chrono::duration_cast<std::chrono::milliseconds>(period / 4));
}

void GuardWatchdog::ping() { ::sd_notify(0, "WATCHDOG=1"); }
void GuardWatchdog::ready() { ::sd_notify(0, "READY=1"); }
void GuardWatchdog::stopping() { ::sd_notify(0, "STOPPING=1"); }
