#include "app/transport/SessionExpiry.h"

#include <mutex>

#include "app/shared/core/AppHooks.h"
#include "app/log/KQLog.h"
#include "platform/text/Strings.h"

namespace {
std::mutex gMutex;
SessionExpiry::Owner* gOwner = new SessionExpiry::Owner();  // reached from request queues until exit
const bool gRegistered = AppHooks::add("session expiry owner", [] {
    std::lock_guard lock(gMutex);
    return static_cast<bool>(*gOwner);
});
}  // namespace

bool SessionExpiry::endsSession(int64_t code, Stack stack, const std::optional<std::string>& url) {
    if (code == kCookieInvalid) return true;
    if (code != kExpired) return false;
    return stack == Stack::Typed || !isFileOperation(url);
}

bool SessionExpiry::isFileOperation(const std::optional<std::string>& url) {
    return url && platform::hasSuffix(*url, ".api");
}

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
