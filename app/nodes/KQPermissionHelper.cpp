/*
 * Makes local items read-only or writable to match the member share of their parent folder and the
 * lock on a file. The node-based calls first resolve a path under the sync root, then pair a
 * permission flag kept through KQFileExtraTool with a change of the POSIX modes in
 * writePermissionOnPath. That function remembers the earlier mode of each path it makes read-only,
 * so that lifting the state can restore it.
 */
#include "app/nodes/KQPermissionHelper.h"

#include <fstream>
#include <map>
#include <mutex>

#include "app/shared/localfs/KQFileExtraTool.h"
#include "app/log/KQLog.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/nodes/TreePaths.h"
#include "app/nodes/TreeNodeLookup.h"
#include "platform/fs/FileManager.h"

namespace {
std::mutex gMutex;
// Keyed by path, guarded by gMutex and held in memory only: after a restart, lifting the state
// falls back to the default modes.
std::map<std::string, uint32_t> gModesBeforeReadOnly;

// The node's local path, when it lies under the sync root of the current tree.
std::optional<std::string> localPathOf(const std::shared_ptr<KQMergeBase>& node) {
    auto path = node->getFullPath(KQMergeBase::kPathLocal);
    if (!path || path->empty()) return std::nullopt;
    std::shared_ptr<KQMergeBase> top = node;
    while (auto up = top->parent()) top = up;
    // A node detached from the tree climbs to a top that is not the root and gets no path, so its
    // permissions are left alone.
    if (!top->isRoot()) return std::nullopt;
    auto root = top->getFullPath(KQMergeBase::kPathLocal).value_or("");
    if (root.empty()) return std::nullopt;
    return TreePaths::pathUnderRoot(*path, root);
}
}  // namespace

// Reads the mask from /proc because umask() can only report it by setting a new one, which would
// affect other threads creating files meanwhile. A line "Umask:" followed by 0022 is parsed as
// octal and gives 18, that is 022, which is also the fallback when no such line is found.
unsigned KQPermissionHelper::currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

bool KQPermissionHelper::writePermissionOnPath(const std::string& path, bool isReadOnly) {
    platform::Error error;
    auto facts = platform::FileManager::facts(path, &error, platform::LinkMode::NoFollow);
    bool ok = false;
    if (facts && facts->type == platform::ItemType::Symlink) {
        error = platform::Error(platform::Error::kPOSIXDomain, ELOOP);
    } else if (facts) {
        uint32_t mode;
        if (isReadOnly) {
            std::lock_guard lock(gMutex);
            // Remembers the mode only while a write bit is set. A file at 0644 is recorded and
            // becomes 0444; a second call sees 0444 and leaves the recorded 0644 in place.
            if (facts->mode & 0222) gModesBeforeReadOnly[path] = facts->mode;
            mode = facts->mode & ~0222u;
        } else {
            std::lock_guard lock(gMutex);
            auto it = gModesBeforeReadOnly.find(path);
            if (it != gModesBeforeReadOnly.end()) {
                mode = it->second | 0200u;
                gModesBeforeReadOnly.erase(it);
            } else if (facts->mode & 0200) {
                mode = facts->mode;  // already writable: left as it is
            } else {
                // With a mask of 077, for example, a file gets 0600 and a folder 0700.
                mode = (facts->type == platform::ItemType::Directory ? 0755u : 0644u) & ~currentUmask();
            }
        }
        ok = platform::FileManager::setPermissions(path, mode, &error);
    }
    if (!ok)
        KQLOG_ERROR(kKQLogCategoryXattr, "change file readonly permission failed!\npath: {}\nerror: {}", path,
                    error.description());
    return ok;
}

void KQPermissionHelper::setPermissionWithNode(const std::shared_ptr<KQMergeBase>& node) {
    if (!node || !node->isExist(KQMergeBase::kPositionLocal) || node->storeState() == kKQStoreOnline) return;
    excutePermissionWithNode(node);
}

// The share is taken from the parent folder, not from the node itself. False can mean a failure,
// but also that there was nothing to lift.
bool KQPermissionHelper::excutePermissionWithNode(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return false;
    auto path = localPathOf(node);
    if (!path) return false;
    auto up = node->parent();
    auto parentShare = up ? up->sharePropery() : nullptr;
    if (parentShare && parentShare->memberShare() && parentShare->memberShare()->isReadOnly()) {
        KQFileExtraTool::pendingExtraPermissionFlag(*path, true);
        return writePermissionOnPath(*path, true);
    }
    // The parent share no longer demands read-only here, but a lock held by someone else does, so
    // the item stays as it is and this counts as success.
    if (!node->isDir() && std::static_pointer_cast<KQMergeFile>(node)->isLocked() &&
        KQFileExtraTool::isLockedByOther(*path))
        return true;
    if (KQFileExtraTool::getReadonlyPermissionInfo(*path)) {
        bool ok = writePermissionOnPath(*path, false);
        // The flag is cleared only after the modes were changed; if that fails, it stays and a
        // later call can try again.
        if (ok) KQFileExtraTool::pendingExtraPermissionFlag(*path, false);
        return ok;
    }
    return false;
}

void KQPermissionHelper::setReadOnlyPermissionForLockedFile(const std::shared_ptr<KQMergeFile>& file) {
    if (!file || !file->isLocked() || !file->isExist(KQMergeBase::kPositionLocal)) return;
    auto path = localPathOf(file);
    if (!path) return;
    KQFileExtraTool::pendingExtraPermissionFlag(*path, true, true);
    writePermissionOnPath(*path, true);
}

bool KQPermissionHelper::pathNodeIsReadOnly(const std::optional<std::string>& path) {
    if (!path) return false;
    std::shared_ptr<KQMergeBase> node = TreeNodeLookup::nodeWithPath(*path);
    if (!node) return false;
    // A file is judged by its parent folder, a folder by its own share.
    if (!node->isDir()) node = node->parent();
    if (!node) return false;
    auto share = node->sharePropery();
    return share && share->memberShare() && share->memberShare()->isReadOnly();
}
