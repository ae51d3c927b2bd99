// Server item operations: create a folder, copy, move, rename and delete an item. Each sends
// one request and waits for its one completion.
#include <chrono>
#include <memory>
#include <mutex>

#include "app/core/KQObjectHelper.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/localfs/OwnChangeRegistry.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/sync/tree/SyncNodeRows.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/SyncRemote.h"
#include "app/transport/KQErrorCodeInfo.h"
#include "app/transport/KQResourceConfig.h"
#include "platform/dispatch/Queue.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Normalization.h"

namespace {
// The first two values are compared with storeState(), and kStoreStateLocal is also assigned by
// copyItemSession. The three below them are sync states given to setSyncInfo and setFileSyncState.
constexpr int64_t kStoreStateOnline = 1;
constexpr int64_t kStoreStateLocal = 3;
constexpr int32_t kStateSuccess = 1;
constexpr int32_t kStateFail = 2;
constexpr int32_t kStateIgnore = 4;

// What a request's blocks hand to the waiting thread. Shared, so a block that ends after the
// wait gave up writes into memory that is still there.
struct Outcome {
    std::mutex mutex;
    KQSyncFailCode code = 1;
    std::optional<nlohmann::json> answer;
    std::optional<platform::Error> error;
    platform::Semaphore done{0};

    // Sets the three results under one lock, so a reader never sees the code of one completion
    // with the answer of another. The inner scope frees the mutex before the signal, so the woken
    // thread does not run straight into a held lock.
    void finish(KQSyncFailCode c, std::optional<nlohmann::json> a, std::optional<platform::Error> e) {
        {
            std::lock_guard lock(mutex);
            code = c;
            answer = std::move(a);
            error = std::move(e);
        }
        done.signal();
    }
    // Waits for the completion; a request that never ends leaves the reason at 1 (retried by a
    // later pass) instead of holding the job queue for ever.
    void await() {
        if (!done.wait(KQDispatchSyncAction::kServerRequestWait))
            KQLOG_ERROR(kKQLogCategoryApiResult, "server request did not end within {} s",
                        std::chrono::duration_cast<std::chrono::seconds>(KQDispatchSyncAction::kServerRequestWait).count());
    }
    // The lock is needed even after await: when the wait has timed out, a late block can still be
    // inside finish on another thread.
    KQSyncFailCode reason() {
        std::lock_guard lock(mutex);
        return code;
    }
};

// Maps the wrapped error rather than the wrapper. underlying() may give a null pointer, as
// underlyingText also allows for.
KQSyncFailCode mappedReason(const platform::Error& error) {
    return KQErrorCodeInfo::returnSyncFailCodeBasedError(error.underlying(), true);
}

// Converts by way of JSON text. The parse runs with exceptions off, so bad text gives a discarded
// value, which is_object() rejects like an array or a number. Each failure ends as nullopt.
std::optional<nlohmann::json> dictionaryOf(const std::optional<platform::Value::Dictionary>& dictionary) {
    if (!dictionary) return std::nullopt;
    auto text = KQObjectHelper::jsonString(platform::Value(*dictionary));
    if (!text) return std::nullopt;
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    return json;
}

// A success without a usable dictionary still ends with code 0. The answer is then empty, so
// callers must test it apart from the code.
SyncRemote::DictionarySuccess dictionarySuccess(const std::shared_ptr<Outcome>& outcome) {
    return [outcome](const std::optional<platform::Value::Dictionary>& dictionary) {
        outcome->finish(0, dictionaryOf(dictionary), std::nullopt);
    };
}
// The bool is not read; that the success block was called is what gives code 0.
SyncRemote::DoneSuccess doneSuccess(const std::shared_ptr<Outcome>& outcome) {
    return [outcome](bool) { outcome->finish(0, std::nullopt, std::nullopt); };
}
SyncRemote::Failure failure(const std::shared_ptr<Outcome>& outcome) {
    return [outcome](const platform::Error& error) { outcome->finish(mappedReason(error), std::nullopt, error); };
}

// Text for the log: the underlying error if there is one, else the error itself. "(null)" also
// appears after a timeout, when no error was stored.
std::string underlyingText(const std::shared_ptr<Outcome>& outcome) {
    std::lock_guard lock(outcome->mutex);
    if (!outcome->error) return "(null)";
    const platform::Error* under = outcome->error->underlying();
    return under ? under->description() : outcome->error->description();
}

bool isValidKey(const std::string& key) { return !key.empty(); }

// Length in UTF-16 units.
size_t utf16Length(const std::string& text) {
    size_t units = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes of the form 10xxxxxx continue a character whose first byte has already been
        // counted.
        if ((byte & 0xC0) == 0x80) continue;
        // A first byte from 0xF0 up starts a four-byte sequence, a character that takes a
        // surrogate pair in UTF-16. One ASCII letter, one two-byte letter and one four-byte emoji
        // make 7 bytes and count as 1 + 1 + 2 = 4 units.
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// Drops one trailing slash so the join does not double it: "/a/" and "b" give "/a/b". A parent
// path of "/" becomes empty and gives "/b", as does a missing parent.
std::string joinServerPath(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name) {
    std::string base = parent ? parent->getFullPath(KQMergeBase::kPathServer).value_or("") : "";
    if (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/" + name;
}

std::string formerName(const std::shared_ptr<KQMergeBase>& node) { return node->orgName().value_or(node->name()); }

// Does nothing for a node without a local path. Files report their lock state; other nodes are
// sent as not locked.
void badge(const std::shared_ptr<KQMergeBase>& node, uint16_t status) {
    auto path = node->getFullPath(KQMergeBase::kPathLocal);
    if (!path) return;
    auto file = std::dynamic_pointer_cast<KQMergeFile>(node);
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(*path, status, file ? file->isLocked() : false,
                                                           node->isLink());
}
}  // namespace

// The cast is unchecked, so whatever fills KQServerResult::result must store a const
// nlohmann::json, as renameItemSession does. An empty result gives nullopt.
std::optional<nlohmann::json> KQDispatchSyncAction::resultJSON(const KQServerResult& result) {
    if (!result.result) return std::nullopt;
    return *std::static_pointer_cast<const nlohmann::json>(result.result);
}

// The name length, the root folders and the parent key are checked before any request, and each
// has its own reason code. From then on the result is 0, the mapped error, or 1 when the wait ran
// out.
KQSyncFailCode KQDispatchSyncAction::createFolderSession(const std::shared_ptr<KQMergeFolder>& node) {
    if (!node) return kReasonNothingToReport;
    const std::string name = node->name();
    // The limit counts UTF-16 units, so a character outside the basic plane uses up two of them.
    if (utf16Length(name) > kMaxFolderNameUnits) return kReasonNameTooLong;
    if (node->isRoot() || node->isPersonalRoot() || node->isSharedRoot() || node->isGroupRoot() ||
        node->isPublicRoot())
        return kReasonRootFolder;
    auto parent = node->parent();
    const std::string parentKey = parent ? parent->resourceKey() : "";
    if (!isValidKey(parentKey)) return kReasonNoParentKey;

    auto outcome = std::make_shared<Outcome>();
    const int64_t location = KQResourceConfig::resourceLocationForPath(node->getRelativePath());
    // The success block may run after this method has given up waiting. The weak pointer keeps it
    // from holding the node alive until then.
    std::weak_ptr<KQMergeFolder> weak = node;
    syncRemote().createFolderWithResourceLocation(
        location, parentKey, name,
        [outcome, weak](const std::optional<platform::Value::Dictionary>& dictionary) {
            auto answer = dictionaryOf(dictionary);
            if (answer) {
                auto it = answer->find("fileId");
                auto folder = weak.lock();
                // The key is stored before finish signals, so a caller that gets 0 back finds it
                // on the node if the answer held a string "fileId".
                if (folder && it != answer->end() && it->is_string()) folder->setResourceKey(it->get<std::string>());
            }
            outcome->finish(0, answer, std::nullopt);
        },
        failure(outcome));
    outcome->await();
    const KQSyncFailCode code = outcome->reason();
    if (code != 0)
        KQLOG_ERROR(kKQLogCategoryApiResult, "createDirectoryAtPath failed!\nfolderName: {}\nresourceKey: {}\nerror: {}",
                    name, parentKey, underlyingText(outcome));
    return code;
}

// Has the server copy the item, then turns the node into an item of its own with its own key, row
// and jobs. On failure the row is removed and the node's state depends on where the copy was to
// go.
KQSyncFailCode KQDispatchSyncAction::copyItemSession(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return kReasonNothingToReport;
    std::string sourceKey = node->resourceKey();
    // A copy that has no key yet is sent with the key of the node it was made from.
    if (sourceKey.empty()) {
        if (auto org = node->orgNode()) sourceKey = org->resourceKey();
    }
    auto parent = node->parent();
    const std::string parentKey = parent ? parent->resourceKey() : "";
    auto outcome = std::make_shared<Outcome>();
    syncRemote().copyFileWithFileId(sourceKey, parentKey, node->name(), "", !node->isDir(), false, false,
                                    dictionarySuccess(outcome), failure(outcome));
    outcome->await();
    const KQSyncFailCode code = outcome->reason();
    auto file = std::dynamic_pointer_cast<KQMergeFile>(node);

    if (code != 0) {
        // Directly under one of these roots a failed copy is set to ignored with badge 0.
        // Elsewhere it is marked as failed, and its server and database sides are cleared,
        // including a file's sizes, so it counts as present only locally.
        const bool atTop = parent && (parent->isRoot() || parent->isGroupRoot() || parent->isPublicRoot() ||
                                      parent->isSharedRoot());
        if (atTop) {
            node->setSyncInfo(kKQSyncJobNoJob, kStateIgnore);
            badge(node, 0);
        } else {
            node->setSyncInfo(kKQSyncJobNoJob, kStateFail);
            node->setExistPos(KQMergeBase::kPositionServer, false);
            node->setExistPos(KQMergeBase::kPositionDB, false);
            if (file) {
                file->setSize(KQMergeBase::kPositionServer, 0);
                file->setSize(KQMergeBase::kPositionDB, 0);
            }
        }
        SyncNodeRows::remove(node);
        return code;
    }

    std::optional<std::string> newKey;
    {
        // A completed request has finished writing by now, but the answer is shared with the
        // blocks, so it is read under their mutex.
        std::lock_guard lock(outcome->mutex);
        if (outcome->answer) {
            auto it = outcome->answer->find("fileId");
            if (it != outcome->answer->end() && it->is_string()) newKey = it->get<std::string>();
        }
    }
    // The node may still carry a key from before the copy. It is replaced in any case, and becomes
    // empty if the answer named no string "fileId".
    node->setResourceKey(newKey.value_or(""));
    node->setOrgNode(nullptr);
    // True when the parent is stored locally and the node is not. Further down, a folder then
    // takes over the local state, while a file is given to addJobForStore.
    const bool keepLocalMismatch =
        parent && parent->storeState() == kStoreStateLocal && node->storeState() != kStoreStateLocal;
    const auto localPath = node->getFullPath(KQMergeBase::kPathLocal);
    if (!file) {
        node->setExistPos(KQMergeBase::kPositionServer, true);
        node->setExistPos(KQMergeBase::kPositionDB, true);
    } else {
        const uint64_t size = file->getSize(KQMergeBase::kPositionLocal);
        const auto date = file->getDate(KQMergeBase::kPositionLocal);
        // The copy has the content of the local file, so the database and server sides take the
        // local size and date and show no difference.
        file->setFileInfo(file->name(), size, date, KQMergeBase::kPositionDB);
        file->setFileInfo(file->name(), size, date, KQMergeBase::kPositionServer);
        if (file->storeState() == kStoreStateOnline && localPath && KQCoreSyncController::isPathInSyncRoot(*localPath)) {
            // The registry is told before saveResourcekey touches the file, so the mark is in
            // place when the change shows up on disk.
            OwnChangeRegistry::markOwnChange(*localPath);
            KQSharePropertyHelper::saveResourcekey(file->resourceKey(), localPath);
        }
    }
    SyncNodeRows::save(node);
    node->setSyncInfo(kKQSyncJobNoJob, kStateSuccess);
    if (auto folder = std::dynamic_pointer_cast<KQMergeFolder>(node)) {
        if (localPath) checkFolderPathIsNeedChange(folder, *localPath);
        // Set before addJobForDownload, so that call already sees the folder with its new store
        // state.
        if (keepLocalMismatch) folder->setStoreState(kStoreStateLocal);
        addJobForDownload(folder);
    } else {
        if (localPath) checkFilePathIsNeedChange(node, *localPath);
        if (keepLocalMismatch) addJobForStore(node);
    }
    badge(node, node->getFinderIconState());
    return 0;
}

// Sends the move and changes nothing in the tree. It reads the old place from parent() and the
// target from destParent(), so it must run before moveNode, which changes the first and clears the
// second.
KQSyncFailCode KQDispatchSyncAction::moveItemSeesion(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return kReasonNothingToReport;
    const std::string former = joinServerPath(node->parent(), formerName(node));
    const std::string key = node->resourceKey();
    const int64_t location = KQResourceConfig::resourceLocationForResourceKey(key, former);
    auto dest = node->destParent();
    auto outcome = std::make_shared<Outcome>();
    syncRemote().moveFileWithResourceLocation(location, key, dest ? dest->resourceKey() : "", doneSuccess(outcome),
                                              failure(outcome));
    outcome->await();
    return outcome->reason();
}

// Renames on the server to the node's present name. The former path, built from the old name,
// serves to find the resource location and to detect that nothing changed.
KQServerResult KQDispatchSyncAction::renameItemSession(const std::shared_ptr<KQMergeBase>& node) {
    KQServerResult result;
    result.resultCode = kReasonNothingToReport;
    if (!node) return result;
    const std::string current = node->getFullPath(KQMergeBase::kPathServer).value_or("");
    const std::string former = joinServerPath(node->parent(), formerName(node));
    // Only the same name is skipped: a change of letter case is a rename on the server.
    if (platform::Normalization::nfd(current) == platform::Normalization::nfd(former)) {
        // Both paths are compared in decomposed form, so an accented letter written as one code
        // point equals the same letter written as base plus accent. No request is sent then, and
        // the code is 0 without an answer.
        result.resultCode = 0;
        return result;
    }
    const std::string key = node->resourceKey();
    const int64_t location = KQResourceConfig::resourceLocationForResourceKey(key, former);
    auto outcome = std::make_shared<Outcome>();
    syncRemote().renameFileWithResourceLocation(location, key, node->name(), dictionarySuccess(outcome),
                                                failure(outcome));
    outcome->await();
    // Held until the return, so the code and the answer copied below belong to the same
    // completion.
    std::lock_guard lock(outcome->mutex);
    result.resultCode = outcome->code;
    if (outcome->code == 0 && outcome->answer)
        result.result = std::make_shared<const nlohmann::json>(*outcome->answer);
    return result;
}

// A node without a key has nothing to delete by, so it just loses its server side and no request
// is sent.
KQSyncFailCode KQDispatchSyncAction::removeServerFileSession(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return kReasonNothingToReport;
    if (isValidKey(node->resourceKey())) return removeFileAtPath(node);
    node->setExistPos(KQMergeBase::kPositionServer, false);
    return kReasonNothingToReport;
}

KQSyncFailCode KQDispatchSyncAction::removeFolderAndSubItemSession(const std::shared_ptr<KQMergeFolder>& node) {
    if (!node) return kReasonNothingToReport;
    if (!isValidKey(node->resourceKey())) {
        node->setExistPos(KQMergeBase::kPositionLocal, false);
        return kReasonNothingToReport;
    }
    // The subtree is marked only after the server has deleted the folder. On any other code it is
    // left as it was, so a later attempt starts from the same state.
    const KQSyncFailCode code = removeFileAtPath(node);
    if (code != 0) return code;
    setServerRemoveStatus(node);
    return 0;
}

// Deletes by key and leaves the node as it is; the return code tells the caller whether to update
// it. Unlike move and rename, it finds the resource location from the relative path alone.
KQSyncFailCode KQDispatchSyncAction::removeFileAtPath(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return kReasonNothingToReport;
    const std::string key = node->resourceKey();
    if (!isValidKey(key)) return kReasonNothingToReport;
    const std::string relative = node->getRelativePath();
    const int64_t location = KQResourceConfig::resourceLocationForPath(relative);
    auto outcome = std::make_shared<Outcome>();
    syncRemote().deleteFileWithResourceLocation(location, key, doneSuccess(outcome), failure(outcome));
    outcome->await();
    const KQSyncFailCode code = outcome->reason();
    if (code != 0)
        KQLOG_ERROR(kKQLogCategoryApiResult, "removeFileAtPath failed!\npath: {}\nresourceKey: {}\nerror: {}", relative,
                    key, underlyingText(outcome));
    return code;
}

// Takes the folder and its whole subtree off the server side, without a request for the items
// below. The local and database sides are not touched.
void KQDispatchSyncAction::setServerRemoveStatus(const std::shared_ptr<KQMergeFolder>& node) {
    if (!node) return;
    auto clear = [](const std::shared_ptr<KQMergeBase>& item) {
        item->setSyncJob(kKQSyncJobNoJob);
        item->setFileSyncState(kStateSuccess);
        item->setExistPos(KQMergeBase::kPositionServer, false);
    };
    clear(node);
    for (const auto& file : node->subFiles()) clear(file);
    // Subfolders are not cleared in this loop, because each call clears its own folder first.
    for (const auto& folder : node->subFolders()) setServerRemoveStatus(folder);
}
