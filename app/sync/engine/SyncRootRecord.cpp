/*
 * Reads the identity of the sync root's folder from the disk and compares it with the JSON record
 * kept beside the database. The check goes from the folder to the record file and, where no record
 * speaks for this path, to the database rows: a new record is written only once each row's item is
 * found on the disk. Nothing is cached in memory, so each check reads the disk again, and removing
 * the record makes the next check start from the rows.
 */
#include "app/sync/engine/SyncRootRecord.h"

#include <nlohmann/json.hpp>

#include "app/log/KQLog.h"
#include "app/store/KQDBMgr.h"
#include "platform/fs/FileManager.h"
#include "platform/system/VolumeList.h"

namespace {
constexpr auto kCategory = kKQLogCategorySyncControl;

// Unreadable text, broken JSON (parsed without exceptions) or a missing path all count as no
// record. A record without a folder number is still returned, but as not valid, and isSame refuses
// it.
std::optional<SyncRootRecord::Identity> readRecord(const std::string& file) {
    const auto text = platform::FileManager::contents(file);
    if (!text) return std::nullopt;
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object() || !json.contains("path") || !json["path"].is_string()) return std::nullopt;
    SyncRootRecord::Identity identity;
    identity.path = json["path"].get<std::string>();
    identity.device = json.value("device", uint64_t{0});
    identity.fileSystem = json.value("fileSystem", uint64_t{0});
    identity.folder = json.value("folder", uint64_t{0});
    identity.valid = identity.folder != 0;
    return identity;
}

// Every row names an item that is there (a stat that fails for another reason than absence
// counts as not there: nothing is vouched for on a guess).
bool holdsItsRows(const std::shared_ptr<KQDBMgr>& db, const std::string& root) {
    // An empty table passes, so a fresh root can be recorded at once. After the first missing item
    // the remaining rows are skipped without a stat.
    bool all = true;
    const bool read = db->forEachFileInformationDB([&](KQFileInformationDB&& row) {
        if (!all) return;
        const std::string relative = row.relativePath().value_or("");
        if (relative.empty()) return;
        // Root and relative path are joined as they are, so one of them has to bring the slash.
        if (!platform::FileManager::facts(root + relative)) {
            all = false;
            KQLOG_INFO(kCategory, "sync root not recorded: an item its rows name is missing: {}", relative);
        }
    });
    return read && all;
}
}  // namespace

SyncRootRecord::Identity SyncRootRecord::identityOf(const std::string& root) {
    Identity identity;
    identity.path = root;
    // Links are followed, so a root reached through a symbolic link is identified by the folder it
    // leads to.
    auto facts = platform::FileManager::facts(root, nullptr, platform::LinkMode::Follow);
    if (!facts || facts->type != platform::ItemType::Directory) return identity;
    identity.device = facts->device;
    identity.folder = facts->fileNumber;
    // 0 stands for an unknown file system; isSame does not let two zeros match.
    identity.fileSystem = platform::VolumeList::fileSystemIdForPath(root).value_or(0);
    identity.valid = true;
    return identity;
}

bool SyncRootRecord::isSame(const Identity& recorded, const Identity& now) {
    // The folder number has to agree in either case. Recorded device 5, file system 77, folder 2
    // matches device 9, file system 77, folder 2, but not folder 3.
    if (!recorded.valid || !now.valid || recorded.folder != now.folder) return false;
    // A device renumbered at a later mount keeps its file system's own identifier.
    return recorded.device == now.device || (recorded.fileSystem != 0 && recorded.fileSystem == now.fileSystem);
}

std::string SyncRootRecord::recordFile(const std::shared_ptr<KQDBMgr>& db) {
    if (!db || !db->dbManager()) return "";
    const std::string path = db->dbManager()->dbPath();
    return path.empty() ? "" : path + ".sync-root";
}

SyncRootRecord::Check SyncRootRecord::check(const std::shared_ptr<KQDBMgr>& db, const std::string& root, bool mayRecord) {
    const Identity now = identityOf(root);
    if (!now.valid) return Check::Missing;
    const std::string file = recordFile(db);
    // Also the way out for a null db, which holdsItsRows below would dereference.
    if (file.empty()) return Check::NotRecorded;
    const auto recorded = readRecord(file);
    // A record for another path is no verdict on this root: it falls through and may be
    // overwritten below.
    if (recorded && recorded->path == root) {
        if (isSame(*recorded, now)) return Check::Same;
        KQLOG_ERROR(kCategory, "sync root is another file system or folder than the one synchronised: {} "
                               "(device {} file system {} folder {}, recorded {} {} {})",
                    root, now.device, now.fileSystem, now.folder, recorded->device, recorded->fileSystem, recorded->folder);
        return Check::Other;
    }
    if (!mayRecord || !holdsItsRows(db, root)) return Check::NotRecorded;
    const nlohmann::json json{{"path", now.path}, {"device", now.device}, {"fileSystem", now.fileSystem}, {"folder", now.folder}};
    platform::Error error;
    // A failed write leaves the root unrecorded, so a later check tries again.
    if (!platform::FileManager::writeAtomically(file, json.dump(), &error, 0600)) {
        KQLOG_ERROR(kCategory, "sync root identity not recorded: {}", error.description());
        return Check::NotRecorded;
    }
    KQLOG_INFO(kCategory, "sync root identity recorded: {} (device {} file system {} folder {})", root, now.device,
               now.fileSystem, now.folder);
    return Check::Recorded;
}

void SyncRootRecord::forget(const std::shared_ptr<KQDBMgr>& db) {
    const std::string file = recordFile(db);
    if (!file.empty() && platform::FileManager::facts(file)) platform::FileManager::removeItem(file);
}
