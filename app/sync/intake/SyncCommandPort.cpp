/*
 * Commands reach handle through the callback that create gives the local port, and handle passes
 * accepted ones to whichever target setCommandTarget last put in the shared slot. The callback
 * turns bytes into text and the reply back into bytes. The target belongs to no single port, so it
 * can be installed before or after create.
 */
#include "app/sync/intake/SyncCommandPort.h"

#include "app/shared/core/AppHooks.h"
#include "app/shared/core/HookSlot.h"
#include "app/log/KQLog.h"
#include "platform/dispatch/Queue.h"

namespace {
HookSlot<SyncCommandPort::CommandTarget> gTarget;
const bool gHook = AppHooks::add("sync command target", [] { return gTarget.get().run != nullptr; });
}  // namespace

void SyncCommandPort::setCommandTarget(CommandTarget target) { gTarget.set(std::move(target)); }

std::shared_ptr<SyncCommandPort> SyncCommandPort::create(const std::string& name, Sender sender,
                                                         platform::PortOptions options, platform::Error* error) {
    if (!options.peers.executable || options.peers.executable->empty() || options.peers.anyUid) {
        if (error) *error = platform::Error(platform::Error::kPOSIXDomain, EINVAL, {{"reason", "peer program not named"}});
        return nullptr;
    }
    auto queue = platform::Queue::create("sync.commands." + name);
    auto port = platform::LocalPort::create(
        name,
        [sender](int32_t id, const platform::Bytes& data) -> std::optional<platform::Bytes> {
            // The callback captures only the sender, not the SyncCommandPort, so the port keeps no
            // reference back to its owner.
            auto reply = handle(sender, id, std::string(data.begin(), data.end()));
            return platform::Bytes(reply.begin(), reply.end());
        },
        queue, std::move(options), error);
    if (!port) return nullptr;
    auto result = std::shared_ptr<SyncCommandPort>(new SyncCommandPort());
    result->port_ = std::move(port);
    return result;
}

std::string SyncCommandPort::handle(Sender sender, int32_t messageId, const std::string& text) {
    (void)sender;
    if (messageId != 0 && messageId != 1 && messageId != 19 && messageId != 20) return kReplyUnknown;
    // One copy serves both the path test and the run, so a target replaced in between can't mix
    // two controllers.
    auto target = gTarget.get();
    if (!target.isPathInSyncRoot || !target.run) {
        KQLOG_ERROR(kKQLogCategoryUserAction, "no sync command target: command {} left out", messageId);
        return kReplyUnknown;
    }
    if (!target.isPathInSyncRoot(text)) return kReplyInvalidPath;
    target.run(text, messageId);
    // run returns nothing, so "finish" means that it returned, not that the command succeeded.
    return kReplyFinish;
}

void SyncCommandPort::invalidate() {
    if (port_) port_->invalidate();
}
