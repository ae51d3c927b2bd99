#pragma once

#include <atomic>
#include <string>

#include "app/localfs/LocalDeleteGuard.h"

namespace plexo::test {

// Stands between the watcher and a mass-delete guard for as long as it lives: every call goes
// on to the guard, and the watcher's reports of lost events are counted on the way. At its end
// the watcher is left with no guard.
class DeleteGuardTap final : public LocalDeleteGuard {
public:
    explicit DeleteGuardTap(LocalDeleteGuard& guard) : guard_(guard) { LocalDeleteGuard::install(this); }
    ~DeleteGuardTap() override { LocalDeleteGuard::install(nullptr); }
    DeleteGuardTap(const DeleteGuardTap&) = delete;
    DeleteGuardTap& operator=(const DeleteGuardTap&) = delete;

    void deleteAlert(const std::string& path, int64_t fileNO, bool isFolder, bool isLogoutDel,
                     Completion complete) override {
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
    std::atomic<int> lostReports_{0};
};

}  // namespace plexo::test
