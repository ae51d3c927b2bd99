#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ipc/ServiceLocation.h"

namespace platform {
class Connection;
class Queue;
}  // namespace platform

// The application's connection to the system extension (a root daemon). It connects only to a
// socket owned by root in a folder owned by root, and only to a listener running as root; with
// no extension running nothing is sent and nothing waits longer than the bounds below.
class KQESConnector {
public:
    static constexpr const char* kServiceName = "PlexoDriveApp.SystemExtension";
    // The extension's method that takes a message text and its id.
    static constexpr const char* kMessageMethod = "sendMessageToSystemExtension";
    static constexpr std::chrono::milliseconds kConnectTimeout{500};
    static constexpr std::chrono::milliseconds kReplyTimeout{1000};

    static KQESConnector& shareInstance();

    // Opens the connection when none exists; otherwise does nothing.
    void connect();
    // Passes the text and the id to the extension and waits (bounded) for it to take them;
    // sends nothing while there is no connection.
    void sendMessageToSE(const std::string& text, uint64_t msgId);
    bool isConnected() const;
    // Drops the connection.
    void disconnect();

    // Where the socket is and whose it must be. Only tests change it (their own folder and uid).
    struct Settings {
        platform::ServiceLocation location{platform::ServiceLocation::Scope::System, {}};
        uid_t owner = 0;
    };
    void setSettingsForTesting(const Settings& settings);

private:
    KQESConnector();
    mutable std::mutex mutex_;
    Settings settings_;
    std::shared_ptr<platform::Queue> queue_;
    std::shared_ptr<platform::Connection> connection_;
};
