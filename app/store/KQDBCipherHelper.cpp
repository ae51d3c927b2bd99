#include "app/store/KQDBCipherHelper.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "app/log/KQLog.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/fs/FileError.h"
#include "platform/fs/FileManager.h"

using platform::db::RawConnection;

namespace {

bool isNineAscii(const std::string& s) {
    if (s.size() != 9) return false;
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

std::string tempPathFor(const std::string& path) { return fmt::format("{}.tmp.db", path); }

// Export from source to target; key settings of the attached side come from `attachKey`.
bool exportInto(const std::string& source, const std::string& target, const std::string* sourceKey,
                const std::string& alias, const std::string& attachKey) {
    auto db = KQDBCipherHelper::openDB(source);
    if (!db) return false;
    if (sourceKey && db->key(*sourceKey) != RawConnection::kOk) {
        KQDBCipherHelper::checkExec(RawConnection::kError, db->lastError().c_str(), db.get());
        return false;
    }
    std::string err;
    // The alias is one of our two fixed names.
    std::string attach = "ATTACH DATABASE ? AS " + alias + " KEY ?;";
    if (KQDBCipherHelper::checkExec(db->exec(attach, {target, attachKey}, &err), err.c_str(), db.get()) != RawConnection::kOk)
        return false;
    std::string doExport = "SELECT sqlcipher_export('" + alias + "');";
    if (KQDBCipherHelper::checkExec(db->exec(doExport, {}, &err), err.c_str(), db.get()) != RawConnection::kOk) return false;
    std::string detach = "DETACH DATABASE " + alias + ";";
    if (KQDBCipherHelper::checkExec(db->exec(detach, {}, &err), err.c_str(), db.get()) != RawConnection::kOk) return false;
    return true;
}

}  // namespace

std::string KQDBCipherHelper::getEncryptKey() {
    auto stored = platform::UserDefaults::standard().stringForKey(kPassPhraseKey);
    if (stored && isNineAscii(*stored)) return *stored;
    return kDefaultPassPhrase;
}

std::unique_ptr<RawConnection> KQDBCipherHelper::openDB(const std::string& path) {
    return RawConnection::open(path, kBusyTimeoutMs);
}

int KQDBCipherHelper::checkExec(int rc, const char* errInfo, RawConnection* db) {
    if (rc != RawConnection::kOk) {
        if (db) db->close();
        KQLOG_WARN(kKQLogCategoryDB, "{}", errInfo ? errInfo : "");
    }
    return rc;
}

unsigned KQDBCipherHelper::dbStatusWithPath(const std::string& path) {
    if (!platform::FileManager::exists(path)) return kStatusMissing;
    auto db = openDB(path);
    if (!db) return kStatusUnopenable;
    std::string err1, err2;
    unsigned status = kStatusEncrypted;
    if (db->exec("SELECT count (*) FROM tb_file_info", {}, &err1) == RawConnection::kOk) status = kStatusPlain;
    else if (db->exec("SELECT count (*) FROM tbn_file_info", {}, &err2) == RawConnection::kOk) status = kStatusPlain;
    else if (err1 == "no such table: tb_file_info" && err2 == "no such table: tbn_file_info") status = kStatusPlain;
    return status;
}

bool KQDBCipherHelper::encryptDatabase(const std::string& source, const std::string& target) {
    return exportInto(source, target, nullptr, "encrypted", getEncryptKey());
}

bool KQDBCipherHelper::decryptDatabase(const std::string& source, const std::string& target) {
    std::string key = getEncryptKey();
    return exportInto(source, target, &key, "plaintext", "");
}

// Replaces the file at path by the copy at tmp. Until the rename the original with its
// (emptied) log is whole; after it the leftover companions are an empty log, harmless to the
// copy, and go last.
static bool putCopyInPlace(const std::string& tmp, const std::string& path) {
    if (!KQDBCipherHelper::replaceFile(tmp, path)) return false;
    KQDBCipherHelper::removeCompanionsQuietly(path);
    return true;
}

bool KQDBCipherHelper::encryptDBWithPath(const std::string& path) {
    if (dbStatusWithPath(path) == kStatusEncrypted) {
        platform::consoleAt(__PRETTY_FUNCTION__, __LINE__, "Encrypt Error: DB has been encrypted");
        return false;
    }
    std::string tmp = tempPathFor(path);
    platform::FileManager::removeItem(tmp);  // a leftover of an interrupted conversion
    if (!emptyWriteAheadLog(path)) return false;
    if (!encryptDatabase(path, tmp)) {
        platform::FileManager::removeItem(tmp);
        return false;
    }
    return putCopyInPlace(tmp, path);
}

bool KQDBCipherHelper::decryptDBWithPath(const std::string& path) {
    if (dbStatusWithPath(path) != kStatusEncrypted) {
        platform::consoleAt(__PRETTY_FUNCTION__, __LINE__, "Decrypt Error!!!: DB is not encrypt");
        return false;
    }
    std::string tmp = tempPathFor(path);
    platform::FileManager::removeItem(tmp);
    if (!emptyWriteAheadLog(path, getEncryptKey())) return false;
    if (!decryptDatabase(path, tmp)) {
        platform::FileManager::removeItem(tmp);
        return false;
    }
    return putCopyInPlace(tmp, path);
}

bool KQDBCipherHelper::emptyWriteAheadLog(const std::string& path, const std::string& key) {
    auto db = openDB(path);
    if (!db) return false;
    if (!key.empty()) db->key(key);
    std::string err;
    // A checkpoint that a reader keeps from ending leaves the log as it was, not empty.
    bool ok = db->exec("PRAGMA wal_checkpoint(TRUNCATE)", {}, &err) == RawConnection::kOk;
    db->close();
    auto log = platform::FileManager::facts(path + "-wal", nullptr, platform::LinkMode::Follow);
    ok = ok && (!log || log->size == 0);
    if (!ok) KQLOG_WARN(kKQLogCategoryDB, "the write-ahead log of {} cannot be emptied: {}", path, err);
    return ok;
}

bool KQDBCipherHelper::changePasswordFrom(const std::string& oldKey, const std::string& newKey, const std::string& path) {
    auto db = openDB(path);
    if (!db) return false;
    db->key(oldKey);
    return db->rekey(newKey) == RawConnection::kOk;
}

bool KQDBCipherHelper::changeKey(const std::string& path, const std::string& /*originKey*/, const std::string& newKey) {
    auto db = openDB(path);
    if (!db) return false;
    db->key(getEncryptKey());
    db->rekey(newKey);
    return true;
}

bool KQDBCipherHelper::replaceFile(const std::string& from, const std::string& to, std::string* error) {
    platform::Error failure;
    if (platform::FileManager::replaceItem(from, to, &failure)) return true;
    if (error) *error = std::strerror(platform::FileError::posixCode(failure));
    return false;
}

void KQDBCipherHelper::removeCompanionsQuietly(const std::string& path) {
    platform::FileManager::removeItem(path + "-shm");
    platform::FileManager::removeItem(path + "-wal");
}
