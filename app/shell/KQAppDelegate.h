#pragma once

#include <functional>
#include <string>

#include "platform/foundation/Date.h"

// The application delegate's sign-in steps built so far.
class KQAppDelegate {
public:
    // Storage sense: Cache files unchanged since their sync and not opened for the chosen number
    // of days become placeholders of the same size again (Online). Runs once per sign-in, before
    // synchronisation starts.
    void checkStorageSence();
    // The later of the file's birth time and last access, in whole seconds since 1970; 0 when
    // the file cannot be opened for reading and writing or its status cannot be read.
    double getLastAccessTime(const std::string& path);

    // The clock storage sense reads "now" from; empty restores the system clock.
    using Clock = std::function<platform::Date()>;
    static void setClock(Clock clock);
};
