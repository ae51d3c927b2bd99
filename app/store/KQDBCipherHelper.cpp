/*
 * Converts a database file between plain and SQLCipher form, or from one key to another, by
 * exporting it into a copy that then takes the file's name. Encrypting, decrypting and rekeying by
 * export share one order: remove a stale copy, empty the write-ahead log, export, rename, remove
 * the companions. These steps open connections of their own, so a caller closes its connection
 * first. Keys come from the Secret Service, with the pass phrase of getEncryptKey as the fallback.
 */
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
#include "platform/security/Encoding.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecureRandom.h"

using platform::db::RawConnection;

namespace {

bool isNineAscii(const std::string& s) {
    if (s.size() != 9) return false;
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// The copy lies beside the original, hence on the same file system, which a rename in one step
// needs.
std::string tempPathFor(const std::string& path) { return fmt::format("{}.tmp.db", path); }

// Sets the cipher page size of a keyed connection before its first read (0: the default).
bool usePageSize(RawConnection& db, int pageSize) {
    if (pageSize <= 0) return true;
    return db.exec("PRAGMA cipher_page_size = " + std::to_string(pageSize)) == RawConnection::kOk;
}

// Export from source to target; key settings of the attached side come from `attachKey`.
bool exportInto(const std::string& source, const std::string& target, const std::string* sourceKey,
                const std::string& alias, const std::string& attachKey, int sourcePageSize = 0) {
    auto db = KQDBCipherHelper::openDB(source);
    if (!db) return false;
    // A null sourceKey means a plain source, read without keying. For an encrypted one the key
    // goes first, then the page size, both before the export reads a page.
    if (sourceKey && (db->key(*sourceKey) != RawConnection::kOk || !usePageSize(*db, sourcePageSize))) {
        KQDBCipherHelper::checkExec(RawConnection::kError, db->lastError().c_str(), db.get());
        return false;
    }
    std::string err;
    // The alias is one of our two fixed names.
    std::string attach = "ATTACH DATABASE ? AS " + alias + " KEY ?;";
    // On failure checkExec has already closed the connection, so the early returns here need no
    // cleanup.
    if (KQDBCipherHelper::checkExec(db->exec(attach, {target, attachKey}, &err), err.c_str(), db.get()) != RawConnection::kOk)
        return false;
    // Run for its effect: SQLCipher copies the schema and rows of the main database into the
    // attached one.
    std::string doExport = "SELECT sqlcipher_export('" + alias + "');";
    if (KQDBCipherHelper::checkExec(db->exec(doExport, {}, &err), err.c_str(), db.get()) != RawConnection::kOk) return false;
    // Detaching closes the target, so its file is complete before a caller renames it.
    std::string detach = "DETACH DATABASE " + alias + ";";
    if (KQDBCipherHelper::checkExec(db->exec(detach, {}, &err), err.c_str(), db.get()) != RawConnection::kOk) return false;
    return true;
}

}  // namespace

std::string KQDBCipherHelper::getEncryptKey() {
    auto stored = platform::UserDefaults::standard().stringForKey(kPassPhraseKey);
    // A setting of eight characters, or one with an accented letter, is passed over and the
    // default is used.
    if (stored && isNineAscii(*stored)) return *stored;
    return kDefaultPassPhrase;
}

// Replaces the file at path by the copy at tmp. Until the rename the original with its
// (emptied) log is whole; after it the leftover companions are an empty log, harmless to the
// copy, and go last.
static bool putCopyInPlace(const std::string& tmp, const std::string& path) {
    if (!KQDBCipherHelper::replaceFile(tmp, path)) return false;
    KQDBCipherHelper::removeCompanionsQuietly(path);
    return true;
}

namespace {
// The item is found by the text of the path: a database file moved elsewhere no longer finds its
// key.
platform::KeychainQuery keyQuery(const std::string& path) {
    platform::KeychainQuery query;
    query.service = KQDBCipherHelper::kKeyService;
    query.account = path;
    query.label = "PlexoDrive sync database key";
    query.kept = true;  // a key only in memory would leave the file unreadable after the service restarts
    return query;
}
}  // namespace

std::optional<std::string> KQDBCipherHelper::storedKey(const std::string& path, int32_t* status) {
    std::vector<uint8_t> data;
    const int32_t answer = platform::Keychain::copyMatching(keyQuery(path), &data);
    // Set before the test below, so that a caller can tell "no such key" from "no answer";
    // KQDBManager::openDB decides on that difference.
    if (status) *status = answer;
    // An empty item counts as no key although the status says Success; keyForEncrypting then makes
    // no new one and falls back to the pass phrase.
    if (answer != platform::KeychainStatus::Success || data.empty()) return std::nullopt;
    return std::string(data.begin(), data.end());
}

std::string KQDBCipherHelper::keyForEncrypting(const std::string& path) {
    int32_t status = 0;
    if (auto key = storedKey(path, &status)) return *key;
    const auto random = platform::SecureRandom::bytes(32);
    // A key is made only after a definite "not found": with another answer one may exist that
    // cannot be read now. The size test refuses a short or failed random read.
    if (status == platform::KeychainStatus::ItemNotFound && random.size() == 32) {
        const std::string key = platform::Encoding::hexEncode(random);
        const std::vector<uint8_t> data(key.begin(), key.end());
        status = platform::Keychain::add(keyQuery(path), data);
        // The new key is returned only once it is stored, so no file gets encrypted with a key
        // that nobody kept.
        if (status == platform::KeychainStatus::Success) return key;
        // Another process stored one meanwhile: that one is the key.
        if (status == platform::KeychainStatus::DuplicateItem)
            if (auto stored = storedKey(path, &status)) return *stored;
    }
    KQLOG_WARN(kKQLogCategoryDB, "no Secret Service keeps the database key ({}): the built-in pass phrase is used",
               platform::Keychain::messageForStatus(status));
    return getEncryptKey();
}

bool KQDBCipherHelper::rekeyByExport(const std::string& path, const std::string& oldKey, int oldPageSize,
                                     const std::string& newKey) {
    std::string tmp = tempPathFor(path);
    platform::FileManager::removeItem(tmp);  // a leftover of an interrupted conversion
    // The export replaces the main file alone, so rows still in the log must be in it first;
    // reading them takes the old key and the old page size.
    if (!emptyWriteAheadLog(path, oldKey, oldPageSize)) return false;
    if (!exportInto(path, tmp, &oldKey, "rekeyed", newKey, oldPageSize)) {
        platform::FileManager::removeItem(tmp);
        return false;
    }
    return putCopyInPlace(tmp, path);
}

std::unique_ptr<RawConnection> KQDBCipherHelper::openDB(const std::string& path) {
    // The busy timeout lets a statement wait up to 15 seconds for another connection's lock before
    // it fails.
    return RawConnection::open(path, kBusyTimeoutMs);
}

int KQDBCipherHelper::checkExec(int rc, const char* errInfo, RawConnection* db) {
    if (rc != RawConnection::kOk) {
        if (db) db->close();
        KQLOG_WARN(kKQLogCategoryDB, "{}", errInfo ? errInfo : "");
    }
    return rc;
}

// Tells the form of a file by querying it without a key. A query that runs, or one that fails just
// because the table is missing, proves the schema was readable: the file is plain. So a new
// database without tables is plain, while an encrypted one fails with another message and keeps
// the status set at the start.
unsigned KQDBCipherHelper::dbStatusWithPath(const std::string& path) {
    // Tested first because openDB would create the missing file.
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

// Writes a second file and leaves the source in place; encryptDBWithPath is the one that replaces
// the file.
bool KQDBCipherHelper::encryptDatabase(const std::string& source, const std::string& target) {
    return exportInto(source, target, nullptr, "encrypted", getEncryptKey());
}

bool KQDBCipherHelper::decryptDatabase(const std::string& source, const std::string& target) {
    std::string key = getEncryptKey();
    return exportInto(source, target, &key, "plaintext", "");
}

bool KQDBCipherHelper::encryptDBWithPath(const std::string& path, const std::optional<std::string>& key) {
    if (dbStatusWithPath(path) == kStatusEncrypted) {
        platform::consoleAt(__PRETTY_FUNCTION__, __LINE__, "Encrypt Error: DB has been encrypted");
        return false;
    }
    std::string tmp = tempPathFor(path);
    platform::FileManager::removeItem(tmp);  // a leftover of an interrupted conversion
    // No key is passed, since the file is still plain at this point.
    if (!emptyWriteAheadLog(path)) return false;
    if (!exportInto(path, tmp, nullptr, "encrypted", key.value_or(getEncryptKey()))) {
        platform::FileManager::removeItem(tmp);
        return false;
    }
    return putCopyInPlace(tmp, path);
}

bool KQDBCipherHelper::decryptDBWithPath(const std::string& path, const std::optional<std::string>& key) {
    // Missing and unopenable files are refused here too, not just plain ones.
    if (dbStatusWithPath(path) != kStatusEncrypted) {
        platform::consoleAt(__PRETTY_FUNCTION__, __LINE__, "Decrypt Error!!!: DB is not encrypt");
        return false;
    }
    std::string tmp = tempPathFor(path);
    platform::FileManager::removeItem(tmp);
    const std::string from = key.value_or(getEncryptKey());
    if (!emptyWriteAheadLog(path, from)) return false;
    if (!exportInto(path, tmp, &from, "plaintext", "")) {
        platform::FileManager::removeItem(tmp);
        return false;
    }
    return putCopyInPlace(tmp, path);
}

bool KQDBCipherHelper::emptyWriteAheadLog(const std::string& path, const std::string& key, int pageSize) {
    auto db = openDB(path);
    if (!db) return false;
    if (!key.empty()) {
        db->key(key);
        usePageSize(*db, pageSize);
    }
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
    // SQLCipher rewrites the pages in place here, without the separate copy that rekeyByExport
    // makes.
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

// Call this once the log is empty or its database is given up: committed rows still in the "-wal"
// file go with it.
void KQDBCipherHelper::removeCompanionsQuietly(const std::string& path) {
    platform::FileManager::removeItem(path + "-shm");
    platform::FileManager::removeItem(path + "-wal");
}
