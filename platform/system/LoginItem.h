#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Launch at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<id>.desktop
// (~/.config when the variable is unset). The id is letters, digits, ".", "_" and "-", not
// starting with "."; anything else is refused.
class LoginItem {
public:
    // Writes the entry (atomically) to run the command; false for a bad id, an empty command,
    // an argument with a line break, or a write failure.
    static bool enable(const std::string& id, const std::vector<std::string>& command, const std::string& name);
    // Removes the entry; true when none is left.
    static bool disable(const std::string& id);
    // An entry exists and is neither hidden nor switched off.
    static bool isEnabled(const std::string& id);

    static std::filesystem::path entryPath(const std::string& id);  // empty for a bad id
    // The Exec value for an argument vector, quoted and escaped as desktop entries require.
    static std::string execLine(const std::vector<std::string>& command);
};

}  // namespace platform
