#include "app/sync/engine/ControllerIntake.h"

#include "app/core/SyncEngineIntake.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/intake/SyncCommandPort.h"
#include "app/sync/tree/EngineRunState.h"

namespace {
class ControllerIntake final : public SyncEngineIntake {
public:
    bool isSyncEngineStoped() const override { return KQCoreSyncController::sharedInstance().isSyncEngineStoped(); }
    void onLocalUpdateWithPath(const std::string& path, const std::optional<std::string>& destPath,
                               KQChangeEvent eventType, KQSyncTarget syncTarget, bool isFolder) override {
        KQCoreSyncController::sharedInstance().onLocalUpdateWithPath(path, destPath, eventType, syncTarget, isFolder);
    }
};

class ControllerRunState final : public EngineRunState {
public:
    bool isSyncEnginePaused() const override { return KQCoreSyncController::sharedInstance().isSyncEnginePaused(); }
    bool isSyncEngineStoped() const override { return KQCoreSyncController::sharedInstance().isSyncEngineStoped(); }
    std::optional<std::vector<std::string>> adminFilterList() override {
        return KQCoreSyncController::sharedInstance().adminFilterList();
    }
};
}  // namespace

void installControllerAsSyncEngineIntake() {
    static auto* intake = new ControllerIntake();  // lives until the process ends
    SyncEngineIntake::install(intake);
}

void installControllerAsSyncCommandTarget() {
    SyncCommandPort::setCommandTarget({.isPathInSyncRoot = &KQCoreSyncController::isPathInSyncRoot,
                                       .run = &KQCoreSyncController::finderMenuTask});
}

void installControllerAsEngineRunState() {
    static auto* state = new ControllerRunState();  // lives until the process ends
    EngineRunState::install(state);
}
