#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "sysext/KQESController.h"
#include "sysext/KQSocketListener.h"

// Ties the guard's socket to its file-event controller and handles message 100.
class KQSystemExtensionManager {
public:
    struct Options {
        KQSocketListener::Options socket;
        KQESController::Options controller;
    };
    static std::unique_ptr<KQSystemExtensionManager> create(Options options, std::string* error);

    // Message 100: roots, log folder, sign-in state; anything else is ignored.
    void handleMessage(const std::optional<std::string>& text, uint64_t msgId, uid_t peerUid);
    // Starts the file-event client; false when that failed for good.
    bool start();

    KQSocketListener& socket() { return *socket_; }
    KQESController& es() { return *es_; }
    const KQESController& es() const { return *es_; }

    // The home folder of a user, from the password database.
    static std::string homeOf(uid_t uid);

private:
    KQSystemExtensionManager() = default;
    std::unique_ptr<KQSocketListener> socket_;
    std::unique_ptr<KQESController> es_;
};
