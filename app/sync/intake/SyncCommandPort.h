#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/ipc/LocalPort.h"
#include "platform/ipc/PortOptions.h"

// The port on which the file-manager menu and the file-launch helper hand sync commands to the
// controller. Only processes of our own uid running the named program of this product reach
// it; a path outside the sync root is refused before anything changes.
class SyncCommandPort {
public:
    enum class Sender { FileManagerMenu, FileLaunchHelper };
    // Helper request: download the placeholder at the path (text).
    static constexpr int32_t kOpenRequest = 101;
    static constexpr const char* kReplyFinish = "finish";
    static constexpr const char* kReplyInvalidPath = "invalid path";
    static constexpr const char* kReplyUnknown = "unknown command";

    // peers.executable must name the sender's program; peers.anyUid is not accepted.
    static std::shared_ptr<SyncCommandPort> create(const std::string& name, Sender sender, platform::PortOptions options,
                                                   platform::Error* error = nullptr);
    // One command: for the menu the message id is the action code and the text one path (a
    // folder with its trailing "/"); for the helper the id is kOpenRequest.
    static std::string handle(Sender sender, int32_t messageId, const std::string& text);

    void invalidate();

private:
    std::shared_ptr<platform::LocalPort> port_;
};
