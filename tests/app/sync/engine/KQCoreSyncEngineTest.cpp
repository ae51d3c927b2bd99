// The engine's state flags and the running test the tree asks.
#include <gtest/gtest.h>

#include "app/sync/tree/KQAdditions.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/engine/KQCoreSyncEngine.h"

namespace {
// Takes a fresh engine through start, pause, ready and stop, checking which flags follow each
// step, then repeats ready and stop on the process's engine through its controller. The unrelated
// polymorphic type here shows that the running test answers false for an object that is not an
// engine.
struct NotASource {
    virtual ~NotASource() = default;
};
}  // namespace

TEST(KQCoreSyncEngine, FlagsFollowStartReadyPauseAndStop) {
    KQCoreSyncEngine engine;
    EXPECT_TRUE(engine.isSyncEngineStoped());
    EXPECT_FALSE(engine.isSyncEngineRunning());
    EXPECT_FALSE(KQAdditions::isEngineRunning(&engine));
    engine.markPassStarted();
    engine.setPause(true);
    EXPECT_TRUE(engine.isSyncEngineRunning());  // paused still counts as running
    EXPECT_TRUE(engine.isSyncPaused());
    engine.markReady();
    EXPECT_TRUE(engine.isFinishCacheTreeForSync());
    EXPECT_TRUE(engine.isReadyForSync());
    // Stopping clears both the pause and the ready flag set above.
    engine.markStopped();
    EXPECT_FALSE(engine.isReadyForSync());
    EXPECT_FALSE(engine.isSyncPaused());
    EXPECT_TRUE(engine.isSyncStoped());

    NotASource other;
    EXPECT_FALSE(KQAdditions::isEngineRunning(&other));
    EXPECT_FALSE(KQAdditions::isEngineRunning(static_cast<const KQCoreSyncEngine*>(nullptr)));

    auto& controller = KQCoreSyncController::sharedInstance();
    controller.syncEngine().markPassStarted();
    controller.syncEngine().markReady();
    EXPECT_TRUE(controller.isReadyForSync());
    controller.syncEngine().markStopped();
    EXPECT_TRUE(controller.isSyncEngineStoped());
    EXPECT_FALSE(controller.isReadyForSync());
    // The controller's engine outlives this test, so it is left started.
    controller.syncEngine().markPassStarted();
}
