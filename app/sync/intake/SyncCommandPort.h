#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/ipc/LocalPort.h"
#include "platform/ipc/PortOptions.h"

// The port on which the file-manager menu hands sync commands to the controller (the file-launch
// helper has its own channel, OpenWithConnector). Only processes of our own uid running the
// named program of this product reach it; a path outside the sync root is refused before
// anything changes.
class SyncCommandPort {
public:
    enum class Sender { FileManagerMenu };
    static constexpr const char* kReplyFinish = "finish";
    static constexpr const char* kReplyInvalidPath = "invalid path";
    static constexpr const char* kReplyUnknown = "unknown command";

    // peers.executable must name the sender's program; peers.anyUid is not accepted.
    static std::shared_ptr<SyncCommandPort> create(const std::string& name, Sender sender, platform::PortOptions options,
                                                   platform::Error* error = nullptr);
    // One command: the message id is the action code and the text one path (a folder with its
    // trailing "/").
    static std::string handle(Sender sender, int32_t messageId, const std::string& text);

    // What runs a command: the sync controller (the composition root installs it). While none is
    // installed every command is refused as unknown.
    struct CommandTarget {
        std::function<bool(const std::string& path)> isPathInSyncRoot;
        std::function<void(const std::string& path, int64_t action)> run;
    };
    static void setCommandTarget(CommandTarget target);

    void invalidate();

private:
    std::shared_ptr<platform::LocalPort> port_;
};
