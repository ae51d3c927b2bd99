#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "app/localfs/LocalDeleteGuard.h"
#include "app/ui/notices/KQDeleteAlertManager.h"
#include "platform/dispatch/Queue.h"

namespace plexo::test {

// Stands between the watcher (and the decision) and a mass-delete guard for as long as it
// lives: every call goes on to the guard, and the watcher's reports of lost events are counted
// on the way. With a decider, each reported deletion goes to the decider instead, on the
// reporter's thread, which decides it by calling its completion; a nudge (no path) still
// reaches the guard. At its end the guard installed before is back.
class DeleteGuardTap final : public LocalDeleteGuard {
public:
    using Deletion = KQDeleteAlertManager::Deletion;
    using Decider = std::function<void(Deletion deletion)>;

    explicit DeleteGuardTap(LocalDeleteGuard& guard, Decider decider = {})
        : guard_(guard), decider_(std::move(decider)), previous_(LocalDeleteGuard::install(this)) {}
    ~DeleteGuardTap() override { LocalDeleteGuard::install(previous_); }
    DeleteGuardTap(const DeleteGuardTap&) = delete;
    DeleteGuardTap& operator=(const DeleteGuardTap&) = delete;

    void deleteAlert(const std::string& path, int64_t fileNO, bool isFolder, bool isLogoutDel,
                     Completion complete) override {
        if (decider_ && !path.empty()) {
            decider_(Deletion{path, fileNO, isFolder, isLogoutDel, std::move(complete)});
            return;
        }
        guard_.deleteAlert(path, fileNO, isFolder, isLogoutDel, std::move(complete));
    }
    void setIsStopWatch(bool stopped) override { guard_.setIsStopWatch(stopped); }
    void setIsEventDropped(bool dropped) override {
        if (dropped) ++lostReports_;
        guard_.setIsEventDropped(dropped);
    }

    // How many times the watcher said it lost events.
    int lostReports() const { return lostReports_.load(); }

private:
    LocalDeleteGuard& guard_;
    Decider decider_;
    LocalDeleteGuard* previous_;
    std::atomic<int> lostReports_{0};
};

// A decider that lets every deletion through, deciding it on the main thread.
inline DeleteGuardTap::Decider yesOnMainThread() {
    return [](DeleteGuardTap::Deletion d) {
        platform::Queue::main()->async([complete = std::move(d.complete)] {
            if (complete) complete(true);
        });
    };
}

}  // namespace plexo::test
