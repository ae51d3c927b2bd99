#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class KQESConnector;

// Installs or updates the file-access guard: the guard program installs itself as a systemd
// system service, run with administrator rights through the privileged runner (pkexec, an
// argument vector). Creating the object submits the request on a background queue; the request
// holds the object until it ends.
class KQFileControlActivation : public std::enable_shared_from_this<KQFileControlActivation> {
public:
    enum class ReplacementAction { Cancel = 0, Replace = 1 };
    // pkexec's statuses for a declined or refused authorisation.
    static constexpr int kDeclinedStatus = 126;
    static constexpr int kNotAuthorisedStatus = 127;

    // What the request checks and connects to (the process's connector by default), and the
    // guard program it installs (empty: the one in this bundle).
    struct Settings {
        std::shared_ptr<KQESConnector> connector;
        std::string guardPath;
    };
    static std::shared_ptr<KQFileControlActivation> create(Settings settings);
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

private:
    explicit KQFileControlActivation(Settings settings);
    KQESConnector& connector() const;
    void request();
    void didFinish(long result);
    void didFail(const std::string& error);
    void report(bool ok);
    const Settings settings_;
    mutable std::mutex mutex_;
    std::function<void(bool)> block_;
    std::optional<bool> outcome_;  // a waiter that comes after the answer still gets it
};
