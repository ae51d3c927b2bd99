#pragma once

#include <chrono>
#include <functional>
#include <optional>

class KQFileControlActivation;

// Whether the guard protects the placeholders: the guard is running and connected, and it
// holds opens (root with its marks). One check per process may retry after an activation.
// A missing guard is reported missing unless a fresh query after the retry finds it, so
// synchronisation never starts unprotected because an activation failed or took too long.
class KQSystemExtensionPermission {
public:
    static constexpr std::chrono::milliseconds kStatusWait{1000};
    static constexpr std::chrono::milliseconds kActivationWait{10000};

    // What the shell shows (on the main queue) when something is missing and alerts are wanted.
    struct Alerts {
        std::function<void()> extensionMissing;  // the security-settings alert
        std::function<void()> fullDiskMissing;   // the full-disk-access alert
    };
    static void setAlerts(Alerts alerts);

    // Creates the activation object on the first call (which submits the request); answers
    // whether it already existed.
    static bool setupSystmeExtension();
    // connect, then isSocketAvailableSync.
    static void setupCommunicateWithES();
    // true when the guard or its right to hold opens is missing.
    static bool checkPermissionForHybrid(bool showAlerts);
    // The one retry: submits the activation and waits for it; answers the fresh check after a
    // successful activation, none when no fresh check was made.
    static std::optional<bool> retryES(bool showAlerts);

    static bool getESExtensionStatus();
    static bool getFullDiskPermissionStatus();
    // Store nothing: both statuses are always asked afresh.
    static void setESExtensionStatus(bool) {}
    static void setFullDiskPermissionStatus(bool) {}
    static void connectSystemExtensionIfNeed();

    // Tests: forget the activation object and the retry flag, shorten the waits, and say
    // whether the guard runs.
    struct TestSettings {
        std::chrono::milliseconds statusWait = kStatusWait;
        std::chrono::milliseconds activationWait = kActivationWait;
        std::function<bool()> isRunning{};
    };
    static void resetForTesting(const TestSettings& settings);
    static KQFileControlActivation* activationForTesting();
};
