#include "app/api/SyncApi.h"

#include "app/api/KQNetworkConfig.h"
#include "app/core/SessionCookies.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/HostTable.h"
#include "app/transport/ParameterEncoding.h"

using nlohmann::json;
using Value = platform::Value;

namespace {

std::string seg(const std::string& text) { return ParameterEncoding::encodeComponent(text); }
std::string num(int64_t value) { return std::to_string(value); }
// A JSON string of a local name; bytes that are not UTF-8 become U+FFFD instead of throwing.
std::string jsonText(const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}


}  // namespace

#define SYNCAPI_MAKE(c) std::shared_ptr<SyncApi> api(new SyncApi(Case::c))

SyncApi::Ptr SyncApi::updateList(uint64_t baseTime, int64_t pagingRow, const std::string& resourceKey, int64_t startNum) {
    SYNCAPI_MAKE(updateList);
    api->baseTime_ = baseTime; api->pagingRow_ = pagingRow; api->resourceKey_ = resourceKey; api->startNum_ = startNum;
    return api;
}
SyncApi::Ptr SyncApi::fileList(FileListOrder order, int64_t pagingRow, const std::string& resourceKey,
                               const std::string& sort, int64_t startNum) {
    SYNCAPI_MAKE(fileList);
    api->order_ = order; api->pagingRow_ = pagingRow; api->resourceKey_ = resourceKey; api->sort_ = sort;
    api->startNum_ = startNum;
    return api;
}
SyncApi::Ptr SyncApi::sharedList(FileListOrder order, int64_t pagingRow, const std::string& sort, int64_t startNum) {
    SYNCAPI_MAKE(sharedList);
    api->order_ = order; api->pagingRow_ = pagingRow; api->sort_ = sort; api->startNum_ = startNum;
    return api;
}
SyncApi::Ptr SyncApi::groupFolderList(int64_t includeOfficeFolder) {
    SYNCAPI_MAKE(groupFolderList);
    api->includeOfficeFolder_ = includeOfficeFolder;
    return api;
}
SyncApi::Ptr SyncApi::groupFolderListV3(const std::optional<std::string>& collaboDriveIds) {
    SYNCAPI_MAKE(groupFolderListV3);
    api->collaboDriveIds_ = collaboDriveIds;
    return api;
}
SyncApi::Ptr SyncApi::groupFolderInfo(const std::string& resourceLocation, const std::string& groupId,
                                      const std::optional<std::string>& expandFields) {
    SYNCAPI_MAKE(groupFolderInfo);
    api->resourceLocationText_ = resourceLocation; api->groupId_ = groupId; api->expandFields_ = expandFields;
    return api;
}
SyncApi::Ptr SyncApi::groupFolderSetting(const std::string& resourceLocation, const std::string& groupId) {
    SYNCAPI_MAKE(groupFolderSetting);
    api->resourceLocationText_ = resourceLocation; api->groupId_ = groupId;
    return api;
}
SyncApi::Ptr SyncApi::kickout(const std::string& myClientKey, const std::optional<std::string>& clientKey,
                              const std::optional<std::string>& option) {
    SYNCAPI_MAKE(kickout);
    api->myClientKey_ = myClientKey; api->clientKey_ = clientKey; api->option_ = option;
    return api;
}
SyncApi::Ptr SyncApi::activities(int64_t resourceLocation, const std::string& fileId, int64_t count,
                                 const std::optional<std::string>& cursor) {
    SYNCAPI_MAKE(activities);
    api->resourceLocation_ = resourceLocation; api->fileId_ = fileId; api->count_ = count; api->cursor_ = cursor;
    return api;
}
SyncApi::Ptr SyncApi::folderSize(const std::vector<std::string>& resourceKeys) {
    SYNCAPI_MAKE(folderSize);
    api->keys_ = resourceKeys;
    return api;
}
SyncApi::Ptr SyncApi::fileSize(const std::vector<std::string>& resourceKeys) {
    SYNCAPI_MAKE(fileSize);
    api->keys_ = resourceKeys;
    return api;
}
SyncApi::Ptr SyncApi::syncList(const std::string& type, const std::string& key) {
    SYNCAPI_MAKE(syncList);
    api->type_ = type; api->key_ = key;
    return api;
}
SyncApi::Ptr SyncApi::createFolder(int64_t resourceLocation, const std::string& fileId, const std::string& fileName,
                                   int64_t retryTimes) {
    SYNCAPI_MAKE(createFolder);
    api->resourceLocation_ = resourceLocation; api->fileId_ = fileId; api->fileName_ = fileName;
    api->retryTimes_ = retryTimes;
    return api;
}
SyncApi::Ptr SyncApi::moveFile(int64_t resourceLocation, const std::string& fileId, const std::string& toParentFileId) {
    SYNCAPI_MAKE(moveFile);
    api->resourceLocation_ = resourceLocation; api->fileId_ = fileId; api->toParentFileId_ = toParentFileId;
    return api;
}
SyncApi::Ptr SyncApi::renameFile(int64_t resourceLocation, const std::string& fileId, const std::string& fileName,
                                 int64_t retryTimes) {
    SYNCAPI_MAKE(renameFile);
    api->resourceLocation_ = resourceLocation; api->fileId_ = fileId; api->fileName_ = fileName;
    api->retryTimes_ = retryTimes;
    return api;
}
SyncApi::Ptr SyncApi::deleteFile(int64_t resourceLocation, const std::string& fileId) {
    SYNCAPI_MAKE(deleteFile);
    api->resourceLocation_ = resourceLocation; api->fileId_ = fileId;
    return api;
}
SyncApi::Ptr SyncApi::copyFile(const std::string& fileId, const std::string& toParentFileId, const std::string& fileName,
                               const std::string& progressKey, bool isAsync, bool overwrite, bool suffixOnDuplicate) {
    SYNCAPI_MAKE(copyFile);
    api->fileId_ = fileId; api->toParentFileId_ = toParentFileId; api->fileName_ = fileName;
    api->progressKey_ = progressKey; api->isAsync_ = isAsync; api->overwrite_ = overwrite;
    api->suffixOnDuplicate_ = suffixOnDuplicate;
    return api;
}
SyncApi::Ptr SyncApi::checkUpload(const std::string& parentResKey, int64_t resourceLocation,
                                  const std::string& fileName, int64_t fileSize, const std::string& modifiedTime,
                                  bool overwrite, const std::optional<std::string>& addonKey) {
    SYNCAPI_MAKE(checkUpload);
    api->parentResKey_ = parentResKey; api->resourceLocation_ = resourceLocation; api->fileName_ = fileName;
    api->fileSize_ = fileSize; api->modifiedTime_ = modifiedTime; api->overwrite_ = overwrite;
    api->addonKey_ = addonKey;
    return api;
}
SyncApi::Ptr SyncApi::fileInfo(const std::string& resourceKey, int64_t resourceLocation, int64_t retryTimes) {
    SYNCAPI_MAKE(fileInfo);
    api->resourceKey_ = resourceKey; api->resourceLocation_ = resourceLocation; api->retryTimes_ = retryTimes;
    return api;
}
SyncApi::Ptr SyncApi::syncFolderList(const std::string& resourceKey, int64_t resourceLocation, int64_t startNum,
                                     int64_t pagingRow, int64_t retryTimes) {
    SYNCAPI_MAKE(syncFolderList);
    api->resourceKey_ = resourceKey; api->resourceLocation_ = resourceLocation; api->startNum_ = startNum;
    api->pagingRow_ = pagingRow; api->retryTimes_ = retryTimes;
    return api;
}
SyncApi::Ptr SyncApi::syncFileList(int64_t resourceLocation, const std::vector<std::string>& folderResKeys,
                                   int64_t startNum, int64_t pagingRow, int64_t retryTimes) {
    SYNCAPI_MAKE(syncFileList);
    api->resourceLocation_ = resourceLocation; api->keys_ = folderResKeys; api->startNum_ = startNum;
    api->pagingRow_ = pagingRow; api->retryTimes_ = retryTimes;
    return api;
}
SyncApi::Ptr SyncApi::getShareLink(const std::string& fileId, int64_t resourceLocation) {
    SYNCAPI_MAKE(getShareLink);
    api->fileId_ = fileId; api->resourceLocation_ = resourceLocation;
    return api;
}
SyncApi::Ptr SyncApi::createShareLink(const std::string& fileId, const std::string& linkType,
                                      int64_t linkValidityPeriod, int64_t resourceLocation) {
    SYNCAPI_MAKE(createShareLink);
    api->fileId_ = fileId; api->linkType_ = linkType; api->linkValidityPeriod_ = linkValidityPeriod;
    api->resourceLocation_ = resourceLocation;
    return api;
}
SyncApi::Ptr SyncApi::deleteShareLink(const std::string& fileId, int64_t resourceLocation) {
    SYNCAPI_MAKE(deleteShareLink);
    api->fileId_ = fileId; api->resourceLocation_ = resourceLocation;
    return api;
}
SyncApi::Ptr SyncApi::fileLock(int64_t resourceLocation, const std::string& fileId) {
    SYNCAPI_MAKE(fileLock);
    api->resourceLocation_ = resourceLocation; api->fileId_ = fileId;
    return api;
}
SyncApi::Ptr SyncApi::fileLockInfo(int64_t resourceLocation, const std::string& fileId) {
    SYNCAPI_MAKE(fileLockInfo);
    api->resourceLocation_ = resourceLocation; api->fileId_ = fileId;
    return api;
}
SyncApi::Ptr SyncApi::cancelShareFolder(const std::string& fileId) {
    SYNCAPI_MAKE(cancelShareFolder);
    api->fileId_ = fileId;
    return api;
}
SyncApi::Ptr SyncApi::removeShareFolder(const std::string& shareNo, int64_t resourceLocation) {
    SYNCAPI_MAKE(removeShareFolder);
    api->shareNo_ = shareNo; api->resourceLocation_ = resourceLocation;
    return api;
}
SyncApi::Ptr SyncApi::getSharedFolderInfo(const std::string& shareNo, int64_t resourceLocation) {
    SYNCAPI_MAKE(getSharedFolderInfo);
    api->shareNo_ = shareNo; api->resourceLocation_ = resourceLocation;
    return api;
}
SyncApi::Ptr SyncApi::domainSetting() { SYNCAPI_MAKE(domainSetting); return api; }
SyncApi::Ptr SyncApi::loginList() { SYNCAPI_MAKE(loginList); return api; }
SyncApi::Ptr SyncApi::quota() { SYNCAPI_MAKE(quota); return api; }
SyncApi::Ptr SyncApi::user() { SYNCAPI_MAKE(user); return api; }

#undef SYNCAPI_MAKE

std::string SyncApi::servicePrefix() {
    auto location = KQNetworkConfig::resourceLocation();
    return location ? "/service/rl/" + num(*location) + "/" : "/service/";
}

std::string SyncApi::baseURL() const {
    return KQDomainConfig::replaceDomain(HostTable::baseURL(HostTable::kDriveApi));
}

std::string SyncApi::path() const {
    const std::string rl = "/rl/" + num(resourceLocation_);
    const std::string file = rl + "/v1/files/" + seg(fileId_);
    switch (case_) {
    case Case::updateList: return servicePrefix() + "v2/sync/updateList";
    case Case::fileList: return servicePrefix() + "file/list";
    case Case::sharedList: return "/service/shared/list";
    case Case::groupFolderList: return "/service/group/list";
    case Case::groupFolderListV3: return "/v1/collabo-drives";
    case Case::groupFolderInfo: return "/rl/" + seg(resourceLocationText_) + "/v1/collabo-drives/" + seg(groupId_);
    case Case::groupFolderSetting:
        return "/rl/" + seg(resourceLocationText_) + "/v1/collabo-drives/" + seg(groupId_) + "/domain-setting";
    case Case::kickout: return "/service/sync/kickOut";
    case Case::activities: return file + "/activities";
    case Case::folderSize: return servicePrefix() + "file/getFolderSize";
    case Case::fileSize: return servicePrefix() + "file/getFileSize";
    case Case::syncList: return "/service/sync/list";
    case Case::createFolder: return file + "/createfolder";
    case Case::moveFile: return file + "/move";
    case Case::renameFile: return file + "/rename";
    case Case::deleteFile: return file;
    case Case::copyFile: return "/v1/files/" + seg(fileId_) + "/copy";
    case Case::checkUpload: return rl + "/v1/files/" + seg(parentResKey_);
    case Case::fileInfo: return "/service" + rl + "/file/get";
    case Case::syncFolderList: return "/service" + rl + "/sync/folder/list";
    case Case::syncFileList: return "/service" + rl + "/sync/file/list";
    case Case::getShareLink:
    case Case::createShareLink:
    case Case::deleteShareLink: return file + "/link";
    case Case::fileLock:
    case Case::fileLockInfo: return file + "/lock";
    case Case::cancelShareFolder: return "/v1/files/" + seg(fileId_) + "/share";
    case Case::removeShareFolder:
    case Case::getSharedFolderInfo: return rl + "/v1/shared-folders/" + seg(shareNo_);
    case Case::domainSetting: return "/v1/domain-setting";
    case Case::loginList: return "/service/sync/getLoginList";
    case Case::quota: return servicePrefix() + "quota/get";
    case Case::user: return "/v1/users/me";
    }
    return "";
}

HTTPMethod SyncApi::method() const {
    switch (case_) {
    case Case::kickout: case Case::createFolder: case Case::moveFile: case Case::renameFile: case Case::copyFile:
    case Case::checkUpload: case Case::syncFileList: case Case::createShareLink: case Case::fileLock:
    case Case::loginList:
        return HTTPMethod::POST;
    case Case::deleteFile: case Case::deleteShareLink: case Case::cancelShareFolder: case Case::removeShareFolder:
        return HTTPMethod::DELETE;
    default:
        return HTTPMethod::GET;
    }
}

std::string SyncApi::textBody(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out = "{\n    ";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i) out += ",\n    ";
        out += jsonText(members[i].first) + ": " + members[i].second;
    }
    return out + "\n}";
}

ApiTask SyncApi::task() const {
    ApiTask t;
    auto& q = t.urlParameters;
    q["service"] = "drive";
    auto body = [&](std::string text) {
        t.kind = ApiTask::Kind::TextBody;
        t.body = std::move(text);
    };
    switch (case_) {
    case Case::updateList:
        q["baseTime"] = Value(static_cast<int64_t>(baseTime_)); q["pagingRow"] = pagingRow_;
        q["resourceKey"] = resourceKey_; q["startNum"] = startNum_;
        break;
    case Case::fileList:
        q["order"] = orderText(order_); q["pagingRow"] = pagingRow_; q["resourceKey"] = resourceKey_;
        q["sort"] = sort_; q["startNum"] = startNum_;
        break;
    case Case::sharedList:
        q["order"] = orderText(order_); q["pagingRow"] = pagingRow_; q["sort"] = sort_; q["startNum"] = startNum_;
        break;
    case Case::groupFolderList: q["includeOfficeFolder"] = includeOfficeFolder_; break;
    case Case::groupFolderListV3:
        if (collaboDriveIds_ && !collaboDriveIds_->empty()) q["collaboDriveIds"] = *collaboDriveIds_;
        break;
    case Case::groupFolderInfo:
        if (expandFields_) q["expandFields"] = *expandFields_;
        break;
    case Case::kickout:
        q["myClientKey"] = myClientKey_;
        if (clientKey_) q["clientKey"] = *clientKey_;
        if (option_) q["option"] = *option_;
        break;
    case Case::activities:
        q["count"] = count_;
        if (cursor_) q["cursor"] = *cursor_;
        break;
    case Case::folderSize:
    case Case::fileSize: {
        Value::Array keys;
        for (const auto& k : keys_) keys.emplace_back(k);
        q["resourceKey"] = Value(keys);
        t.kind = ApiTask::Kind::QueryArray;
        break;
    }
    case Case::syncList: q["type"] = type_; q["clientKey"] = key_; break;
    case Case::createFolder: body(textBody({{"fileName", jsonText(fileName_)}})); break;
    case Case::moveFile: body(textBody({{"toParentFileId", jsonText(toParentFileId_)}})); break;
    case Case::renameFile:
        q["suffixOnDuplicate"] = false;
        body(textBody({{"fileName", jsonText(fileName_)}}));
        break;
    case Case::copyFile:
        t.kind = ApiTask::Kind::JSONBody;
        t.jsonBody = {{"toParentFileId", toParentFileId_}, {"fileName", fileName_}, {"progressKey", progressKey_},
                      {"overwrite", overwrite_}, {"suffixOnDuplicate", suffixOnDuplicate_}, {"isAsync", isAsync_}};
        break;
    case Case::checkUpload:
        t.kind = ApiTask::Kind::JSONBody;
        t.jsonBody = {{"fileName", fileName_}, {"fileSize", fileSize_}, {"modifiedTime", modifiedTime_},
                      {"overwrite", overwrite_}, {"addonKey", addonKey_.value_or("")}, {"service", "drive"}};
        break;
    case Case::fileInfo: q["resourceKey"] = resourceKey_; break;
    case Case::syncFolderList:
        q["resourceKey"] = resourceKey_; q["startNum"] = startNum_; q["pagingRow"] = pagingRow_;
        break;
    case Case::syncFileList: {
        q["startNum"] = startNum_; q["pagingRow"] = pagingRow_;
        std::string text = "resourceKey=";
        for (size_t i = 0; i < keys_.size(); ++i) {
            if (i) text += "&resourceKey=";
            text += seg(keys_[i]);
        }
        body(text);
        break;
    }
    case Case::createShareLink:
        body(textBody({{"linkType", jsonText(linkType_)},
                       {"permissionType", jsonText("WRITE")},
                       {"linkValidityPeriod", num(linkValidityPeriod_)}}));
        break;
    case Case::getSharedFolderInfo: q["expandFields"] = "domainSetting,useRevision"; break;
    case Case::user:
        q["expandFields"] = "domainSetting,serviceFunction,isDriveAdministrator,userDetail,accessibleResourceLocations";
        break;
    default: break;
    }
    return t;
}

std::map<std::string, std::string> SyncApi::headers() const {
    std::map<std::string, std::string> h;
    // Read when the request is built; left out when the store is empty.
    if (auto cookie = SessionCookies::current().cookieHeader(); cookie && !cookie->empty()) h["cookie"] = *cookie;
    switch (case_) {
    case Case::createFolder: case Case::moveFile: case Case::renameFile: case Case::copyFile:
    case Case::createShareLink:
        h["Content-Type"] = "application/json";
        break;
    default: break;
    }
    return h;
}

int64_t SyncApi::retryTimes() const {
    switch (case_) {
    case Case::createFolder: case Case::renameFile: case Case::fileInfo: case Case::syncFolderList:
    case Case::syncFileList:
        return retryTimes_;
    default:
        return 0;
    }
}
