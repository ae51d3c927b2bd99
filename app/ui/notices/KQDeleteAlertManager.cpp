#include "app/ui/notices/KQDeleteAlertManager.h"

KQDeleteAlertManager& KQDeleteAlertManager::share() {
    static KQDeleteAlertManager* manager = new KQDeleteAlertManager();
    return *manager;
}

void KQDeleteAlertManager::deleteAlert(const std::string& path, int64_t fileNO, bool isFolder, bool isLogoutDel,
                                       Completion complete) {
    Deletion deletion{path, fileNO, isFolder, isLogoutDel, std::move(complete)};
    Observer observer;
    {
        std::lock_guard lock(mutex_);
        if (!observer_) {
            deletions_.push_back(std::move(deletion));
            return;
        }
        observer = observer_;
    }
    observer(std::move(deletion));
}

void KQDeleteAlertManager::setObserver(Observer observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void KQDeleteAlertManager::setIsStopWatch(bool stopped) {
    std::lock_guard lock(mutex_);
    isStopWatch_ = stopped;
}

void KQDeleteAlertManager::setIsEventDropped(bool dropped) {
    std::lock_guard lock(mutex_);
    if (dropped) ++eventDropped_;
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
