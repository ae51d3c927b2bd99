#include "app/sync/tree/EngineRunState.h"

#include <atomic>

namespace {
class NoController final : public EngineRunState {
public:
    bool isSyncEnginePaused() const override { return false; }
    bool isSyncEngineStoped() const override { return false; }
    std::optional<std::vector<std::string>> adminFilterList() override { return std::nullopt; }
};

std::atomic<EngineRunState*> gInstalled{nullptr};
}  // namespace

EngineRunState& EngineRunState::current() {
    if (auto* installed = gInstalled.load()) return *installed;
    static auto* none = new NoController();  // lives until the process ends
    return *none;
}

// The pointer isn't owned, and references handed out earlier still lead to the former object.
void EngineRunState::install(EngineRunState* state) { gInstalled.store(state); }
