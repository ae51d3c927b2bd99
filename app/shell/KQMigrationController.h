#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// The one-time copy of the user defaults an older bundle identifier of this application left
// in its own preference file into the current defaults.
class KQMigrationController {
public:
    // The former identifier.
    static constexpr const char* kFormerBundleIdentifier = "com.vantorix.zeltaplexodrive";
    // Set in the current defaults once the copy is done.
    static constexpr const char* kMigratedKey = "Bundle_ID_Migrated";

    static void migrateUserDefaultsDataFromBundle(const std::optional<std::string>& bundleId);
    // "<preferences folder>/<identifier>.plist".
    static std::string getPrefencePath(const std::string& bundleId);
    // The preference file as a dictionary; none for no identifier or an unreadable file.
    static std::optional<platform::Value::Dictionary> getPrefenceData(const std::optional<std::string>& bundleId);
};
