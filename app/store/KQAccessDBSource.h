#pragma once

#include <optional>
#include <string>

// Where the signed-in user's sync database lives.
class KQAccessDBSource {
public:
    static constexpr const char* kDBName = "DriveSync";
    // <database folder>/DriveSync.db; the folder is created when missing. None without a user id.
    static std::optional<std::string> dbSetupPath();
    // The database file of older versions, "Sync.db" in the older per-user log folder.
    static std::optional<std::string> oldDbSetupPath();
    // "<user id>,DriveSync".
    static std::string databaseKey();
};
