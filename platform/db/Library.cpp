#include "platform/db/Library.h"

#include <sqlite3.h>

#include <mutex>

namespace platform::db {

void prepareLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Refused (SQLITE_MISUSE) once the library is running: then nothing changes.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_initialize();
    });
}

}  // namespace platform::db
