/*
 * Turns each line of the kernel's mount table into a Volume, then asks statvfs for sizes and /sys
 * for the facts of the block device. The parsing works on text alone, mountedVolumes adds the live
 * facts on top, and volumeForPath picks one entry from that result. The two queries that answer a
 * single number for a path call statvfs directly and bypass the table. No mount data is kept
 * between calls, so each call reads it anew.
 */
#include "platform/system/VolumeList.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kNetworkStatTimeout{2000};

// The views point into line, so the text behind it must outlive them. A run of spaces counts as
// one separator and yields no empty field.
std::vector<std::string_view> splitSpaces(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// Compares whole comma-separated options: in "rw,errors=remount-ro" the name "ro" is not found,
// where a substring search would report it.
bool hasOption(std::string_view options, std::string_view name) {
    size_t start = 0;
    while (start <= options.size()) {
        size_t comma = options.find(',', start);
        std::string_view option = options.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (option == name) return true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return false;
}

bool isVirtual(const std::string& type) {
    static const std::set<std::string> types = {
        "proc",   "sysfs",     "cgroup", "cgroup2",  "devpts",     "mqueue",  "debugfs", "tracefs",    "securityfs",
        "pstore", "bpf",       "configfs", "fusectl", "hugetlbfs", "autofs",  "binfmt_misc", "efivarfs", "rpc_pipefs",
        "nsfs",   "devtmpfs",  "ramfs",  "tmpfs",    "overlay",    "squashfs", "selinuxfs", "fuse.portal", "fuse.gvfsd-fuse",
    };
    return types.count(type) > 0;
}

std::string readFirstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (in) std::getline(in, line);
    return line;
}

// Removable / USB facts of the block device major:minor, from /sys.
void blockFacts(VolumeList::Volume* v) {
    if (v->major == 0) return;  // anonymous devices (network and virtual file systems)
    std::error_code ec;
    // /sys/dev/block/8:1 is a link. Resolving it gives the real device path, including the buses
    // above it, which the "/usb" search below depends on.
    fs::path dev = fs::canonical(fs::path("/sys/dev/block") / (std::to_string(v->major) + ":" + std::to_string(v->minor)), ec);
    if (ec) return;
    // A partition's folder holds a "partition" file, while the removable flag belongs to the whole
    // disk, so sda1 steps up to sda.
    fs::path disk = fs::exists(dev / "partition", ec) ? dev.parent_path() : dev;
    v->usb = disk.string().find("/usb") != std::string::npos;
    v->removable = readFirstLine(disk / "removable") == "1" || v->usb;
}

// statvfs of one mount. A network mount whose server is gone can block the call for minutes,
// so those are asked on a helper thread and given up after a short wait (sizes stay 0).
bool sizes(const VolumeList::Volume& v, struct statvfs* out) {
    if (!v.network) return ::statvfs(v.mountPoint.c_str(), out) == 0;
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        bool ok = false;
        struct statvfs st {};
    };
    // Owned by both sides: after a timeout the detached thread goes on and still writes here once
    // this function has returned. The mount point is copied into the thread for the same reason.
    auto shared = std::make_shared<Shared>();
    std::thread([shared, path = v.mountPoint] {
        struct statvfs st {};
        // Called before the lock is taken: wait_for must get the mutex back before it can return,
        // so a blocked statvfs holding it would defeat the timeout.
        bool ok = ::statvfs(path.c_str(), &st) == 0;
        std::lock_guard lock(shared->mutex);
        shared->ok = ok;
        shared->st = st;
        shared->done = true;
        shared->cv.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    if (!shared->cv.wait_for(lock, kNetworkStatTimeout, [&] { return shared->done; })) return false;
    *out = shared->st;
    return shared->ok;
}

}  // namespace

std::string VolumeList::unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        auto octal = [](char c) { return c >= '0' && c <= '7'; };
        // Needs a backslash and three octal digits: "\040" is 0*64 + 4*8 + 0 = 32, a space.
        // Anything shorter, or a value above 255 such as "\777" (511), is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
            int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (value <= 255) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// Matches exact names, and the answer decides how sizes asks: a network type left out of the set
// would be queried on the caller's thread with no time limit.
bool VolumeList::isNetworkFileSystem(const std::string& type) {
    static const std::set<std::string> types = {
        "nfs",  "nfs4",  "cifs", "smb3",   "smbfs",    "sshfs", "fuse.sshfs", "afs",  "ncpfs",
        "9p",   "ceph",  "glusterfs", "fuse.glusterfs", "davfs", "fuse.davfs2", "fuse.rclone", "lustre", "gfs2", "ocfs2",
    };
    return types.count(type) > 0;
}

std::vector<VolumeList::Volume> VolumeList::parseMountInfo(std::string_view text) {
    std::vector<Volume> volumes;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;

        // id parent major:minor root mount-point options [optional…] - type source super-options
        auto f = splitSpaces(line);
        // Six fixed fields come first, then any number of optional ones, so the lone "-" is
        // searched from index 6. In "25 1 8:2 / / rw - ext4 /dev/sda2 rw" it is at 6, the type at
        // 7, the source at 8 and the super options at 9. Zero means none was found.
        size_t dash = 0;
        for (size_t i = 6; i < f.size(); ++i) {
            if (f[i] == "-") {
                dash = i;
                break;
            }
        }
        if (f.size() < 7 || dash == 0 || dash + 2 >= f.size()) continue;
        Volume v;
        std::string_view devno = f[2];
        size_t colon = devno.find(':');
        if (colon == std::string_view::npos) continue;
        v.major = static_cast<unsigned>(std::strtoul(std::string(devno.substr(0, colon)).c_str(), nullptr, 10));
        v.minor = static_cast<unsigned>(std::strtoul(std::string(devno.substr(colon + 1)).c_str(), nullptr, 10));
        v.root = unescape(f[3]);
        v.mountPoint = unescape(f[4]);
        v.fsType = unescape(f[dash + 1]);
        v.device = unescape(f[dash + 2]);
        std::string_view superOptions = dash + 3 < f.size() ? f[dash + 3] : std::string_view();
        // Either level can forbid writing: f[5] holds the options of this mount, the super options
        // those of the file system beneath it.
        v.readOnly = hasOption(f[5], "ro") || hasOption(superOptions, "ro");
        v.network = isNetworkFileSystem(v.fsType);
        v.virtualFileSystem = isVirtual(v.fsType);
        volumes.push_back(std::move(v));
    }
    return volumes;
}

std::vector<VolumeList::Volume> VolumeList::mountedVolumes() {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    auto volumes = parseMountInfo(text.str());
    for (auto& v : volumes) {
        if (!v.network && !v.virtualFileSystem) blockFacts(&v);
        struct statvfs st {};
        if (sizes(v, &st)) {
            // The count is in units of f_frsize and is widened first, so the multiplication is
            // done in 64 bits.
            v.totalBytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
            v.freeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
            if (st.f_flag & ST_RDONLY) v.readOnly = true;
        }
    }
    return volumes;
}

std::optional<VolumeList::Volume> VolumeList::volumeForPath(const std::string& path) {
    std::error_code ec;
    fs::path target = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return std::nullopt;
    std::optional<Volume> best;
    size_t bestLength = 0;
    for (auto& v : mountedVolumes()) {
        const std::string& mp = v.mountPoint;
        const std::string t = target.string();
        // Asking for '/' after the prefix keeps "/mnt/data2" out of "/mnt/data". The root is
        // tested apart because it already ends in '/'.
        bool above = t == mp || mp == "/" || (t.size() > mp.size() && t.compare(0, mp.size(), mp) == 0 && t[mp.size()] == '/');
        // Later mounts on the same point hide earlier ones, so ">=" keeps the last.
        if (above && mp.size() >= bestLength) {
            best = v;
            bestLength = mp.size();
        }
    }
    return best;
}

std::optional<uint64_t> VolumeList::freeBytesForPath(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // A path not made yet lands on the file system of its nearest existing folder.
    for (fs::path at = path;; at = at.parent_path()) {
        struct statvfs st {};
        if (::statvfs(at.c_str(), &st) == 0) return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
        // Only a missing path moves up a folder; another error ends the search. The root is its
        // own parent, so without the has_relative_path test the loop might not end.
        if (errno != ENOENT || !at.has_relative_path()) return std::nullopt;
    }
}

// Does not climb to a parent folder as freeBytesForPath does: a path that does not exist gives
// nothing.
std::optional<uint64_t> VolumeList::fileSystemIdForPath(const std::string& path) {
    struct statvfs st {};
    if (path.empty() || ::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.f_fsid);
}

}  // namespace platform
