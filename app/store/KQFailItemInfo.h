/*
 * Holds one failed item in memory and offers the static parts the store needs: table names,
 * database key and column binding. Rows reach the private fields through binding(), other code
 * through the accessors. Reason codes become text through the two static message functions, which
 * need no record.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/db/TableBinding.h"

using OptionalText = std::optional<std::string>;

// One item whose last sync failed, with the reason code. Paths are kept in Unicode form D.
class KQFailItemInfo {
public:
    static const std::string& tableName();
    static const std::string& tableNewName();
    static std::string databaseKey();
    static const platform::db::TableBinding<KQFailItemInfo>& binding();

    // The text shown for a reason code (none for 39); code 41 depends on the sync job.
    static std::optional<std::string> getMsgFromCode(int64_t code, int64_t syncJob);
    // The message key of a code (none for 39).
    static std::optional<std::string> messageKeyForCode(int64_t code, int64_t syncJob);
    // Code 1 is stored like other failures, but KQSyncDataBaseMgr::addFailDetail tests this to
    // leave out the failed badge in Finder.
    bool isAutoRetry() const { return errCode_ == 1; }
    const OptionalText& getKeyPath() const { return localPath_; }

    int32_t ID() const { return ID_; }
    void setID(int32_t v) { ID_ = v; }
    int64_t syncNo() const { return syncNo_; }
    void setSyncNo(int64_t v) { syncNo_ = v; }
    int64_t syncType() const { return syncType_; }
    void setSyncType(int64_t v) { syncType_ = v; }
    int64_t errCode() const { return errCode_; }
    void setErrCode(int64_t v) { errCode_ = v; }
    int32_t isDir() const { return isDir_; }
    void setIsDir(int32_t v) { isDir_ = v; }
    const OptionalText& localPath() const { return localPath_; }
    void setLocalPath(const OptionalText& v);
    const OptionalText& serverPath() const { return serverPath_; }
    // Converts to form D, unlike setLocalPath, so text compared with serverPath() has to be in
    // form D too.
    void setServerPath(const OptionalText& v);
    const OptionalText& resourceKey() const { return resourceKey_; }
    void setResourceKey(const OptionalText& v) { resourceKey_ = v; }
    const OptionalText& parentResourceKey() const { return parentResourceKey_; }
    void setParentResourceKey(const OptionalText& v) { parentResourceKey_ = v; }
    double lastTime() const { return lastTime_; }
    void setLastTime(double v) { lastTime_ = v; }
    int64_t fileNumber() const { return fileNumber_; }
    void setFileNumber(int64_t v) { fileNumber_ = v; }
    int64_t flag() const { return flag_; }
    void setFlag(int64_t v) { flag_ = v; }

    std::string description() const;

private:
    int32_t ID_ = 0;
    // KQSyncDataBaseMgr puts the sync job here, not the number of a synced pair.
    int64_t syncNo_ = 0;
    // KQSyncDataBaseMgr puts the sync target here.
    int64_t syncType_ = 0;
    int64_t errCode_ = 0;
    int32_t isDir_ = 0;
    OptionalText localPath_;
    OptionalText serverPath_;
    OptionalText resourceKey_;
    // Stays none when the failed node has no parent.
    OptionalText parentResourceKey_;
    // Filled by KQSyncDataBaseMgr with seconds since 1970.
    double lastTime_ = 0;
    int64_t fileNumber_ = 0;
    int64_t flag_ = 0;
};
