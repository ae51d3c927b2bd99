#pragma once

#include "app/ui/notices/KQNoticeManager.h"

namespace plexo::test {

// Brings a notice manager (the process's unless given) back to where a start leaves it, through
// its own members: the read list as stored (none in a fresh home), no update popup shown, no unread
// notice.
inline void freshNoticeManager(KQNoticeManager& manager = KQNoticeManager::shareNoticeManager()) {
    manager.loadReadNoticeList();
    manager.clearNoticePopupShowedInfo();
    manager.setUnReadNoticeCount(0);
    manager.setLastUpdateNoticePopupTime(0);
}

}  // namespace plexo::test
