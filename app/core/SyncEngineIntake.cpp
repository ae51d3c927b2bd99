#include "app/core/SyncEngineIntake.h"

#include <atomic>

#include "app/shared/core/AppHooks.h"
#include "app/log/KQLog.h"

namespace {
class NoSyncEngine final : public SyncEngineIntake {
public:
    bool isSyncEngineStoped() const override { return false; }
    bool isSyncEnginePaused() const override { return false; }
    std::optional<std::vector<std::string>> adminFilterList() override { return std::nullopt; }
    void onLocalUpdateWithPath(const std::string& path, const std::optional<std::string>&, KQChangeEvent, KQSyncTarget,
                               bool) override {
        KQLOG_ERROR(kKQLogCategoryFileWatch, "no sync engine: local change left out: {}", path);
    }
};

std::atomic<SyncEngineIntake*> gInstalled{nullptr};
const bool gHook = AppHooks::add("sync engine intake", [] { return gInstalled.load() != nullptr; });
}  // namespace

SyncEngineIntake& SyncEngineIntake::current() {
    if (auto* installed = gInstalled.load()) return *installed;
    static auto* none = new NoSyncEngine();  // lives until the process ends
    return *none;
}

void SyncEngineIntake::install(SyncEngineIntake* intake) { gInstalled.store(intake); }
