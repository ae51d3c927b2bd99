#pragma once

#include <chrono>

#include "platform/foundation/RunLoop.h"

namespace plexo::test {

// Runs the loop until it is stopped or the duration has passed (a very long one never ends
// by time).
inline platform::RunLoop::RunResult runFor(platform::RunLoop& loop, platform::RunLoop::Clock::duration duration) {
    const auto now = platform::RunLoop::Clock::now();
    const auto deadline = duration >= platform::RunLoop::Clock::time_point::max() - now
                              ? platform::RunLoop::Clock::time_point::max()
                              : now + duration;
    return loop.runUntil(deadline);
}

}  // namespace plexo::test
