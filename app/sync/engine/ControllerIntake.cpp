#include "app/sync/engine/ControllerIntake.h"

#include "app/core/SyncEngineIntake.h"
#include "app/sync/engine/KQCoreSyncController.h"

namespace {
class ControllerIntake final : public SyncEngineIntake {
public:
    bool isSyncEngineStoped() const override { return KQCoreSyncController::sharedInstance().isSyncEngineStoped(); }
    void onLocalUpdateWithPath(const std::string& path, const std::optional<std::string>& destPath,
                               KQChangeEvent eventType, KQSyncTarget syncTarget, bool isFolder) override {
        KQCoreSyncController::sharedInstance().onLocalUpdateWithPath(path, destPath, eventType, syncTarget, isFolder);
    }
};
}  // namespace

void installControllerAsSyncEngineIntake() {
    static auto* intake = new ControllerIntake();  // lives until the process ends
    SyncEngineIntake::install(intake);
}
