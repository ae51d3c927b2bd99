#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/endpointsecurity/Client.h"
#include "platform/endpointsecurity/FanotifyBackend.h"
#include "sysext/KQAuthorisationPolicy.h"

namespace platform {
class Queue;
}

// The guard's file-event client and the state its decisions share: the roots, the two queues
// (opens in parallel; everything else, and every change of the roots, in order) and the muted
// file-launch helper of the signed-in user.
class KQESController {
public:
    using BackendFactory = std::function<std::unique_ptr<platform::es::Backend>()>;
    static constexpr std::chrono::milliseconds kSetupRetry{2000};

    struct Options {
        // The installed application's executable: the one program that may open placeholders.
        std::string applicationExecutable;
        BackendFactory backend;
        platform::es::FanotifyBackend::MarkScope scope = platform::es::FanotifyBackend::MarkScope::Mount;
    };

    explicit KQESController(Options options);
    ~KQESController();

    // Sets the roots (on the serial queue); an empty list keeps the stored copy.
    void setMonitorPath(const std::vector<std::string>& paths);
    // The signed-in user's home: the helper below it is muted, its Trash counts as a Trash.
    void setUserHome(const std::string& home);
    // Creates and starts the client. Not permitted: tried again every kSetupRetry (onLaunched
    // runs once it starts); answers false when set-up failed for good.
    bool setupES(std::function<void()> onLaunched);

    bool checkFullDiskAccessPrivilege() const;
    bool checkEndpointSecurityLaunched() const;

    // Waits until the work queued so far has run (tests).
    void drain();
    KQGuardRoots roots() const;
    // Whether the application executable is a root-owned file that only root can change.
    bool applicationVerified() const { return appVerified_; }
    platform::es::Client* client() const { return currentClient(); }

    // The helper path for a home folder.
    static std::string openWithPath(const std::string& home);

private:
    void handleESMessage(const platform::es::Message& message);
    void identify(platform::es::ProcessFacts& process) const;
    void applyMutes();
    platform::es::Client* currentClient() const;

    Options options_;
    std::string appExecutable_;
    bool appVerified_ = false;
    std::shared_ptr<platform::Queue> serialQueue_;
    std::shared_ptr<platform::Queue> concurrentQueue_;
    mutable std::mutex mutex_;
    std::unique_ptr<platform::es::Client> client_;
    KQGuardRoots roots_;  // changed on serialQueue_ only, read under mutex_ elsewhere
    std::function<void()> onLaunched_;
    std::atomic<bool> marksInPlace_{true};  // the last marking of the roots succeeded
};
