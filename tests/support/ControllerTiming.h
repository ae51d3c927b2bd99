/*
 * Overrides the sync controller's timing through the standard user defaults and takes the
 * overrides away again. Both functions handle the same six keys, so a key added to one belongs in
 * the other as well. Values stay set until cleared, and later tests sharing those defaults would
 * see them.
 */
#pragma once

#include "app/sync/engine/KQCoreSyncController.h"
#include "platform/foundation/UserDefaults.h"

namespace plexo::test {

// Gives the sync controller these intervals and bounds, through the standard defaults where it
// reads them.
inline void setControllerTiming(const KQCoreSyncController::Timing& timing) {
    auto& defaults = platform::UserDefaults::standard();
    // count() drops the unit, so the bare number is in the unit of the matching Timing field;
    // restartTickLimit is a plain number already.
    defaults.setInteger(KQCoreSyncController::kRestartTickKey, timing.restartTick.count());
    defaults.setInteger(KQCoreSyncController::kRestartTickLimitKey, timing.restartTickLimit);
    defaults.setInteger(KQCoreSyncController::kTaskTickKey, timing.taskTick.count());
    defaults.setInteger(KQCoreSyncController::kLoginStatusWaitKey, timing.loginStatusWait.count());
    defaults.setInteger(KQCoreSyncController::kLockWaitKey, timing.lockWait.count());
    defaults.setInteger(KQCoreSyncController::kPassEndWaitKey, timing.passEndWait.count());
}

// The controller's own intervals and bounds again.
inline void clearControllerTiming() {
    // Removing the keys, rather than writing standard values, avoids keeping a second copy of
    // those values here.
    auto& defaults = platform::UserDefaults::standard();
    for (const char* key : {KQCoreSyncController::kRestartTickKey, KQCoreSyncController::kRestartTickLimitKey,
                            KQCoreSyncController::kTaskTickKey, KQCoreSyncController::kLoginStatusWaitKey,
                            KQCoreSyncController::kLockWaitKey, KQCoreSyncController::kPassEndWaitKey})
        defaults.removeObject(key);
}

}  // namespace plexo::test
