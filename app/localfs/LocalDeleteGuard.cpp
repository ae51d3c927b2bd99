/*
 * Holds the installed delete guard in one atomic pointer, so it can be replaced and looked up from
 * different threads, and falls back to a guard that only logs.
 */
#include "app/localfs/LocalDeleteGuard.h"

#include <atomic>

#include "app/shared/core/AppHooks.h"
#include "app/log/KQLog.h"

namespace {
class NoDeleteGuard final : public LocalDeleteGuard {
public:
    void deleteAlert(const std::string& path, int64_t, bool, bool, Completion) override {
        KQLOG_ERROR(kKQLogCategoryFileWatch, "no delete guard: deletion left undecided: {}", path);
    }
    void setIsStopWatch(bool) override {}
    void setIsEventDropped(bool) override {}
};

std::atomic<LocalDeleteGuard*> gInstalled{nullptr};
const bool gHook = AppHooks::add("local delete guard", [] { return gInstalled.load() != nullptr; });
}  // namespace

LocalDeleteGuard& LocalDeleteGuard::current() {
    if (auto* installed = gInstalled.load()) return *installed;
    static auto* none = new NoDeleteGuard();  // lives until the process ends
    return *none;
}

// The exchange is a single atomic step, so two concurrent installs cannot both be answered the
// same previous guard.
LocalDeleteGuard* LocalDeleteGuard::install(LocalDeleteGuard* guard) { return gInstalled.exchange(guard); }
