/*
 * Turns saved sync rows into selection entries, adds up how many bytes rows or entries hold on the
 * server, and creates the sync root folder. Both sums sort their input into files, whole folders
 * and folders of which just the loose files count, then ask for each group by key. Key-list
 * queries go through askWithRetries, and their answers are joined with addPart, so one failed
 * query turns the whole sum into kSizeFailed instead of a total that is too small. The size calls
 * block while the service answers.
 */
#include "app/ui/preferences/KQCoreSyncUtil.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "app/facade/KQServerDataModel.h"
#include "app/store/KQDBMgr.h"
#include "app/store/KQLocalSyncInfo.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/transport/KQAPIConnector.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/FileSystem.h"

namespace {

bool endsWithMarker(const std::string& path) {
    const std::string marker = KQCoreSyncUtil::kFolderFilesMarker;
    return path.size() >= marker.size() && path.compare(path.size() - marker.size(), marker.size(), marker) == 0;
}

bool validKey(const std::optional<std::string>& key) { return key && !key->empty(); }

// Adds a part to a sum that fails as a whole once a part failed.
void addPart(int64_t& total, int64_t part) {
    // Without this check the failure value would be summed as bytes: -2 plus a part of 500 would
    // pass for a size of 498.
    if (total == KQCoreSyncUtil::kSizeFailed) return;
    total = part == KQCoreSyncUtil::kSizeFailed ? KQCoreSyncUtil::kSizeFailed : total + part;
}

// Repeats the query while the answer is kSizeFailed, at most kSizeAttempts times and with no pause
// in between. An empty key list is 0 bytes and sends no request.
int64_t askWithRetries(bool folders, const std::vector<std::string>& keys) {
    if (keys.empty()) return 0;
    KQAPIConnector connector{std::string(), std::string(), std::string()};
    int64_t answer = KQCoreSyncUtil::kSizeFailed;
    for (int i = 0; i < KQCoreSyncUtil::kSizeAttempts && answer == KQCoreSyncUtil::kSizeFailed; ++i)
        answer = folders ? connector.getFolderListSize(keys) : connector.getFilesSize(keys);
    return answer;
}

}  // namespace

KQCoreSyncUtil::Json KQCoreSyncUtil::dictionaryListWithSyncInfoList(const std::vector<KQLocalSyncInfo>& rows) {
    Json out = Json::array();
    for (const auto& row : rows) {
        Json entry{{"isFolder", row.isDir()}, {"syncType", row.syncInfoType()}};
        // A missing path or key is stored as JSON null, so the entry keeps its four fields;
        // getSizeWithSelectedItems later skips an entry whose key is not a string.
        entry["fullPath"] = row.serverPath() ? Json(*row.serverPath()) : Json();
        entry["resourceKey"] = row.resourceKey() ? Json(*row.resourceKey()) : Json();
        out.push_back(std::move(entry));
    }
    return out;
}

int64_t KQCoreSyncUtil::getFolderSizeWithResourceKeyList(const std::vector<std::string>& keys) {
    return askWithRetries(true, keys);
}

int64_t KQCoreSyncUtil::getFileSizeWithResourceKeyList(const std::vector<std::string>& keys) {
    return askWithRetries(false, keys);
}

// Counts the files directly in the folder, not those in its subfolders. It reports a failed
// listing as 0, not as kSizeFailed.
int64_t KQCoreSyncUtil::looseFilesSize(const std::string& folderKey) {
    int64_t total = 0;
    auto children = KQServerDataModel::getResourceList(folderKey, std::string());
    if (!children || !children->is_array()) return 0;  // an unreadable list adds nothing
    for (const auto& child : *children)
        if (child.is_object() && child.value("resourceType", "") == "file" && child.contains("resourceSize") &&
            child["resourceSize"].is_number())
            total += child["resourceSize"].get<int64_t>();
    return total;
}

int64_t KQCoreSyncUtil::getFolderSizeWithSyncedConfigureList(const std::vector<KQLocalSyncInfo>& rows) {
    if (rows.empty()) return 0;
    int64_t total = 0;
    std::vector<std::string> folders, looseFiles;
    std::shared_ptr<KQDBMgr> db = KQSyncDataBaseMgr::shareManager().getDBMgr();
    for (const auto& row : rows) {
        // A row without a key cannot be looked up, so it adds nothing and does not fail the sum.
        if (!validKey(row.resourceKey())) continue;
        const std::string& key = *row.resourceKey();
        if (row.isDir()) {
            (row.localPath() && endsWithMarker(*row.localPath()) ? looseFiles : folders).push_back(key);
            continue;
        }
        // The size in the local database is preferred; the server is asked about this one file
        // when there is no database or no record.
        std::optional<KQFileInformationDB> known;
        if (db) known = db->getFileInformationDBWithResourcekey(key);
        addPart(total, known ? known->fileSize() : getFileSizeWithResourceKeyList({key}));
        if (total == kSizeFailed) return kSizeFailed;
    }
    for (const auto& key : looseFiles) addPart(total, looseFilesSize(key));
    // The folders go out together as one key list, which costs no request when it is empty.
    addPart(total, getFolderSizeWithResourceKeyList(folders));
    return total;
}

int64_t KQCoreSyncUtil::getSizeWithSelectedItems(const Json& entries) {
    int64_t total = 0;
    std::vector<std::string> folders, files, looseFiles;
    for (const auto& entry : entries) {
        if (!entry.is_object() || !entry.contains("resourceKey") || !entry["resourceKey"].is_string()) continue;
        // An entry that brings its own size is settled here without a request. KQFolderSelection
        // sets this field for files entries and for files of known size.
        if (entry.contains("resourceSize")) {
            if (entry["resourceSize"].is_number()) total += entry["resourceSize"].get<int64_t>();
            continue;
        }
        const std::string key = entry["resourceKey"];
        const bool folder = entry.contains("isFolder") && entry["isFolder"].is_number() && entry["isFolder"] == 1;
        if (!folder)
            files.push_back(key);
        else if (endsWithMarker(entry.value("fullPath", "")))
            looseFiles.push_back(key);
        else
            folders.push_back(key);
    }
    if (!files.empty()) {
        addPart(total, getFileSizeWithResourceKeyList(files));
        if (total == kSizeFailed) return kSizeFailed;
    }
    if (!folders.empty()) {
        addPart(total, getFolderSizeWithResourceKeyList(folders));
        if (total == kSizeFailed) return kSizeFailed;
    }
    // A plain sum is enough here, because looseFilesSize gives 0 on failure.
    for (const auto& key : looseFiles) total += looseFilesSize(key);
    return total;
}

bool KQCoreSyncUtil::createRootFolder(const std::string& path, const WarningSheet& warn) {
    if (path.empty()) return false;
    // The folders missing now, deepest last: only these may be taken away again.
    std::vector<std::string> created;
    // Walks up from the path to the first parent that exists. With /a present and /a/b/c wanted,
    // the list becomes /a/b/c, /a/b, so the clean-up meets a child before its parent, as rmdir
    // needs.
    for (std::string p = path; !p.empty() && p != "/" && !platform::FileManager::exists(p);) {
        created.push_back(p);
        // Starting at the second last character skips a trailing slash: /a/b/ goes on to /a, not
        // to /a/b.
        const auto slash = p.find_last_of('/', p.size() >= 2 ? p.size() - 2 : 0);
        p = slash == std::string::npos ? std::string() : p.substr(0, slash);
    }
    bool ok = platform::FileManager::createDirectory(path, true);
    // The folder must be one this user can list, enter and write.
    ok = ok && platform::FileManager::isDirectory(path) && ::access(path.c_str(), R_OK | W_OK | X_OK) == 0;
    if (ok) return true;
    // The list is captured by copy, since the warning may run this after the method has returned.
    auto cleanUp = [created] {
        // rmdir refuses a folder that is not empty, so nothing put there meanwhile is lost.
        for (const auto& p : created)
            if (platform::FileManager::isDirectory(p)) platform::FileSystem::current().removeDirectory(p);
    };
    // With a warning sheet the folders stay until it ends, so they may still exist when the caller
    // gets false.
    if (warn)
        warn("your choose folder can't sync", cleanUp);
    else
        cleanUp();
    return false;
}
