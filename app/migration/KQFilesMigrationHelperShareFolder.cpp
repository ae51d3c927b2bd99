// Moving shared folders to their registry names and rewriting their pairs and records.
#include <algorithm>

#include "app/core/KQCommonDef.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQFilePath.h"
#include "app/core/KQPreferences.h"
#include "app/facade/KQServerDataModel.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/store/KQDBManager.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/migration/KQFilesMigrationHelper.h"
#include "app/transport/KQCommonData.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/PathName.h"
#include "platform/text/Normalization.h"

using json = nlohmann::json;
using Helper = KQFilesMigrationHelper;

namespace {

const std::string& sharedRootRelative() {
    static const std::string rel = std::string("/") + KQCommonDef::kShareRootName;
    return rel;
}

std::string nfd(const std::string& s) { return platform::Normalization::nfd(s); }
bool hasPrefix(const std::string& s, const std::string& p) { return nfd(s).rfind(nfd(p), 0) == 0; }
bool hasSuffix(const std::string& s, const std::string& x) {
    const std::string a = nfd(s), b = nfd(x);
    return a.size() >= b.size() && a.compare(a.size() - b.size(), b.size(), b) == 0;
}

// Path components as a path library gives them: "/" first for an absolute path.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    if (!path.empty() && path[0] == '/') out.push_back("/");
    for (size_t start = 0; start < path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "/" && i == 0) { out = "/"; continue; }
        out = out.empty() || out.back() == '/' ? out + parts[i] : out + "/" + parts[i];
    }
    return out;
}

std::optional<std::string> syncRoot() {
    auto root = KQPreferences::getUrlFormatRootDirectory();
    if (!root || root->empty()) return std::nullopt;
    return root;
}

std::shared_ptr<KQDBMgr> db() { return KQSyncDataBaseMgr::shareManager().getDBMgr(); }
bool dbIsOpen() {
    auto m = KQDBManager::shareManager();
    return m && m->dbIsOpen();
}

std::optional<std::string> localNameOf(const json& item) {
    const std::string id = KQCommonData::getShareIDWithDic(item);
    if (id.empty()) return std::nullopt;
    return KQCommonData::sharedInstance().getShareIdAndNameWithShareID(id);
}

std::string text(const json& j, const char* key) {
    if (!j.is_object() || !j.contains(key)) return "";
    if (j[key].is_string()) return j[key].get<std::string>();
    if (j[key].is_number_integer()) return j[key].dump();
    return "";
}

Helper::Rows firstRoot() {
    auto m = db();
    auto rows = m ? m->getItemsWithParentPathFromFileInformationDB(sharedRootRelative()) : std::nullopt;
    return rows.value_or(Helper::Rows{});
}

std::vector<KQLocalSyncInfo> sharePairs() {
    auto m = db();
    auto pairs = m ? m->getConfigInfoListWithTarget(kKQSyncTargetShare) : std::nullopt;
    return pairs.value_or(std::vector<KQLocalSyncInfo>{});
}

bool isRealFolder(const std::string& path) {
    auto facts = platform::FileManager::facts(path);
    return facts && facts->type == platform::ItemType::Directory;
}

}  // namespace

// ---- Path rules ----

std::optional<std::string> Helper::getNewRelativePath(const std::string& path, const std::string& shareIdName) {
    if (path.empty()) return std::nullopt;
    auto parts = components(path);
    if (!hasPrefix(path, sharedRootRelative()) || parts.size() <= 2) return path;
    parts[2] = shareIdName;
    return joined(parts);
}

std::optional<std::string> Helper::getNewLocalPath(const std::string& path, const std::string& shareIdName) {
    if (path.empty()) return std::nullopt;
    auto root = syncRoot();
    if (!root || !hasPrefix(path, *root)) return path;
    const std::string rel = path.substr(root->size());
    return *root + getNewRelativePath(rel, shareIdName).value_or(rel);
}

bool Helper::dataHasAlreadyMigrated(const std::string& path, const std::string& shareIdName) {
    auto parts = components(path);
    const std::string name = parts.size() >= 4 ? parts[2] : path;
    auto at = shareIdName.rfind('@');
    return hasSuffix(name, at == std::string::npos ? shareIdName : shareIdName.substr(at + 1));
}

bool Helper::localFolderHasAlreadyMigrated(const std::string& localPath) {
    return platform::FileManager::exists(platform::joinPath(localPath, ".localized")) && hasSuffix(localPath, "localized");
}

std::string Helper::getOldServerPath(const std::string& path, const std::string& shareId) {
    auto local = KQCommonData::sharedInstance().getShareIdAndNameWithShareID(shareId);
    if (!local || local->empty() || !hasSuffix(path, *local)) return path;
    auto parts = components(path);
    parts.back() = local->substr(0, local->find('@')) + shareId;
    return joined(parts);
}

// ---- Step record ----

int64_t Helper::getShareMigrateStepInfo() {
    const std::string user = KQPreferences::lastUsername();
    if (user.empty()) return kNotStarted;
    return platform::UserDefaults::standard().integerForKey(user + "-" + kStepKeySuffix);
}

void Helper::saveShareMigarteStepInfo(int64_t step) {
    const std::string user = KQPreferences::lastUsername();
    if (user.empty()) return;
    auto& defaults = platform::UserDefaults::standard();
    defaults.setInteger(user + "-" + kStepKeySuffix, step);
    defaults.synchronize();
}

// ---- Check ----

bool Helper::checkShareFolderNeedMigrate() {
    auto root = syncRoot();
    if (root && platform::FileManager::exists(*root)) {
        if (!platform::FileManager::exists(platform::joinPath(*root, KQCommonDef::kShareRootName))) return false;
        auto pairs = sharePairs();
        if (pairs.empty() || getShareMigrateStepInfo() >= kFinished) return false;
        // A list that could not be fetched decides nothing: the next sign-in checks again.
        auto server = foldersUnderSharedFromServer(pairs);
        if (!server) return false;
        if (ifShouldMigrateData(firstRoot(), *server)) return true;
        saveShareMigarteStepInfo(kFinished);
        return false;
    }
    if (root) {
        auto listing = KQFilePath::getParentSubInfos(*root);
        if (listing && !listing->empty())
            KQLOG_LOCAL(kKQLogCategoryFileMigration, "🍓🍓 isFileExist error, local subinfos {}", *listing);
    }
    KQLOG_INFO(kKQLogCategoryFileMigration, "sync locationpath is missing with last username\xEF\xBC\x9A{} syncLocationpath\xEF\xBC\x9A{}",
               KQPreferences::lastUsername(), root.value_or(""));
    return false;
}

bool Helper::ifShouldMigrateData(const Rows& rows, const ServerMap& serverData) {
    for (const auto& row : rows) {
        auto it = serverData.find(row.resourceKey().value_or(""));
        if (it == serverData.end()) {
            addMigrateFailInfo(row);
            continue;
        }
        auto name = localNameOf(it->second);
        if (name && !dataHasAlreadyMigrated(row.relativePath().value_or(""), *name)) return true;
    }
    return false;
}

// ---- Run ----

bool Helper::startMigrateShareFolder(const std::function<void(double, double)>& progress,
                                     const std::function<void(bool)>& complete) {
    auto fail = [&] {
        if (complete) complete(false);
        return false;
    };
    auto pairs = sharePairs();
    const int64_t step = getShareMigrateStepInfo();
    json local = foldersUnderSharedFromLocal();
    auto server = foldersUnderSharedFromServer(pairs);
    if (!server) return fail();
    const Rows rows = firstRoot();
    const double total = static_cast<double>(rows.size()) + 2;
    double done = 0;
    auto report = [&] {
        if (progress) progress(total, done);
    };
    KQLOG_INFO(kKQLogCategoryFileMigration, "start migrate shareFolder totalCount {}", static_cast<long>(total));
    if (step <= kMoveFolders) {
        report();
        saveShareMigarteStepInfo(kMoveFolders);
        auto normals = local["sharenormalfolders"].get<std::vector<std::string>>();
        if (!normals.empty()) {
            std::vector<json> items;
            for (const auto& [key, item] : *server) items.push_back(item);
            if (!migrateSharedFolders(normals, getServerShareFoldersMaps(items))) return fail();
        }
    }
    done += 1;
    KQLOG_INFO(kKQLogCategoryFileMigration, "migrate local files success\xEF\xBC\x81 start migrate DBSync");
    if (step <= kRewritePairs) {
        report();
        saveShareMigarteStepInfo(kRewritePairs);
        if (!migrateLocalSyncDBDatas(*server, rows)) return fail();
    }
    done += 1;
    KQLOG_INFO(kKQLogCategoryFileMigration, "migrate DBSync success\xEF\xBC\x81 start migrate DBInfo");
    if (step <= kRewriteRecords) {
        report();
        saveShareMigarteStepInfo(kRewriteRecords);
        if (!migrateFileInfoDBDatas(*server, rows, [&] {
                done += 1;
                report();
            }))
            return fail();
    }
    KQLOG_INFO(kKQLogCategoryFileMigration, "migrate DBInfo success\xEF\xBC\x81 migrate complete");
    saveShareMigarteStepInfo(kFinished);
    if (complete) complete(true);
    return true;
}

json Helper::foldersUnderSharedFromLocal() {
    json same = json::array(), normal = json::array();
    auto root = syncRoot();
    const std::string shared = root ? platform::joinPath(*root, KQCommonDef::kShareRootName) : "";
    auto names = root ? platform::FileManager::contentsOfDirectory(shared) : std::nullopt;
    auto m = db();
    for (const auto& name : names.value_or(std::vector<std::string>{})) {
        if (KQCommonTool::isIgnoreSyncFile(platform::joinPath(shared, name))) continue;
        const std::string rel = platform::joinPath(sharedRootRelative(), name);
        auto records = m ? m->getFilesFromFileInfoDBWithRelative(rel) : std::nullopt;
        const size_t count = records ? records->size() : 0;
        if (count > 1) same.push_back(rel);
        else if (count == 1) normal.push_back(rel);
    }
    KQLOG_INFO(kKQLogCategoryFileMigration, "local files sames\xEF\xBC\x9A{} normals\xEF\xBC\x9A{}", same.dump(), normal.dump());
    return json{{"sharesamefolders", same}, {"sharenormalfolders", normal}};
}

std::optional<Helper::ServerMap> Helper::foldersUnderSharedFromServer(const std::vector<KQLocalSyncInfo>& pairs) {
    auto list = KQServerDataModel::getShareFolderAllFiles([](const platform::Error*) {});
    if (!list) {
        KQLOG_ERROR(kKQLogCategoryFileMigration, "getSharedFolderStateList failed, the migration waits for the next sign-in");
        return std::nullopt;
    }
    json items = KQServerDataModel::getSharedFolderWithResult(*list, nullptr, pairs);
    if (items.empty()) KQLOG_ERROR(kKQLogCategoryFileMigration, "getSharedFolderStateList error with no sharedatas");
    ServerMap map;
    for (const auto& item : items) {
        KQCommonData::sharedInstance().addShareDataWithDic(item);
        map[text(item, "resourceKey")] = item;
    }
    return map;
}

Helper::ServerMap Helper::getServerShareFoldersMaps(const std::vector<json>& items) {
    ServerMap map;
    for (const auto& item : items) {
        const json member = item.value("memberShare", json::object());
        map[text(member, "ownerId") + text(member, "shareNo")] = item;
    }
    return map;
}

bool Helper::migrateSharedFolders(const std::vector<std::string>& normals, const ServerMap& shareRoots) {
    if (shareRoots.empty()) return false;
    auto root = syncRoot();
    if (!root) return false;
    const std::string shared = platform::joinPath(*root, KQCommonDef::kShareRootName);
    for (const auto& rel : normals) {
        const std::string from = *root + rel;
        if (!platform::FileManager::exists(from) || localFolderHasAlreadyMigrated(from)) continue;
        auto property = KQSharePropertyHelper::getShareProperty(from);
        std::string key;
        if (property && property->memberShare())
            key = property->memberShare()->ownerId().value_or("") +
                  (property->memberShare()->shareNo() ? std::to_string(*property->memberShare()->shareNo()) : "");
        auto it = key.empty() ? shareRoots.end() : shareRoots.find(key);
        if (it == shareRoots.end() || it->second.empty()) continue;
        auto name = localNameOf(it->second);
        if (!name) continue;
        const std::string target = getNewLocalPath(from, *name).value_or(from);
        // Only a real folder moves, and only to a name directly under the shared root.
        if (!isRealFolder(from) || platform::parentPath(target) != shared || !isRealFolder(shared)) continue;
        platform::FileManager::moveItem(from, target);
        if (platform::FileManager::exists(from)) {
            KQLOG_ERROR(kKQLogCategoryFileMigration, "migrate local folder fail\xEF\xBC\x9A{} TO {}", from, target);
            checkMoveSubItems(from, target);
        } else {
            KQLOG_INFO(kKQLogCategoryFileMigration, "migrate local folder success\xEF\xBC\x9A{} TO {}", from, target);
        }
        KQCommonTool::createShareLocalConfigFile(target);
    }
    return true;
}

void Helper::checkMoveSubItems(const std::string& oldPath, const std::string& newPath) {
    if (oldPath.empty() || newPath.empty() || !platform::FileManager::exists(oldPath)) return;
    auto root = syncRoot().value_or("");
    for (const auto& name : platform::FileManager::contentsOfDirectory(oldPath).value_or(std::vector<std::string>{})) {
        const std::string from = platform::joinPath(oldPath, name), to = platform::joinPath(newPath, name);
        if (platform::FileManager::facts(to)) continue;
        platform::FileManager::moveItem(from, to);
        if (platform::FileManager::facts(from)) {
            migrateLocalFilesFail(hasPrefix(from, root) ? from.substr(root.size()) : from);
            KQLOG_ERROR(kKQLogCategoryFileMigration, "migrate data fail with oldsubpath {} newsubpath {}", from, to);
        }
    }
}

bool Helper::migrateLocalSyncDBDatas(const ServerMap& serverData, const Rows& rows) {
    if (rows.empty()) return false;
    for (const auto& row : rows) {
        if (!dbIsOpen()) return false;
        auto it = serverData.find(row.resourceKey().value_or(""));
        if (it == serverData.end()) continue;
        const std::string id = KQCommonData::getShareIDWithDic(it->second);
        auto name = localNameOf(it->second);
        if (!name) continue;
        const json member = it->second.value("memberShare", json::object());
        const std::string folderId = text(member, "sharedFolderId");
        migrateSyncsOfServerPath(getOldServerPath(row.relativePath().value_or(""), id), *name,
                                 folderId.empty() ? std::nullopt : std::optional<std::string>(folderId));
    }
    return true;
}

void Helper::migrateSyncsOfServerPath(const std::string& serverPath, const std::string& shareIdName,
                                      const std::optional<std::string>& shareFolderId) {
    auto m = db();
    if (!m) return;
    auto failed = [&](const KQLocalSyncInfo& pair) {
        KQLOG_INFO(kKQLogCategoryFileMigration,
                   "migrate fail tbn_sync_conf_local_info with data\xEF\xBC\x9A{} and the serverPath\xEF\xBC\x9A {}",
                   pair.description(), serverPath);
        migrateDBDatasFail(serverPath, shareIdName);
    };
    auto rewrite = [&](KQLocalSyncInfo pair, bool setFolderId) {
        const auto oldLocal = pair.localPath(), oldServer = pair.serverPath();
        pair.setServerPath(getNewRelativePath(oldServer.value_or(""), shareIdName));
        pair.setLocalPath(getNewLocalPath(oldLocal.value_or(""), shareIdName));
        if (setFolderId) pair.setSharedFolderId(shareFolderId);
        if (m->updateConfigInfo(&pair, oldLocal, oldServer)) return true;
        failed(pair);
        return false;
    };
    for (const auto& pair : m->getConfigInfosLikeServerPath(serverPath).value_or(std::vector<KQLocalSyncInfo>{})) {
        if (!dbIsOpen()) return;
        if (pair.sharedFolderId() && !pair.sharedFolderId()->empty()) continue;
        if (dataHasAlreadyMigrated(pair.serverPath().value_or(""), shareIdName)) continue;
        if (!rewrite(pair, true)) return;
    }
    if (!dataHasAlreadyMigrated(serverPath, shareIdName))
        if (auto exact = m->getConfigInfoWithFileServerPath(serverPath)) rewrite(*exact, false);
}

bool Helper::migrateFileInfoDBDatas(const ServerMap& serverData, const Rows& rows,
                                    const std::function<void()>& progressBlock) {
    for (const auto& row : rows) {
        if (!dbIsOpen()) return false;
        auto it = serverData.find(row.resourceKey().value_or(""));
        if (it == serverData.end()) continue;
        auto name = localNameOf(it->second);
        if (name && !dataHasAlreadyMigrated(row.relativePath().value_or(""), *name)) migrateSubItemsOfFileInfo(row, *name);
        if (progressBlock) progressBlock();
    }
    return true;
}

void Helper::migrateSubItemsOfFileInfo(const KQFileInformationDB& row, const std::string& shareIdName) {
    auto m = db();
    if (!m) return;
    const KQFileInformationDB original = row;
    const std::string rel = original.relativePath().value_or("");
    for (auto record : m->getItemsLikeParentPathFromFileInformationDB(rel).value_or(Rows{})) {
        if (!dbIsOpen()) return;
        if (dataHasAlreadyMigrated(record.relativePath().value_or(""), shareIdName)) continue;
        record.setRelativePath(getNewRelativePath(record.relativePath().value_or(""), shareIdName));
        record.setParentPath(getNewRelativePath(record.parentPath().value_or(""), shareIdName));
        if (!m->updateFileInfoToDB(&record)) {
            KQLOG_INFO(kKQLogCategoryFileMigration, "migrate fail tbn_file_info with data\xEF\xBC\x9A{} and root data\xEF\xBC\x9A {}",
                       record.description(), original.description());
            migrateDBDatasFail(rel, shareIdName);
            return;
        }
    }
    if (dataHasAlreadyMigrated(rel, shareIdName)) return;
    KQFileInformationDB root = original;
    root.setFileName(shareIdName);
    root.setRelativePath(getNewRelativePath(rel, shareIdName));
    if (!m->updateFileInfoToDB(&root)) {
        KQLOG_INFO(kKQLogCategoryFileMigration, "migrate fail tbn_file_info with data\xEF\xBC\x9A{} and the old data\xEF\xBC\x9A {}",
                   root.description(), original.description());
        migrateDBDatasFail(rel, shareIdName);
    }
}

void Helper::migrateDBDatasFail(const std::string& relativePath, const std::string& shareIdName) {
    const std::string renamed = getNewRelativePath(relativePath, shareIdName).value_or(relativePath);
    for (const auto& row : firstRoot()) {
        const std::string rel = row.relativePath().value_or("");
        if (rel == relativePath || rel == renamed) {
            addMigrateFailInfo(row);
            break;
        }
    }
    clearFailDBDatas(relativePath);
    clearFailDBDatas(renamed);
}

void Helper::addMigrateFailInfo(const KQFileInformationDB& row) {
    auto m = db();
    if (!m) return;
    std::string serverPath = row.relativePath().value_or("");
    if (hasSuffix(serverPath, "localized") && serverPath.find('@') != std::string::npos)
        serverPath = serverPath.substr(0, serverPath.find('@'));
    KQFailItemInfo item;
    item.setSyncType(row.syncInfoType());
    item.setErrCode(kMigrateFailCode);
    item.setIsDir(static_cast<int32_t>(row.isFolder()));
    item.setServerPath(serverPath);
    const std::string local = syncRoot().value_or("") + serverPath;
    item.setLocalPath(local);
    item.setResourceKey(row.resourceKey());
    item.setFileNumber(row.systemFileNumber());
    m->addFailItem(&item);
    KQLOG_INFO(kKQLogCategoryFileMigration, "add tbn_sync_failItem with data\xEF\xBC\x9A{} and the fileInfo\xEF\xBC\x9A {}",
               item.description(), row.description());
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(local, 16, false, false);
}

void Helper::clearFailDBDatas(const std::string& relativePath) {
    auto m = db();
    if (!m) return;
    KQLOG_INFO(kKQLogCategoryFileMigration, "start clear fail DB datas with relaticePath\xEF\xBC\x9A{}", relativePath);
    for (const auto& record : m->getItemsLikeParentPathFromFileInformationDB(relativePath).value_or(Rows{}))
        m->deleteItemFromFileInfo(&record);
    auto pairs = m->getConfigInfosLikeServerPath(relativePath).value_or(std::vector<KQLocalSyncInfo>{});
    for (const auto& pair : pairs) m->removeConfigInfo(&pair);
    auto exact = m->getConfigInfoWithFileServerPath(relativePath);
    if (exact) m->removeConfigInfo(&*exact);
    KQLOG_INFO(kKQLogCategoryFileMigration, "delete syncs datas with list\xEF\xBC\x9A{} and sync\xEF\xBC\x9A{}",
               std::to_string(pairs.size()), exact ? exact->description() : "(null)");
    auto file = m->queryItemRelativePathFromFileInformationDB(relativePath);
    if (file) m->deleteItemFromFileInfo(&*file);
    KQLOG_INFO(kKQLogCategoryFileMigration, "delete files datas with list\xEF\xBC\x9A{} and file\xEF\xBC\x9A{}", relativePath,
               file ? file->description() : "(null)");
}

void Helper::migrateLocalFilesFail(const std::string& relativePath) {
    auto m = db();
    if (!m) return;
    std::optional<KQFileInformationDB> last;
    for (const auto& record : m->getFilesFromFileInfoDBWithRelative(relativePath).value_or(Rows{}))
        if (record.relativePath() == relativePath) last = record;
    if (last) addMigrateFailInfo(*last);
    clearFailDBDatas(relativePath);
}
