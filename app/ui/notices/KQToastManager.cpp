#include "app/ui/notices/KQToastManager.h"

KQToastManager& KQToastManager::sharedManager() {
    static KQToastManager* manager = new KQToastManager();
    return *manager;
}

void KQToastManager::toastTooltips(const KQToolTipsDetail& detail) {
    std::function<void(const KQToolTipsDetail&)> presenter;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shown_.push_back(detail);
        presenter = presenter_;
    }
    if (presenter) presenter(detail);
}

void KQToastManager::toastUserNotification(const KQServerUpdateInfo& info, const void* /*serverChange*/) {
    std::lock_guard<std::mutex> lock(mutex_);
    serverNotices_.push_back(info);
}

std::vector<KQServerUpdateInfo> KQToastManager::serverNotices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return serverNotices_;
}

void KQToastManager::setPresenter(std::function<void(const KQToolTipsDetail&)> presenter) {
    std::lock_guard<std::mutex> lock(mutex_);
    presenter_ = std::move(presenter);
}

std::vector<KQToolTipsDetail> KQToastManager::shown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
}

void KQToastManager::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.clear();
    serverNotices_.clear();
}
