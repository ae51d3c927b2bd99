/*
 * Keeps the placeholder, read-only and malware state of synced items in extended attributes on the
 * items themselves. A state is on when its attribute holds at least one byte; the number inside is
 * not compared. Turning a state off means removing the attribute, so one that is already missing
 * counts as success. setFolderReadOnly carries the read-only state down a folder tree, updating
 * the nodes in memory and the items on disk together through setPath.
 */
#include "app/localfs/KQFileTypeManager.h"

#include <cstring>

#include "app/shared/localfs/KQFileExtraPropertyHelper.h"
#include "app/log/KQLog.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/nodes/KQPermissionHelper.h"
#include "platform/foundation/Console.h"
#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileManager.h"

namespace {
// Reads, writes and removals share this mode, so a mark set through a link is found and removed
// through it again.
constexpr auto kFollow = platform::LinkMode::Follow;
}  // namespace

// Looking first spares an unmarked item the removal and its possible change of permissions. The
// result of the removal is not passed on.
void KQFileTypeManager::clearReadOnlyMarkerBeforeTrash(const std::string& path) {
    if (isSetReadOnlyAttrForPath(path)) setPath(path, false);
}

// Working on the unsigned form keeps the shifts well defined for negative values, and the byte
// order does not depend on the machine: 1 becomes 01 00 00 00.
std::string KQFileTypeManager::int32Bytes(int32_t value) {
    std::string bytes(sizeof value, '\0');
    uint32_t u = static_cast<uint32_t>(value);
    for (size_t i = 0; i < sizeof value; ++i) bytes[i] = static_cast<char>((u >> (8 * i)) & 0xff);
    return bytes;
}

bool KQFileTypeManager::setFile(const std::string& path, int32_t type) {
    platform::Error error;
    if (type == kTypeSparseFile) {
        // The set follows symbolic links, so a link to a folder counts as a folder.
        auto facts = platform::FileManager::facts(path, nullptr, platform::LinkMode::Follow);
        if (facts && facts->type == platform::ItemType::Directory) {
            KQLOG_FATAL(kKQLogCategoryXattr, "file xattr set to folder!");
            return false;
        }
        // The value is four zero bytes. It still reads as a placeholder, because isSparseFileOf
        // asks only whether the value is empty.
        if (platform::ExtendedAttributes::set(path, kq_xattr::kPlaceholder, int32Bytes(0), &error, kFollow))
            return true;
        platform::consoleRepeated("placeholder extension set error for path:", path);
        return false;
    }
    if (platform::ExtendedAttributes::remove(path, kq_xattr::kPlaceholder, &error, kFollow)) return true;
    if (platform::ExtendedAttributes::isMissingAttribute(error)) return true;
    platform::consoleRepeated("remove extra property failed,", error.description());
    return false;
}

// The content is not examined, so a resource key that KQSharePropertyHelper stores under the same
// attribute also makes the file a placeholder. A missing attribute and a failed read both answer
// false, and getTypeOfFile then reports a normal file.
bool KQFileTypeManager::isSparseFileOf(const std::string& path) {
    platform::Error error;
    auto value = platform::ExtendedAttributes::get(path, kq_xattr::kPlaceholder, &error, kFollow);
    if (!value) {
        platform::consoleRepeated("get placeholder extension error for path:", path);
        return false;
    }
    return !value->empty();
}

int32_t KQFileTypeManager::getTypeOfFile(const std::string& path) {
    return isSparseFileOf(path) ? kTypeSparseFile : kTypeNormalFile;
}

std::string KQFileTypeManager::typeKeyWith(int32_t type) {
    if (type == kTypeSparseFile) return "SPFE";
    if (type == kTypeNormalFile) return "NOFE";
    return "";
}

// The codes are looked for anywhere in the text, "NOFE" first, so a text with both codes is a
// normal file. So is a text with neither, including the empty one that typeKeyWith gives for an
// unknown type.
int32_t KQFileTypeManager::typeWith(const std::string& text) {
    if (text.find("NOFE") != std::string::npos) return kTypeNormalFile;
    if (text.find("SPFE") != std::string::npos) return kTypeSparseFile;
    return kTypeNormalFile;
}

bool KQFileTypeManager::setPath(const std::string& path, bool isReadOnly) {
    return setPath(path, isReadOnly, 0);
}

bool KQFileTypeManager::setPath(const std::string& path, bool isReadOnly, int32_t retryTimes) {
    platform::Error error;
    if (isReadOnly) {
        if (platform::ExtendedAttributes::set(path, kq_xattr::kReadOnly, int32Bytes(1), &error, kFollow)) return true;
        KQLOG_ERROR(kKQLogCategoryXattr, "set xattr readonly failed!\npath: {}\nerror: {}", path, error.description());
        return false;
    }
    if (platform::ExtendedAttributes::remove(path, kq_xattr::kReadOnly, &error, kFollow)) return true;
    if (platform::ExtendedAttributes::isMissingAttribute(error)) return true;
    if (error.code() == platform::POSIXError::PermissionDenied) {
        // The count starts at 0 and grows by one with each refusal, so removals are tried at 0, 1,
        // 2 and 3 before this gives up.
        if (retryTimes > 2) return false;
        // The mode must be read before it is opened. Each nested attempt puts back the mode it
        // found, so unwinding ends with the one the first attempt saw, even when the removal
        // failed.
        auto before = platform::FileManager::permissions(path);
        KQPermissionHelper::writePermissionOnPath(path, false);
        bool removed = setPath(path, false, retryTimes + 1);
        if (before)
            platform::FileManager::setPermissions(path, *before);  // exactly as it was
        else
            KQPermissionHelper::writePermissionOnPath(path, true);
        return removed;
    }
    KQLOG_ERROR(kKQLogCategoryXattr, "remove xattr readonly failed!\npath: {}\nerror: {}", path, error.description());
    return false;
}

// Failure is only logged; the caller gets no answer.
void KQFileTypeManager::setFileMalware(const std::string& path) {
    platform::Error error;
    if (platform::ExtendedAttributes::set(path, kq_xattr::kMalware, int32Bytes(1), &error, kFollow)) return;
    KQLOG_ERROR(kKQLogCategoryXattr, "set xattr malware failed!\npath: {}\nerror: {}", path, error.description());
}

void KQFileTypeManager::setFolderReadOnly(const std::shared_ptr<KQMergeFolder>& folder, bool isReadOnly) {
    if (!folder) return;
    // The folder's own marker is set for every kind. Only share, group and public folders go on to
    // their content.
    setPath(folder->getFullPath(1).value_or(""), isReadOnly);
    auto kind = folder->syncType();
    if (kind != kKQSyncTargetShare && kind != kKQSyncTargetGroup && kind != kKQSyncTargetPublic) return;
    folder->enumerateSubFiles([&](const std::string&, const std::shared_ptr<KQMergeFile>& file, bool&) {
        file->setReadOnly(isReadOnly);
        setPath(file->getFullPath(1).value_or(""), isReadOnly);
    });
    folder->enumerateSubFolders([&](const std::string&, const std::shared_ptr<KQMergeFolder>& sub, bool&) {
        // Each sub-folder starts from the state passed in. In a public folder, a sub-folder that
        // is the root of a member share takes that share's state instead: with true passed in and
        // a share that is not read-only, the whole branch below it gets false.
        bool flag = isReadOnly;
        auto share = sub->sharePropery();
        if (kind == kKQSyncTargetPublic && share && share->memberShare() && share->memberShare()->isRoot())
            flag = share->memberShare()->isReadOnly();
        sub->setReadOnly(flag);
        // The recursion works with the sub-folder's own kind, so the choice to descend is made
        // afresh at each level.
        setFolderReadOnly(sub, sub->readOnly());
    });
}

bool KQFileTypeManager::isSetReadOnlyAttrForPath(const std::optional<std::string>& path) {
    if (!path || path->empty()) return false;
    // No error is collected, so a missing attribute and an unreadable one look the same: not
    // marked.
    auto value = platform::ExtendedAttributes::get(*path, kq_xattr::kReadOnly, nullptr, kFollow);
    return value && !value->empty();
}
