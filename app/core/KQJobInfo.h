#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shared/core/KQSyncDefines.h"

using OptionalText = std::optional<std::string>;

// Kind of a server change notice.
enum KQServerUpdateAct : int32_t {
    kKQServerUpdateAct_Add = 0,
    kKQServerUpdateAct_Rename = 4,
    kKQServerUpdateAct_Delete = 5,
};

// A server-side change notice; every field starts at zero or none.
struct KQServerUpdateInfo {
    int32_t act = 0;
    bool isFolder = false;
    OptionalText src;
    OptionalText dest;
    OptionalText resourceKey;
    OptionalText parentResourceKey;
    int64_t syncType = 0;
    OptionalText ownerid;
};

// A service result code with the decoded answer, returned by the blocking rename and move calls.
struct KQServerResult {
    int64_t resultCode = 0;
    std::shared_ptr<const void> result;  // the decoded answer, held as the caller's type
};

// One sync folder configuration (offered; nothing fills it).
struct KQSyncConfigInfo {
    bool isValid = false;
    bool isAutoSync = false;
    int32_t reason = 0;
    OptionalText syncNo;
    OptionalText localPath;
    OptionalText serverPath;
    OptionalText localPathKey;
    OptionalText resourceKey;
    double configDate = 0;
};

// The sync job record handed to the engine. Jobs have no value equality: the engine's queues
// add and remove them by identity (compare the shared pointers).
class KQJobInfo {
public:
    KQJobInfo();
    static std::shared_ptr<KQJobInfo> make() { return std::make_shared<KQJobInfo>(); }

    // The job a server change notice produces, or none (see the act table in the .cpp).
    static std::shared_ptr<KQJobInfo> jobInfoWithServerUpdate(const KQServerUpdateInfo* info);

    const OptionalText& localPath() const { return localPath_; }
    void setLocalPath(OptionalText v) { localPath_ = std::move(v); }
    const OptionalText& serverPath() const { return serverPath_; }
    void setServerPath(OptionalText v) { serverPath_ = std::move(v); }
    int32_t eventType() const { return eventType_; }
    void setEventType(int32_t v) { eventType_ = v; }
    bool isFolder() const { return isFolder_; }
    void setIsFolder(bool v) { isFolder_ = v; }
    const OptionalText& destPath() const { return destPath_; }
    void setDestPath(OptionalText v) { destPath_ = std::move(v); }
    bool isHandleGroupRemovePermissionNoti() const { return isHandleGroupRemovePermissionNoti_; }
    void setIsHandleGroupRemovePermissionNoti(bool v) { isHandleGroupRemovePermissionNoti_ = v; }
    uint64_t priority() const { return priority_; }
    void setPriority(uint64_t v) { priority_ = v; }
    const OptionalText& resourceKey() const { return resourceKey_; }
    void setResourceKey(OptionalText v) { resourceKey_ = std::move(v); }
    const OptionalText& parentResouceKey() const { return parentResouceKey_; }
    void setParentResouceKey(OptionalText v) { parentResouceKey_ = std::move(v); }
    int64_t syncType() const { return syncType_; }
    void setSyncType(int64_t v) { syncType_ = v; }
    const OptionalText& ownerid() const { return ownerid_; }
    void setOwnerid(OptionalText v) { ownerid_ = std::move(v); }
    const std::vector<std::string>& logArray() const { return logArray_; }
    void setLogArray(std::vector<std::string> v) { logArray_ = std::move(v); }
    const OptionalText& lastCallerName() const { return lastCallerName_; }
    void setLastCallerName(OptionalText v) { lastCallerName_ = std::move(v); }

    // Appends a trace line; a missing text is ignored.
    void addLog(const OptionalText& text);
    // "🎃job start🎃", each trace line on its own line, "🎃job end🎃".
    std::string description() const;

private:
    OptionalText localPath_;
    OptionalText serverPath_;
    int32_t eventType_ = 0;
    bool isFolder_ = false;
    OptionalText destPath_;
    bool isHandleGroupRemovePermissionNoti_ = false;
    uint64_t priority_ = 1;
    OptionalText resourceKey_;
    OptionalText parentResouceKey_;
    int64_t syncType_ = 0;
    OptionalText ownerid_;
    std::vector<std::string> logArray_;
    OptionalText lastCallerName_;
};

using JobInfoRef = std::shared_ptr<KQJobInfo>;
