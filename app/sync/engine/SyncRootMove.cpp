#include "app/sync/engine/SyncRootMove.h"
#include "app/sync/engine/SyncRootRecord.h"

#include <atomic>

#include <nlohmann/json.hpp>

#include "app/core/KQPreferences.h"
#include "app/log/KQLog.h"
#include "app/store/KQDBMgr.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/tree/SyncServices.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/FileSystem.h"

namespace {

constexpr auto kCategory = kKQLogCategoryChangeSyncConfig;
constexpr const char* kJournalName = "sync-root-move.json";
constexpr const char* kStarted = "started";
constexpr const char* kCopied = "copied";
constexpr const char* kSwitching = "switching";

// A move runs in this process (from its journal's first write until it is settled).
std::atomic<bool> gRunning{false};

struct Journal {
    std::string oldRoot, newRoot, step;
};

std::optional<Journal> readJournal() {
    const auto path = SyncRootMove::journalPath();
    if (!path || !platform::FileManager::exists(*path)) return std::nullopt;
    Journal j;
    const auto text = platform::FileManager::contents(*path);
    const auto doc = nlohmann::json::parse(text.value_or(""), nullptr, false);
    if (doc.is_object()) {
        j.oldRoot = doc.value("old", "");
        j.newRoot = doc.value("new", "");
        j.step = doc.value("step", "");
    }
    return j;  // an unreadable one still holds sync
}

bool writeJournal(const Journal& j) {
    const auto path = SyncRootMove::journalPath();
    if (!path) return false;
    const nlohmann::json doc{{"old", j.oldRoot}, {"new", j.newRoot}, {"step", j.step}};
    platform::Error error;
    if (platform::FileManager::writeAtomically(*path, doc.dump() + "\n", &error, 0600)) return true;
    KQLogError(kCategory, "sync root move: journal not written: " + error.description());
    return false;
}

void removeJournal() {
    const auto path = SyncRootMove::journalPath();
    platform::Error error;
    if (path && platform::FileManager::exists(*path) && !platform::FileManager::removeItem(*path, &error))
        KQLogError(kCategory, "sync root move: journal not removed: " + error.description());
}

std::string trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The path under newRoot that stands where path stood under oldRoot; none when it is not there.
std::optional<std::string> rebased(const std::string& path, const std::string& oldRoot, const std::string& newRoot) {
    const std::string p = trimmed(path), o = trimmed(oldRoot);
    if (p == o) return trimmed(newRoot);
    if (p.size() > o.size() && p.compare(0, o.size(), o) == 0 && p[o.size()] == '/')
        return trimmed(newRoot) + p.substr(o.size());
    return std::nullopt;
}

// Nothing but folders (as a start may make the root's own folders again); false when unreadable.
bool holdsOnlyFolders(const std::string& root) {
    bool only = true;
    platform::FileManager::walk(
        root,
        [&only](const std::string&, const platform::ItemFacts& facts, int) {
            only = facts.type == platform::ItemType::Directory;
            return only ? platform::WalkAction::Continue : platform::WalkAction::Stop;
        },
        [&only](const std::string&, const platform::Error&) { return only = false; });
    return only;
}

// The new place becomes the root: the synced-folder rows follow it, then the stored root.
bool switchTo(Journal j) {
    j.step = kSwitching;
    if (!writeJournal(j)) return false;
    if (auto db = syncDatabase()) {
        if (auto rows = db->getConfigInfoList()) {
            for (auto row : *rows) {
                const auto before = row.localPath();
                const auto after = before ? rebased(*before, j.oldRoot, j.newRoot) : std::nullopt;
                if (!after) continue;
                row.setLocalPath(*after);
                if (!db->updateConfigInfo(&row, before, row.serverPath()))
                    KQLogError(kCategory, "sync root move: synced folder not moved along: " + *before);
            }
        }
        KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
        // The recorded root was the old folder: the next pass records the new one.
        SyncRootRecord::forget(db);
    }
    KQPreferences::setUrlFormatRootDirectory(j.newRoot);
    removeJournal();
    KQLogInfo(kCategory, "sync root move: the root is now " + j.newRoot);
    return true;
}

// What the removal took from the old root is back: its items are copies now, so their rows and
// the last sync time go, and the next pass is a first sync that takes both sides as they are.
bool keepOldRoot(const Journal& j, bool putBack) {
    if (putBack) {
        auto db = syncDatabase();
        if (!db || !db->deleteAllItemsFromFileInfo() || !db->setLastSyncTime(std::nullopt, true)) {
            KQLogError(kCategory, "sync root move: the file rows of the put-back root were not deleted");
            return false;
        }
    }
    removeJournal();
    KQLogInfo(kCategory, "sync root move: the root stays " + j.oldRoot + (putBack ? " (put back)" : ""));
    return true;
}

}  // namespace

std::mutex& SyncRootMove::gate() {
    static auto* m = new std::mutex();
    return *m;
}

std::optional<std::string> SyncRootMove::journalPath() {
    auto folder = KQPreferences::getDataBaseDirectory();
    if (!folder) return std::nullopt;
    return *folder + "/" + kJournalName;
}

SyncRootMove::Result SyncRootMove::move(const std::string& oldRoot, const std::string& newRoot) {
    Journal j{trimmed(oldRoot), trimmed(newRoot), kStarted};
    {
        std::lock_guard lock(gate());
        if (gRunning.exchange(true)) {
            KQLogError(kCategory, "sync root move: another move runs");
            return Result::NotMoved;
        }
        // Without its journal a kill could leave a half-moved root behind: no move.
        if (!writeJournal(j)) {
            gRunning = false;
            return Result::NotMoved;
        }
    }
    const auto notMoved = [&j] {
        removeJournal();
        gRunning = false;
        return Result::NotMoved;
    };
    if (!KQCoreSyncController::sharedInstance().quietForRootMove()) {
        KQLogError(kCategory, "sync root move: synchronisation did not stop in time, nothing moved");
        return notMoved();
    }
    // An empty folder waiting at the destination gives way; rmdir leaves one with content.
    if (platform::FileManager::isDirectory(j.newRoot) && platform::FileSystem::current().removeDirectory(j.newRoot) != 0) {
        KQLogError(kCategory, "sync root move: the new place is not empty: " + j.newRoot);
        return notMoved();
    }
    KQLogInfo(kCategory, "sync root move: moving " + j.oldRoot + " to " + j.newRoot);
    platform::Error error;
    const auto outcome = platform::FileManager::moveTree(j.oldRoot, j.newRoot, &error, [&j] {
        Journal copied = j;
        copied.step = kCopied;
        if (!writeJournal(copied)) return false;
        KQLogInfo(kCategory, "sync root move: copy complete, removing the old root");
        return true;
    });
    using Outcome = platform::FileManager::MoveOutcome;
    Result result = Result::NotMoved;
    switch (outcome) {
        case Outcome::Moved:
            KQLogInfo(kCategory, "move folder success!\nfrom: " + j.oldRoot + "\nto: " + j.newRoot);
            result = switchTo(j) ? Result::Moved : Result::NotMoved;
            break;
        case Outcome::NotMoved:
        case Outcome::SourceKept:
            KQLogError(kCategory, "move folder failed!\nfrom: " + j.oldRoot + "\nto: " + j.newRoot +
                                      "\nerror: " + error.description());
            return notMoved();
        case Outcome::SourceRestored:
            KQLogError(kCategory, "move folder failed!\nfrom: " + j.oldRoot + "\nto: " + j.newRoot +
                                      "\nerror: " + error.description() + "\n(what was removed is back; the copy stays)");
            result = keepOldRoot(j, true) ? Result::PutBack : Result::NotMoved;
            break;
        case Outcome::SourcePartlyRemoved:
            KQLogError(kCategory, "sync root move: the old root could neither be emptied nor put back (" +
                                      error.description() + "): the root switches to the complete copy");
            result = switchTo(j) ? Result::Moved : Result::NotMoved;
            break;
    }
    // A step that could not be recorded leaves the journal: the next start settles it.
    gRunning = false;
    return result;
}

bool SyncRootMove::mayStartPass() {
    if (gRunning) return false;
    const auto path = journalPath();
    if (!path || !platform::FileManager::exists(*path)) return true;
    return settle();
}

bool SyncRootMove::settle() {
    const auto j = readJournal();
    if (!j) return true;
    KQLogInfo(kCategory, "sync root move: settling a move left at step '" + j->step + "': " + j->oldRoot + " -> " +
                             j->newRoot);
    if (j->oldRoot.empty() || j->newRoot.empty()) {
        KQLogError(kCategory, "sync root move: the journal cannot be read; sync waits");
        return false;
    }
    const bool oldThere = platform::FileManager::isDirectory(j->oldRoot);
    const bool newThere = platform::FileManager::isDirectory(j->newRoot);
    if (j->step == kSwitching) return switchTo(*j);
    if (j->step == kStarted) {
        // Nothing is removed before the copy is complete: an old root still there is whole.
        if (oldThere) return keepOldRoot(*j, false);
        if (newThere) return switchTo(*j);  // the rename happened
    } else if (j->step == kCopied) {
        // The removal finished (the old root's folders may have been made again since).
        if (newThere && (!oldThere || holdsOnlyFolders(j->oldRoot))) return switchTo(*j);
        if (newThere) {
            platform::Error error;
            if (platform::FileManager::copyMissingItems(j->newRoot, j->oldRoot, &error)) return keepOldRoot(*j, true);
            KQLogError(kCategory, "sync root move: the old root cannot be put back (" + error.description() +
                                      "): the root switches to the complete copy");
            return switchTo(*j);
        }
    }
    KQLogError(kCategory, "sync root move: neither root can be trusted; sync waits");
    return false;
}
