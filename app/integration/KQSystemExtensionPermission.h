#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class KQESConnector;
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
    // The connector asked (the process's when none), the guard program an activation installs
    // (empty: the one in this bundle), the waits, and how to tell whether the guard runs (empty:
    // by the process list).
    struct Settings {
        std::shared_ptr<KQESConnector> connector;
        std::string guardPath;
        std::chrono::milliseconds statusWait = kStatusWait;
        std::chrono::milliseconds activationWait = kActivationWait;
        std::function<bool()> isRunning{};
    };

    // The process's check, with the default settings.
    static KQSystemExtensionPermission& shared();
    explicit KQSystemExtensionPermission(Settings settings);
    KQSystemExtensionPermission(const KQSystemExtensionPermission&) = delete;
    KQSystemExtensionPermission& operator=(const KQSystemExtensionPermission&) = delete;

    void setAlerts(Alerts alerts);

    // Creates the activation object on the first call (which submits the request); answers
    // whether it already existed.
    bool setupSystmeExtension();
    // connect, then isSocketAvailableSync.
    void setupCommunicateWithES();
    // true when the guard or its right to hold opens is missing.
    bool checkPermissionForHybrid(bool showAlerts);
    // The one retry: submits the activation and waits for it; answers the fresh check after a
    // successful activation, none when no fresh check was made.
    std::optional<bool> retryES(bool showAlerts);

    bool getESExtensionStatus();
    bool getFullDiskPermissionStatus();
    // Store nothing: both statuses are always asked afresh.
    static void setESExtensionStatus(bool) {}
    static void setFullDiskPermissionStatus(bool) {}
    void connectSystemExtensionIfNeed();

private:
    KQESConnector& connector() const;
    bool running() const;
    // Asks with a completion and waits at most the status bound; false on time-out.
    bool ask(const std::function<void(std::function<void(bool)>)>& query) const;

    const Settings settings_;
    std::mutex mutex_;
    std::shared_ptr<KQFileControlActivation> activation_;  // a running request holds it as well
    bool retried_ = false;
    Alerts alerts_;
};
