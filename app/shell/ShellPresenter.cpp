#include "app/shell/ShellPresenter.h"

#include <mutex>

#include "app/shared/core/AppHooks.h"

namespace {
std::mutex gMutex;
std::shared_ptr<ShellPresenter>* gPresenter = new std::shared_ptr<ShellPresenter>();  // lives until exit
const bool gRegistered = AppHooks::add("shell presenter", [] {
    std::lock_guard lock(gMutex);
    return static_cast<bool>(*gPresenter);
});
}  // namespace

void ShellPresenter::install(std::shared_ptr<ShellPresenter> presenter) {
    std::lock_guard lock(gMutex);
    *gPresenter = std::move(presenter);
}

ShellPresenter& ShellPresenter::shared() {
    static ShellPresenter* none = new ShellPresenter();  // lives until exit
    std::lock_guard lock(gMutex);
    return *gPresenter ? **gPresenter : *none;
}
