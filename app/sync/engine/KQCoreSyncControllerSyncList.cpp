// The synced-folder list, the root folders on disk and the synced folders' push topics.
#include "app/core/KQSyncFailReasons.h"
#include "app/sync/engine/KQCoreSyncController.h"

#include <algorithm>
#include <mutex>

#include "app/core/KQCommonDef.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQFileManager.h"
#include "app/core/KQPreferences.h"
#include "app/shared/core/AppHooks.h"
#include "app/shared/core/HookSlot.h"
#include "app/localfs/KQFileOperation.h"
#include "app/localfs/LocalDeletionCheck.h"
#include "app/log/KQLog.h"
#include "app/store/KQLocalSyncInfo.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/tree/SyncFailedItems.h"
#include "app/sync/tree/SyncNodeRows.h"
#include "app/sync/engine/SessionServices.h"
#include "app/sync/engine/SyncRootRecord.h"
#include "app/sync/tree/SyncServices.h"
#include "app/nodes/TreePaths.h"
#include "app/sync/tree/SyncRemote.h"
#include "app/transport/KQCommonData.h"
#include "app/transport/KQResourceConfig.h"
#include "app/transport/KQUserInfo.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/fs/FileManager.h"

namespace {

using json = nlohmann::json;

constexpr const char* kNotInFolderFilesName = "<not in folder's files>";
constexpr int64_t kPersonalFolderOffCode = 4101;

struct SyncListState {
    std::mutex mutex;
    std::optional<std::vector<std::string>> adminFilterList;
    // A failed answer is not asked for again before the next pass (never once per node).
    bool adminFilterFailedThisPass = false;
};
SyncListState& state() {
    static auto* s = new SyncListState();  // lives for the process
    return *s;
}
HookSlot<KQCoreSyncController::TopicCommitter> gTopicCommitter;
HookSlot<std::function<std::vector<std::string>()>> gUnsyncedFiles;
const bool gTopicHook = AppHooks::add("folder topic committer", [] { return static_cast<bool>(gTopicCommitter.get()); });
const bool gUnsyncedHook = AppHooks::add("unsynced files source", [] { return static_cast<bool>(gUnsyncedFiles.get()); });

std::optional<std::string> stringAt(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A number or a string as text.
std::optional<std::string> textAt(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
    if (it->is_number()) return std::to_string(static_cast<int64_t>(it->get<double>()));
    return std::nullopt;
}

int64_t integerAt(const json& object, const char* key) {
    if (!object.is_object()) return 0;
    auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number()) return it->get<int64_t>();
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    return 0;
}

// "returnCode" as a number (a text of digits counts); none when absent or not a number.
std::optional<int64_t> returnCode(const json& answer) {
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find("returnCode");
    if (it == answer.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (!it->is_string()) return std::nullopt;
    auto text = it->get<std::string>();
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoll(text);
}

// Path components the way the system counts them: an absolute path's first is "/".
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    if (!path.empty() && path.front() == '/') parts.push_back("/");
    for (auto& part : TreePaths::components(path)) parts.push_back(std::move(part));
    return parts;
}

std::string lastComponent(const std::string& path) {
    auto parts = components(path);
    return parts.empty() ? std::string() : parts.back();
}

std::string parentOf(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : p.substr(0, slash);
}

std::string joined(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    return base.back() == '/' ? base + name : base + "/" + name;
}

std::string withoutTrailingSlash(std::string path) {
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// No ".", ".." or NUL component: what the sync root gets appended to stays below it.
bool staysBelow(const std::string& relative) {
    if (relative.find('\0') != std::string::npos) return false;
    for (const auto& part : components(relative))
        if (part == "." || part == "..") return false;
    return true;
}

// A topic the push channel may subscribe: non-empty, no wildcard, NUL or empty level.
bool isSubscribable(const std::string& topic) {
    if (topic.empty() || topic.find_first_of(std::string("#+\0", 3)) != std::string::npos) return false;
    if (topic.front() == '/' || topic.back() == '/') return false;
    return topic.find("//") == std::string::npos;
}

std::string markerRemoved(std::string path) {
    const std::string marker = std::string("/") + kNotInFolderFilesName;
    for (size_t at; (at = path.find(marker)) != std::string::npos;) path.erase(at, marker.size());
    return path;
}

// The folder a row stands for on disk (a folder's own files: the folder).
std::string folderOfRow(const KQLocalSyncInfo& row) {
    std::string local = row.localPath().value_or("");
    if (row.isDir()) return lastComponent(local) == kNotInFolderFilesName ? parentOf(local) : local;
    return markerRemoved(local);
}

void postSyncState(int state) {
    // The controller's own updateAppMainMenuState lives with the pass lifecycle, above this library.
    platform::UserInfo info{{KQCoreSyncController::kProgressStateKey, platform::Value(static_cast<int64_t>(state))}};
    auto& center = platform::NotificationCenter::defaultCenter();
    if (platform::Queue::isMainThread())
        center.post(KQCoreSyncController::kSyncStateChangedNotification, nullptr, info);
    else
        center.postOnMainThread(KQCoreSyncController::kSyncStateChangedNotification, nullptr, info);
}

std::string rowText(const KQLocalSyncInfo& row) {
    return " path : " + row.localPath().value_or("(null)") + ", resourcekey : " + row.resourceKey().value_or("(null)");
}

// The "resourcePath" values of the shared-folder list, one trailing "/" removed, empty ones left out.
std::vector<std::string> sharedPaths(const json& list) {
    std::vector<std::string> paths;
    if (!list.is_array()) return paths;
    for (const auto& folder : list)
        if (auto path = stringAt(folder, "resourcePath")) {
            auto p = withoutTrailingSlash(*path);
            if (!p.empty()) paths.push_back(p);
        }
    return paths;
}

bool containsAny(const std::string& text, const std::vector<std::string>& parts) {
    for (const auto& part : parts)
        if (text.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

std::optional<std::vector<KQCoreSyncController::SelectionEntry>> KQCoreSyncController::filterValidSyncList(
    const std::optional<std::vector<SelectionEntry>>& list) {
    if (!list) return std::nullopt;
    std::vector<SelectionEntry> valid;
    for (const auto& entry : *list) {
        int64_t target = integerAt(entry, "syncType");
        auto path = getChangedResourcePath(entry, stringAt(entry, "fullPath"), target);
        auto topic = getTopic(entry, target);
        if (!path && !topic) {
            valid.push_back(entry);
            continue;
        }
        SelectionEntry copy = entry;
        if (path) copy["fullPath"] = *path;
        if (topic) copy["topic"] = *topic;
        valid.push_back(std::move(copy));
    }
    return valid;
}

std::optional<std::string> KQCoreSyncController::getChangedResourcePath(const SelectionEntry& entry,
                                                                        const std::optional<std::string>& originPath,
                                                                        int64_t tagert) {
    auto resourcePath = stringAt(entry, "resourcePath");
    if (!originPath || !resourcePath) return std::nullopt;
    std::string current = lastComponent(*resourcePath);
    if (current.empty()) return std::nullopt;
    std::string originName = lastComponent(*originPath);
    if (originName == kNotInFolderFilesName) return std::nullopt;
    std::optional<std::string> known = originName;
    if ((tagert == kKQSyncTargetShare || tagert == kKQSyncTargetGroup) && components(*originPath).size() == 3) {
        auto& names = KQCommonData::sharedInstance();
        known = tagert == kKQSyncTargetShare ? names.getShareNameWithShareNameAndID(originName)
                                             : names.getGroupNameWithGroupNameAndId(originName);
        if (!known) return std::nullopt;  // no registered name to compare with: the path stays
    }
    if (tagert == kKQSyncTargetPersonal && current == "/") return originPath;
    if (KQCommonDef::comparePath(current, known) != kKQPathRelationSame) return joined(parentOf(*originPath), current);
    return std::nullopt;
}

std::optional<std::string> KQCoreSyncController::getTopic(const nlohmann::json& attributes, int64_t target) {
    if (!attributes.is_object()) return std::nullopt;
    auto it = attributes.find("memberShare");
    if (it == attributes.end() || !it->is_object()) return std::nullopt;
    const json& share = *it;
    if (target == kKQSyncTargetGroup || target == kKQSyncTargetPublic) return textAt(share, "ownerId");
    if (target == kKQSyncTargetShare) {
        auto owner = textAt(share, "ownerId");
        auto number = textAt(share, "shareNo");
        if (owner && number) return *owner + "_" + *number;
        KQLogError(kKQLogCategorySyncControl, "shared folder topic error: " + share.dump());
    }
    return std::nullopt;
}

std::vector<KQLocalSyncInfo> KQCoreSyncController::getLocalSyncPathListBy(const std::vector<SelectionEntry>& list) {
    std::lock_guard lock(syncLock());
    const std::string root = KQPreferences::getLocationSyncRootPath();
    std::vector<KQLocalSyncInfo> rows;
    for (const auto& entry : list) {
        std::string serverPath = stringAt(entry, "fullPath").value_or("");
        if (!staysBelow(serverPath)) {
            KQLogError(kKQLogCategorySyncControl, "refused sync path: " + serverPath);
            continue;
        }
        KQLocalSyncInfo row;
        row.setServerPath(serverPath);
        row.setIsDir(static_cast<int32_t>(integerAt(entry, "isFolder")));
        row.setSyncInfoType(integerAt(entry, "syncType"));
        row.setResourceKey(stringAt(entry, "resourceKey"));
        if (auto it = entry.find("lastTime"); it != entry.end() && it->is_number()) row.setLastTime(it->get<double>());
        row.setTopic(stringAt(entry, "topic"));
        row.setSharedFolderId(stringAt(entry, "sharedFolderId"));
        row.setLocalPath(root + serverPath);
        rows.push_back(std::move(row));
    }
    return rows;
}

void KQCoreSyncController::updateLocalSyncPathListInDB(std::vector<KQLocalSyncInfo>& rows) {
    std::lock_guard lock(syncLock());
    auto db = syncDatabase();
    if (!db) return;
    for (auto& row : rows) {
        auto id = db->addConfigInfo(&row);
        if (!id) continue;
        try {
            row.setID(std::stoi(*id));
        } catch (const std::exception&) {
        }
    }
}

void KQCoreSyncController::clearDatabaseData() {
    auto db = syncDatabase();
    if (!db) return;
    db->setLastSyncTime(std::nullopt, true);
    db->removeAllFailItems();
    db->deleteAllConfigInfo();
}

void KQCoreSyncController::deleteCanceledSyncFiles(const std::optional<std::vector<std::string>>& paths,
                                                   const std::optional<std::string>& rootPath) {
    if (!paths || !rootPath) return;
    auto remove = [](const std::string& relative, const std::string& absolute, bool isDir) {
        postSyncState(KQCoreSyncController::kSyncStateSyncing);
        if (!KQFileManager::trashFileAtPath(absolute)) return;
        if (!SyncNodeRows::removeAt(relative, isDir))
            KQLogError(kKQLogCategoryChangeSyncConfig, "delete db file data failed with parent path : " + relative);
        KQLogInfo(kKQLogCategoryChangeSyncConfig, "trash path success: " + absolute);
    };
    for (const auto& path : *paths) {
        if (path.empty()) continue;
        if (!staysBelow(path) || lastComponent(path) == "/") {
            KQLogError(kKQLogCategorySyncControl, "refused cancelled path: " + path);
            continue;
        }
        std::string relative = path.front() == '/' ? path : "/" + path;
        std::string full = joined(*rootPath, relative.substr(1));
        bool isDir = platform::FileManager::isDirectory(full);
        if (path == KQCommonDef::kShareRootName) {
            auto shared = sharedList();
            if (!shared) continue;  // which folders are still shared is not known: all stay
            auto stillShared = sharedPaths(json(*shared));
            auto db = syncDatabase();
            for (const auto& child : platform::FileManager::contentsOfDirectory(full).value_or(std::vector<std::string>{})) {
                std::string childPath = joined(full, child);
                std::string childRelative = "/" + path + "/" + child;
                if (!platform::FileManager::isDirectory(childPath) || containsAny(childPath, stillShared)) continue;
                if (!db || !db->queryItemRelativePathFromFileInformationDB(childRelative)) continue;
                remove(childRelative, childPath, true);
            }
            continue;
        }
        remove(relative, full, isDir);
    }
    if (!paths->empty()) checkAndDeleteRootFolder();
}

void KQCoreSyncController::checkAndDeleteRootFolder() {
    const std::string root = KQPreferences::getLocationSyncRootPath();
    if (root.empty()) return;
    for (const char* name : {KQCommonDef::kPersonalRootName, KQCommonDef::kShareRootName, KQCommonDef::kGroupRootName,
                             KQCommonDef::kPublicRootName})
        KQCommonTool::deleteParentFolderWhenChildNone(joined(root, name));
}

void KQCoreSyncController::createFolderWithSyncList(const std::vector<KQLocalSyncInfo>& rows) {
    const std::string root = KQPreferences::getLocationSyncRootPath();
    for (const auto& row : rows) {
        std::string local = row.localPath().value_or("");
        if (local.empty()) continue;
        std::string folder;
        if (row.isDir())
            folder = lastComponent(local) == kNotInFolderFilesName ? parentOf(local) : local;
        else
            folder = parentOf(parentOf(local));
        KQFileOperation::createDirectoryAndIcon(folder, root);
    }
}

void KQCoreSyncController::commitTopicsBy(const SyncRows& rows) {
    std::vector<FolderTopic> topics;
    auto db = syncDatabase();
    if (rows) {
        for (auto row : *rows) {
            int64_t target = row.syncInfoType();
            if (target == kKQSyncTargetPersonal) continue;
            std::optional<std::string> topic = row.topic();
            bool derived = false;
            if (!topic) {
                derived = true;
                std::string serverPath = row.serverPath().value_or("");
                size_t at = serverPath.rfind('@');
                if (target == kKQSyncTargetShare || at == std::string::npos) {
                    topic = getTopicFromAttributes(row);
                } else {
                    std::string after = serverPath.substr(at + 1);
                    size_t dot = after.find('.');
                    topic = dot == std::string::npos ? getTopicFromAttributes(row) : "@" + after.substr(0, dot);
                }
            }
            if (!topic) continue;
            if (!isSubscribable(*topic)) {
                KQLogError(kKQLogCategorySyncControl, "refused topic: " + *topic + rowText(row));
                continue;
            }
            if (derived) {
                row.setTopic(topic);
                if (!db || !db->updateConfigInfo(&row))
                    KQLogError(kKQLogCategorySyncControl, "update topic failed," + rowText(row));
            }
            topics.push_back({*topic, row.serverPath().value_or(""), target});
        }
    }
    if (auto committer = gTopicCommitter.get()) committer(topics);
}

std::optional<std::string> KQCoreSyncController::getTopicFromAttributes(KQLocalSyncInfo& row) {
    platform::Error error;
    std::optional<KQFileInfo> info;
    if (row.resourceKey() && !row.resourceKey()->empty())
        info = syncRemote().getFileInfoWithResourceKey(
            *row.resourceKey(), KQResourceConfig::resourceLocationForResourceKey(row.resourceKey(), row.localPath()),
            &error);
    if (info) return getTopic(json::parse(info->encode().dump(), nullptr, false), row.syncInfoType());
    if (error.code() == kPersonalFolderOffCode) {
        // The item goes to the Trash, never away for good; one that cannot be moved stays,
        // with a failed item.
        std::string item = row.isDir() ? row.localPath().value_or("") : markerRemoved(row.localPath().value_or(""));
        if (isPathInSyncRoot(item) && KQFileManager::trashFileAtPath(item)) {
            if (auto db = syncDatabase()) db->removeConfigInfo(&row);
        } else {
            SyncFailedItems::addPath(item, kKQSyncJobNoJob, kReasonAccessDenied);
        }
    }
    KQLogError(kKQLogCategorySyncControl, "get topic failed," + rowText(row));
    return std::nullopt;
}

void KQCoreSyncController::removePrivateFolder() {
    if (SessionServices::loginStatus() != kLoginStatusLoggedIn) return;
    // Whatever the caller: a user who has a personal folder keeps it.
    if (KQUserInfo::singleUserInfo().isUserivatefolder()) return;
    if (platform::Queue::isMainThread()) {
        // It waits for the server: off the main thread, under the lock a launch takes too.
        platform::Queue::global()->async([this] {
            std::lock_guard lock(syncLock());
            removePrivateFolder();
        });
        return;
    }
    KQLogWarn(kKQLogCategorySyncControl, "removePrivateFolder");
    auto rows = KQSyncDataBaseMgr::getSyncSettingList();
    auto shared = syncRemote().getShareFolderAllFiles();
    if (shared && !shared->is_array()) shared.reset();
    setSharedList(shared ? std::optional<std::vector<json>>(shared->get<std::vector<json>>()) : std::nullopt);
    auto db = syncDatabase();
    if (db && rows) {
        auto stillShared = shared ? sharedPaths(*shared) : std::vector<std::string>{};
        for (const auto& row : *rows) {
            if (row.syncInfoType() == kKQSyncTargetPersonal) {
                db->removeConfigInfo(&row);
            } else if (row.syncInfoType() == kKQSyncTargetShare && shared &&
                       !containsAny(row.serverPath().value_or(""), stillShared)) {
                db->removeConfigInfo(&row);
            }
        }
    }
    KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
    deleteCanceledSyncFiles(std::vector<std::string>{KQCommonDef::kPersonalRootName, KQCommonDef::kShareRootName},
                            KQPreferences::getLocationSyncRootPath());
    postSyncState(kSyncStateFinished);
}

bool KQCoreSyncController::checkRootFolderMissing(const std::function<void(int64_t target, bool missing)>& completion) {
    return checkRootFolderMissing(completion, false);
}

bool KQCoreSyncController::checkRootFolderMissing(const std::function<void(int64_t target, bool missing)>& completion,
                                                  bool rootFoldersOnly) {
    int64_t target = kKQSyncTargetUnknown;
    bool missing = false;
    const std::string root = KQPreferences::getLocationSyncRootPath();
    auto db = syncDatabase();
    // Root folders missing from another file system or folder than the synchronised one are no
    // lost folders: their rows stay (the launch then waits for the synchronised root).
    if (!root.empty() && SyncRootRecord::check(db, root, false) == SyncRootRecord::Check::Other) {
        if (completion) completion(target, false);
        return false;
    }
    auto rows = KQSyncDataBaseMgr::getSyncSettingList();
    if (rows) {
        for (const auto& row : *rows) {
            std::string path = folderOfRow(row);
            if (KQCommonDef::isExistSyncUrlPath(path)) continue;
            // A synced folder that cannot be read is not missing: its setting and rows stay.
            if (!path.empty() && LocalDeletionCheck::presenceOf(path) != LocalDeletionCheck::Presence::Absent) {
                KQLogWarn(kKQLogCategorySyncControl, "synced folder cannot be read, kept: " + path);
                continue;
            }
            std::optional<std::string> rootFolder;
            switch (row.syncInfoType()) {
            case kKQSyncTargetPersonal: rootFolder = joined(root, KQCommonDef::kPersonalRootName); break;
            case kKQSyncTargetGroup: rootFolder = joined(root, KQCommonDef::kGroupRootName); break;
            case kKQSyncTargetPublic: rootFolder = joined(root, KQCommonDef::kPublicRootName); break;
            default: break;
            }
            if (row.syncInfoType() == kKQSyncTargetPersonal && KQCommonDef::isExistSyncUrlPath(rootFolder)) continue;
            if (rootFoldersOnly && (!rootFolder || KQCommonDef::isExistSyncUrlPath(rootFolder))) continue;
            std::string serverPath = row.serverPath().value_or("");
            if (std::count(serverPath.begin(), serverPath.end(), '/') + 1 > 3) continue;
            if (target == kKQSyncTargetUnknown) target = row.syncInfoType();
            std::string list;
            for (const auto& r : *rows) list += r.description() + "\n";
            KQLogWarn(kKQLogCategorySyncControl, "root folder missing!\npath: " + path + "\nsyncList: " + list);
            // Through the row itself: a kept id may be stale after the database was reopened.
            if (db) db->removeConfigInfo(&row);
            missing = true;
            if (!SyncNodeRows::removeAt(serverPath, row.isDir() != 0))
                KQLogFatal(kKQLogCategorySyncControl,
                           "LocalDataBase Delete Failed, it will lead to files be deleted, when re-login: " +
                               row.localPath().value_or("(null)"));
        }
    }
    if (missing) KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
    if (completion) completion(target, missing);
    return missing;
}

std::optional<std::vector<std::string>> KQCoreSyncController::adminFilterList() {
    {
        std::lock_guard lock(state().mutex);
        if (state().adminFilterList) return state().adminFilterList;
        if (state().adminFilterFailedThisPass) return std::nullopt;
    }
    // The question waits for the server: never on the main thread (asked again off it).
    if (platform::Queue::isMainThread()) return std::nullopt;
    auto answer = syncRemote().getAdminFilterFileList(SessionServices::domainID());
    if (!answer || returnCode(*answer) != 0) {
        KQLogError(kKQLogCategorySyncControl, "admin filter list not answered: asked again in the next pass");
        std::lock_guard lock(state().mutex);
        state().adminFilterFailedThisPass = true;
        return std::nullopt;
    }
    std::vector<std::string> list;
    bool drive = false;
    if (auto services = answer->find("services"); services != answer->end() && services->is_array())
        for (const auto& s : *services)
            if (s.is_string() && s.get<std::string>() == "drive") drive = true;
    if (auto extensions = answer->find("extensions"); drive && extensions != answer->end() && extensions->is_array())
        for (const auto& e : *extensions)
            if (e.is_string()) list.push_back(e.get<std::string>());
    std::lock_guard lock(state().mutex);
    state().adminFilterList = list;
    return list;
}

void KQCoreSyncController::setAdminFilterList(const std::optional<std::vector<std::string>>& list) {
    std::lock_guard lock(state().mutex);
    state().adminFilterList = list;
    state().adminFilterFailedThisPass = false;
}

void KQCoreSyncController::noteSyncPassStarted() {
    std::lock_guard lock(state().mutex);
    state().adminFilterFailedThisPass = false;
}

std::vector<std::string> KQCoreSyncController::getUnsyncedFiles() {
    auto source = gUnsyncedFiles.get();
    return source ? source() : std::vector<std::string>{};
}

void KQCoreSyncController::setTopicCommitter(TopicCommitter committer) { gTopicCommitter.set(std::move(committer)); }

bool KQCoreSyncController::hasTopicCommitter() const { return static_cast<bool>(gTopicCommitter.get()); }

void KQCoreSyncController::setUnsyncedFilesSource(std::function<std::vector<std::string>()> source) {
    gUnsyncedFiles.set(std::move(source));
}
