#pragma once

#include <memory>
#include <string>

#include "platform/db/RawConnection.h"

// File-level cipher operations on a database file: the status test, conversion to and from an
// encrypted copy with SQLCipher's export, and rekeying. Paths and pass phrases reach SQLite as
// bound values or through the key calls, never inside the SQL text.
class KQDBCipherHelper {
public:
    enum Status : unsigned {
        kStatusUnopenable = 0,
        kStatusMissing = 1,
        kStatusEncrypted = 2,
        kStatusPlain = 3,
    };
    // The user-defaults key of the pass phrase setting, and its default (9 ASCII characters).
    static constexpr const char* kPassPhraseKey = "KQDBPassPhrase";
    static constexpr const char* kDefaultPassPhrase = "Pq7rXd2Lm";

    static unsigned dbStatusWithPath(const std::string& path);
    static bool encryptDBWithPath(const std::string& path);
    static bool decryptDBWithPath(const std::string& path);
    static bool changePasswordFrom(const std::string& oldKey, const std::string& newKey, const std::string& path);
    static bool changeKey(const std::string& path, const std::string& originKey, const std::string& newKey);
    static bool encryptDatabase(const std::string& source, const std::string& target);
    static bool decryptDatabase(const std::string& source, const std::string& target);
    static constexpr int kBusyTimeoutMs = 15000;

    // Logs a failed result and closes the connection; answers rc.
    static int checkExec(int rc, const char* errInfo, platform::db::RawConnection* db);
    // Opens read-write, creating the file when missing, without a key; null on failure.
    static std::unique_ptr<platform::db::RawConnection> openDB(const std::string& path);
    // The store's pass phrase (the setting, else the default). Never logged.
    static std::string getEncryptKey();

    // Makes the file at `from` durable and renames it over `to` in one step, then syncs the
    // folder. The original stays whole until the rename.
    static bool replaceFile(const std::string& from, const std::string& to, std::string* error = nullptr);
    // Removes the "-wal" and "-shm" companions without logging (missing ones are fine).
    static void removeCompanionsQuietly(const std::string& path);
    // Moves every committed row of the write-ahead log into the file and empties the log, so
    // the companions may go once the file is replaced; false when a reader kept it from ending.
    static bool emptyWriteAheadLog(const std::string& path, const std::string& key = "");
};
