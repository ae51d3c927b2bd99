#include "app/shell/KQMigrationController.h"

#include <cerrno>

#include "app/log/KQLog.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/KnownFolders.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/fs/FileManager.h"

std::string KQMigrationController::getPrefencePath(const std::string& bundleId) {
    return (platform::KnownFolders::preferences() / (bundleId + ".plist")).string();
}

std::optional<platform::Value::Dictionary> KQMigrationController::getPrefenceData(
    const std::optional<std::string>& bundleId) {
    if (!bundleId) return std::nullopt;
    auto value = platform::PropertyList::readFile(getPrefencePath(*bundleId));
    if (!value || !value->dictionaryPtr()) return std::nullopt;
    return *value->dictionaryPtr();
}

void KQMigrationController::migrateUserDefaultsDataFromBundle(const std::optional<std::string>& bundleId) {
    if (!bundleId) return;
    const std::string path = getPrefencePath(*bundleId);
    if (!platform::FileManager::exists(path)) return;
    auto& defaults = platform::UserDefaults::standard();
    if (defaults.boolForKey(kMigratedKey)) return;
    errno = 0;
    auto data = getPrefenceData(bundleId);
    if (!data) {
        const int err = errno ? errno : EINVAL;
        KQLOG_ERROR(kKQLogCategoryFileMigration,
                    "migrationPrefenceDataWithBundleId dictionaryWithContentsOfURL failed,error : {}, path : {}",
                    platform::Error::fromErrno(err).description(), path);
        return;
    }
    for (const auto& [key, value] : *data) {
        defaults.set(key, value);
        defaults.synchronize();
    }
    defaults.setBool(kMigratedKey, true);
    defaults.synchronize();
}
