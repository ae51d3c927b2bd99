/*
 * Marks folders with flags and items with a read-only record, both kept as archived attributes
 * through KQFileExtraPropertyHelper. A folder flag is the archived number 1 on the path with a
 * slash at its end; its writes and removals share one queue, so they take effect in the order they
 * were asked for. Flag reads and the permission calls run directly on the caller's thread.
 */
#include "app/shared/localfs/KQFileExtraTool.h"

#include "app/shared/core/KQQueueHelpers.h"
#include "app/shared/localfs/ArchivedNumber.h"
#include "app/shared/localfs/KQFileExtraPropertyHelper.h"
#include "app/shared/localfs/KQReadonlyObj.h"
#include "app/shared/localfs/KQXattrNames.h"

namespace {

// The queue is made at the first use, and C++ makes that initialization safe when several threads
// arrive together.
const QueueRef& flagQueue() {
    static const QueueRef queue = hCreateQueue("drive-manager-sparsefilecountQueue");
    return queue;
}

bool addFlag(const std::string& folder, const char* key) {
    if (folder.empty()) return false;  // "/" appended to nothing would name the file-system root
    std::string path = KQFileExtraTool::folderPath(folder);
    bool ok = false;
    // The caller waits for the block, which is why it may capture the locals by reference and why
    // ok is set before it is returned.
    syncAtQueue(flagQueue(), [&] {
        ArchivedNumber one(1);
        ok = KQFileExtraPropertyHelper::pendingExraAttribute(path, &one, key);
    });
    return ok;
}

void removeFlag(const std::string& folder, const char* key) {
    if (folder.empty()) return;
    std::string path = KQFileExtraTool::folderPath(folder);
    std::string name = key;
    // This block runs after the function has returned, so it owns copies of the path and the name.
    // The result of the removal is dropped, so callers cannot learn it here.
    asyncAtQueue(flagQueue(), [path, name] { KQFileExtraPropertyHelper::removeExtrAttribute(path, name); });
}

bool flagIsSet(const std::string& folder, const char* key) {
    if (folder.empty()) return false;
    // The read does not go through the queue, so a removal still waiting there is not seen yet and
    // the flag can read as set for a moment.
    auto number = KQFileExtraPropertyHelper::getExtraProperty<ArchivedNumber>(KQFileExtraTool::folderPath(folder), key);
    // A missing attribute, an archive that does not decode and a number other than 1 all count as
    // not set.
    return number && number->value == 1;
}

}  // namespace

std::string KQFileExtraTool::folderPath(const std::string& folder) {
    // "/a/b" becomes "/a/b/" and "/a/b/" stays as it is. An empty path would become "/", so the
    // flag helpers turn it away before they call this.
    if (!folder.empty() && folder.back() == '/') return folder;
    return folder + "/";
}

bool KQFileExtraTool::addSparsefileFlagKeyForFolder(const std::string& folder) {
    return addFlag(folder, kq_xattr::kFolderPlaceholderFlag);
}

void KQFileExtraTool::removeSparsefileFlagForFolder(const std::string& folder) {
    removeFlag(folder, kq_xattr::kFolderPlaceholderFlag);
}

bool KQFileExtraTool::getSparsefileFlagForFolder(const std::string& folder) {
    return flagIsSet(folder, kq_xattr::kFolderPlaceholderFlag);
}

bool KQFileExtraTool::pendingExtraPermissionFlag(const std::string& path, bool isReadOnly) {
    return pendingExtraPermissionFlag(path, isReadOnly, false);
}

bool KQFileExtraTool::pendingExtraPermissionFlag(const std::string& path, bool isReadOnly, bool isLockedByOther) {
    if (!isReadOnly) {
        // The removal also answers false when there was no record, which is the usual state of a
        // writable item, so its result is not passed on.
        removeExtraPermissionFlag(path);
        return true;
    }
    KQReadonlyObj object;
    // getReadonlyPermissionInfo compares with exactly this text, so the two must change together.
    object.setReadonly("R");
    object.setIsLockedByOther(isLockedByOther);
    return KQFileExtraPropertyHelper::pendingExraAttribute(path, &object, kq_xattr::kPermission);
}

bool KQFileExtraTool::removeExtraPermissionFlag(const std::string& path) {
    return KQFileExtraPropertyHelper::removeExtrAttribute(path, kq_xattr::kPermission);
}

bool KQFileExtraTool::getReadonlyPermissionInfo(const std::string& path) {
    auto object = KQFileExtraPropertyHelper::getExtraProperty<KQReadonlyObj>(path, kq_xattr::kPermission);
    // A record without the text is not read-only: an empty optional never equals one that holds
    // "R".
    return object && object->readonly() == std::optional<std::string>("R");
}

bool KQFileExtraTool::isLockedByOther(const std::string& path) {
    auto object = KQFileExtraPropertyHelper::getExtraProperty<KQReadonlyObj>(path, kq_xattr::kPermission);
    return object && object->isLockedByOther();
}

bool KQFileExtraTool::addPlacefolderRootfolderFlag(const std::string& folder) {
    return addFlag(folder, kq_xattr::kRootFolderFlag);
}

bool KQFileExtraTool::getPlacefolderRootfolderFlag(const std::string& folder) {
    return flagIsSet(folder, kq_xattr::kRootFolderFlag);
}

void KQFileExtraTool::removePlacefolderRootfolderFlag(const std::string& folder) {
    removeFlag(folder, kq_xattr::kRootFolderFlag);
}
