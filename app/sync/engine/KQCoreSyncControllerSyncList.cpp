// The synced-folder list, the root folders on disk and the synced folders' push topics.
#include "app/sync/engine/KQCoreSyncController.h"

#include <mutex>

#include "app/core/shared/AppHooks.h"
#include "app/core/shared/HookSlot.h"
#include "app/store/KQLocalSyncInfo.h"

namespace {
struct SyncListState {
    std::mutex mutex;
    std::optional<std::vector<std::string>> adminFilterList;
};
SyncListState& state() {
    static auto* s = new SyncListState();
    return *s;
}
HookSlot<KQCoreSyncController::TopicCommitter> gTopicCommitter;
HookSlot<std::function<std::vector<std::string>()>> gUnsyncedFiles;
const bool gTopicHook = AppHooks::add("folder topic committer", [] { return static_cast<bool>(gTopicCommitter.get()); });
const bool gUnsyncedHook = AppHooks::add("unsynced files source", [] { return static_cast<bool>(gUnsyncedFiles.get()); });
}  // namespace

std::optional<std::vector<KQCoreSyncController::SelectionEntry>> KQCoreSyncController::filterValidSyncList(
    const std::optional<std::vector<SelectionEntry>>& list) {
    return list;  // not built yet
}

std::optional<std::string> KQCoreSyncController::getChangedResourcePath(const SelectionEntry&, const std::optional<std::string>&,
                                                                        int64_t) {
    return std::nullopt;  // not built yet
}

std::optional<std::string> KQCoreSyncController::getTopic(const nlohmann::json&, int64_t) { return std::nullopt; }

std::vector<KQLocalSyncInfo> KQCoreSyncController::getLocalSyncPathListBy(const std::vector<SelectionEntry>&) { return {}; }

void KQCoreSyncController::updateLocalSyncPathListInDB(std::vector<KQLocalSyncInfo>&) {}

void KQCoreSyncController::clearDatabaseData() {}

void KQCoreSyncController::deleteCanceledSyncFiles(const std::optional<std::vector<std::string>>&,
                                                   const std::optional<std::string>&) {}

void KQCoreSyncController::checkAndDeleteRootFolder() {}

void KQCoreSyncController::createFolderWithSyncList(const std::vector<KQLocalSyncInfo>&) {}

void KQCoreSyncController::commitTopicsBy(const SyncRows&) {}

std::optional<std::string> KQCoreSyncController::getTopicFromAttributes(KQLocalSyncInfo&) { return std::nullopt; }

void KQCoreSyncController::removePrivateFolder() {}

bool KQCoreSyncController::checkRootFolderMissing(const std::function<void(int64_t, bool)>& completion) {
    if (completion) completion(kKQSyncTargetUnknown, false);
    return false;
}

std::optional<std::vector<std::string>> KQCoreSyncController::adminFilterList() {
    std::lock_guard lock(state().mutex);
    return state().adminFilterList;
}

void KQCoreSyncController::setAdminFilterList(const std::optional<std::vector<std::string>>& list) {
    std::lock_guard lock(state().mutex);
    state().adminFilterList = list;
}

std::vector<std::string> KQCoreSyncController::getUnsyncedFiles() {
    auto source = gUnsyncedFiles.get();
    return source ? source() : std::vector<std::string>{};
}

void KQCoreSyncController::setTopicCommitter(TopicCommitter committer) { gTopicCommitter.set(std::move(committer)); }

bool KQCoreSyncController::hasTopicCommitter() const { return static_cast<bool>(gTopicCommitter.get()); }

void KQCoreSyncController::setUnsyncedFilesSource(std::function<std::vector<std::string>()> source) {
    gUnsyncedFiles.set(std::move(source));
}
