#pragma once

namespace platform::db {

// Sets the library's process-wide options once, before the first connection opens: without
// memory statistics, which take a process-wide lock on every allocation and free and which
// nothing here reads. Where the library was started already, it stays as it is.
void prepareLibrary();

}  // namespace platform::db
