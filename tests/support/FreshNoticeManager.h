#pragma once

#include "app/ui/notices/KQNoticeManager.h"

namespace plexo::test {

// Brings the process's notice manager back to where a start leaves it, through its own members:
// the read list as stored (none in a fresh home), no update popup shown, no unread notice.
inline void freshNoticeManager() {
    auto& manager = KQNoticeManager::shareNoticeManager();
    manager.loadReadNoticeList();
    manager.clearNoticePopupShowedInfo();
    manager.setUnReadNoticeCount(0);
    manager.setLastUpdateNoticePopupTime(0);
}

}  // namespace plexo::test
