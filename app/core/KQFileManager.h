#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

// The application's file operations. Every move to the Trash and every removal of the
// process goes through the same wrappers (installed on the platform's hooks once, when this
// library is loaded): a move to the Trash first runs the installed preparation (the file
// layer's: it clears the item's read-only marker), and both write the calling stack (a
// removal also the path) to the local log.
class KQFileManager {
public:
    // Installs the wrappers; repeated calls do nothing.
    static void installWrappers();
    // Runs on the item before every move to the Trash; a failure in it does not stop the move.
    using TrashPreparation = std::function<void(const std::string& path)>;
    static void setTrashPreparation(TrashPreparation preparation);

    // Moves the item to the user's Trash; false for a missing or empty path.
    static bool trashFileAtPath(const std::optional<std::string>& path);
    // The wrapped move to the Trash; the item's place in the Trash when asked.
    static bool trashItem(const std::string& path, std::string* resultingPath = nullptr,
                          platform::Error* error = nullptr);
    // The wrapped removal of a file, link or folder tree.
    static bool removeItem(const std::string& path, platform::Error* error = nullptr);

    // The first free path for a copy of the item ("report copy.txt", "report copy 2.txt", ...);
    // none when the item is missing. The copy word comes from the string tables.
    static std::optional<std::string> getDuplicateFileAtPath(const std::optional<std::string>& path);
    // The same with a given copy word and Japanese numbering, for callers that know them.
    static std::optional<std::string> duplicatePathFor(const std::string& path, const std::string& copyWord,
                                                       bool japanese);
    static std::string copyWord();
    // Copies the item to that path.
    static bool duplicateFileAtPath(const std::string& path, platform::Error* error = nullptr);
    // No item counts as in use by another program.
    static bool isOccupiedFile(const std::string&) { return false; }

    // Removes the item; when the plain removal fails, removes it with administrator rights
    // (the desktop asks for a password). A declined request gives the error -128.
    static bool removeItemWithAdministratorPrivilegesAtPath(const std::string& path, platform::Error* error = nullptr);

    // A property-list value kept (binary) in an extended attribute.
    static bool setExtendedAttribute(const platform::Value& value, const std::string& key, const std::string& path);
    // The description text of that value; none when the attribute is missing.
    static std::optional<std::string> getExtendedAttributeForKey(const std::string& key, const std::string& path);

    // The item's immutable flag (needs the privilege to change it).
    static bool lockFileAtPath(const std::string& path, platform::Error* error = nullptr);
    static bool unlockFileAtPath(const std::string& path, platform::Error* error = nullptr);

    // The documents folder, and the library folder ("Application Support", "Caches" and
    // "Preferences" at its top are the data, cache and configuration homes), with "/" and the
    // sub-path when one is given.
    static std::string documentPath(const std::optional<std::string>& subPath = std::nullopt);
    static std::string libPath(const std::optional<std::string>& subPath = std::nullopt);

    // The lines of the calling stack that belong to the application, each with a line end.
    static std::string callStackText();
};
