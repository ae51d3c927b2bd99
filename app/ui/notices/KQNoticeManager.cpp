#include "app/ui/notices/KQNoticeManager.h"

KQNoticeManager& KQNoticeManager::shareNoticeManager() {
    static KQNoticeManager* manager = new KQNoticeManager();
    return *manager;
}

void KQNoticeManager::requestNoticeList() {
    std::function<void()> loader;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++requests_;
        loader = loader_;
    }
    if (loader) loader();
}

void KQNoticeManager::setLoader(std::function<void()> loader) {
    std::lock_guard<std::mutex> lock(mutex_);
    loader_ = std::move(loader);
}

int KQNoticeManager::requestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}
