#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The mass-delete guard the watcher reports local deletions to, left for the notices layer to
// fill (the composition root installs it). While none is installed a deletion stays undecided:
// its completion is not called, so nothing is deleted on the server.
class LocalDeleteGuard {
public:
    using Completion = std::function<void(bool mayDelete)>;
    virtual ~LocalDeleteGuard() = default;

    // Reports one local deletion; the completion is called later with the decision.
    virtual void deleteAlert(const std::string& path, int64_t fileNO, bool isFolder, bool isLogoutDel,
                             Completion complete) = 0;
    virtual void setIsStopWatch(bool stopped) = 0;
    virtual void setIsEventDropped(bool dropped) = 0;

    static LocalDeleteGuard& current();
    // The guard must outlive the watcher (none: back to undecided deletions). Answers the guard
    // installed until now (null: none).
    static LocalDeleteGuard* install(LocalDeleteGuard* guard);
};
