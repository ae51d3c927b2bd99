#include "app/facade/KQServerDataModel.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "app/api/KQNetwork.h"
#include "app/shared/core/AppHooks.h"
#include "app/shared/core/BlockingCall.h"
#include "app/log/KQLog.h"
#include "app/transport/KQHTTPNetWorkMannager.h"
#include "app/transport/KQUserInfo.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/dispatch/Queue.h"

namespace {
std::atomic<bool> gPersonalFolderReloaderInstalled{false};
const bool gHook = AppHooks::add("personal folder reloader", [] { return gPersonalFolderReloaderInstalled.load(); });
}  // namespace

void KQServerDataModel::installPersonalFolderReloader() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::NotificationCenter::defaultCenter().addObserver(
            KQHTTPNetWorkMannager::kPersonalFolderReloadNotification, nullptr,
            [](const platform::Notification&) { loadUsePrivateFolder(); });
        gPersonalFolderReloaderInstalled = true;
    });
}

void KQServerDataModel::loadUsePrivateFolder() {
    // Shared with the blocks, so an answer that comes after the wait gave up is harmless.
    auto call = BlockingCall<std::optional<bool>>::make(std::nullopt);
    KQNetwork::getUserConfigWithSuccess(
        [call](const KQUserConfig& config) {
            // A configuration without service functions reads as "no personal folder".
            call->finish(config.serviceFunction() ? config.serviceFunction()->usePrivateFolder() : false);
        },
        [call](const platform::Error& error) {
            KQLOG_ERROR(kKQLogCategoryApiResult, "Get user info failed: {}", error.description());
            call->finish(std::nullopt, error);
        });
    if (!call->wait(typedWaitLimit(), waitExpiredError())) return;
    if (auto usePrivateFolder = call->result()) KQUserInfo::singleUserInfo().setIsUserivatefolder(*usePrivateFolder);
}
