/*
 * Keeps track of the watched roots for the backends and offers them path and folder helpers.
 * initRoots() records the device and inode of each root, checkRoots() marks a root as lost when
 * its path no longer leads to that same folder, and tick() arms it again once a folder is back.
 * The `lost` flag links these steps and keeps lost roots out of overflow reports.
 */
#include "platform/fsevents/FileWatchBackend.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/fsevents/FileEventFlags.h"

namespace platform {

namespace fe = file_event;

std::optional<Error> FileWatchBackend::initRoots(const WatchSettings& settings) {
    settings_ = settings;
    roots_.clear();
    for (const auto& path : settings.roots) {
        // stat() follows links, so a root given as a symbolic link is identified by its target.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return Error::fromErrno(errno, path);
        if (!S_ISDIR(st.st_mode)) return Error::fromErrno(ENOTDIR, path);
        roots_.push_back(Root{path, st.st_dev, st.st_ino, false});
    }
    return std::nullopt;
}

void FileWatchBackend::checkRoots(std::vector<RawFileEvent>& out) {
    for (size_t i = 0; i < roots_.size(); ++i) {
        Root& root = roots_[i];
        if (root.lost) continue;
        struct stat st {};
        // A folder deleted and recreated under the same name also counts as lost, since the
        // watches belong to the old inode. A later tick() then arms the new one.
        bool same = ::stat(root.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == root.dev &&
                    st.st_ino == root.ino;
        if (same) continue;
        root.lost = true;
        disarmRoot(i);
        if (settings_.watchRoot) out.push_back({root.path, fe::kRootChanged, false});
    }
}

void FileWatchBackend::tick(std::vector<RawFileEvent>& out) {
    for (size_t i = 0; i < roots_.size(); ++i) {
        Root& root = roots_[i];
        if (!root.lost) continue;
        struct stat st {};
        if (::stat(root.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        root.dev = st.st_dev;
        root.ino = st.st_ino;
        root.lost = false;
        // A returned value is an error here. Some watches may already be set by then, hence the
        // disarm before the next try.
        if (armRoot(i, out)) {
            // Could not watch it again; try on a later tick.
            disarmRoot(i);
            root.lost = true;
            continue;
        }
        if (settings_.watchRoot) out.push_back({root.path, fe::kRootChanged, false});
    }
}

bool FileWatchBackend::hasLostRoot() const {
    for (const auto& root : roots_)
        if (root.lost) return true;
    return false;
}

void FileWatchBackend::reportOverflow(std::vector<RawFileEvent>& out) {
    for (const auto& root : roots_) {
        if (!root.lost) out.push_back({root.path, fe::kUserDropped | fe::kMustScanSubdirs, false});
    }
}

// Roots are never nested, so the first match is the only one.
int FileWatchBackend::rootOf(const std::string& path) const {
    for (size_t i = 0; i < roots_.size(); ++i) {
        if (isInside(path, roots_[i].path)) return static_cast<int>(i);
    }
    return -1;
}

uint32_t FileWatchBackend::typeFlags(const std::string& path, bool isDirHint) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return fe::kIsDir;
        if (S_ISLNK(st.st_mode)) return fe::kIsSymlink;
        // Sockets, pipes and devices count as files too.
        return fe::kIsFile;
    }
    return isDirHint ? fe::kIsDir : fe::kIsFile;
}

bool FileWatchBackend::listDirectory(const std::string& dir,
                                     const std::function<void(const std::string&, bool)>& visit) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    while (dirent* entry = ::readdir(d)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        std::string child = join(dir, name);
        // A symbolic link to a folder is not a folder here, so a tree walk does not follow links
        // into loops.
        bool isDir = entry->d_type == DT_DIR;
        // Some file systems do not fill in the entry type.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            isDir = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        visit(child, isDir);
    }
    ::closedir(d);
    return true;
}

// Avoids a double slash below the root: "/" and "etc" give "/etc".
std::string FileWatchBackend::join(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// `dir` must not be empty, as its last character is read.
bool FileWatchBackend::isInside(const std::string& path, const std::string& dir) {
    if (path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0) return false;
    if (path.size() == dir.size()) return true;
    return dir.back() == '/' || path[dir.size()] == '/';
}

}  // namespace platform
