#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "app/core/KQCommonTool.h"
#include "app/core/KQPreferences.h"
#include "app/localfs/KQFileOperation.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/localfs/KQSparseFileManager.h"
#include "app/log/KQLog.h"
#include "app/shell/KQAppDelegate.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "platform/foundation/Date.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/FileSystem.h"

namespace {
constexpr int64_t kStoreStateOnline = 1;
constexpr double kSecondsPerDay = 86400;
}  // namespace

double KQAppDelegate::getLastAccessTime(const std::string& path) {
    platform::FileSystem& files = platform::FileSystem::current();
    const int fd = files.open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return 0;
    struct statx status {};
    const int rc = ::statx(fd, "", AT_EMPTY_PATH, STATX_ATIME | STATX_BTIME, &status);
    files.close(fd);
    if (rc != 0) return 0;
    int64_t last = (status.stx_mask & STATX_ATIME) ? status.stx_atime.tv_sec : 0;
    if (status.stx_mask & STATX_BTIME) last = std::max<int64_t>(last, status.stx_btime.tv_sec);
    return static_cast<double>(last);
}

void KQAppDelegate::checkStorageSence() {
    auto db = KQSyncDataBaseMgr::shareManager().getDBMgr();
    if (!db) return;
    auto rows = db->getCacheStatusItems();
    const std::string root = KQPreferences::getLocationSyncRootPath();
    const double now = (clock_ ? clock_() : platform::Date::now()).timeIntervalSince1970();
    const double limit = KQPreferences::storageSenseTime() * kSecondsPerDay;
    if (limit == 0 || !rows || root.empty()) return;
    for (auto& row : *rows) {
        const std::string relative = row.relativePath().value_or("");
        if (relative.empty()) continue;
        const std::string path = root + (relative.front() == '/' ? "" : "/") + relative;
        // Only a file of its own below the root: no link is followed and nothing outside is freed.
        if (!KQFileOperation::staysUnderRoot(path, root)) continue;
        auto facts = platform::FileManager::facts(path);
        if (!facts || facts->type != platform::ItemType::File) continue;
        auto recorded = KQCommonTool::stringToDate(row.fileTime());
        if (!recorded) continue;
        const uint64_t modified = static_cast<uint64_t>(facts->modificationDate);
        if (modified != static_cast<uint64_t>(recorded->timeIntervalSince1970()) ||
            facts->size != static_cast<uint64_t>(row.fileSize()))
            continue;
        const double last = std::max(static_cast<double>(modified), getLastAccessTime(path));
        const double elapsed = now - last;
        if (elapsed < limit) continue;
        if (!KQSparseFileManager::fileFreeSpaceWith(path)) continue;
        KQLOG_INFO(kKQLogCategoryStorageSence,
                   "dbDate: {}\nlastOpenTime: {}\ntimeDifference: {:f}\nstorage time: {:f}\nturn cache file to cloud: {}",
                   KQCommonTool::dateToString(recorded), KQCommonTool::dateToString(platform::Date(last)), elapsed,
                   limit, path);
        row.setStoreState(kStoreStateOnline);
        if (auto made = platform::FileManager::facts(path)) row.setSystemFileNumber(static_cast<int64_t>(made->fileNumber));
        db->updateFileInfoToDB(&row);
        KQSharePropertyHelper::saveResourcekey(row.resourceKey(), path);
        platform::FileManager::setModificationDate(path, recorded->timeIntervalSince1970());
    }
}
