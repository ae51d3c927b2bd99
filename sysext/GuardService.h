#pragma once

#include <string>

// Installs or removes the guard as a systemd system service (run as root, through the
// application's privileged runner). The unit starts this very program.
class GuardService {
public:
    static constexpr const char* kUnitName = "plexodrive-guard.service";
    static constexpr const char* kUnitFolder = "/etc/systemd/system";
    // The service manager's watchdog: a guard whose event loop stops pinging this long (a hang,
    // a stop, a decision stuck past its deadline) is killed, which lets every held open go, and
    // started again.
    static constexpr int kWatchdogSeconds = 5;

    // The unit file's text for the guard at executable.
    static std::string unitText(const std::string& executable);
    // --install: writes the unit, reloads the manager, enables and starts the service;
    // --uninstall: stops and disables it and removes the unit. Answers the exit status.
    static int run(bool install);
};
