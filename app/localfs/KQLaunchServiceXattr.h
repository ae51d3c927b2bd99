#pragma once

#include <optional>
#include <string>

// The open-with attribute of a placeholder: opening it starts the file-launch helper.
class KQLaunchServiceXattr {
public:
    // Removes the attribute, then sets it to plistData; answers the set's result.
    static bool updateLaunchServiceXattr(const std::string& path);
    // A missing attribute counts as removed.
    static bool removeLaunchServiceXattr(const std::string& path);
    // The attribute value: the bytes of "openWith.plist" in the helper's folder, written there
    // on first use (per home folder) and kept; none while the file cannot be written and read.
    static std::optional<std::string> plistData();
};
