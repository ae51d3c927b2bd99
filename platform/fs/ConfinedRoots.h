#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Folders (the sync root) under which no file call may pass through a symbolic link. A change
// of a path under one of them is made relative to a descriptor of its parent folder, opened from
// the root in one openat2 call that refuses links (or, where there is none, one component at a
// time with O_NOFOLLOW | O_DIRECTORY): a folder swapped for a link at any moment makes the call
// fail (ELOOP or ENOTDIR), never reach outside the root.
class ConfinedRoots {
public:
    // Replaces the set (lexically normalised absolute paths; others are ignored).
    static void set(const std::vector<std::string>& roots);
    static void add(const std::string& root);
    static void clear();
    static std::vector<std::string> all();
    // The root path lies strictly under (the longest one), or none.
    static std::optional<std::string> rootOf(const std::string& path);

    // A descriptor (O_PATH) of the folder holding path, opened from root without following a
    // link, and the last component in *leaf; -1 with errno set when a component is a link, is
    // missing, or path has "." / ".." components or does not lie under root.
    static int openParent(const std::string& root, const std::string& path, std::string* leaf);
    // The same for the parent of any path: beneath its root when it has one, else opened plainly.
    static int openParentOf(const std::string& path, std::string* leaf);
};

}  // namespace platform
