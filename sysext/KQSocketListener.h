#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ipc/Listener.h"

// The guard's socket: only the installed application (any user, checked by its executable)
// may connect. It takes message 100 and the two checks, and tells the application when the
// file-event client runs, again on the next connection when nobody was there to hear it.
class KQSocketListener {
public:
    // Receives sendMessageToSystemExtension: text, id and the sender's uid.
    using Callback = std::function<void(const std::optional<std::string>& text, uint64_t msgId, uid_t peerUid)>;
    using Check = std::function<bool()>;
    static constexpr std::chrono::milliseconds kResendDelay{1000};
    static constexpr std::chrono::milliseconds kNoticeReplyTimeout{5000};

    struct Options {
        std::string serviceName;
        platform::ServiceLocation location{platform::ServiceLocation::Scope::System, {}};
        std::string applicationExecutable;
    };

    static std::unique_ptr<KQSocketListener> create(const Options& options, std::string* error);
    ~KQSocketListener();

    void setCallback(Callback callback);
    void setChecks(Check fullDiskAccess, Check launched);
    // The launch notice.
    void esDidLaunch();
    bool isNeedReSendToDrive() const;
    const std::filesystem::path& socketPath() const { return listener_->socketPath(); }

private:
    KQSocketListener() = default;
    bool accept(const std::shared_ptr<platform::Connection>& connection);

    std::shared_ptr<platform::Queue> queue_;
    std::shared_ptr<platform::Listener> listener_;
    mutable std::mutex mutex_;
    Callback callback_;
    Check fullDiskAccess_;
    Check launched_;
    std::shared_ptr<platform::Connection> xpcConnection_;
    bool isNeedReSendToDrive_ = false;
    // Handlers that run late (re-send timer, invalidations) check this under its lock first.
    struct Life {
        std::mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<Life> life_ = std::make_shared<Life>();
};
