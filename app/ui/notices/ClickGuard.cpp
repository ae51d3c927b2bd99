/*
 * Passes an action once the interval since the last accepted one has elapsed.
 */
#include "app/ui/notices/ClickGuard.h"

bool ClickGuard::accepts(double now) {
    if (acceptEventInterval_ > now - acceptEventTime_) return false;
    if (acceptEventInterval_ > 0) acceptEventTime_ = now;
    return true;
}
