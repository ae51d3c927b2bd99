#pragma once

#include <cstdint>
#include <memory>
#include <string>

class KQDBMgr;

// The sync root's identity as last synchronised (its file system and its folder), kept beside the
// user's database. A root that is now another file system or another folder (a disk not mounted,
// with empty folders under its mount point) is never read as deletions: sync waits for it.
class SyncRootRecord {
public:
    struct Identity {
        std::string path;
        uint64_t device = 0;      // st_dev
        uint64_t fileSystem = 0;  // statvfs's f_fsid
        uint64_t folder = 0;      // the root folder's file number
        bool valid = false;
    };
    enum class Check {
        Same,         // the recorded root
        Recorded,     // recorded now: there was none (or one for another path) and the root holds its rows' items
        NotRecorded,  // none recorded, and the root misses items its rows name: recorded by a later pass
        Missing,      // no folder at the root's path
        Other,        // another file system or another folder than the recorded one
    };

    static Identity identityOf(const std::string& root);
    static bool isSame(const Identity& recorded, const Identity& now);
    // Compares the root with the record beside the database; with mayRecord, records it when
    // allowed (which reads every row: never on the main thread).
    static Check check(const std::shared_ptr<KQDBMgr>& db, const std::string& root, bool mayRecord = true);
    // The record goes with the rows it vouched for.
    static void forget(const std::shared_ptr<KQDBMgr>& db);
    static std::string recordFile(const std::shared_ptr<KQDBMgr>& db);
};
