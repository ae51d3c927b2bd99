#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"

namespace platform {

// Errors of the desktop notifier.
namespace NotifyError {
constexpr const char* kDomain = "PlexoNotifyErrorDomain";
// The session bus could not be reached.
constexpr int64_t BusUnavailable = 1;
// No notification server owns the name on the bus.
constexpr int64_t NoServer = 2;
// The server did not answer within the call time-out.
constexpr int64_t TimedOut = 3;
// The server answered with an error, or an answer that could not be read.
constexpr int64_t CallFailed = 4;
// The notifier was stopped while the call was outstanding.
constexpr int64_t Stopped = 5;
// User-info key holding the D-Bus error name, when there is one.
constexpr const char* kDBusErrorNameKey = "DBusErrorName";
}  // namespace NotifyError

// Desktop notifications through the org.freedesktop.Notifications service on the session bus.
//
// The bus connection belongs to a thread of its own, which also receives the server's
// ActionInvoked and NotificationClosed signals. The signals are handed to the handlers on the
// queue given at creation, and only for notifications this notifier posted, coming from the
// bus connection that answered the post. Calls from other threads wait for their answer at most
// the call time-out (plus a small margin); a missing server is an error, never a hang.
class DesktopNotifier {
public:
    struct Options {
        // Empty: the session bus of DBUS_SESSION_BUS_ADDRESS. Otherwise a D-Bus address.
        std::string busAddress;
        std::string service = "org.freedesktop.Notifications";
        std::chrono::milliseconds callTimeout{5000};
        // Let the bus start an activatable server on the first call.
        bool autoStart = true;
    };

    struct Notification {
        std::string appName;
        std::string title;
        std::string body;
        // Icon name from the theme or a file:// URI; empty for none.
        std::string icon;
        // Sound name from the sound theme ("sound-name" hint); empty for none.
        std::string soundName;
        // (action key, label) pairs; the key "default" is the click on the notification itself.
        std::vector<std::pair<std::string, std::string>> actions;
        // Replaces the notification with this id (0: a new one).
        uint32_t replacesId = 0;
        // Milliseconds; -1 leaves it to the server, 0 never expires.
        int32_t expireTimeout = -1;
    };

    // Why a notification closed, as the server reports it.
    enum class CloseReason : uint32_t { Expired = 1, Dismissed = 2, ClosedByCall = 3, Undefined = 4 };

    struct Handlers {
        std::function<void(uint32_t id, const std::string& actionKey)> actionInvoked;
        std::function<void(uint32_t id, uint32_t reason)> closed;
    };

    // Connects to the bus and starts the bus thread; null with the error when the bus cannot
    // be reached. Callbacks run on `queue` (a fresh serial queue when null).
    static std::unique_ptr<DesktopNotifier> create(Options options, std::shared_ptr<Queue> queue,
                                                   Error* error = nullptr);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    void setHandlers(Handlers handlers);

    // Shows a notification; answers its id (> 0), or 0 with the error.
    uint32_t post(const Notification& notification, Error* error = nullptr);
    // Closes a shown notification; the server then reports it closed (reason ClosedByCall).
    bool close(uint32_t id, Error* error = nullptr);
    // The server's capability names ("actions", "body", "sound", ...); nullopt on error.
    std::optional<std::vector<std::string>> capabilities(Error* error = nullptr);

    // Stops the bus thread; outstanding calls end with NotifyError::Stopped. Idempotent.
    void stop();

private:
    struct Core;
    explicit DesktopNotifier(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
};

}  // namespace platform
