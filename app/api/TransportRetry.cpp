#include "app/api/TransportRetry.h"

#include "platform/foundation/Error.h"

bool TransportRetry::wasCancelled(const std::optional<platform::Error>& error) {
    return error && error->domain() == platform::Error::kURLDomain && error->code() == platform::URLError::Cancelled;
}

bool TransportRetry::takeResend(std::atomic<int64_t>& remaining, const std::optional<platform::Error>& error) {
    if (wasCancelled(error)) return false;
    int64_t left = remaining.load();
    while (left > 0) {
        if (remaining.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
}

bool TransportRetry::takeResend(int& remaining, const std::optional<platform::Error>& error) {
    if (wasCancelled(error) || remaining <= 0) return false;
    --remaining;
    return true;
}
