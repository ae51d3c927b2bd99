#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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
    // Encrypts with the given key (the built-in pass phrase without one).
    static bool encryptDBWithPath(const std::string& path, const std::optional<std::string>& key = std::nullopt);
    static bool decryptDBWithPath(const std::string& path, const std::optional<std::string>& key = std::nullopt);
    static bool changePasswordFrom(const std::string& oldKey, const std::string& newKey, const std::string& path);
    static bool changeKey(const std::string& path, const std::string& originKey, const std::string& newKey);
    static bool encryptDatabase(const std::string& source, const std::string& target);
    static bool decryptDatabase(const std::string& source, const std::string& target);
    static constexpr int kBusyTimeoutMs = 15000;

    // Logs a failed result and closes the connection; answers rc.
    static int checkExec(int rc, const char* errInfo, platform::db::RawConnection* db);
    // Opens read-write, creating the file when missing, without a key; null on failure.
    static std::unique_ptr<platform::db::RawConnection> openDB(const std::string& path);
    // The built-in pass phrase (the setting, else the default): the key of databases written
    // before each got its own, and of every database where no Secret Service keeps keys. Never logged.
    static std::string getEncryptKey();

    // A database's own key, kept in the Secret Service under the file's path (never in a settings
    // file): 32 random bytes as 64 hexadecimal digits. `status` is the keychain's answer
    // (ItemNotFound when there is none, NotAvailable without a Secret Service).
    static constexpr const char* kKeyService = "PlexoDrive sync database";
    static std::optional<std::string> storedKey(const std::string& path, int32_t* status = nullptr);
    // The key a database is encrypted with: its stored key, made and stored first when it has
    // none; the built-in pass phrase when no Secret Service keeps it.
    static std::string keyForEncrypting(const std::string& path);
    // Re-encrypts an encrypted file (keyed with oldKey and that cipher page size) under newKey
    // with the settings of a row-copy conversion, through SQLCipher's export into a copy that
    // replaces the file in one rename: until then the file stays as it was, with every row.
    static bool rekeyByExport(const std::string& path, const std::string& oldKey, int oldPageSize,
                              const std::string& newKey);

    // Makes the file at `from` durable and renames it over `to` in one step, then syncs the
    // folder. The original stays whole until the rename.
    static bool replaceFile(const std::string& from, const std::string& to, std::string* error = nullptr);
    // Removes the "-wal" and "-shm" companions without logging (missing ones are fine).
    static void removeCompanionsQuietly(const std::string& path);
    // Moves every committed row of the write-ahead log into the file and empties the log, so
    // the companions may go once the file is replaced; false when a reader kept it from ending.
    static bool emptyWriteAheadLog(const std::string& path, const std::string& key = "", int pageSize = 0);
};
