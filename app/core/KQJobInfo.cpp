#include "app/core/KQJobInfo.h"

#include "app/log/KQLog.h"

KQJobInfo::KQJobInfo() { logArray_.reserve(5); }

void KQJobInfo::addLog(const OptionalText& text) {
    if (text) logArray_.push_back(*text);
}

std::string KQJobInfo::description() const {
    std::string out = "🎃job start🎃";
    for (const auto& line : logArray_) out += "\n" + line;
    out += "\n🎃job end🎃";
    return out;
}

std::shared_ptr<KQJobInfo> KQJobInfo::jobInfoWithServerUpdate(const KQServerUpdateInfo* info) {
    if (!info) return nullptr;
    auto job = make();
    job->setIsFolder(info->isFolder);
    job->setResourceKey(info->resourceKey);
    job->setParentResouceKey(info->parentResourceKey);
    job->setSyncType(info->syncType);
    job->setOwnerid(info->ownerid);

    const std::string src = info->src.value_or("(null)");
    const std::string dest = info->dest.value_or("(null)");
    switch (info->act) {
        case 0:
        case 1:
            job->setServerPath(info->dest);
            job->setEventType(kKQChangeEventServerAdd);
            break;
        case 2:
            job->setServerPath(info->dest);
            job->setEventType(kKQChangeEventServerRestore);
            break;
        case 3:
        case 4:
            job->setServerPath(info->src);
            job->setDestPath(info->dest);
            job->setEventType(info->act == 3 ? kKQChangeEventServerMove : kKQChangeEventServerRename);
            KQLOG_INFO(kKQLogCategoryDetermineMqtt,
                       "Noti -> kKQServerUpdateAct_Rename, file srcPath:{}, file destPath: {},  isFolder: {}", src,
                       dest, info->isFolder ? 1 : 0);
            break;
        case 5:
            job->setServerPath(info->src);
            job->setEventType(kKQChangeEventServerDelete);
            KQLOG_INFO(kKQLogCategoryDetermineMqtt,
                       "Noti -> kKQServerUpdateAct_Delete, file srcPath: {}, file destPath: {},  isFolder: {}", src,
                       dest, info->isFolder ? 1 : 0);
            break;
        case 6:
            job->setServerPath(info->src);
            job->setEventType(kKQChangeEventServerShare);
            break;
        case 7:
            job->setServerPath(info->src);
            job->setEventType(kKQChangeEventServerCancelShare);
            break;
        case 8:
            job->setServerPath(info->src);
            if (job->syncType() == kKQSyncTargetShare) job->setEventType(kKQChangeEventServerDelete);
            else if (job->syncType() == kKQSyncTargetGroup) job->setEventType(kKQChangeEventServerRefreshParent);
            else return nullptr;
            break;
        case 9:
            job->setServerPath(info->src);
            if (job->syncType() != kKQSyncTargetGroup) return nullptr;
            job->setEventType(kKQChangeEventServerRefreshParent);
            break;
        case 15:
            return nullptr;
        case 16:
            job->setServerPath(info->src);
            if (job->syncType() != kKQSyncTargetGroup) return nullptr;
            job->setEventType(kKQChangeEventServerDelete);
            break;
        case 17:
            job->setServerPath(info->src);
            job->setEventType(kKQChangeEventServerUpdateOwnershipRead);
            break;
        case 18:
            job->setServerPath(info->src);
            job->setEventType(kKQChangeEventServerUpdateOwnershipWrite);
            break;
        case 19:
            job->setServerPath(info->src);
            job->setEventType(kKQChangeEventServerFileLock);
            break;
        case 20:
            job->setServerPath(info->src);
            job->setEventType(kKQChangeEventServerFileUnlock);
            break;
        case 21:
            job->setServerPath(info->src);
            job->setEventType(kKQChangeEventServerCreateFileLink);
            break;
        case 22:
            job->setServerPath(info->src);
            job->setEventType(kKQChangeEventServerDeleteFileLink);
            break;
        default:
            // 10-14, negative and unknown acts: a job with no event and no path.
            break;
    }
    return job;
}
