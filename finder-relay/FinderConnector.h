#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/ipc/LocalPort.h"
#include "platform/ipc/PortOptions.h"
#include "platform/ipc/RemotePort.h"

namespace relay {

// Ids of the requests the relay sends to the file-manager side (and of the application's
// messages to the relay).
enum FinderMessageId : int32_t {
    FinderMessageIdStatus = 0,
    FinderMessageIdRoots = 2,
    FinderMessageIdMenu = 6,
    FinderMessageIdStatusCache = 10,
    FinderMessageIdClear = 11,
    FinderMessageIdFirstNotice = 20,
};

// The relay's end of the port pair with the file-manager side. Every send is queued on one
// serial queue and waits a bounded time for a reply whose content is ignored; an answered
// request advances the message counter. The other side's port is looked up on the first send
// and again once it has become invalid (the other side restarted).
class FinderConnector {
public:
    using Handler = std::function<std::optional<std::string>(const std::string& text, int32_t messageId)>;

    static constexpr const char* kGroupName = "group.PlexoDriveApp";
    static constexpr std::chrono::milliseconds kReplyTimeout{5000};

    static std::string relayPortName();      // "<group>.client": the relay listens here
    static std::string extensionPortName();  // "<group>.host": the file-manager side listens here

    // The process's connector (own-uid peers, the default socket folder).
    static FinderConnector& sharedInstance();

    explicit FinderConnector(platform::PortOptions options = {}, platform::Duration replyTimeout = kReplyTimeout);
    ~FinderConnector();
    FinderConnector(const FinderConnector&) = delete;
    FinderConnector& operator=(const FinderConnector&) = delete;

    // Creates the relay's port when none was created yet; its requests are served on `queue`
    // (a serial queue of the connector's own when none is given).
    void connect(std::shared_ptr<platform::Queue> queue = nullptr);
    void unconnect();
    void observeFinderMessage(Handler handler);

    int32_t currentMessageId() const { return msgid_.load(); }
    void generateNewMessageId() { ++msgid_; }

    // Queues one request and returns at once; without an id the counter's current value is used.
    void sendMessage(const std::string& text);
    void sendMessage(const std::string& text, int32_t messageId);
    // Runs after everything queued so far was sent (tests, shutdown).
    void flush();

    void registerPort(std::shared_ptr<platform::Queue> queue = nullptr);
    void unRegisterPort();
    bool isValidListenPort() const;

private:
    void deliver(const std::string& text, int32_t messageId);

    const platform::PortOptions options_;
    const platform::Duration replyTimeout_;
    const std::shared_ptr<platform::Queue> msgHandleQ_;
    std::atomic<int32_t> msgid_{FinderMessageIdFirstNotice};
    mutable std::mutex mutex_;
    Handler invoke_;
    std::shared_ptr<platform::LocalPort> portListener_;
    std::shared_ptr<platform::RemotePort> remoteRef_;  // used on msgHandleQ_ only
};

}  // namespace relay
