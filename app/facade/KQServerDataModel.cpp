#include "app/facade/KQServerDataModel.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "app/api/KQNetworkUserConfig.h"
#include "app/core/shared/AppHooks.h"
#include "app/logging/KQLog.h"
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
    struct Frame {
        platform::Semaphore done;
        std::optional<bool> usePrivateFolder;
    };
    auto frame = std::make_shared<Frame>();
    KQNetworkUserConfig::getUserConfig(
        [frame](const KQUserConfig& config) {
            // A configuration without service functions reads as "no personal folder".
            frame->usePrivateFolder = config.serviceFunction() ? config.serviceFunction()->usePrivateFolder() : false;
            frame->done.signal();
        },
        [frame](const platform::Error& error) {
            KQLOG_ERROR(kKQLogCategoryApiResult, "Get user info failed: {}", error.description());
            frame->done.signal();
        });
    if (!frame->done.wait(typedWaitLimit())) return;
    if (frame->usePrivateFolder) KQUserInfo::singleUserInfo().setIsUserivatefolder(*frame->usePrivateFolder);
}
