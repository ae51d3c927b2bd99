/*
 * Builds the paths of the current and the older database file, and a key text, from the preference
 * folders and the user id; without a folder the path functions answer none.
 */
#include "app/store/KQAccessDBSource.h"

#include <fmt/format.h>

#include "app/core/KQPreferences.h"
#include "platform/fs/FileManager.h"

std::optional<std::string> KQAccessDBSource::dbSetupPath() {
    auto folder = KQPreferences::getDataBaseDirectory();
    // An empty folder would otherwise give "/DriveSync.db", at the root.
    if (!folder || folder->empty()) return std::nullopt;
    // The per-user folder holds the database, its logs and the downloads: its owner's only.
    platform::FileManager::makePrivateFolder(*folder);
    return *folder + "/" + fmt::format("{}.db", kDBName);
}

std::optional<std::string> KQAccessDBSource::oldDbSetupPath() {
    std::string folder = KQPreferences::oldPersonalLogDirectory();
    if (folder.empty()) return std::nullopt;
    return folder + "/Sync.db";
}

std::string KQAccessDBSource::databaseKey() {
    return fmt::format("{},{}", KQDBCurrentUserID(), kDBName);
}
