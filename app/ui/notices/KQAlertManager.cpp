#include "app/ui/notices/KQAlertManager.h"

#include "app/core/AlertQueue.h"
#include "platform/dispatch/Queue.h"

KQAlertManager& KQAlertManager::shared() {
    static auto* manager = new KQAlertManager();
    return *manager;
}

void KQAlertManager::showAlertWithTitle(const std::string& title, const std::string& message,
                                        const std::string& buttonTitle, std::function<void()> block) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& alert : alerts_)
            if (alert.title == title && alert.message == message) return;
        alerts_.push_back({title, message, buttonTitle, std::move(block)});
    }
    scheduleNext();
}

void KQAlertManager::setPresenter(Presenter presenter) {
    {
        std::lock_guard lock(mutex_);
        presenter_ = std::move(presenter);
    }
    scheduleNext();
}

std::vector<KQAlertManager::Alert> KQAlertManager::queued() const {
    std::lock_guard lock(mutex_);
    return {alerts_.begin(), alerts_.end()};
}

void KQAlertManager::clear() {
    std::lock_guard lock(mutex_);
    if (showing_ && !alerts_.empty()) {
        alerts_.erase(alerts_.begin() + 1, alerts_.end());  // the one showing ends by its button
        return;
    }
    alerts_.clear();
}

void KQAlertManager::scheduleNext() {
    {
        std::lock_guard lock(mutex_);
        if (showing_ || alerts_.empty() || !presenter_) return;
        showing_ = true;
    }
    platform::Queue::main()->async([this] { showFront(); });
}

void KQAlertManager::showFront() {
    Alert alert;
    Presenter presenter;
    {
        std::lock_guard lock(mutex_);
        if (alerts_.empty() || !presenter_) {
            showing_ = false;
            return;
        }
        alert = alerts_.front();
        presenter = presenter_;
    }
    presenter(alert);
    {
        std::lock_guard lock(mutex_);
        if (!alerts_.empty()) alerts_.pop_front();
        showing_ = false;
    }
    if (alert.block) alert.block();
    scheduleNext();
}

void KQAlertManager::installAsAlertQueue() {
    AlertQueue::install([](const std::string& title, const std::string& message, const std::string& buttonTitle,
                           std::function<void()> block) {
        shared().showAlertWithTitle(title, message, buttonTitle, std::move(block));
    });
}
