#include "app/core/KQObjectHelper.h"
#include "app/core/KQPreferences.h"
#include "app/core/shared/AppHooks.h"
#include "app/core/shared/HookSlot.h"
#include "app/log/KQLog.h"
#include "app/sync/engine/KQCoreSyncEngine.h"
#include "app/sync/engine/SessionServices.h"
#include "platform/dispatch/Queue.h"

namespace {
HookSlot<KQCoreSyncEngine::SystemExtensionLink>& linkSlot() {
    static auto* slot = new HookSlot<KQCoreSyncEngine::SystemExtensionLink>();  // lives until the process ends
    return *slot;
}
KQCoreSyncEngine::SystemExtensionLink link() { return linkSlot().get(); }
const bool gHook = AppHooks::add("system extension link", [] {
    auto l = link();
    return l.connect && l.sendMessageToSE;
});
}  // namespace

void KQCoreSyncEngine::setSystemExtensionLink(SystemExtensionLink value) { linkSlot().set(std::move(value)); }

std::string KQCoreSyncEngine::syncInfoText(const std::string& syncPath, const std::optional<std::string>& groupPath,
                                           const std::string& userName) {
    platform::Value::Dictionary result{{"syncPath", syncPath}, {"grouppath", groupPath.value_or("")}};
    platform::Value::Dictionary info{{"username", userName},
                                     {"loginStatus", 1},
                                     {"logPath", KQPreferences::newLogDirectory()},
                                     {"result", std::move(result)}};
    return KQObjectHelper::jsonString(platform::Value(std::move(info))).value_or("");
}

std::string KQCoreSyncEngine::stopSyncText() {
    return KQObjectHelper::jsonString(platform::Value(platform::Value::Dictionary{{"loginStatus", 0}})).value_or("");
}

void KQCoreSyncEngine::sendSyncInfoToSystenExtension(const std::optional<std::string>& syncPath,
                                                     const std::optional<std::string>& groupPath,
                                                     const std::optional<std::string>& userName) {
    sendSyncInfo(syncPath, groupPath, userName);
}

void KQCoreSyncEngine::sendSyncInfo(const std::optional<std::string>& syncPath,
                                    const std::optional<std::string>& groupPath,
                                    const std::optional<std::string>& userName) {
    if (!syncPath || !userName) return;
    auto l = link();
    if (!l.connect || !l.sendMessageToSE) return;
    l.connect();
    l.sendMessageToSE(syncInfoText(*syncPath, groupPath, *userName), kSystemExtensionMessageId);
}

void KQCoreSyncEngine::sendStopSyncToSystemExtension() {
    auto l = link();
    if (l.sendMessageToSE) l.sendMessageToSE(stopSyncText(), kSystemExtensionMessageId);
}

void KQCoreSyncEngine::postSyncInfoToSystemExtension(const std::string& syncPath) {
    platform::Queue::global()->async([syncPath] {
        auto userID = SessionServices::userID();
        if (!userID) KQLogInfo(kKQLogCategoryEndpoint, "no signed-in user: no sync info for the system extension");
        sendSyncInfo(syncPath, std::nullopt, userID);
    });
}
