#include "app/core/AlertQueue.h"

#include "app/shared/core/AppHooks.h"
#include "app/shared/core/HookSlot.h"
#include "app/log/KQLog.h"

namespace {
HookSlot<AlertQueue::Show> gShow;
const bool gRegistered = AppHooks::add("alert queue", [] { return AlertQueue::isInstalled(); });
}  // namespace

void AlertQueue::install(Show show) { gShow.set(std::move(show)); }

bool AlertQueue::isInstalled() { return static_cast<bool>(gShow.get()); }

void AlertQueue::showAlertWithTitle(const std::string& title, const std::string& message,
                                    const std::string& buttonTitle, std::function<void()> block) {
    auto show = gShow.get();
    if (!show) {
        KQLOG_WARN(kKQLogCategoryNotice, "no alert queue, alert dropped: {}", message);
        return;
    }
    show(title, message, buttonTitle, std::move(block));
}
