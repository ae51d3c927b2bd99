#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"

struct sd_bus;
struct sd_bus_slot;
struct sd_bus_message;

namespace platform {

// Notifications between the processes of the user's session: a post is a D-Bus signal on the
// session bus, so every observing process (the poster included) receives it. Observers are
// called on their own queue; a bus thread receives, started by the first observer and ended
// by stop() or destruction.
class DistributedNotificationCenter {
public:
    using Handler = std::function<void(const std::string& name, const std::optional<std::string>& object,
                                       const std::optional<nlohmann::json>& userInfo)>;

    static constexpr const char* kInterface = "com.plexodrive.DistributedNotification";
    static constexpr const char* kMember = "Notification";
    static constexpr const char* kPath = "/com/plexodrive/notifications";

    // The process's centre.
    static DistributedNotificationCenter& shared();

    // Posts reach the observers only when they come from a process of `senderUid` (default:
    // our own effective uid); a post of another user's process is dropped.
    DistributedNotificationCenter();
    explicit DistributedNotificationCenter(uid_t senderUid);
    ~DistributedNotificationCenter();
    DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
    DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

    // Sends the notification to the session; false (with the reason) when the bus cannot be
    // reached or a text is not UTF-8.
    bool post(const std::string& name, const std::optional<std::string>& object = std::nullopt,
              const std::optional<nlohmann::json>& userInfo = std::nullopt, Error* error = nullptr);

    // Observes notifications named `name` (none: every name) whose object equals `object`
    // (none: any object). Answers a token for removeObserver, or 0 when the bus is unreachable.
    // Once it returns, posts from any process reach the observer.
    uint64_t addObserver(const std::optional<std::string>& name, const std::optional<std::string>& object,
                         std::shared_ptr<Queue> queue, Handler handler, Error* error = nullptr);
    void removeObserver(uint64_t token);

    // Ends the bus thread and closes both bus connections; observers stay registered and a
    // later addObserver starts again.
    void stop();

private:
    struct Observer {
        std::optional<std::string> name;
        std::optional<std::string> object;
        std::shared_ptr<Queue> queue;
        Handler handler;
    };

    bool startLocked(Error* error);
    void run();
    struct Bus;  // the sd-bus callbacks
    void handleSignal(sd_bus_message* message);
    bool fromAcceptedSender(sd_bus_message* message) const;
    void deliver(const std::string& name, const std::optional<std::string>& object,
                 const std::optional<nlohmann::json>& userInfo);

    // Receiving side: opened and matched under lifeMutex_, then used by the bus thread only.
    std::mutex lifeMutex_;
    sd_bus* receiver_ = nullptr;
    sd_bus_slot* match_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stopping_{false};

    // Sending side, shared by all posting threads.
    std::mutex sendMutex_;
    sd_bus* sender_ = nullptr;

    const uid_t senderUid_;

    std::mutex observersMutex_;
    std::map<uint64_t, Observer> observers_;
    uint64_t nextToken_ = 1;
};

}  // namespace platform
