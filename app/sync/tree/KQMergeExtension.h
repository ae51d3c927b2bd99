#pragma once

#include <optional>
#include <string>

// Group and share data of a tree node.
class KQMergeExtension {
public:
    bool localIsSetPermission = false;          // a member-share root whose local permission is handled
    std::optional<std::string> plexoUserRole;   // "M", "S" or another role; none when not set
};
