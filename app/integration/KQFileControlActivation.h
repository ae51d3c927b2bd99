#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// Installs or updates the file-access guard: the guard program installs itself as a systemd
// system service, run with administrator rights through the privileged runner (pkexec, an
// argument vector). Creating the object submits the request on a background queue.
class KQFileControlActivation {
public:
    enum class ReplacementAction { Cancel = 0, Replace = 1 };
    // pkexec's statuses for a declined or refused authorisation.
    static constexpr int kDeclinedStatus = 126;
    static constexpr int kNotAuthorisedStatus = 127;

    KQFileControlActivation();
    void setupSystemExtensionRequest();

    // The completion; runs at once when the request has already finished.
    void setBlock(std::function<void(bool)> block);
    std::function<void(bool)> block() const;

    // Whether an installed guard is replaced: always when it is not running, else only by a
    // newer application (numeric, case-insensitive comparison).
    static ReplacementAction actionForReplacing(bool running, const std::string& applicationVersion,
                                                const std::string& installedVersion);
    // The guard program in this bundle.
    static std::string bundledGuardPath();
    // Replaces the guard path (tests).
    static void setGuardPathForTesting(const std::string& path);

private:
    void request();
    void didFinish(long result);
    void didFail(const std::string& error);
    void report(bool ok);
    mutable std::mutex mutex_;
    std::function<void(bool)> block_;
    std::optional<bool> outcome_;  // a waiter that comes after the answer still gets it
};
