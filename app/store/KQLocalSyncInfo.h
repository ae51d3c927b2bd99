#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/db/TableBinding.h"

using OptionalText = std::optional<std::string>;

// One synced pair: a server item the user chose to sync and where it lives on disk, with the
// last sync time (the same in every pair). Paths are kept in Unicode form D.
class KQLocalSyncInfo {
public:
    static const std::string& tableName();     // older layout
    static const std::string& tableNewName();  // current layout
    static std::string databaseKey();
    static const platform::db::TableBinding<KQLocalSyncInfo>& binding();

    int32_t ID() const { return ID_; }
    // Setting the id also sets the sync number.
    void setID(int32_t v) {
        ID_ = v;
        syncNo_ = v;
    }
    // The sync number always reads as the id.
    int32_t syncNo() {
        if (syncNo_ != ID_) syncNo_ = ID_;
        return syncNo_;
    }
    void setSyncNo(int32_t v) { syncNo_ = v; }
    int32_t isDir() const { return isDir_; }
    void setIsDir(int32_t v) { isDir_ = v; }
    const OptionalText& localPath() const { return localPath_; }
    void setLocalPath(const OptionalText& v);
    const OptionalText& serverPath() const { return serverPath_; }
    void setServerPath(const OptionalText& v);
    const OptionalText& resourceKey() const { return resourceKey_; }
    void setResourceKey(const OptionalText& v) { resourceKey_ = v; }
    int64_t syncInfoType() const { return syncInfoType_; }
    void setSyncInfoType(int64_t v) { syncInfoType_ = v; }
    double lastTime() const { return lastTime_; }
    void setLastTime(double v) { lastTime_ = v; }
    const OptionalText& topic() const { return topic_; }
    void setTopic(const OptionalText& v) { topic_ = v; }
    const OptionalText& sharedFolderId() const { return sharedFolderId_; }
    void setSharedFolderId(const OptionalText& v) { sharedFolderId_ = v; }

    std::string description() const;

private:
    int32_t ID_ = 0;
    int32_t syncNo_ = 0;
    int32_t isDir_ = 0;
    OptionalText localPath_;
    OptionalText serverPath_;
    OptionalText resourceKey_;
    int64_t syncInfoType_ = 0;
    double lastTime_ = 0;
    OptionalText topic_;
    OptionalText sharedFolderId_;
};
