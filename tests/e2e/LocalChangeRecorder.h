#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "app/localfs/OwnChangeRegistry.h"
#include "tests/e2e/SyncSession.h"
#include "tests/support/LocalUpdateTap.h"

namespace plexo::e2e {

// The paths of the local changes the watcher hands to the controller while it lives (the old
// and the new path of a rename or move), so that a scenario waits until its changes were seen.
class LocalChangeRecorder {
public:
    LocalChangeRecorder() = default;
    LocalChangeRecorder(const LocalChangeRecorder&) = delete;
    LocalChangeRecorder& operator=(const LocalChangeRecorder&) = delete;

    bool saw(const std::vector<std::string>& paths) const {
        std::lock_guard lock(mutex_);
        return std::all_of(paths.begin(), paths.end(),
                           [&](const std::string& p) { return std::find(paths_.begin(), paths_.end(), p) != paths_.end(); });
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> paths_;
    // Last: it ends first, so no call reaches the paths once they are gone.
    plexo::test::LocalUpdateTap tap_{[this](const plexo::test::LocalUpdate& u) {
        std::lock_guard lock(mutex_);
        paths_.push_back(u.path);
        if (u.destPath) paths_.push_back(*u.destPath);
    }};
};

// The watcher leaves out, for a short while, the changes of paths the client has just written
// itself (placeholders made, files downloaded): a scenario lets that window pass before a user's
// program changes the same paths.
inline void letOwnChangesPass(SyncSession& session) {
    session.pumpFor(OwnChangeRegistry::kOwnChangeWindow + std::chrono::milliseconds(250));
}

}  // namespace plexo::e2e
