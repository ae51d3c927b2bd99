#pragma once

#include <chrono>
#include <optional>

#include "tests/e2e/SyncSession.h"
#include "tests/support/DeleteAlertRecorder.h"

namespace plexo::e2e {

// Decides every deletion the mass-delete guard is told of, with one answer, until the client is
// idle and told of no more; answers how many were decided (none when it did not settle).
inline std::optional<size_t> answerUntilIdle(SyncSession& session, plexo::test::DeleteAlertRecorder& guard,
                                             bool mayDelete, Clock::duration bound = 90s) {
    size_t answered = 0;
    const auto end = Clock::now() + bound;
    while (Clock::now() < end) {
        auto deletions = guard.takeDeletions();
        answered += deletions.size();
        for (auto& d : deletions)
            if (d.complete) d.complete(mayDelete);
        if (session.waitUntilIdle(30s) && !guard.waitForDeletions(1, std::chrono::milliseconds(0))) return answered;
    }
    return std::nullopt;
}

}  // namespace plexo::e2e
