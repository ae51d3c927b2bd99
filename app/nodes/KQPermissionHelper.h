#pragma once

#include <memory>
#include <optional>
#include <string>

class KQMergeBase;
class KQMergeFile;

// Local protection of items the user may only read: POSIX modes plus the permission attribute
// recording why an item was made read-only.
class KQPermissionHelper {
public:
    // For a node present locally and not a placeholder: excutePermissionWithNode.
    static void setPermissionWithNode(const std::shared_ptr<KQMergeBase>& node);
    // Applies or lifts the read-only state from the parent folder's member share and the lock.
    static bool excutePermissionWithNode(const std::shared_ptr<KQMergeBase>& node);
    // A locked file present locally: records read-only and locked-by-other, then makes it read-only.
    static void setReadOnlyPermissionForLockedFile(const std::shared_ptr<KQMergeFile>& file);
    // The member-share read-only state of the path's node (a file's parent folder).
    static bool pathNodeIsReadOnly(const std::optional<std::string>& path);
    // Read-only clears the write bits (no execute bit is added). Writable puts back the mode the
    // item had before, with owner write, or, when none is known, 0644 for a file and 0755 for a
    // folder under the process's file-creation mask. Symbolic links are never changed. A
    // failure is logged in "xattr".
    static bool writePermissionOnPath(const std::string& path, bool isReadOnly);
    // The process's file-creation mask, read without changing it.
    static unsigned currentUmask();
};
