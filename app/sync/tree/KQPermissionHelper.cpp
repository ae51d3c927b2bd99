/*
 * Switches an item between read-only and its earlier mode, remembering that mode in a process-wide
 * table so it can be put back.
 */
#include "app/sync/tree/KQPermissionHelper.h"

#include <fstream>
#include <map>
#include <mutex>

#include "app/logging/KQLog.h"
#include "platform/fs/FileManager.h"

namespace {
// Guards the table below, which lives in memory only; after a restart the default modes apply.
std::mutex gMutex;
std::map<std::string, uint32_t> gModesBeforeReadOnly;
}  // namespace

unsigned KQPermissionHelper::currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The value after the six characters of "Umask:" is octal, so "0022" becomes 18 decimal.
        if (line.rfind("Umask:", 0) == 0) return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

bool KQPermissionHelper::writePermissionOnPath(const std::string& path, bool isReadOnly) {
    platform::Error error;
    auto facts = platform::FileManager::facts(path, &error, platform::LinkMode::Follow);
    bool ok = false;
    if (facts) {
        uint32_t mode;
        if (isReadOnly) {
            {
                std::lock_guard lock(gMutex);
                // An item already at 0555 is not recorded, so a second read-only call keeps the
                // mode remembered by the first.
                if (facts->mode != 0555) gModesBeforeReadOnly[path] = facts->mode;
            }
            mode = 0555;
        } else {
            std::lock_guard lock(gMutex);
            auto it = gModesBeforeReadOnly.find(path);
            if (it != gModesBeforeReadOnly.end()) {
                mode = it->second;
                gModesBeforeReadOnly.erase(it);
            } else {
                // With a mask of 027, a folder gets 0750 and a file 0640.
                mode = (facts->type == platform::ItemType::Directory ? 0755u : 0644u) & ~currentUmask();
            }
        }
        ok = platform::FileManager::setPermissions(path, mode, &error);
    }
    if (!ok)
        KQLOG_ERROR(kKQLogCategoryXattr, "change file readonly permission failed!\npath: {}\nerror: {}", path,
                    error.description());
    return ok;
}
