// Converts a plain database at close, or one keyed with the built-in pass phrase at open, and
// stops itself with SIGKILL at one step of the conversion. Arguments: mode (export | rowcopy |
// ownkey), path, step ("" runs to the end), rows.
// Before the conversion a second connection stays open, so the rows are still in the
// write-ahead log when the conversion starts.
#include <signal.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/store/KQDBCipherHelper.h"
#include "app/store/KQDBManager.h"
#include "tests/support/ConversionSteps.h"

namespace {

const char* gStep = "";

void stopAt(const char* step) {
    if (std::strcmp(step, gStep) == 0) ::raise(SIGKILL);
}

bool exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const std::string mode = argv[1], path = argv[2];
    gStep = argv[3];
    const int rows = std::stoi(argv[4]);
    sqlite3* holder = nullptr;
    bool ok = true;
    if (mode == "export") {
        sqlite3* writer = nullptr;
        sqlite3_open_v2(path.c_str(), &writer, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        ok = exec(writer, "PRAGMA journal_mode = WAL") && exec(writer, "PRAGMA wal_autocheckpoint = 0") &&
             exec(writer, "CREATE TABLE tbn_file_info (x)");
        sqlite3_open_v2(path.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr);
        ok = ok && exec(holder, "SELECT count(*) FROM sqlite_master");  // joins the log, then idles
        for (int i = 0; ok && i < rows; ++i) ok = exec(writer, "INSERT INTO tbn_file_info VALUES (" + std::to_string(i) + ")");
        sqlite3_close_v2(writer);
        platform::FileSystem::setCurrent(new plexo::test::ConversionSteps(stopAt));  // for the process's life
        ok = ok && KQDBCipherHelper::encryptDBWithPath(path);
    } else if (mode == "ownkey") {
        const std::string key = KQDBCipherHelper::getEncryptKey();
        sqlite3* writer = nullptr;
        sqlite3_open_v2(path.c_str(), &writer, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        ok = sqlite3_key(writer, key.data(), static_cast<int>(key.size())) == SQLITE_OK &&
             exec(writer, "PRAGMA journal_mode = WAL") && exec(writer, "PRAGMA wal_autocheckpoint = 0") &&
             exec(writer, "CREATE TABLE tbn_file_info (x)");
        sqlite3_open_v2(path.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr);
        ok = ok && sqlite3_key(holder, key.data(), static_cast<int>(key.size())) == SQLITE_OK &&
             exec(holder, "SELECT count(*) FROM sqlite_master");
        for (int i = 0; ok && i < rows; ++i) ok = exec(writer, "INSERT INTO tbn_file_info VALUES (" + std::to_string(i) + ")");
        sqlite3_close_v2(writer);
        platform::FileSystem::setCurrent(new plexo::test::ConversionSteps(stopAt));  // for the process's life
        KQDBManager manager;
        ok = ok && manager.openDB(path) && manager.hasEncryed();
        manager.closeDB();
    } else {
        KQDBManager manager;
        ok = manager.openDB(path);
        sqlite3_open_v2(path.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr);
        ok = ok && exec(holder, "SELECT count(*) FROM sqlite_master");
        for (int i = 0; ok && i < rows; ++i) {
            KQFileInformationDB file;
            file.setRelativePath("/f" + std::to_string(i));
            ok = manager.addOrUpdateFileInfomation(&file);
        }
        platform::FileSystem::setCurrent(new plexo::test::ConversionSteps(stopAt));  // for the process's life
        manager.closeDB();
        ok = ok && manager.hasEncryed();
    }
    sqlite3_close_v2(holder);
    std::printf("%s\n", ok ? "converted" : "failed");
    return ok ? 0 : 1;
}
