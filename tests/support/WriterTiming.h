#pragma once

#include "app/store/KQSyncDataBaseMgr.h"
#include "platform/foundation/UserDefaults.h"

namespace plexo::test {

// Gives the row writer this timing, through the standard defaults where it reads it; it takes
// effect when the writer is made, so call it before the first shareManager().
inline void setWriterTiming(const KQSyncDataBaseMgr::Timing& timing) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.setInteger(KQSyncDataBaseMgr::kFirstPassKey, timing.firstPass.count());
    defaults.setInteger(KQSyncDataBaseMgr::kRearmKey, timing.rearm.count());
}

}  // namespace plexo::test
