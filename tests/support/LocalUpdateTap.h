#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/SyncEngineIntake.h"
#include "app/shared/core/KQSyncDefines.h"
#include "app/sync/engine/ControllerIntake.h"

namespace plexo::test {

// One local change as the watcher or the executor hands it to the sync engine's intake.
struct LocalUpdate {
    std::string path;
    std::optional<std::string> destPath;
    KQChangeEvent eventType = kKQChangeEventUnknown;
    KQSyncTarget syncTarget = kKQSyncTargetUnknown;
    bool isFolder = false;
};

// Hands every local change that reaches the sync engine's intake to the listener, on the
// caller's thread, before the controller takes it, for as long as the tap lives. The intake it
// puts in front of the controller's stays (forwarding everything) when the tap ends; the end
// waits for a listener call still running.
class LocalUpdateTap {
public:
    using Listener = std::function<void(const LocalUpdate&)>;

    explicit LocalUpdateTap(Listener listener) { Front::installed().setListener(std::move(listener)); }
    ~LocalUpdateTap() { Front::installed().setListener({}); }
    LocalUpdateTap(const LocalUpdateTap&) = delete;
    LocalUpdateTap& operator=(const LocalUpdateTap&) = delete;

private:
    class Front final : public SyncEngineIntake {
    public:
        // The one front, installed again if something installed another intake meanwhile.
        static Front& installed() {
            static Front* front = [] {
                installControllerAsSyncEngineIntake();
                return new Front(SyncEngineIntake::current());  // lives for the process
            }();
            if (&SyncEngineIntake::current() != front) SyncEngineIntake::install(front);
            return *front;
        }
        void setListener(Listener listener) {
            std::lock_guard lock(mutex_);
            listener_ = std::move(listener);
        }
        bool isSyncEngineStoped() const override { return next_.isSyncEngineStoped(); }
        bool isSyncEnginePaused() const override { return next_.isSyncEnginePaused(); }
        std::optional<std::vector<std::string>> adminFilterList() override { return next_.adminFilterList(); }
        void onLocalUpdateWithPath(const std::string& path, const std::optional<std::string>& destPath,
                                   KQChangeEvent eventType, KQSyncTarget syncTarget, bool isFolder) override {
            {
                std::lock_guard lock(mutex_);
                if (listener_) listener_(LocalUpdate{path, destPath, eventType, syncTarget, isFolder});
            }
            next_.onLocalUpdateWithPath(path, destPath, eventType, syncTarget, isFolder);
        }

    private:
        explicit Front(SyncEngineIntake& next) : next_(next) {}
        SyncEngineIntake& next_;
        std::mutex mutex_;
        Listener listener_;
    };
};

}  // namespace plexo::test
