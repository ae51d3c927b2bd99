/*
 * Holds one item row in memory, with plain accessors, access by field name and whole-row
 * comparison. The setters for the file name and the two paths convert to Unicode form D, and the
 * other setters store what they get. A new record already has usable defaults, so code that fills
 * only some fields still yields a complete row.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/SqlValue.h"
#include "platform/db/TableBinding.h"

using OptionalText = std::optional<std::string>;

// The last known state of one synced item. Names and paths are kept in Unicode form D.
class KQFileInformationDB {
public:
    static const std::string& tableName();
    static const std::string& tableNewName();
    static std::string databaseKey();
    // The column list that setValue and valueForKey search, so the field names they accept are the
    // column names given here.
    static const platform::db::TableBinding<KQFileInformationDB>& binding();
    // Joins the text of several rows for one log entry; KQSyncDataBaseMgr uses it when a batch
    // cannot be saved.
    static std::string description(const std::vector<KQFileInformationDB>& rows);

    int32_t ID() const { return ID_; }
    void setID(int32_t v) { ID_ = v; }
    const OptionalText& fileName() const { return fileName_; }
    void setFileName(const OptionalText& v);
    const OptionalText& fileTime() const { return fileTime_; }
    void setFileTime(const OptionalText& v) { fileTime_ = v; }
    const OptionalText& relativePath() const { return relativePath_; }
    void setRelativePath(const OptionalText& v);
    const OptionalText& parentPath() const { return parentPath_; }
    void setParentPath(const OptionalText& v);
    const OptionalText& resourceKey() const { return resourceKey_; }
    void setResourceKey(const OptionalText& v) { resourceKey_ = v; }
    int64_t systemFileNumber() const { return systemFileNumber_; }
    void setSystemFileNumber(int64_t v) { systemFileNumber_ = v; }
    int64_t fileSize() const { return fileSize_; }
    void setFileSize(int64_t v) { fileSize_ = v; }
    int64_t isFolder() const { return isFolder_; }
    void setIsFolder(int64_t v) { isFolder_ = v; }
    int64_t isLocked() const { return isLocked_; }
    void setIsLocked(int64_t v) { isLocked_ = v; }
    int64_t storeState() const { return storeState_; }
    void setStoreState(int64_t v) { storeState_ = v; }
    int64_t syncInfoType() const { return syncInfoType_; }
    void setSyncInfoType(int64_t v) { syncInfoType_ = v; }
    int64_t virusType() const { return virusType_; }
    void setVirusType(int64_t v) { virusType_ = v; }
    int64_t uploadCount() const { return uploadCount_; }
    void setUploadCount(int64_t v) { uploadCount_ = v; }

    // Key-value access by field name ("ID" for the id). An unknown key is logged and ignored.
    void setValue(const platform::db::SqlValue& value, const std::string& key);
    // None means the key is unknown.
    std::optional<platform::db::SqlValue> valueForKey(const std::string& key) const;

    std::string description() const;
    // Compares every field, the id included, so two rows for the same item with different ids are
    // not equal.
    bool operator==(const KQFileInformationDB&) const = default;

private:
    // Primary key; 0 until it is set or loaded.
    int32_t ID_ = 0;
    // The text fields start as empty strings, not as none. A setter can still store none, so
    // readers have to handle both.
    OptionalText fileName_ = std::string();
    OptionalText fileTime_ = std::string();
    OptionalText relativePath_ = std::string();
    OptionalText parentPath_ = std::string();
    OptionalText resourceKey_ = std::string();
    int64_t systemFileNumber_ = 0;
    int64_t fileSize_ = 0;
    int64_t isFolder_ = 0;
    int64_t isLocked_ = 0;
    int64_t storeState_ = 1;     // Online
    int64_t syncInfoType_ = 4;   // Unknown
    int64_t virusType_ = 0;
    int64_t uploadCount_ = 0;
};
