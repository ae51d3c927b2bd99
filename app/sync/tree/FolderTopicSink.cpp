/*
 * The installed callbacks live in one immutable, shared set. Each update takes its own reference
 * to that set under the mutex and calls it after unlocking, so a callback may itself call install
 * without deadlock.
 */
#include "app/sync/tree/FolderTopicSink.h"

#include <memory>
#include <mutex>

#include "app/shared/core/AppHooks.h"

namespace {
std::mutex gMutex;
std::shared_ptr<const FolderTopicSink::Calls> gCalls;

std::shared_ptr<const FolderTopicSink::Calls> current() {
    std::lock_guard lock(gMutex);
    return gCalls;
}

const bool gRegistered = AppHooks::add("folder topic sink", [] {
    auto calls = current();
    return calls && calls->updateTopicPath && calls->updateTopicInfo;
});
}  // namespace

void FolderTopicSink::install(Calls calls) {
    auto installed = std::make_shared<const Calls>(std::move(calls));
    std::lock_guard lock(gMutex);
    // A call already running keeps the old set alive through its own reference.
    gCalls = std::move(installed);
}

void FolderTopicSink::updateTopicPath(const std::string& path, const std::string& key) {
    auto calls = current();
    // Each callback is tested separately, since a set may be installed with only one filled.
    if (calls && calls->updateTopicPath) calls->updateTopicPath(path, key);
}

void FolderTopicSink::updateTopicInfo(const std::string& key, const std::string& path, int64_t syncType) {
    auto calls = current();
    if (calls && calls->updateTopicInfo) calls->updateTopicInfo(key, path, syncType);
}
