#pragma once

#include <optional>
#include <string>

// Moves the personal drive's items of an older layout from the sync root into
// "My Drive.localized" and rewrites the personal folder pairs and file records to match.
// Runs on the main thread during sign-in, after the per-user database is open.
class KQFilesMigrationHelper {
public:
    // NO when the personal files could not be moved (the shell then asks for a new location).
    static bool startMigrationFileTask();
    static bool migrationPersonalFiles(const std::optional<std::string>& root);
    static bool createPersonalRootFolder(const std::optional<std::string>& root);
    static bool migrationSubfiles(const std::optional<std::string>& source, const std::optional<std::string>& destination);
    static bool migrationItem(const std::string& item, const std::string& destination);
    // The names that never leave the sync root: the special names and the four root folders.
    static bool isSpecialFolder(const std::string& name);

private:
    KQFilesMigrationHelper() = delete;
};
