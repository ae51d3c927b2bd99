#include "app/migration/KQFilesMigrationHelper.h"

#include <sys/stat.h>

#include "app/core/KQCommonDef.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQPreferences.h"
#include "app/localfs/KQFileOperation.h"
#include "app/shared/localfs/KQFileExtraTool.h"
#include "app/log/KQLog.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/PathName.h"

namespace {

std::string join(const std::string& folder, const std::string& name) { return platform::joinPath(folder, name); }

// Whether the path names a real folder (not a link to one).
bool isRealFolder(const std::string& path) {
    auto facts = platform::FileManager::facts(path);
    return facts && facts->type == platform::ItemType::Directory;
}

}  // namespace

bool KQFilesMigrationHelper::isSpecialFolder(const std::string& name) {
    if (KQCommonTool::isSpecialName(name)) return true;
    for (const char* root : {KQCommonDef::kPersonalRootName, KQCommonDef::kShareRootName, KQCommonDef::kGroupRootName,
                             KQCommonDef::kPublicRootName})
        if (name == root) return true;
    return false;
}

bool KQFilesMigrationHelper::startMigrationFileTask() {
    auto root = KQPreferences::getUrlFormatRootDirectory();
    if (!root || root->empty()) {
        KQPreferences::setMigrationPersonalFilesFlag(true);
        return true;
    }
    // A root that is set but gone (an unplugged disk) is migrated when it is back.
    if (!platform::FileManager::exists(*root)) return true;
    auto mgr = KQSyncDataBaseMgr::shareManager().getDBMgr();
    auto pairs = mgr ? mgr->getConfigInfoList() : std::nullopt;
    bool hasPersonal = false;
    if (pairs)
        for (const auto& pair : *pairs)
            if (pair.syncInfoType() == kKQSyncTargetPersonal) {
                hasPersonal = true;
                break;
            }
    if (!hasPersonal) {
        KQPreferences::setMigrationPersonalFilesFlag(true);
        return true;
    }
    if (KQPreferences::isAlreadyMigrationPersonalFiles()) return true;
    if (!migrationPersonalFiles(root)) {
        KQLogError(kKQLogCategoryFileMigration, "migrate personal folder failed, pop select new folder to sync");
        return false;
    }
    mgr->setLastSyncTime(std::nullopt, true);
    mgr->removeAllFailItems();
    KQSyncDataBaseMgr::shareManager().migrationSyncSettingConfigForPersonal();
    KQSyncDataBaseMgr::shareManager().migrationPersonalAllFileInfo();
    KQPreferences::setMigrationPersonalFilesFlag(true);
    KQFileExtraTool::addSparsefileFlagKeyForFolder(*root);
    KQFileExtraTool::addPlacefolderRootfolderFlag(*root);
    return true;
}

bool KQFilesMigrationHelper::migrationPersonalFiles(const std::optional<std::string>& root) {
    if (!root) return false;
    if (!createPersonalRootFolder(root)) {
        KQLOG_ERROR(kKQLogCategoryFileMigration, "create personal root failed: {}", *root);
        return false;
    }
    if (!migrationSubfiles(root, join(*root, KQCommonDef::kPersonalRootName))) {
        KQLOG_ERROR(kKQLogCategoryFileMigration, "sub files migration failed: {}", *root);
        return false;
    }
    return true;
}

bool KQFilesMigrationHelper::createPersonalRootFolder(const std::optional<std::string>& root) {
    if (!root) return false;
    const std::string personal = join(*root, KQCommonDef::kPersonalRootName);
    platform::Error error;
    // Items move only into a real folder of the root, never through a link elsewhere.
    const bool made = isRealFolder(personal) ||
                      (!platform::FileManager::facts(personal) &&
                       platform::FileManager::createDirectory(personal, true, &error) && isRealFolder(personal));
    if (!made) {
        if (error.domain().empty()) error = platform::Error(platform::Error::kPOSIXDomain, EEXIST);
        KQLOG_ERROR(kKQLogCategoryFileMigration, "createPersonalRootFolder failed!\npath: {}\nerror: {}", personal,
                    error.description());
        return false;
    }
    KQFileOperation::copyFolderLocalized(personal);
    return true;
}

bool KQFilesMigrationHelper::migrationSubfiles(const std::optional<std::string>& source,
                                               const std::optional<std::string>& destination) {
    if (!source || !destination) return false;
    auto names = platform::FileManager::contentsOfDirectory(*source);
    if (!names) return true;
    for (const auto& name : *names) {
        if (isSpecialFolder(name)) continue;
        if (!migrationItem(join(*source, name), *destination)) return false;
    }
    return true;
}

bool KQFilesMigrationHelper::migrationItem(const std::string& item, const std::string& destination) {
    const std::string target = join(destination, platform::lastComponent(item));
    platform::Error error;
    // A link moves as the link; an existing name is never replaced.
    if (!platform::FileManager::moveItem(item, target, &error)) {
        KQLOG_ERROR(kKQLogCategoryFileMigration, "migrate failed!\nfrom: {}\nto: {}\nerror: {}", item, target,
                    error.description());
        return false;
    }
    return true;
}
