#pragma once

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

}  // namespace plexo::test
