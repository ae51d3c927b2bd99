#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/foundation/Error.h"

// The one re-send rule of the typed and the storage request stacks: a request that failed in
// transport is sent again at once (no delay) while its retry count lasts, each re-send using
// one; a request that was cancelled (the sync stopped, the session ended) is not sent again.
class TransportRetry {
public:
    static constexpr std::chrono::milliseconds kResendDelay{0};

    // True, with one re-send used up, when the attempt that failed with `error` is to be sent
    // again.
    static bool takeResend(std::atomic<int64_t>& remaining, const std::optional<platform::Error>& error);
    static bool takeResend(int& remaining, const std::optional<platform::Error>& error);

private:
    static bool wasCancelled(const std::optional<platform::Error>& error);
};
