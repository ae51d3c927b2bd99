#include "app/ui/notices/KQDeleteAlertManager.h"

KQDeleteAlertManager& KQDeleteAlertManager::share() {
    static KQDeleteAlertManager* manager = new KQDeleteAlertManager();
    return *manager;
}

void KQDeleteAlertManager::deleteAlert(const std::string& path, int64_t fileNO, bool isFolder, bool isLogoutDel,
                                       Completion complete) {
    {
        std::lock_guard lock(mutex_);
        deletions_.push_back({path, fileNO, isFolder, isLogoutDel, std::move(complete)});
    }
    cv_.notify_all();
}

void KQDeleteAlertManager::setIsStopWatch(bool stopped) {
    std::lock_guard lock(mutex_);
    isStopWatch_ = stopped;
}

void KQDeleteAlertManager::setIsEventDropped(bool dropped) {
    std::lock_guard lock(mutex_);
    if (dropped) ++eventDropped_;
}

std::vector<KQDeleteAlertManager::Deletion> KQDeleteAlertManager::takeDeletions() {
    std::lock_guard lock(mutex_);
    std::vector<Deletion> taken;
    taken.swap(deletions_);
    return taken;
}

bool KQDeleteAlertManager::waitForDeletions(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return deletions_.size() >= count; });
}

void KQDeleteAlertManager::decideAll(bool mayDelete) {
    for (auto& deletion : takeDeletions())
        if (deletion.complete) deletion.complete(mayDelete);
}

bool KQDeleteAlertManager::isStopWatch() const {
    std::lock_guard lock(mutex_);
    return isStopWatch_;
}

int KQDeleteAlertManager::eventDroppedCount() const {
    std::lock_guard lock(mutex_);
    return eventDropped_;
}

void KQDeleteAlertManager::reset() {
    std::lock_guard lock(mutex_);
    deletions_.clear();
    isStopWatch_ = false;
    eventDropped_ = 0;
}
