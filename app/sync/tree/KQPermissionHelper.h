#pragma once

#include <string>

// POSIX modes of items in read-only shares.
class KQPermissionHelper {
public:
    // Read-only: remembers the item's mode and sets 0555. Otherwise puts back the mode the item
    // had before it was made read-only, or, when none is known, 0644 for a file and 0755 for a
    // folder masked by the process's file-creation mask. A failure is logged in "xattr".
    static bool writePermissionOnPath(const std::string& path, bool isReadOnly);
    // The process's file-creation mask, read without changing it.
    static unsigned currentUmask();
};
