#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Mounted volumes, from /proc/self/mountinfo and statvfs.
class VolumeList {
public:
    struct Volume {
        std::string mountPoint;
        std::string device;      // the mount source ("/dev/sda1", "server:/export", "tmpfs")
        std::string fsType;      // "ext4", "nfs4", "fuse.sshfs" …
        std::string root;        // the mounted folder inside the file system
        unsigned major = 0, minor = 0;
        uint64_t totalBytes = 0;
        uint64_t freeBytes = 0;       // free for unprivileged users
        bool readOnly = false;
        bool removable = false;       // the block device says it is removable, or it sits on USB
        bool usb = false;
        bool network = false;
        bool virtualFileSystem = false;  // proc, sysfs, cgroup … (no storage of its own)
    };

    // Every mount, in mount order, with sizes and device facts filled in.
    static std::vector<Volume> mountedVolumes();
    // The volume holding the path (the longest mount point above it), or nothing.
    static std::optional<Volume> volumeForPath(const std::string& path);

    // Bytes free for unprivileged users on the file system holding the path (a statvfs of the
    // path, or of its nearest existing folder), or nothing when it cannot be asked.
    static std::optional<uint64_t> freeBytesForPath(const std::string& path);
    // The file system's own identifier (statvfs's f_fsid) of the one holding the path; most
    // disk file systems derive it from their UUID, so it outlives a renumbered device.
    static std::optional<uint64_t> fileSystemIdForPath(const std::string& path);

    // The mount table text parsed, without sizes or device facts; malformed lines are skipped.
    static std::vector<Volume> parseMountInfo(std::string_view text);
    // Undoes the octal escapes of the mount table ("\040" is a space).
    static std::string unescape(std::string_view field);
    static bool isNetworkFileSystem(const std::string& fsType);
};

}  // namespace platform
