#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/shared/core/KQSyncDefines.h"

// What the layers below the sync engine ask of it: whether it is paused or stopped, which
// file-name extensions the administrator forbids, and the entry for local changes the watcher
// hands over. The engine's controller fills it (the composition root installs it). While none
// is installed the engine counts as running and not paused, nothing is forbidden, and a local
// change is logged and left out.
class SyncEngineIntake {
public:
    virtual ~SyncEngineIntake() = default;

    virtual bool isSyncEngineStoped() const = 0;
    virtual bool isSyncEnginePaused() const = 0;
    // Extensions without the dot; none while none is known.
    virtual std::optional<std::vector<std::string>> adminFilterList() = 0;
    virtual void onLocalUpdateWithPath(const std::string& path, const std::optional<std::string>& destPath,
                                       KQChangeEvent eventType, KQSyncTarget syncTarget, bool isFolder) = 0;

    static SyncEngineIntake& current();
    // The object must outlive every caller (none: back to the state above).
    static void install(SyncEngineIntake* intake);
};
