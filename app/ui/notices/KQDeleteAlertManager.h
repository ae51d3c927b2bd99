// Stand-in: the least form of the mass-delete guard (holds deletions until decided); the notices subsystem replaces it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/localfs/LocalDeleteGuard.h"

// The mass-delete guard the watcher reports local deletions to. This form keeps what it is told
// and holds each deletion until it is decided.
class KQDeleteAlertManager : public LocalDeleteGuard {
public:
    struct Deletion {
        std::string path;
        int64_t fileNO = 0;
        bool isFolder = false;
        bool isLogoutDel = false;
        Completion complete;
    };

    static KQDeleteAlertManager& share();

    // Reports one local deletion; the completion is called later with the decision.
    void deleteAlert(const std::string& path, int64_t fileNO, bool isFolder, bool isLogoutDel,
                     Completion complete) override;
    void setIsStopWatch(bool stopped) override;
    void setIsEventDropped(bool dropped) override;

    // Every reported deletion is handed to the observer, on the reporter's thread; the observer
    // decides it by calling its completion. Without one the deletion is held undecided.
    using Observer = std::function<void(Deletion deletion)>;
    void setObserver(Observer observer);

    bool isStopWatch() const;
    // How many times lost events were reported.
    int eventDroppedCount() const;
    void reset();

private:
    KQDeleteAlertManager() = default;
    mutable std::mutex mutex_;
    Observer observer_;
    std::vector<Deletion> deletions_;
    bool isStopWatch_ = false;
    int eventDropped_ = 0;
};
