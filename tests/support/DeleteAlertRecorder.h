#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/ui/notices/KQDeleteAlertManager.h"

namespace plexo::test {

// Records the deletions the mass-delete guard is told of, through its observer, so a test can
// look at them and decide them. While it lives the guard is the watcher's.
class DeleteAlertRecorder {
public:
    using Deletion = KQDeleteAlertManager::Deletion;

    DeleteAlertRecorder() {
        auto& guard = KQDeleteAlertManager::share();
        guard.reset();
        LocalDeleteGuard::install(&guard);
        guard.setObserver([this](Deletion deletion) {
            {
                std::lock_guard lock(mutex_);
                deletions_.push_back(std::move(deletion));
            }
            cv_.notify_all();
        });
    }
    ~DeleteAlertRecorder() {
        KQDeleteAlertManager::share().setObserver(nullptr);
        LocalDeleteGuard::install(nullptr);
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
};

// While it lives, the guard lets every deletion through, as a user answering yes each time.
class DeleteAlertYes {
public:
    DeleteAlertYes() {
        KQDeleteAlertManager::share().setObserver([](KQDeleteAlertManager::Deletion d) {
            if (d.complete) d.complete(true);
        });
    }
    ~DeleteAlertYes() { KQDeleteAlertManager::share().setObserver(nullptr); }
    DeleteAlertYes(const DeleteAlertYes&) = delete;
    DeleteAlertYes& operator=(const DeleteAlertYes&) = delete;
};

}  // namespace plexo::test
