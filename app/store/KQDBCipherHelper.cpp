#include "app/store/KQDBCipherHelper.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "app/logging/KQLog.h"
#include "platform/foundation/UserDefaults.h"

namespace {

void console(const char* function, int line, const std::string& message) {
    std::ostringstream thread;
    thread << std::this_thread::get_id();
    fmt::print(stderr, "{} [Line:{}] [thread:{}] {}\n", function, line, thread.str(), message);
}

bool isNineAscii(const std::string& s) {
    if (s.size() != 9) return false;
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// Runs one statement with bound text values; the result code, with the error text in *err.
int exec(sqlite3* db, const char* sql, std::initializer_list<std::string> args, std::string* err) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        int i = 1;
        for (const auto& a : args) sqlite3_bind_text(stmt, i++, a.data(), int(a.size()), SQLITE_TRANSIENT);
        do rc = sqlite3_step(stmt);
        while (rc == SQLITE_ROW);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK && err) *err = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    return rc;
}

bool fsyncPath(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string tempPathFor(const std::string& path) { return fmt::format("{}.tmp.db", path); }

std::atomic<KQDBCipherHelper::StepHook> gStepHook{nullptr};

// Export from source to target; key settings of the attached side come from `attachKey`.
bool exportInto(const std::string& source, const std::string& target, const std::string* sourceKey,
                const std::string& alias, const std::string& attachKey) {
    sqlite3* db = KQDBCipherHelper::openDB(source);
    if (!db) return false;
    if (sourceKey && sqlite3_key(db, sourceKey->data(), int(sourceKey->size())) != SQLITE_OK) {
        KQDBCipherHelper::checkExec(SQLITE_ERROR, sqlite3_errmsg(db), db);
        return false;
    }
    std::string err;
    // The alias is one of our two fixed names.
    std::string attach = "ATTACH DATABASE ? AS " + alias + " KEY ?;";
    if (KQDBCipherHelper::checkExec(exec(db, attach.c_str(), {target, attachKey}, &err), err.c_str(), db) != SQLITE_OK)
        return false;
    std::string doExport = "SELECT sqlcipher_export('" + alias + "');";
    if (KQDBCipherHelper::checkExec(exec(db, doExport.c_str(), {}, &err), err.c_str(), db) != SQLITE_OK) return false;
    std::string detach = "DETACH DATABASE " + alias + ";";
    if (KQDBCipherHelper::checkExec(exec(db, detach.c_str(), {}, &err), err.c_str(), db) != SQLITE_OK) return false;
    sqlite3_close_v2(db);
    return true;
}

}  // namespace

std::string KQDBCipherHelper::getEncryptKey() {
    auto stored = platform::UserDefaults::standard().stringForKey(kPassPhraseKey);
    if (stored && isNineAscii(*stored)) return *stored;
    return kDefaultPassPhrase;
}

sqlite3* KQDBCipherHelper::openDB(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        if (db) sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 15000);
    return db;
}

int KQDBCipherHelper::checkExec(int rc, const char* errInfo, sqlite3* db) {
    if (rc != SQLITE_OK) {
        if (db) sqlite3_close_v2(db);
        KQLOG_WARN(kKQLogCategoryDB, "{}", errInfo ? errInfo : "");
    }
    return rc;
}

unsigned KQDBCipherHelper::dbStatusWithPath(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return kStatusMissing;
    sqlite3* db = openDB(path);
    if (!db) return kStatusUnopenable;
    std::string err1, err2;
    unsigned status = kStatusEncrypted;
    if (exec(db, "SELECT count (*) FROM tb_file_info", {}, &err1) == SQLITE_OK) status = kStatusPlain;
    else if (exec(db, "SELECT count (*) FROM tbn_file_info", {}, &err2) == SQLITE_OK) status = kStatusPlain;
    else if (err1 == "no such table: tb_file_info" && err2 == "no such table: tbn_file_info") status = kStatusPlain;
    sqlite3_close_v2(db);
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
    KQDBCipherHelper::conversionStep("copy written");
    if (!KQDBCipherHelper::replaceFile(tmp, path)) return false;
    KQDBCipherHelper::conversionStep("copy in place");
    KQDBCipherHelper::removeCompanionsQuietly(path);
    return true;
}

bool KQDBCipherHelper::encryptDBWithPath(const std::string& path) {
    if (dbStatusWithPath(path) == kStatusEncrypted) {
        console(__PRETTY_FUNCTION__, __LINE__, "Encrypt Error: DB has been encrypted");
        return false;
    }
    std::string tmp = tempPathFor(path);
    std::error_code ec;
    std::filesystem::remove(tmp, ec);  // a leftover of an interrupted conversion
    if (!emptyWriteAheadLog(path)) return false;
    if (!encryptDatabase(path, tmp)) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return putCopyInPlace(tmp, path);
}

bool KQDBCipherHelper::decryptDBWithPath(const std::string& path) {
    if (dbStatusWithPath(path) != kStatusEncrypted) {
        console(__PRETTY_FUNCTION__, __LINE__, "Decrypt Error!!!: DB is not encrypt");
        return false;
    }
    std::string tmp = tempPathFor(path);
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    if (!emptyWriteAheadLog(path, getEncryptKey())) return false;
    if (!decryptDatabase(path, tmp)) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return putCopyInPlace(tmp, path);
}

bool KQDBCipherHelper::emptyWriteAheadLog(const std::string& path, const std::string& key) {
    sqlite3* db = openDB(path);
    if (!db) return false;
    if (!key.empty()) sqlite3_key(db, key.data(), int(key.size()));
    // Answers (busy, log frames, frames moved); busy 1 means a reader kept the log.
    sqlite3_stmt* stmt = nullptr;
    bool ok = sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &stmt, nullptr) == SQLITE_OK &&
              sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) == 0;
    if (!ok) KQLOG_WARN(kKQLogCategoryDB, "the write-ahead log of {} cannot be emptied: {}", path, sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    if (ok) conversionStep("log emptied");
    return ok;
}

void KQDBCipherHelper::setConversionStepHook(StepHook hook) { gStepHook = hook; }

void KQDBCipherHelper::conversionStep(const char* step) {
    if (auto hook = gStepHook.load()) hook(step);
}

bool KQDBCipherHelper::changePasswordFrom(const std::string& oldKey, const std::string& newKey, const std::string& path) {
    sqlite3* db = openDB(path);
    if (!db) return false;
    sqlite3_key(db, oldKey.data(), int(oldKey.size()));
    bool ok = sqlite3_rekey(db, newKey.data(), int(newKey.size())) == SQLITE_OK;
    sqlite3_close_v2(db);
    return ok;
}

bool KQDBCipherHelper::changeKey(const std::string& path, const std::string& /*originKey*/, const std::string& newKey) {
    sqlite3* db = openDB(path);
    if (!db) return false;
    std::string key = getEncryptKey();
    sqlite3_key(db, key.data(), int(key.size()));
    sqlite3_rekey(db, newKey.data(), int(newKey.size()));
    sqlite3_close_v2(db);
    return true;
}

bool KQDBCipherHelper::replaceFile(const std::string& from, const std::string& to, std::string* error) {
    if (!fsyncPath(from, O_RDONLY)) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    auto folder = std::filesystem::path(to).parent_path().string();
    fsyncPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
    return true;
}

void KQDBCipherHelper::removeCompanionsQuietly(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path + "-shm", ec);
    std::filesystem::remove(path + "-wal", ec);
}
