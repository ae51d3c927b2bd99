/*
 * Decides whether a local deletion may be acted on, by checking the disk again instead of relying
 * on the event. mayDelete() first compares the sync root with the identity recorded earlier, then
 * looks at the parent folder, then asks presenceOf() for the item. Presence has three answers, and
 * only a confirmed absence, or an item of another kind at the path, allows the deletion; read
 * errors refuse it.
 */
#include "app/localfs/LocalDeletionCheck.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/log/KQLog.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/FileSystem.h"

// Trailing slashes are ignored: "/a/b/" gives "/a", "/a" gives "/", and a bare "a" gives an empty
// string.
std::string LocalDeletionCheck::parentOf(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

namespace {

// The identity of the folder at path; none when it is no folder or cannot be read.
std::optional<std::pair<uint64_t, uint64_t>> folderIdentity(platform::FileSystem& fs, const std::string& path) {
    struct statx sx;
    if (fs.statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, &sx) != 0 || !S_ISDIR(sx.stx_mode)) return std::nullopt;
    // An inode number is unique only within its device, so both are kept. Major 8 and minor 1 pack
    // into 0x800000001.
    return std::make_pair((uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor, uint64_t(sx.stx_ino));
}

bool isInside(const std::string& path, const std::string& folder) {
    // The slash after the prefix is required, so "/root2/x" is not inside "/root", and neither
    // "/root" nor "/root/" is inside itself.
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

// ENOTDIR counts as absent because a component above the item is no folder, so nothing can exist
// below it.
bool LocalDeletionCheck::isNotThere(int err) { return err == ENOENT || err == ENOTDIR; }

bool LocalDeletionCheck::cannotRead(const std::string& path, int* err) {
    struct statx sx;
    if (platform::FileSystem::current().statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, &sx) == 0) return false;
    const int failed = errno;
    if (err) *err = failed;
    return !isNotThere(failed);
}

LocalDeletionCheck::Presence LocalDeletionCheck::presenceOf(const std::string& path, int* error) {
    platform::FileSystem& fs = platform::FileSystem::current();
    auto unknown = [&](int err) {
        if (error) *error = err ? err : EIO;
        return Presence::Unknown;
    };
    struct statx sx;
    if (fs.statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, &sx) == 0) return Presence::Present;
    const int err = errno;
    if (!isNotThere(err)) return unknown(err);
    // The second look, through the parent: the folder opens for reading, is the one at its path,
    // and searched for the name it still finds nothing.
    const std::string parent = parentOf(path);
    // Skips the parent and its slash: "/a/b" gives "b". A parent of "/" already ends in the slash,
    // so "/x" is cut at 1 and gives "x".
    const std::string name = path.substr(std::min(path.size(), parent.size() + (parent == "/" ? 0 : 1)));
    if (parent.empty() || name.empty()) return unknown(err);
    const auto atPath = folderIdentity(fs, parent);
    if (!atPath) {
        const int parentErr = errno;
        if (!isNotThere(parentErr)) return unknown(parentErr);
        // The folder holding it is gone too (a moved or deleted ancestor): the item is as surely
        // gone as that folder is, which its own parent confirms.
        int up = 0;
        // Climbs one level per call until a parent exists. For "/r/a/b" with "a" gone, "/r/a" is
        // looked up through "/r", and its absence settles "b".
        if (presenceOf(parent, &up) != Presence::Absent) return unknown(up ? up : parentErr);
        if (error) *error = err;
        return Presence::Absent;
    }
    const int folder = fs.open(parent, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (folder < 0) return unknown(errno);
    struct statx opened;
    // Compares the opened folder with the one seen at the path, since it could be swapped between
    // the two calls; a search of another folder would prove nothing.
    const bool same = ::statx(folder, "", AT_EMPTY_PATH, STATX_INO, &opened) == 0 &&
                      ((uint64_t(opened.stx_dev_major) << 32) | opened.stx_dev_minor) == atPath->first &&
                      opened.stx_ino == atPath->second;
    // The error is saved before close, which may overwrite errno.
    const int again = fs.statx(folder, name, AT_SYMLINK_NOFOLLOW, &sx) == 0 ? 0 : errno;
    fs.close(folder);
    if (!same) return unknown(err);
    if (again == 0) return Presence::Present;
    if (!isNotThere(again)) return unknown(again);
    if (error) *error = err;
    return Presence::Absent;
}

LocalDeletionCheck::RootIdentity LocalDeletionCheck::identityOf(const std::string& root) {
    RootIdentity identity;
    identity.path = root;
    // Links are followed, so a root reached through a symbolic link is identified by its target
    // folder.
    auto facts = platform::FileManager::facts(root, nullptr, platform::LinkMode::Follow);
    if (!facts || facts->type != platform::ItemType::Directory) return identity;
    identity.device = facts->device;
    identity.fileNumber = facts->fileNumber;
    identity.valid = true;
    return identity;
}

bool LocalDeletionCheck::isRootIntact(const RootIdentity& root) {
    if (!root.valid) return false;
    auto now = identityOf(root.path);
    // A new folder created at the same path fails here, because its device or file number differs.
    return now.valid && now.device == root.device && now.fileNumber == root.fileNumber;
}

bool LocalDeletionCheck::mayDelete(const RootIdentity& root, const std::string& path, std::optional<bool> isFolder) {
    if (!isRootIntact(root)) {
        KQLOG_ERROR(kKQLogCategoryFileWatch, "sync root gone, deletion not taken: {}", path);
        return false;
    }
    if (!isInside(path, root.path)) return false;
    const std::string parent = parentOf(path);
    // The root itself was just verified and needs no second look. When "/r/a" is deleted with
    // "/r/a/b" in it, "b" is refused here and the deletion of "a" covers it.
    if (parent != root.path && !platform::FileManager::isDirectory(parent)) {
        KQLOG_INFO(kKQLogCategoryFileWatch, "parent folder gone, its own deletion stands for: {}", path);
        return false;
    }
    int err = 0;
    switch (presenceOf(path, &err)) {
        case Presence::Absent:
            return true;
        case Presence::Unknown:
            KQLOG_ERROR(kKQLogCategoryFileWatch, "item cannot be read ({}), deletion not taken: {}", std::strerror(err),
                        path);
            return false;
        case Presence::Present:
            break;
    }
    // Another kind at the path still stands for a deleted item of this kind.
    const auto standing = platform::FileManager::facts(path);
    if (!standing) return false;  // changed again under this check: the next look decides
    // Example: a folder was deleted and a file now has its name, so the folder's deletion is
    // allowed. Without a known kind, whatever stands at the path refuses it.
    if (isFolder && (standing->type == platform::ItemType::Directory) != *isFolder) return true;
    KQLOG_INFO(kKQLogCategoryFileWatch, "item is back, deletion not taken: {}", path);
    return false;
}
