#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/shared/core/SystemExtensionNames.h"
#include "platform/ipc/ServiceLocation.h"

namespace platform {
class Connection;
class Queue;
}  // namespace platform

// The application's connection to the file-access guard (a root daemon). It connects only to a
// socket owned by root in a folder owned by root, and only to a listener running as root; with
// no guard running nothing is sent and nothing waits longer than the bounds below. A lost guard
// is connected to again once it runs, and then gets the last message 100 again, so a restarted
// guard knows the roots without waiting for the next sync pass.
class KQESConnector : public std::enable_shared_from_this<KQESConnector> {
public:
    static constexpr const char* kServiceName = sysext_names::kSystemExtensionId;
    // The guard's method that takes a message text and its id.
    static constexpr const char* kMessageMethod = sysext_names::kSendMessageMethod;
    static constexpr std::chrono::milliseconds kConnectTimeout{500};
    static constexpr std::chrono::milliseconds kReplyTimeout{1000};
    // Waits of connectSystemExtensionIfNeeded and isSocketAvailableSync.
    static constexpr std::chrono::milliseconds kIfNeededWait{500};

    // Where the socket is and whose it must be, how long a lost guard is waited for before the
    // next look, and how to tell whether it runs.
    struct Settings {
        platform::ServiceLocation location{platform::ServiceLocation::Scope::System, {}};
        uid_t owner = 0;
        std::string teamIdentifier = sysext_names::kDefaultTeamIdentifier;
        std::chrono::milliseconds recoveryDelay{1000};
        // Tells whether the guard runs; empty: by the process list.
        std::function<bool()> isRunning{};
    };

    static KQESConnector& shareInstance();
    // A connector of its own (the process's has the default settings). Work it queued holds it
    // weakly: what is still queued when it ends does nothing.
    static std::shared_ptr<KQESConnector> create(Settings settings);
    static std::shared_ptr<KQESConnector> create();
    ~KQESConnector();
    KQESConnector(const KQESConnector&) = delete;
    KQESConnector& operator=(const KQESConnector&) = delete;

    // Opens the connection when none exists; otherwise does nothing.
    void connect();
    // Passes the text and the id to the guard and waits (bounded) for it to take them; sends
    // nothing while there is no connection.
    void sendMessageToSE(const std::string& text, uint64_t msgId);
    bool isConnected() const;
    // Drops the connection (and stops recovering it).
    void disconnect();
    // Reconnects when there is no usable connection; waits at most kIfNeededWait.
    void connectSystemExtensionIfNeeded();
    // Opens the connection in the background and waits at most kIfNeededWait for it.
    void isSocketAvailableSync();
    void isSocketAvailableWithCompletionHandler(std::function<void(bool)> completion);
    // Asks the guard whether it may hold opens (runs as root with its marks); the completion
    // runs only when the guard answers.
    void isAllowedFullDiskPermissionWithCompletionHandler(std::function<void(bool)> completion);

    // What runs when the guard says its client runs (the shell: start the sync when it is
    // stopped and the user is signed in). Runs on the main queue.
    void setLaunchHandler(std::function<void()> handler);
    // Whether the guard process runs (by its program name).
    static bool isSystemExtensionRunning();
    // The same, through the settings' probe when one is set.
    bool guardRunning() const;


private:
    explicit KQESConnector(Settings settings);
    // Runs work on the global queue (after `delay` when given) while this connector lives.
    void later(std::function<void(KQESConnector&)> work, std::chrono::milliseconds delay = {});
    std::shared_ptr<platform::Connection> openLocked();
    // Opens when needed; resend: give a new connection the last message 100 (after a loss).
    void connectImpl(bool resend);
    void connected(const std::shared_ptr<platform::Connection>& connection, bool resend);
    void invalidated(const std::weak_ptr<platform::Connection>& which);
    void interrupted(const std::weak_ptr<platform::Connection>& which);
    // Looks for the guard every recoveryDelay until a connection stands (one loop at a time).
    void recover(bool warned);
    void recoverNow(bool warned, uint64_t epoch);
    std::shared_ptr<platform::Connection> current() const;

    mutable std::mutex mutex_;
    const Settings settings_;
    std::shared_ptr<platform::Queue> queue_;
    std::shared_ptr<platform::Connection> connection_;
    std::optional<std::string> lastSyncInfo_;
    std::function<void()> launchHandler_;
    bool recovering_ = false;
    uint64_t epoch_ = 0;  // advanced by disconnect: pending recoveries stop
};
