/*
 * Answers whether a picked folder may hold the sync root, and moves an existing root to its new
 * place on disk. checkPick is the main path: it works out which root folder the pick stands for,
 * rules out the volume and the place, then compares with the current root. Path comparisons work
 * on text with trailing slashes trimmed, so links and ".." are not resolved by the helpers here.
 * Nothing is kept between calls, and only changeSyncRootMoveFiles and moveSubFiles alter the disk.
 */
#include "app/ui/preferences/KQSyncLocation.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "app/core/KQCommonDef.h"
#include "app/log/KQLog.h"
#include "platform/foundation/KnownFolders.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/FileSystem.h"
#include "platform/system/VolumeList.h"
#include "platform/text/Normalization.h"

namespace {

// Drops trailing slashes but keeps a lone "/", which would otherwise become an empty path: "/a//"
// gives "/a", "/" stays "/".
std::string trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// "/home/u/" gives "u"; "/" gives an empty name, since nothing follows its slash.
std::string lastComponent(const std::string& path) {
    const std::string p = trimmed(path);
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The root folder is handled apart, because joining with a slash there would give "//name".
std::string appended(const std::string& folder, const std::string& name) {
    const std::string f = trimmed(folder);
    return f == "/" ? "/" + name : f + "/" + name;
}

// Whether path is base or lies inside it, compared as whole components.
bool isInside(const std::string& path, const std::string& base) {
    // The character after the base must be a slash: "/usr/x" lies in "/usr", but "/usr2" does not,
    // although it starts with the same text.
    const std::string p = trimmed(path), b = trimmed(base);
    if (b == "/") return true;
    return p == b || (p.size() > b.size() && p.compare(0, b.size(), b) == 0 && p[b.size()] == '/');
}

// The same accented name can be stored composed or decomposed; bringing both sides to one form
// lets them compare equal.
std::string nfd(const std::string& s) { return platform::Normalization::nfd(s); }

}  // namespace

// ---- Volumes ----

int KQDiskHelper::getVolumeType(const std::string& path) {
    // Network is tested before removable, so a volume flagged as both counts as Network.
    const auto volume = platform::VolumeList::volumeForPath(path);
    if (!volume) return Ordinary;
    if (volume->network) return Network;
    if (volume->removable || volume->usb) return Removable;
    return Ordinary;
}

// Empty parts between slashes are skipped and not counted as names, so "//media/usb/docs" gives
// "/media/usb".
std::optional<std::string> KQDiskHelper::getDevicePrefixPath(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    std::string out;
    size_t names = 0, start = 0;
    while (names < 2 && start < path->size()) {
        const size_t slash = path->find('/', start);
        const std::string part = path->substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty()) {
            out += "/" + part;
            ++names;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out.empty() ? std::string("/") : out;
}

// ---- Moving the root ----

bool KQPathHelper::moveSubFiles(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) return false;
    platform::Error error;
    if (!platform::FileManager::moveItem(from, to, &error)) {
        KQLogError(kKQLogCategoryChangeSyncConfig,
                   "move folder failed!\nfrom: " + from + "\nto: " + to + "\nerror: " + error.description());
        return false;
    }
    KQLogInfo(kKQLogCategoryChangeSyncConfig, "move folder success!\nfrom: " + from + "\nto: " + to);
    return true;
}

// The old root is checked before the destination is touched, so an empty destination folder is not
// removed when there is nothing to move.
bool KQPathHelper::changeSyncRootMoveFiles(const std::string& newRoot, const std::string& oldRoot) {
    if (newRoot.empty() || oldRoot.empty() || !platform::FileManager::exists(oldRoot)) return false;
    // An empty folder waiting at the destination gives way; rmdir leaves one with content.
    if (platform::FileManager::isDirectory(newRoot) && platform::FileSystem::current().removeDirectory(newRoot) != 0)
        return false;
    if (!moveSubFiles(oldRoot, newRoot)) return false;
    // Normally nothing is left at the old path; an empty folder that came back goes.
    if (platform::FileManager::isDirectory(oldRoot)) platform::FileSystem::current().removeDirectory(oldRoot);
    return true;
}

// lstat measures a link itself, not its target; a path that cannot be read counts as 0.
int64_t KQPathHelper::fileSizeAtPath(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

// symlink_status lets a dangling link count as present. Folders met on the way add their own lstat
// size too. An error during the walk ends it, and the total gathered so far is returned.
int64_t KQPathHelper::folderSizeAtPath(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return 0;
    int64_t total = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        total += fileSizeAtPath(it->path().string());
    return total;
}

// ---- Checks ----

const char* const KQSyncLocation::kSystemFolders[] = {
    "/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/lost+found", "/opt",
    "/proc", "/root", "/run", "/sbin", "/snap", "/srv", "/sys", "/tmp", "/usr", "/var", nullptr};

// The order matters. Special places are refused even inside the home folder, while the home test
// comes before the system list so that a home such as "/root" stays usable although "/root" is
// listed.
bool KQSyncLocation::isSystemPlace(const std::string& path) {
    if (KQCommonDef::isSpecialFolder(path)) return true;
    const char* home = std::getenv("HOME");
    if (home && *home && isInside(path, home)) return false;  // the user's own folders
    for (const char* const* system = kSystemFolders; *system; ++system)
        if (isInside(path, *system)) return true;
    return false;
}

KQSyncLocation::Decision KQSyncLocation::checkPick(const std::string& picked, const std::string& syncPath,
                                                   const std::optional<std::string>& currentRoot,
                                                   const std::string& currentRootName,
                                                   const std::string& fixedRootName) {
    Decision d;
    // With the fixed name "Root", picking "/d" or "/d/Root" both give "/d/Root", so either pick is
    // recognised as the location already set.
    const std::string candidate = lastComponent(picked) == fixedRootName ? trimmed(picked) : appended(picked, fixedRootName);
    // The default outcome is Unchanged and rootPath is still empty here, as it is for the three
    // refusals below; callers must not use it then.
    if (nfd(candidate) == nfd(trimmed(syncPath))) return d;
    switch (KQDiskHelper::getVolumeType(picked)) {
    case KQDiskHelper::Removable: d.outcome = Outcome::RemovableVolume; return d;
    case KQDiskHelper::Network: d.outcome = Outcome::NetworkVolume; return d;
    default: break;
    }
    if (isSystemPlace(picked)) {
        d.outcome = Outcome::CannotSync;
        return d;
    }
    if (lastComponent(picked) == currentRootName) {
        // The pick is itself a root folder, so it is taken as existing without asking the disk.
        d.rootPath = trimmed(picked);
        d.rootExisted = true;
    } else {
        d.rootPath = appended(picked, fixedRootName);
        d.rootExisted = platform::FileManager::exists(d.rootPath);
    }
    if (!d.rootExisted) {
        d.outcome = checkAgainstCurrentRoot(d.rootPath, currentRoot);
        return d;
    }
    d.outcome = currentRoot && d.rootPath == trimmed(*currentRoot) ? Outcome::SamePath : Outcome::AskUseExisting;
    return d;
}

// The current root itself counts as inside. With the root at "/d/Root", "/d/Root/sub" is refused,
// since a folder cannot be moved into itself, while "/d/Root2" goes on to ConfirmChange.
KQSyncLocation::Outcome KQSyncLocation::checkAgainstCurrentRoot(const std::string& rootPath,
                                                                const std::optional<std::string>& currentRoot) {
    if (!currentRoot) return Outcome::Accept;
    if (isInside(nfd(rootPath), nfd(*currentRoot))) return Outcome::InsideCurrentRoot;
    return Outcome::ConfirmChange;
}

std::string KQSyncLocation::chooserStartFolder(const std::string& syncPath) {
    std::error_code ec;
    // Climbs one parent at a time: for "/home/u/gone/sub" with only "/home/u" on disk, the third
    // step returns "/home/u". A relative or empty path skips the loop.
    for (std::filesystem::path p(syncPath); p.is_absolute() && !p.empty(); p = p.parent_path()) {
        if (std::filesystem::is_directory(p, ec)) return p.string();
        // The parent of "/" is "/" itself, so without this check the loop would not end.
        if (p == p.parent_path()) break;
    }
    return platform::KnownFolders::home().string();
}
