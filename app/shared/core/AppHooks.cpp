/*
 * Keeps one process-wide, mutex-guarded list of hooks, in the order they were added.
 */
#include "app/shared/core/AppHooks.h"

#include <mutex>

namespace {
struct Registry {
    std::mutex mutex;
    std::vector<AppHooks::Hook> hooks;
};
Registry& registry() {
    // Built on first use, so static initialisers in other source files can register at any point
    // of start-up.
    static Registry* r = new Registry();  // lives until the process ends
    return *r;
}
}  // namespace

bool AppHooks::add(std::string name, std::function<bool()> isInstalled) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.hooks.push_back({std::move(name), std::move(isInstalled)});
    return true;
}

std::vector<AppHooks::Hook> AppHooks::all() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.hooks;
}

std::vector<std::string> AppHooks::missing() {
    std::vector<std::string> out;
    // Loops over a copy, so the callbacks run without the lock held.
    for (const auto& hook : all()) {
        if (!hook.isInstalled()) out.push_back(hook.name);
    }
    return out;
}
