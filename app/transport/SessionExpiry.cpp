#include "app/transport/SessionExpiry.h"

#include <mutex>

#include "app/shared/core/AppHooks.h"
#include "app/log/KQLog.h"

namespace {
std::mutex gMutex;
SessionExpiry::Owner* gOwner = new SessionExpiry::Owner();  // reached from request queues until exit
const bool gRegistered = AppHooks::add("session expiry owner", [] {
    std::lock_guard lock(gMutex);
    return static_cast<bool>(*gOwner);
});
}  // namespace

void SessionExpiry::report(int64_t code, bool certain) {
    Owner owner;
    {
        std::lock_guard lock(gMutex);
        owner = *gOwner;
    }
    if (!owner) {
        KQLOG_ERROR(kKQLogCategoryApiResult, "session ended ({}) with nobody to renew it", code);
        return;
    }
    owner(code, certain);
}

void SessionExpiry::setOwner(Owner owner) {
    std::lock_guard lock(gMutex);
    *gOwner = std::move(owner);
}
