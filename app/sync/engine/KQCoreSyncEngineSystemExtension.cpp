/*
 * Tells the system extension, as JSON text, which folder is synced and for whom, or that syncing
 * has stopped. Both messages go through callbacks of the engine's SyncEnvironment; where a needed
 * callback is absent, nothing is sent. The sync-info form connects before it sends and carries
 * loginStatus 1, the stop form carries 0. After a build the sync info is sent from a global queue,
 * so the caller does not wait for it.
 */
#include "app/core/KQObjectHelper.h"
#include "app/core/KQPreferences.h"
#include "app/log/KQLog.h"
#include "app/sync/engine/KQCoreSyncEngine.h"
#include "app/sync/engine/SessionServices.h"
#include "platform/dispatch/Queue.h"

namespace {
// The sync-info message through the environment's connector; nothing without a path or a user.
void sendSyncInfo(const SyncEnvironment& environment, const std::optional<std::string>& syncPath,
                  const std::optional<std::string>& groupPath, const std::optional<std::string>& userName) {
    if (!syncPath || !userName) return;
    if (!environment.connectToSystemExtension || !environment.sendToSystemExtension) return;
    environment.connectToSystemExtension();
    environment.sendToSystemExtension(KQCoreSyncEngine::syncInfoText(*syncPath, groupPath, *userName),
                                      KQCoreSyncEngine::kSystemExtensionMessageId);
}
}  // namespace

std::string KQCoreSyncEngine::syncInfoText(const std::string& syncPath, const std::optional<std::string>& groupPath,
                                           const std::string& userName) {
    // A missing group path becomes an empty text, so the key is present in every message.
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
    sendSyncInfo(*environment(), syncPath, groupPath, userName);
}

void KQCoreSyncEngine::sendStopSyncToSystemExtension() {
    auto env = environment();
    if (env->sendToSystemExtension) env->sendToSystemExtension(stopSyncText(), kSystemExtensionMessageId);
}

void KQCoreSyncEngine::postSyncInfoToSystemExtension(const std::string& syncPath) {
    // The block holds its own references to the environment and the path and does not capture the
    // engine, so it can run after the engine is gone. An environment set later does not affect it.
    // The user is looked up when the block runs; without one, sendSyncInfo returns before
    // connecting.
    platform::Queue::global()->async([env = environment(), syncPath] {
        auto userID = SessionServices::userID();
        if (!userID) KQLogInfo(kKQLogCategoryEndpoint, "no signed-in user: no sync info for the system extension");
        sendSyncInfo(*env, syncPath, std::nullopt, userID);
    });
}
