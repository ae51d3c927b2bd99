#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/KQApiTargetType.h"

// Every request of the typed client to the drive service's REST interface. One value per case;
// the static functions make them. Ids, keys and share numbers are percent-encoded into paths,
// queries and bodies.
class SyncApi : public KQApiTargetType {
public:
    enum class Case {
        updateList, fileList, sharedList, groupFolderList, groupFolderListV3, groupFolderInfo, groupFolderSetting,
        kickout, activities, folderSize, fileSize, syncList, createFolder, moveFile, renameFile, deleteFile, copyFile,
        checkUpload, fileInfo, syncFolderList, syncFileList, getShareLink, createShareLink, deleteShareLink, fileLock,
        fileLockInfo, cancelShareFolder, removeShareFolder, getSharedFolderInfo, domainSetting, loginList, quota, user
    };
    enum class FileListOrder { asc, dsc };
    static const char* orderText(FileListOrder order) { return order == FileListOrder::asc ? "asc" : "dsc"; }

    using Ptr = std::shared_ptr<const SyncApi>;
    static Ptr updateList(uint64_t baseTime, int64_t pagingRow, const std::string& resourceKey, int64_t startNum);
    static Ptr fileList(FileListOrder order, int64_t pagingRow, const std::string& resourceKey, const std::string& sort,
                        int64_t startNum);
    static Ptr sharedList(FileListOrder order, int64_t pagingRow, const std::string& sort, int64_t startNum);
    static Ptr groupFolderList(int64_t includeOfficeFolder);
    static Ptr groupFolderListV3(const std::optional<std::string>& collaboDriveIds);
    static Ptr groupFolderInfo(const std::string& resourceLocation, const std::string& groupId,
                               const std::optional<std::string>& expandFields);
    static Ptr groupFolderSetting(const std::string& resourceLocation, const std::string& groupId);
    static Ptr kickout(const std::string& myClientKey, const std::optional<std::string>& clientKey,
                       const std::optional<std::string>& option);
    static Ptr activities(int64_t resourceLocation, const std::string& fileId, int64_t count,
                          const std::optional<std::string>& cursor);
    static Ptr folderSize(const std::vector<std::string>& resourceKeys);
    static Ptr fileSize(const std::vector<std::string>& resourceKeys);
    static Ptr syncList(const std::string& type, const std::string& key);
    static Ptr createFolder(int64_t resourceLocation, const std::string& fileId, const std::string& fileName,
                            int64_t retryTimes);
    static Ptr moveFile(int64_t resourceLocation, const std::string& fileId, const std::string& toParentFileId);
    static Ptr renameFile(int64_t resourceLocation, const std::string& fileId, const std::string& fileName,
                          int64_t retryTimes);
    static Ptr deleteFile(int64_t resourceLocation, const std::string& fileId);
    static Ptr copyFile(const std::string& fileId, const std::string& toParentFileId, const std::string& fileName,
                        const std::string& progressKey, bool isAsync, bool overwrite, bool suffixOnDuplicate);
    static Ptr checkUpload(const std::string& parentResKey, int64_t resourceLocation, const std::string& fileName,
                           int64_t fileSize, const std::string& modifiedTime, bool overwrite,
                           const std::optional<std::string>& addonKey);
    static Ptr fileInfo(const std::string& resourceKey, int64_t resourceLocation, int64_t retryTimes);
    static Ptr syncFolderList(const std::string& resourceKey, int64_t resourceLocation, int64_t startNum,
                              int64_t pagingRow, int64_t retryTimes);
    static Ptr syncFileList(int64_t resourceLocation, const std::vector<std::string>& folderResKeys, int64_t startNum,
                            int64_t pagingRow, int64_t retryTimes);
    static Ptr getShareLink(const std::string& fileId, int64_t resourceLocation);
    static Ptr createShareLink(const std::string& fileId, const std::string& linkType, int64_t linkValidityPeriod,
                               int64_t resourceLocation);
    static Ptr deleteShareLink(const std::string& fileId, int64_t resourceLocation);
    static Ptr fileLock(int64_t resourceLocation, const std::string& fileId);
    static Ptr fileLockInfo(int64_t resourceLocation, const std::string& fileId);
    static Ptr cancelShareFolder(const std::string& fileId);
    static Ptr removeShareFolder(const std::string& shareNo, int64_t resourceLocation);
    static Ptr getSharedFolderInfo(const std::string& shareNo, int64_t resourceLocation);
    static Ptr domainSetting();
    static Ptr loginList();
    static Ptr quota();
    static Ptr user();

    Case caseValue() const { return case_; }

    std::string baseURL() const override;
    std::string path() const override;
    HTTPMethod method() const override;
    ApiTask task() const override;
    std::map<std::string, std::string> headers() const override;
    int64_t retryTimes() const override;
    ApiTargetKind targetKind() const override { return ApiTargetKind::Sync; }

    // The service prefix from the stored resource location ("/service/" or "/service/rl/<n>/").
    static std::string servicePrefix();
    // The fixed layout of the small JSON text bodies.
    static std::string textBody(const std::vector<std::pair<std::string, std::string>>& members);

private:
    explicit SyncApi(Case c) : case_(c) {}
    Case case_;
    // The case's values (only those of the case are used).
    uint64_t baseTime_ = 0;
    int64_t pagingRow_ = 0, startNum_ = 0, includeOfficeFolder_ = 0, resourceLocation_ = 0, count_ = 0;
    int64_t retryTimes_ = 0, fileSize_ = 0, linkValidityPeriod_ = 0;
    std::string resourceKey_, sort_, resourceLocationText_, groupId_, myClientKey_, fileId_, type_, key_;
    std::string fileName_, toParentFileId_, progressKey_, parentResKey_, modifiedTime_, linkType_, shareNo_;
    std::optional<std::string> collaboDriveIds_, expandFields_, clientKey_, option_, cursor_, addonKey_;
    std::vector<std::string> keys_;
    FileListOrder order_ = FileListOrder::asc;
    bool isAsync_ = false, overwrite_ = false, suffixOnDuplicate_ = false;
};
