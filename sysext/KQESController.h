#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/endpointsecurity/Client.h"
#include "platform/endpointsecurity/FanotifyBackend.h"
#include "sysext/KQAuthorisationPolicy.h"

namespace platform {
class Queue;
}

// The guard's file-event client and the state its decisions share: the two queues (opens in
// parallel; everything else, and every change of the roots, in order) and, per user (the uid
// of the application that sent them), the roots, the home (whose file-launch helper is muted
// for that user's items and whose Trash counts as a Trash) and the log folder. An item belongs
// to the user whose stored root holds it (the innermost, when roots nest); its decisions use
// that user's entry, and only that user's application is never refused.
class KQESController {
public:
    using BackendFactory = std::function<std::unique_ptr<platform::es::Backend>()>;
    static constexpr std::chrono::milliseconds kSetupRetry{2000};

    struct Options {
        // The installed application's executable: the one program that may open placeholders.
        std::string applicationExecutable;
        BackendFactory backend;
        platform::es::FanotifyBackend::MarkScope scope = platform::es::FanotifyBackend::MarkScope::Tree;
        // Runs from the event loop about every heartbeatInterval while every decision is answered
        // in time (the service manager's watchdog); none: no beat.
        std::function<void()> heartbeat;
        std::chrono::milliseconds heartbeatInterval{0};
    };

    explicit KQESController(Options options);
    ~KQESController();

    // Sets the roots of the user uid (on the serial queue); an empty list keeps the stored copy.
    void setMonitorPath(uid_t uid, const std::vector<std::string>& paths);
    // The home of the user uid.
    void setUserHome(uid_t uid, const std::string& home);
    // Creates and starts the client. Not permitted: tried again every kSetupRetry (onLaunched
    // runs once it starts); answers false when set-up failed for good.
    bool setupES(std::function<void()> onLaunched);

    bool checkFullDiskAccessPrivilege() const;
    bool checkEndpointSecurityLaunched() const;
    // The same without the log entry.
    bool isClientRunning() const { return currentClient() != nullptr; }

    // Waits until the work queued so far has run (tests).
    void drain();
    // The entry of the user uid (empty when none).
    KQGuardRoots roots(uid_t uid) const;
    // The user whose stored root holds path (the innermost), none when no root does.
    std::optional<uid_t> ownerOf(const std::string& path) const;
    // The client's counts (zero before it runs).
    platform::es::Backend::Counters counters() const;
    // Whether the application executable is a root-owned file that only root can change.
    bool applicationVerified() const { return appVerified_; }
    platform::es::Client* client() const { return currentClient(); }

    // The helper path for a home folder.
    static std::string openWithPath(const std::string& home);

private:
    struct Owner {
        uid_t uid = 0;
        KQGuardRoots roots;
    };
    void handleESMessage(const platform::es::Message& message);
    // The owner of the first path some root holds; else the actor's entry, when given and known.
    std::optional<Owner> ownerFor(const std::vector<std::string>& paths, std::optional<uid_t> actor) const;
    std::optional<uid_t> ownerOfLocked(const std::string& path) const;
    // Marks the union of every user's stored roots.
    void watchStoredRoots();
    platform::es::Client* currentClient() const;

    Options options_;
    std::string appExecutable_;
    bool appVerified_ = false;
    std::shared_ptr<platform::Queue> serialQueue_;
    std::shared_ptr<platform::Queue> concurrentQueue_;
    mutable std::mutex mutex_;
    std::unique_ptr<platform::es::Client> client_;
    std::map<uid_t, KQGuardRoots> users_;  // changed on serialQueue_ only, read under mutex_ elsewhere
    std::function<void()> onLaunched_;
    std::atomic<bool> marksInPlace_{true};  // the last marking of the roots succeeded
};
