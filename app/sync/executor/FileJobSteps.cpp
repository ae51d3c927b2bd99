/*
 * Carries out the small steps jobs are built from, and decides whether a job may touch a path or
 * has to wait. Most steps act on a tree node and pass on to its row, its badge or the running
 * list. When a file and a folder compete for one name, the tree is searched for the other kind,
 * and folders that must wait are remembered in a set shared by the job threads until their own job
 * has run. Placeholders are replaced by moving the old one aside, so that a failed write can bring
 * it back. The hooks and the waiting set each have their own mutex.
 */
#include "app/sync/executor/FileJobSteps.h"

#include <cerrno>
#include <mutex>
#include <set>

#include "app/core/KQCommonTool.h"
#include "app/core/KQFileManager.h"
#include "app/core/KQPreferences.h"
#include "app/core/SyncEngineIntake.h"
#include "app/shared/core/KQThreadSafeArray.h"
#include "app/localfs/LocalDeletionCheck.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/KQSparseFileManager.h"
#include "app/localfs/OwnChangeRegistry.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "app/log/KQLog.h"
#include "app/sync/tree/SyncNodeRows.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileError.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/FileSystem.h"

namespace {
std::mutex gHooksMutex;
KQDispatchSyncAction::FileJobHooks gHooks;

// Folders have no lock state and answer false.
bool lockedFlag(const std::shared_ptr<KQMergeBase>& node) {
    auto file = std::dynamic_pointer_cast<KQMergeFile>(node);
    return file && file->isLocked();
}

KQThreadSafeArray<std::shared_ptr<KQMergeBase>>& runningList() {
    return KQCoreSyncController::sharedInstance().syncingFiles();
}
}  // namespace

namespace {
// isFolder is the kind of the asking item, so the lookup goes to the opposite kind: a folder "a"
// finds a file "a".
std::shared_ptr<KQMergeBase> otherKindNamed(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name,
                                            bool isFolder) {
    if (!parent) return nullptr;
    if (isFolder) return parent->getFileByNameHash(name);
    return parent->getSubFolderByNameHash(name);
}

// False when nothing is there. Whatever is not a directory, a symbolic link included, counts as a
// file.
bool isKindAt(const std::string& path, bool folder) {
    auto facts = platform::FileManager::facts(path);
    return facts && (facts->type == platform::ItemType::Directory) == folder;
}

// Folders that waited for the deletion of the file they replace and are not made on that side
// yet: what lies below them waits as well, their hand-over decides it again.
struct AwaitingReplacements {
    std::mutex mutex;
    // Weak pointers, so waiting does not keep a removed node alive; ordering by owner keeps the
    // set consistent after a node has expired.
    std::set<std::weak_ptr<KQMergeBase>, std::owner_less<std::weak_ptr<KQMergeBase>>> folders;
};

AwaitingReplacements& awaitingReplacements() {
    static auto* awaiting = new AwaitingReplacements;  // reached from the job queues until exit
    return *awaiting;
}

bool isAwaitingReplacement(const std::shared_ptr<KQMergeBase>& folder) {
    auto& awaiting = awaitingReplacements();
    std::lock_guard lock(awaiting.mutex);
    return awaiting.folders.count(folder) != 0;
}
}  // namespace

// The former must have a row as well as stand on the side: an item that was never synced does not
// hold the name back.
std::shared_ptr<KQMergeBase> FileJobSteps::formerOfOtherKind(const std::shared_ptr<KQMergeBase>& node, int32_t side) {
    if (!node) return nullptr;
    auto former = otherKindNamed(node->parent(), node->name(), node->isDir());
    if (!former || !former->isExist(KQMergeBase::kPositionDB) || !former->isExist(side)) return nullptr;
    // On the disk the former counts while an item of its kind stands there.
    if (side == KQMergeBase::kPositionLocal && !isKindAt(localPath(former), former->isDir())) return nullptr;
    return former;
}

bool FileJobSteps::waitsForFormerOfOtherKind(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return false;
    int32_t side = 0;
    switch (node->syncJob()) {
        case kKQSyncJobUpload:
        case kKQSyncJobForceUpload: side = KQMergeBase::kPositionServer; break;
        case kKQSyncJobDownload:
        case kKQSyncJobStore:
        case kKQSyncJobCreatePlacheHolder: side = KQMergeBase::kPositionLocal; break;
        default: return false;
    }
    // Climbs from the node towards the root. With file "a" still on the server and a local folder
    // "a" holding "b", the upload of "b" finds nothing at "b", then meets the old file at "a" and
    // waits.
    for (std::shared_ptr<KQMergeBase> at = node; at; at = at->parent()) {
        // A parent already made on that side ends the search, as the folders above it must be
        // there too. The node itself is exempt, since its own name has to be checked in any case.
        if (at != node && at->isExist(side)) return false;
        if (auto former = formerOfOtherKind(at, side)) {
            KQLOG_INFO(kKQLogCategorySyncAction, "{} waits for the deletion of the {} it replaces: {}",
                       localPath(node), former->isDir() ? "folder" : "file", localPath(former));
            // Only a folder blocked by its own name is noted; an item blocked by a folder above it
            // just waits.
            if (at == node && node->isDir()) {
                auto& awaiting = awaitingReplacements();
                std::lock_guard lock(awaiting.mutex);
                // Nodes that went away without replacementRan are dropped here, so the set does
                // not grow with them.
                std::erase_if(awaiting.folders, [](const auto& folder) { return folder.expired(); });
                awaiting.folders.insert(node);
            }
            return true;
        }
        // The former is gone, the folder above not made yet: its hand-over is on its way.
        if (at != node && at->isDir() && isAwaitingReplacement(at)) {
            KQLOG_INFO(kKQLogCategorySyncAction, "{} waits for the folder above it to be made: {}", localPath(node),
                       localPath(at));
            return true;
        }
    }
    return false;
}

// Without this call, items below the folder would go on waiting for as long as it does not exist
// on the side in question.
void FileJobSteps::replacementRan(const std::shared_ptr<KQMergeBase>& node) {
    if (!node || !node->isDir()) return;
    auto& awaiting = awaitingReplacements();
    std::lock_guard lock(awaiting.mutex);
    awaiting.folders.erase(node);
}

// The reverse view of formerOfOtherKind, asked after the deletion. When file "a" has left the
// server, this finds a folder "a" that exists locally but not on the server.
std::shared_ptr<KQMergeBase> FileJobSteps::waitingForName(const std::shared_ptr<KQMergeFolder>& parent,
                                                          const std::string& name, bool goneIsFolder, int32_t side) {
    auto waiting = otherKindNamed(parent, name, goneIsFolder);
    const int32_t other = side == KQMergeBase::kPositionServer ? KQMergeBase::kPositionLocal : KQMergeBase::kPositionServer;
    if (!waiting || waiting->isExist(side) || !waiting->isExist(other)) return nullptr;
    return waiting;
}

// Only picks a name, nothing is created. A name free on the disk may still belong to a node in the
// tree, for example one not brought down yet, so both kinds are looked up there.
std::optional<std::string> FileJobSteps::copyNameBeside(const std::shared_ptr<KQMergeBase>& node) {
    auto parent = node ? node->parent() : nullptr;
    auto copy = parent ? KQFileManager::getDuplicateFileAtPath(localPath(node)) : std::nullopt;
    if (!copy) return std::nullopt;
    const std::string name = copy->substr(copy->rfind('/') + 1);
    if (parent->getFileByNameHash(name) || parent->getSubFolderByNameHash(name)) return std::nullopt;
    return name;
}

// An empty string stands for no node or no path; the badge and date steps below do nothing with
// it.
std::string FileJobSteps::localPath(const std::shared_ptr<KQMergeBase>& node) {
    return node ? node->getFullPath(KQMergeBase::kPathLocal).value_or("") : std::string();
}

void FileJobSteps::markDone(const std::shared_ptr<KQMergeBase>& node) {
    node->setSyncInfo(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
}

void FileJobSteps::markFailed(const std::shared_ptr<KQMergeBase>& node) {
    node->setSyncInfo(kKQSyncJobNoJob, kKQFileSyncStateFail);
}

void FileJobSteps::ownBadge(const std::shared_ptr<KQMergeBase>& node, const std::string& path) {
    badge(node, path, node->getFinderIconState());
}

void FileJobSteps::badge(const std::shared_ptr<KQMergeBase>& node, const std::string& path, uint16_t status) {
    if (path.empty()) return;
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(path, status, lockedFlag(node), node->isLink());
}

void FileJobSteps::bareBadge(const std::string& path, uint16_t status) {
    if (path.empty()) return;
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(path, status, false, false);
}

bool FileJobSteps::saveRow(const std::shared_ptr<KQMergeBase>& node) {
    return SyncNodeRows::save(node);
}

bool FileJobSteps::saveBareRow(const std::shared_ptr<KQMergeBase>& node) {
    return SyncNodeRows::saveRow(node);
}

// When the removal fails the database bit stays set, so the node goes on matching the row that is
// still there.
void FileJobSteps::dropRow(const std::shared_ptr<KQMergeBase>& node) {
    if (SyncNodeRows::remove(node))
        node->setExistPos(KQMergeBase::kPositionDB, false);
}

void FileJobSteps::detach(const std::shared_ptr<KQMergeBase>& node) {
    if (auto parent = node->parent()) parent->removeSubItem(node);
}

void FileJobSteps::usualPriority(const std::shared_ptr<KQMergeBase>& node) {
    node->setPriority(node->uploadCount() > 0 ? 3 : 1);
}

void FileJobSteps::setModificationDate(const std::string& path, const std::optional<platform::Date>& date) {
    if (!date || path.empty()) return;
    // Marked before the write, so the mark is already in place when the file system reports the
    // change.
    OwnChangeRegistry::markOwnChange(path);
    platform::FileManager::setModificationDate(path, date->timeIntervalSince1970());
}

bool FileJobSteps::isInsideSyncRoot(const std::string& path, bool linkAllowed) {
    // Trailing slashes go first, so that the root's length marks where the separator has to be.
    // With root "/r", the path "/r" is too short and "/r2/a" has "2" where the slash is needed;
    // both are refused.
    std::string root = KQPreferences::getLocationSyncRootPath();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root.empty() || path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
        path[root.size()] != '/')
        return false;
    // Every component below the root: not empty, not "." or "..", and (but for the last) a
    // real folder where it exists.
    size_t start = root.size() + 1;
    // The bound includes path.size() so that a trailing slash is seen: for "/r/a/" with "a" a real
    // folder, the last round finds an empty component and refuses the path.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        const bool last = end == std::string::npos;
        if (last) end = path.size();
        const std::string component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") return false;
        // Looks at the path up to and including this component, so each folder on the way is
        // checked itself, not just the final item.
        auto facts = platform::FileManager::facts(path.substr(0, end));
        if (!last) {
            if (!facts) return true;  // the rest does not exist yet: no link can be on the way
            if (facts->type != platform::ItemType::Directory) return false;
        } else if (facts && facts->type == platform::ItemType::Symlink && !linkAllowed) {
            return false;
        }
        if (last) break;
        start = end + 1;
    }
    return true;
}

// The attribute has to be there with a value; an empty one does not make a placeholder.
bool FileJobSteps::isPlaceholderFile(const std::string& path) {
    auto facts = platform::FileManager::facts(path);
    if (!facts || facts->type != platform::ItemType::File) return false;
    auto value = platform::ExtendedAttributes::get(path, kq_xattr::kPlaceholder, nullptr, platform::LinkMode::NoFollow);
    return value && !value->empty();
}

// Runs in three stages: look at what is there, move an old placeholder aside, create the new one.
// The path is empty between the last two, so each later exit either removes the item set aside or
// tries to put it back.
FileJobSteps::PlaceholderResult FileJobSteps::writePlaceholder(const std::string& path, uint64_t size,
                                                               const platform::SparseFile::Attributes& attributes,
                                                               std::optional<double> modified,
                                                               std::optional<bool> nodeReadOnly) {
    auto& fs = platform::FileSystem::current();
    std::optional<std::string> aside;
    platform::Error readError;
    auto facts = platform::FileManager::facts(path, &readError);
    // Something that cannot be read may be anything: it is never taken for an empty place.
    if (const int unread = platform::FileError::posixCode(readError); !facts && !LocalDeletionCheck::isNotThere(unread))
        return {PlaceholderWrite::Failed, unread ? unread : EIO};
    if (facts) {
        if (!isPlaceholderFile(path)) return {PlaceholderWrite::ForeignItem, EEXIST};
        // The old placeholder is moved aside first and checked there, so an item that took its
        // place in the meantime is never the one removed.
        aside = platform::FileSystem::stagingPathFor(path);
        // The rename touches both names, so both are marked beforehand.
        OwnChangeRegistry::markOwnChange(path);
        OwnChangeRegistry::markOwnChange(*aside);
        if (fs.rename(path, *aside, true) != 0) return {PlaceholderWrite::Failed, errno};
        auto moved = platform::FileManager::facts(*aside);
        // The file number tells whether the item moved is the one looked at. If number 40 was seen
        // and 41 was moved, another item had taken the place, and it goes back to its path.
        if (!moved || moved->fileNumber != facts->fileNumber || !isPlaceholderFile(*aside)) {
            if (fs.rename(*aside, path, true) != 0)
                KQLOG_ERROR(kKQLogCategorySyncAction, "item moved aside could not return: {}", *aside);
            return {PlaceholderWrite::ForeignItem, EEXIST};
        }
    }
    const int64_t code = KQSparseFileManager::createSparseFileWith(path, size, attributes, modified, nodeReadOnly);
    if (code == kKQSparseFileCreated) {
        // Removed only now that the new placeholder stands; until here it was the way back.
        if (aside) fs.unlink(*aside);
        return {PlaceholderWrite::Written, 0};
    }
    if (code == kKQSparseFileAlreadyExists) {
        // Something else appeared at the path meanwhile; the old placeholder is not needed.
        if (aside) fs.unlink(*aside);
        return {PlaceholderWrite::ForeignItem, EEXIST};
    }
    if (aside && fs.rename(*aside, path, true) != 0)
        KQLOG_ERROR(kKQLogCategorySyncAction, "placeholder moved aside could not return: {}", *aside);
    // A positive code is passed on as an errno, anything else becomes EIO, so a failure does not
    // carry error 0.
    return {PlaceholderWrite::Failed, code > 0 ? static_cast<int>(code) : EIO};
}

// Hands out a copy, so a hook is called without the mutex held and may itself call setHooks
// without a deadlock.
KQDispatchSyncAction::FileJobHooks FileJobSteps::hooks() {
    std::lock_guard lock(gHooksMutex);
    return gHooks;
}

void FileJobSteps::setHooks(KQDispatchSyncAction::FileJobHooks hooks) {
    std::lock_guard lock(gHooksMutex);
    gHooks = std::move(hooks);
}

// Whether the item is a folder is read from the disk at this moment, not from a node, as the user
// may have put another kind of item there.
void FileJobSteps::reportLocalChange(const std::string& path) {
    KQLOG_INFO(kKQLogCategorySyncAction, "the user changed the item meanwhile, taken as a local change: {}", path);
    const auto target = KQCommonTool::judgeTypeFolder(path, KQPreferences::getLocationSyncRootPath());
    SyncEngineIntake::current().onLocalUpdateWithPath(path, std::nullopt, kKQChangeEventLocalModify, target,
                                                      platform::FileManager::isDirectory(path));
}

void FileJobSteps::addRunning(const std::shared_ptr<KQMergeBase>& node) { runningList().addObject(node); }

// Takes the same node that was given to addRunning; a job that ends early has to come through here
// too, or its node stays in the list.
void FileJobSteps::removeRunning(const std::shared_ptr<KQMergeBase>& node) { runningList().removeObject(node); }

// Lets callers install the hooks through the executor's own header, without knowing FileJobSteps.
void KQDispatchSyncAction::setFileJobHooks(FileJobHooks hooks) { FileJobSteps::setHooks(std::move(hooks)); }
