// The controller's pass lifecycle: launch, restart timer, pause, task counting, logout.
#include "app/sync/engine/KQCoreSyncController.h"

void KQCoreSyncController::init() {}
void KQCoreSyncController::processAfterLoginFinish() {}
void KQCoreSyncController::startSync() {}
void KQCoreSyncController::checkBaseTime() {}
void KQCoreSyncController::checkPersonalFolderOff() {}
void KQCoreSyncController::launchSyncEngine() {}
void KQCoreSyncController::startSyncWithSelectedPaths(const std::vector<platform::UserInfo>&,
                                                      const std::vector<std::string>&) {}
void KQCoreSyncController::stopOperationQueueAndaddNewOp(bool, int64_t, const std::optional<std::string>&) {}
void KQCoreSyncController::stopSyncTask() {}
void KQCoreSyncController::pauseSyncTask(bool) {}
bool KQCoreSyncController::isExistSyncTask() const { return false; }
bool KQCoreSyncController::isUserLogin() const { return false; }
void KQCoreSyncController::timerLaunch() {}
void KQCoreSyncController::taskNumberUpdate() {}
void KQCoreSyncController::syncTaskNumberChanged(const platform::Notification*) {}
void KQCoreSyncController::syncTaskAllCompleted() {}
void KQCoreSyncController::updateAppMainMenuState(int) {}
void KQCoreSyncController::updateAppMenuSyncState() {}
void KQCoreSyncController::reloadSyncConfig(const platform::Notification*) {}
void KQCoreSyncController::logout() {}
