#pragma once

#include <optional>
#include <string>

typedef struct sd_bus sd_bus;

namespace platform {

// Small helpers over logind on the system bus, shared by the event monitor and the idle time.
class LogindSession {
public:
    // A connection to the system bus with a bounded method-call timeout, or null when there
    // is no system bus. The caller owns it (sd_bus_flush_close_unref).
    static sd_bus* openSystemBus();
    // The object path of the caller's session: by process id, else by $XDG_SESSION_ID; "".
    static std::string sessionPath(sd_bus* bus);
    // Seconds the session (else the whole seat manager) has been idle by logind's idle hint;
    // nothing when logind cannot be asked.
    static std::optional<double> idleSeconds();
};

}  // namespace platform
