/*
 * Forwards the lower layers' engine queries, local changes and Finder commands to the process's
 * controller. The adapter keeps no state and looks the controller up on each call, so installing
 * it creates none. The first call through it does, if there is none yet, and the parts of a later
 * makeShared are then ignored.
 */
#include "app/sync/engine/ControllerIntake.h"

#include "app/core/SyncEngineIntake.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/intake/SyncCommandPort.h"

namespace {
class ControllerIntake final : public SyncEngineIntake {
public:
    bool isSyncEngineStoped() const override { return KQCoreSyncController::sharedInstance().isSyncEngineStoped(); }
    bool isSyncEnginePaused() const override { return KQCoreSyncController::sharedInstance().isSyncEnginePaused(); }
    std::optional<std::vector<std::string>> adminFilterList() override {
        return KQCoreSyncController::sharedInstance().adminFilterList();
    }
    void onLocalUpdateWithPath(const std::string& path, const std::optional<std::string>& destPath,
                               KQChangeEvent eventType, KQSyncTarget syncTarget, bool isFolder) override {
        KQCoreSyncController::sharedInstance().onLocalUpdateWithPath(path, destPath, eventType, syncTarget, isFolder);
    }
};
}  // namespace

void installControllerAsSyncEngineIntake() {
    // A repeated call installs the same object again, since the static is built once.
    static auto* intake = new ControllerIntake();  // lives until the process ends
    SyncEngineIntake::install(intake);
}

void installControllerAsSyncCommandTarget() {
    // Both are static members, so setting the target needs no controller instance.
    SyncCommandPort::setCommandTarget({.isPathInSyncRoot = &KQCoreSyncController::isPathInSyncRoot,
                                       .run = &KQCoreSyncController::finderMenuTask});
}
