#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/fsevents/FileEventStream.h"

namespace plexo::test {

// The backend's name as PLEXO_FSEVENTS_BACKEND spells it, for test names and labels.
inline const char* fileEventBackendName(platform::FileEventStream::Backend backend) {
    switch (backend) {
        case platform::FileEventStream::Backend::Fanotify: return "fanotify";
        case platform::FileEventStream::Backend::Inotify: return "inotify";
        case platform::FileEventStream::Backend::Automatic: break;
    }
    return "automatic";
}

// How many file-event descriptors of each kind the process holds open, as /proc shows them.
struct OpenFileEventDescriptors {
    int fanotify = 0;
    int inotify = 0;
};
inline OpenFileEventDescriptors openFileEventDescriptors() {
    OpenFileEventDescriptors open;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        char target[256];
        const ssize_t n = ::readlink(entry.path().c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string link(target, static_cast<size_t>(n));
        if (link == "anon_inode:[fanotify]") ++open.fanotify;
        else if (link == "anon_inode:inotify") ++open.inotify;
    }
    return open;
}

// The backend a running stream of this process uses, by the descriptor it holds ("none" when
// it holds neither; fanotify first, as other parts of a process may read inotify too).
inline const char* fileEventBackendInUse() {
    const auto open = openFileEventDescriptors();
    if (open.fanotify > 0) return "fanotify";
    if (open.inotify > 0) return "inotify";
    return "none";
}

}  // namespace plexo::test
