#include "app/sync/engine/ConflictPrompt.h"

#include <thread>

#include "app/core/KQCommonTool.h"
#include "app/shared/core/AppHooks.h"
#include "app/shared/core/HookSlot.h"
#include "app/log/KQLog.h"
#include "app/sync/tree/SyncFailedItems.h"
#include "app/sync/tree/SyncNodeRows.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/nodes/KQMergeFile.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Localization.h"

namespace {
HookSlot<ConflictPrompt::AlertPresenter>& presenterSlot() {
    static auto* slot = new HookSlot<ConflictPrompt::AlertPresenter>();  // lives until the process ends
    return *slot;
}
ConflictPrompt::AlertPresenter presenter() { return presenterSlot().get(); }
const bool gHook = AppHooks::add("conflict alert presenter", [] { return static_cast<bool>(presenter()); });

std::string localized(const char* key) { return platform::Localization::main().localizedString(key); }

std::string sizeAndDate(const KQMergeFile& node, int32_t position) {
    return localized("file size of conflict file") + KQCommonTool::sizeToString(static_cast<int64_t>(node.getSize(position))) +
           " " + localized("modify time of conflict file") + KQCommonTool::dateToString(node.getDate(position));
}
}  // namespace

void ConflictPrompt::setAlertPresenter(AlertPresenter presenter) { presenterSlot().set(std::move(presenter)); }

std::shared_ptr<ConflictPrompt> ConflictPrompt::create(Engine& engine) {
    return std::shared_ptr<ConflictPrompt>(new ConflictPrompt(engine));
}

bool ConflictPrompt::waitForConflictAnswer(const std::shared_ptr<KQMergeBase>& node) {
    // Shared with the completion, which may run on the main thread after this wait has ended.
    auto done = std::make_shared<std::atomic<bool>>(false);
    attemptPopupConflictView(node, [node, done](int64_t result) {
        if (result != kResultNoSkip) {
            if (result == kResultSkipped) SyncNodeRows::remove(node);
            SyncFailedItems::add(node, kKQSyncJobConflict, kResultSkipped);
        }
        done->store(true);
    });
    while (!done->load() && !engine_.isSyncEngineStoped()) std::this_thread::sleep_for(kPollInterval);
    return !engine_.isSyncEngineStoped();
}

void ConflictPrompt::promptParkedConflict(const std::shared_ptr<KQMergeBase>& node) {
    attemptPopupConflictView(node, [node](int64_t result) {
        if (result != kResultNoSkip) SyncFailedItems::add(node, kKQSyncJobConflict, kResultSkipped);
    });
}

void ConflictPrompt::attemptPopupConflictView(const std::shared_ptr<KQMergeBase>& node,
                                              std::function<void(int64_t)> callback) {
    auto file = std::dynamic_pointer_cast<KQMergeFile>(node);
    if (!file || file->isDir()) {
        callback(kResultNoSkip);
        return;
    }
    if (isRememberConflictAction()) {
        int64_t result = kResultNoSkip;
        if (isIgnoreAllFiles()) {
            result = kResultSkipped;
            node->setSyncInfo(kKQSyncJobConflict, kKQFileSyncStateIgnore);
        } else if (isCoverAllFilesWithRecently()) {
            useRecentlyFile(node);
        }
        callback(result);
        return;
    }
    if (platform::Queue::isMainThread()) {
        runPrompt(file, callback);
        return;
    }
    std::weak_ptr<ConflictPrompt> weak = weak_from_this();
    platform::Queue::main()->async([weak, file, callback = std::move(callback)] {
        if (auto self = weak.lock()) {
            self->runPrompt(file, callback);
        } else {
            callback(kResultNoSkip);
        }
    });
}

void ConflictPrompt::runPrompt(const std::shared_ptr<KQMergeFile>& node, const std::function<void(int64_t)>& callback) {
    int64_t result = kResultNoSkip;
    auto show = presenter();
    // A prompt posted before the engine stopped, or with nobody to ask, ends as an alert closed
    // from outside.
    long response = 0;
    if (!show) {
        KQLogError(kKQLogCategorySyncLoop, "no conflict alert to ask with; left undecided: " + node->name());
    } else if (!engine_.isSyncEngineStoped()) {
        ConflictAlertRequest request;
        request.hasDatabaseRecord = node->isExist(KQMergeBase::kPositionDB);
        request.view = makeConflictDetailInfoView(*node);
        std::weak_ptr<ConflictPrompt> weak = weak_from_this();
        request.checkBoxAction = [weak](bool on) {
            if (auto self = weak.lock()) self->setIsRememberConflictAction(on);
        };
        request.shouldEnd = [weak] {
            auto self = weak.lock();
            return !self || self->engine_.isSyncEngineStoped();
        };
        response = show(request);
    }
    if (response == kResponseCoverRecent) {
        setIsCoverAllFilesWithRecently(true);
        setIsIgnoreAllFiles(false);
        useRecentlyFile(node);
    } else if (response == kResponseSkip) {
        setIsIgnoreAllFiles(true);
        setIsCoverAllFilesWithRecently(false);
        result = kResultSkipped;
        node->setSyncInfo(kKQSyncJobConflict, kKQFileSyncStateIgnore);
    } else {
        setIsRememberConflictAction(false);
    }
    callback(result);
}

ConflictDetailInfo ConflictPrompt::makeConflictDetailInfoView(const KQMergeFile& node) const {
    ConflictDetailInfo info;
    info.fileName = node.name();
    info.localFileInfo = node.getFullPath(KQMergeBase::kPathLocal).value_or("");
    info.serverFileInfo = node.getFullPath(KQMergeBase::kPathServer).value_or("");
    info.timeTextField = sizeAndDate(node, KQMergeBase::kPositionLocal);
    info.serverTimeTextField = sizeAndDate(node, KQMergeBase::kPositionServer);
    return info;
}

void ConflictPrompt::useRecentlyFile(const std::shared_ptr<KQMergeBase>& node) {
    auto file = std::dynamic_pointer_cast<KQMergeFile>(node);
    if (!file) return;
    auto local = file->getDate(KQMergeBase::kPositionLocal);
    auto server = file->getDate(KQMergeBase::kPositionServer);
    // The two dates come from two clocks: the local one is read on the server's clock, as far
    // ahead as the server was at launch. A missing date counts as the earliest; equal dates
    // download.
    const double serverAhead = KQCoreSyncController::sharedInstance().serverClockOffset();
    if (local) local = platform::Date(local->timeIntervalSince1970() + serverAhead);
    bool localIsNewer = local && (!server || *local > *server);
    file->setSyncInfo(localIsNewer ? kKQSyncJobUpload : kKQSyncJobDownload, kKQFileSyncStateSchedule);
    engine_.addOperationSyncTask(node);
}
