#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "app/ui/notices/KQDeleteAlertManager.h"
#include "tests/support/DeleteGuardTap.h"

namespace plexo::test {

// Records the deletions reported to the mass-delete guard, standing in front of it, so a test
// can look at them and decide them. While it lives the watcher and the decision report to it.
class DeleteAlertRecorder {
public:
    using Deletion = KQDeleteAlertManager::Deletion;

    DeleteAlertRecorder() {
        KQDeleteAlertManager::share().reset();
        tap_.emplace(KQDeleteAlertManager::share(), [this](Deletion deletion) {
            {
                std::lock_guard lock(mutex_);
                deletions_.push_back(std::move(deletion));
            }
            cv_.notify_all();
        });
    }
    DeleteAlertRecorder(const DeleteAlertRecorder&) = delete;
    DeleteAlertRecorder& operator=(const DeleteAlertRecorder&) = delete;

    // Recorded deletions, oldest first; taking them empties the list.
    std::vector<Deletion> takeDeletions() {
        std::lock_guard lock(mutex_);
        std::vector<Deletion> taken;
        taken.swap(deletions_);
        return taken;
    }
    bool waitForDeletions(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return deletions_.size() >= count; });
    }
    // Decides every recorded deletion with one answer.
    void decideAll(bool mayDelete) {
        for (auto& deletion : takeDeletions())
            if (deletion.complete) deletion.complete(mayDelete);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Deletion> deletions_;
    std::optional<DeleteGuardTap> tap_;  // last: it goes first
};

// While it lives, the guard lets every deletion through, as a user answering yes each time.
class DeleteAlertYes {
public:
    DeleteAlertYes()
        : tap_(KQDeleteAlertManager::share(), [](KQDeleteAlertManager::Deletion d) {
              if (d.complete) d.complete(true);
          }) {}

private:
    DeleteGuardTap tap_;
};

}  // namespace plexo::test
