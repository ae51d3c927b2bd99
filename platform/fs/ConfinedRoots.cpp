/*
 * Keeps a process-wide list of root folders and opens the parent folder of a path without
 * following links below its root. openParentOf picks the longest matching root and hands over to
 * openParent, or opens the folder plainly when no root matches. The result is an O_PATH descriptor
 * that the caller must close, with the last component given separately for calls relative to that
 * folder. The list is replaced as a whole under a mutex and never edited in place, so readers work
 * on a stable snapshot.
 */
#include "platform/fs/ConfinedRoots.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/fs/PathName.h"

namespace platform {

namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<const std::vector<std::string>> roots = std::make_shared<std::vector<std::string>>();
};

Registry& registry() {
    static auto* r = new Registry;  // reached from worker threads until the process ends
    return *r;
}

std::shared_ptr<const std::vector<std::string>> snapshot() {
    std::lock_guard lock(registry().mutex);
    return registry().roots;
}

// "/a//b/" -> "/a/b"; none for a relative path or one with "." or ".." components.
std::optional<std::string> normalised(const std::string& path) {
    if (path.empty() || path[0] != '/') return std::nullopt;
    std::string out;
    for (const auto& part : pathComponents(path)) {
        if (part == "." || part == "..") return std::nullopt;
        out += "/" + part;
    }
    return out.empty() ? "/" : out;
}

// The folder `relative` below the folder `dir` in one call that refuses every link on the way
// (openat2); -1 with errno ENOSYS where the kernel or a sandbox has no such call.
int openBeneathAtOnce(int dir, const std::string& relative) {
    static std::atomic<bool> unavailable{false};
    if (unavailable.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how));
    // All three errors are taken as "no such call" and reported as ENOSYS, which is what
    // openParent tests before walking by itself. The answer is remembered for the process; a
    // relaxed flag is enough, as it guards no other data.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG)) {
        unavailable.store(true, std::memory_order_relaxed);
        errno = ENOSYS;
    }
    return fd;
}

}  // namespace

void ConfinedRoots::set(const std::vector<std::string>& roots) {
    auto next = std::make_shared<std::vector<std::string>>();
    // Roots that do not normalise are skipped without a report. So is "/": rootOf expects a slash
    // right after the root, and "/a" has an 'a' there.
    for (const auto& root : roots)
        if (auto n = normalised(root); n && *n != "/") next->push_back(*n);
    std::lock_guard lock(registry().mutex);
    registry().roots = std::move(next);
}

void ConfinedRoots::add(const std::string& root) {
    auto n = normalised(root);
    if (!n || *n == "/") return;
    std::lock_guard lock(registry().mutex);
    // Copied and replaced under one lock, so two concurrent adds both survive, while snapshots
    // already handed out stay unchanged.
    auto next = std::make_shared<std::vector<std::string>>(*registry().roots);
    for (const auto& r : *next)
        if (r == *n) return;
    next->push_back(*n);
    registry().roots = std::move(next);
}

void ConfinedRoots::clear() { set({}); }

std::vector<std::string> ConfinedRoots::all() { return *snapshot(); }

std::optional<std::string> ConfinedRoots::rootOf(const std::string& path) {
    auto roots = snapshot();
    if (roots->empty() || path.empty() || path[0] != '/') return std::nullopt;
    std::optional<std::string> best;
    for (const auto& root : *roots) {
        // The slash test stops a mere text prefix: for root "/data/sync", "/data/sync2/x" has '2'
        // at index 10 and does not match. The size test leaves out the root itself and
        // "/data/sync/".
        if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
            continue;
        if (!best || root.size() > best->size()) best = root;
    }
    return best;
}

int ConfinedRoots::openParent(const std::string& root, const std::string& path, std::string* leaf) {
    if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/') {
        errno = EXDEV;
        return -1;
    }
    auto parts = pathComponents(path.substr(root.size() + 1));
    if (parts.empty()) {
        errno = EINVAL;
        return -1;
    }
    // The check covers the last component too, which none of the opens below would look at.
    for (const auto& part : parts) {
        if (part == "." || part == "..") {
            errno = EACCES;
            return -1;
        }
    }
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // For root "/r" and path "/r/a/b/c.txt", between becomes "a/b" and the leaf "c.txt". For
    // "/r/c.txt" there is nothing between, and the root's own descriptor is the answer.
    if (fd >= 0 && parts.size() > 1) {
        std::string between = parts.front();
        for (size_t i = 1; i + 1 < parts.size(); ++i) between += "/" + parts[i];
        int folder = openBeneathAtOnce(fd, between);
        if (folder >= 0 || errno != ENOSYS) {
            // close() may change errno, so the result of the open is kept across it.
            int err = errno;
            ::close(fd);
            errno = err;
            if (folder >= 0 && leaf) *leaf = parts.back();
            return folder;
        }
    }
    // One component at a time where the kernel cannot do it in one call.
    for (size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
        // O_DIRECTORY matters beside O_NOFOLLOW: with O_PATH, O_NOFOLLOW alone would open the link
        // itself instead of failing.
        int next = ::openat(fd, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        ::close(fd);
        errno = err;
        fd = next;
    }
    if (fd >= 0 && leaf) *leaf = parts.back();
    return fd;
}

int ConfinedRoots::openParentOf(const std::string& path, std::string* leaf) {
    if (auto root = rootOf(path)) return openParent(*root, path, leaf);
    auto slash = path.find_last_of('/');
    // "name" opens ".", "/name" opens "/", and "a/name" opens "a". A path ending in a slash has no
    // last component and fails with EINVAL below.
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        errno = EINVAL;
        return -1;
    }
    int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && leaf) *leaf = name;
    return fd;
}

}  // namespace platform
