#pragma once

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "platform/endpointsecurity/EsMessage.h"

// The roots the decisions use: the current ones (empty while signed out) and the last
// non-empty list, which keeps the root folders protected after sign-out.
struct KQGuardRoots {
    std::vector<std::string> rootPaths;
    std::vector<std::string> storePaths;
    // Home of the signed-in user (its Trash counts as a Trash).
    std::string userHome;
};

// The decisions for opens and file operations, from the items' extended attributes, the roots
// and the acting program. The application itself is never refused. Opens are refused for real;
// renames, clones, creations and deletions arrive after the fact on Linux, so their rule only
// decides what is logged and tidied up.
class KQAuthorisationPolicy {
public:
    struct Decision {
        bool allow = true;
        std::string rule;  // the rule that decided ("O1", "R4d", ...)
    };
    // Bounds of the recursive folder tests; past them the folder counts as holding the item.
    static constexpr int kMaxDepth = 32;
    static constexpr size_t kMaxEntries = 20000;
    static constexpr std::chrono::milliseconds kMaxWalkTime{200};

    static const std::set<std::string>& blackList();

    static Decision authorizeOpen(const platform::es::Message& message);
    // Whether the open file (a descriptor) is one the open rules look at.
    static bool openNeedsDecision(int fd);
    static Decision authorizeFileOperation(const platform::es::Message& message, const KQGuardRoots& roots);

    // Attribute tests (lstat/no-follow reads; an attribute counts when it has at least one byte).
    static bool isPlaceholderFile(const std::string& path);
    static bool isPlaceholderFolder(const std::string& path);
    static bool isReadOnlyItem(const std::string& path);
    static bool isMalwareItem(const std::string& path);
    static bool containsReadOnlyItem(const std::string& path);
    static bool containsPlaceholder(const std::string& folder);

    // Path tests, on path-component boundaries.
    static bool isUnder(const std::string& path, const std::string& prefix);
    static bool isUnderRootPath(const std::string& path, const KQGuardRoots& roots);
    static bool isInRootFolder(const std::string& path, const KQGuardRoots& roots);
    // Inside a Trash: the user's (home/.local/share/Trash) or a volume's (.Trash-<uid> or
    // .Trash/<uid> at the top of a mount).
    static bool isInTrash(const std::string& path, const std::string& userHome);
    // The files folder of a Trash itself (where a trashed item lands).
    static bool isTrashFilesFolder(const std::string& path, const std::string& userHome);
    static bool isApplication(const platform::es::ProcessFacts& process);
};
