// Stand-in: the least form of the mass-delete guard (holds deletions until decided); the notices subsystem replaces it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The mass-delete guard the watcher reports local deletions to. This form keeps what it is told
// and holds each deletion until it is decided.
class KQDeleteAlertManager {
public:
    using Completion = std::function<void(bool mayDelete)>;
    struct Deletion {
        std::string path;
        int64_t fileNO = 0;
        bool isFolder = false;
        bool isLogoutDel = false;
        Completion complete;
    };

    static KQDeleteAlertManager& share();

    // Reports one local deletion; the completion is called later with the decision.
    void deleteAlert(const std::string& path, int64_t fileNO, bool isFolder, bool isLogoutDel, Completion complete);
    void setIsStopWatch(bool stopped);
    void setIsEventDropped(bool dropped);

    // Held deletions, oldest first; taking them empties the list.
    std::vector<Deletion> takeDeletions();
    bool waitForDeletions(size_t count, std::chrono::milliseconds timeout);
    // Decides every held deletion: calls each completion with the answer, off the caller's lock.
    void decideAll(bool mayDelete);
    bool isStopWatch() const;
    // How many times lost events were reported.
    int eventDroppedCount() const;
    void reset();

private:
    KQDeleteAlertManager() = default;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Deletion> deletions_;
    bool isStopWatch_ = false;
    int eventDropped_ = 0;
};
