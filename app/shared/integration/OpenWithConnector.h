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

// The ids of the messages between the application and the file-launch helper.
enum OpenWithMessageId : int32_t {
    OpenWithMessageIdOpenFile = 101,
    OpenWithMessageIdFileDownloaded = 102,
    OpenWithMessageIdCannotOpen = 103,
    OpenWithMessageIdRelaunch = 200,
    OpenWithMessageIdSyncPaused = 201,
    OpenWithMessageIdRequestOpenFiles = 202,
    OpenWithMessageIdForbidden = 203,
    OpenWithMessageIdNotReady = 204,
};

// The channel between the application and the file-launch helper: each side listens on one
// named port and sends each request to the other side's port, which is looked up afresh for
// every request (a restarted peer is reached without reconnecting). The application and the
// helper carry the same class; they differ only in which port is theirs.
class OpenWithConnector {
public:
    enum class Side { Application, Helper };
    using Handler = std::function<std::string(const std::optional<std::string>& text, int32_t messageId)>;

    static constexpr const char* kSigningTeamIdentifier = "ZPLXDRIVE0";
    static constexpr const char* kGroupName = "FileLaunchHelper-ZeltaPlexo";
    static constexpr const char* kHelperProcessName = "ZELTA PLEXO Drive FileLauncher";
    // Posted in the helper when a request cannot reach the application.
    static constexpr const char* kShowAlertNotification = "SHOW_ALERT_NOTIFICATION";
    static constexpr const char* kLaunchedText = "launched";
    static constexpr int32_t kFirstCounterId = 30;
    static constexpr int32_t kCounterLimit = 65535;
    static constexpr std::chrono::milliseconds kDefaultReplyWait{5000};

    // The helper's application group: the team identifier, a dot and the group name.
    static std::string applicationGroup(const std::string& teamIdentifier = kSigningTeamIdentifier);
    static std::string hostPortName();    // the application listens here
    static std::string clientPortName();  // the helper listens here

    // The process's connector; its side and options are set once with configure() before the
    // first use (Application by default).
    static OpenWithConnector& sharedInstance();
    static void configure(Side side, platform::PortOptions options, std::string processName = {},
                          std::shared_ptr<platform::Queue> sendQueue = nullptr);
    // Opens the listening port when there is none; its requests run on `queue` (the main queue
    // by default).
    static void connect(std::shared_ptr<platform::Queue> queue = nullptr);
    // Installs the handler of incoming requests, replacing any earlier one.
    static void observeFinderMessage(Handler handler);

    // A connector of its own (tests run both sides in one process); a request waits `replyWait`
    // for its answer. Requests are sent one at a time from `sendQueue` (default: a serial queue
    // of its own). Its counter starts at `firstId`.
    OpenWithConnector(Side side, platform::PortOptions options, std::string processName = {},
                      std::chrono::milliseconds replyWait = kDefaultReplyWait,
                      std::shared_ptr<platform::Queue> sendQueue = nullptr, int32_t firstId = kFirstCounterId);
    ~OpenWithConnector();

    void connectPort(std::shared_ptr<platform::Queue> queue = nullptr);
    void setHandler(Handler handler);
    // Queues one request to the peer and returns at once; no text is sent as the empty text.
    void sendMessage(const std::optional<std::string>& text, int32_t messageId);
    void sendMessageWithCurrentId(const std::optional<std::string>& text);
    // Closes the listening port.
    void invalidate();

    Side side() const { return side_; }
    std::string localPortName() const;
    std::string remotePortName() const;
    int32_t msgId();
    bool hasListener() const;

    // The answer a port gives: the handler's reply for the request (empty without a handler).
    std::string answer(const std::optional<std::string>& text, int32_t messageId) const;

private:
    void sendNow(const std::string& text, int32_t messageId);

    const Side side_;
    const platform::PortOptions options_;
    const std::string processName_;
    const std::shared_ptr<platform::Queue> msgHandleQ_;
    const std::chrono::milliseconds replyWait_;
    std::atomic<bool> peerMissing_{false};
    mutable std::mutex mutex_;
    int32_t msgId_;
    Handler invoke_;
    std::shared_ptr<platform::LocalPort> portListener_;
};
