#include "app/store/UploadLimit.h"

#include <mutex>

#include "app/shared/core/AppHooks.h"

namespace {
std::mutex gMutex;
std::function<int64_t()> gProvider;
const bool gHook = AppHooks::add("upload limit provider", [] {
    std::lock_guard lock(gMutex);
    return bool(gProvider);
});
}  // namespace

int64_t UploadLimit::fileUploadLimitSize() {
    std::function<int64_t()> provider;
    {
        std::lock_guard lock(gMutex);
        provider = gProvider;
    }
    return provider ? provider() : 0;
}

void UploadLimit::setProvider(std::function<int64_t()> provider) {
    std::lock_guard lock(gMutex);
    gProvider = std::move(provider);
}
