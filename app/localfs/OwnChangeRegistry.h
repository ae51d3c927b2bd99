#pragma once

#include <chrono>
#include <mutex>
#include <string>

// Paths this process is changing itself (placeholders made, refreshed, freed or removed; later
// also downloads and renames of the engine). Where the event stream cannot drop this process's
// own changes (the inotify backend), the watcher leaves out the records of marked paths for a
// short while after the mark.
class OwnChangeRegistry {
public:
    // How long a mark holds after it was made.
    static constexpr std::chrono::milliseconds kOwnChangeWindow{3000};

    static void markOwnChange(const std::string& path);
    // Whether the path was marked within the window (expired marks are dropped).
    static bool isOwnChange(const std::string& path);
    static void clear();
};
