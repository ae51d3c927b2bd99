#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace platform {

// The desktop Trash: the item goes to "files/" of a trash folder and a ".trashinfo" file in
// "info/" records where it came from and when. Items on the home file system use the home trash
// ($XDG_DATA_HOME/Trash, by default ~/.local/share/Trash); items elsewhere use the trash at the
// top of their own file system ($topdir/.Trash/$uid or $topdir/.Trash-$uid).
class Trash {
public:
    using PathHandler = std::function<void(const std::string& path)>;

    static std::string homeTrashDirectory();
    // The trash folder for the item at path, created when missing; none (with the error) when no
    // usable trash exists on the item's file system.
    static std::optional<std::string> directoryFor(const std::string& path, Error* error = nullptr);
    // Moves the item to its trash and answers its path there.
    static std::optional<std::string> trashItem(const std::string& path, Error* error = nullptr);

    // The ".trashinfo" text for an item that was at originalPath and was deleted at the given time.
    static std::string infoText(const std::string& originalPath, std::time_t deletedAt);
    // The name to try for the n-th item of the same name (n = 1 is the name itself):
    // "report.txt" gives "report.2.txt", "notes" gives "notes.2".
    static std::string candidateName(const std::string& name, int n);

    // Process-wide observer run before every move made through trashItem.
    static void setWillTrashHandler(PathHandler handler);
};

}  // namespace platform
