#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/FileStorageRequest.h"
#include "app/api/KQFileInfo.h"
#include "app/api/KQFileListInfoResult.h"
#include "app/api/KQFolderInfo.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class CallSyncAPIFinishedDelegate;
class KQFileLockDetailInfo;
class KQMergeBase;
class KQMergeFile;

// The requests the sync core (tree, decision, controller, engine, executor) makes of the
// service, one member per kind, each with the shape of the request layers' own call. The
// process's remote (process()) sends them through those layers; an engine can carry another
// in its services.
//
// Blocking members answer on the calling thread. The blocks of the asynchronous members and the
// delegate of the transfers may run on the request layers' threads: they run there inside the
// services of the thread that made the request (its Scope, else the process's).
class SyncRemote {
public:
    using Json = nlohmann::json;
    using Dictionary = platform::Value::Dictionary;
    using Failure = std::function<void(const platform::Error& error)>;
    using DictionarySuccess = std::function<void(const std::optional<Dictionary>& dictionary)>;
    using DoneSuccess = std::function<void(bool done)>;
    using FileInfoSuccess = std::function<void(const KQFileInfo& info)>;

    virtual ~SyncRemote() = default;

    // The one that sends through the request layers; lives as long as the process.
    static SyncRemote& process();
    static std::shared_ptr<SyncRemote> processShared();

    // ---- Items and lists (blocking) ----
    virtual std::optional<KQFileInfo> getFileInfoWithResourceKey(const std::string& resourceKey,
                                                                 int64_t resourceLocation, platform::Error* error) = 0;
    virtual std::optional<std::vector<KQFolderInfo>> getAllSubFoldersListWithResourceKey(
        const std::string& resourceKey, const std::string& path, platform::Error* error) = 0;
    virtual std::optional<std::vector<KQFileListInfoResult>> getAllSubFiles(
        int64_t resourceLocation, const std::vector<std::string>& foldersResourceKeys, platform::Error* error) = 0;
    virtual std::optional<platform::Date> getServerTime() = 0;
    virtual std::optional<Json> getResourceList(const std::optional<std::string>& resourceKey, const std::string& path,
                                                platform::Error* error) = 0;
    virtual std::optional<Json> returnServerGroupSubFolderWithRsk(const std::optional<std::string>& resourceKey,
                                                                  const std::string& path,
                                                                  const std::optional<std::string>& groupId) = 0;
    virtual std::optional<Json> getUpdateListV2(const std::optional<std::string>& resourceKey,
                                                int64_t resourceLocation, int64_t& basetime,
                                                platform::Error* error) = 0;
    virtual std::optional<Json> getAdminFilterFileList(const std::optional<std::string>& domainId) = 0;
    virtual std::optional<Json> getShareFolderAllFiles(
        const std::function<void(const platform::Error*)>& failure = {}) = 0;
    virtual std::optional<Json> getGroupRootFolders(platform::Error* error) = 0;
    virtual std::optional<Json> getPublicRootFolders(platform::Error* error) = 0;
    virtual std::shared_ptr<KQFileLockDetailInfo> getFileLockInfo(const std::shared_ptr<KQMergeBase>& node) = 0;
    virtual FileStorageRequest::CurrentFile currentFileInfo(const std::string& resourceKey, int64_t location) = 0;
    // Ends every request under way (a stopped engine).
    virtual void cancelAllRequests() = 0;

    // ---- Transfers (blocking; the delegate hears the outcome before they return) ----
    int64_t uploadFileMergeFile(const std::shared_ptr<KQMergeFile>& file, const std::optional<std::string>& parentKey,
                                const std::string& originalPath, const std::string& resourceName, int64_t resourceSize,
                                CallSyncAPIFinishedDelegate* delegate);
    int64_t downloadFileMergeFile(const std::shared_ptr<KQMergeFile>& file, const std::string& tempPath,
                                  const std::string& localPath, const std::optional<std::string>& resourceKey,
                                  CallSyncAPIFinishedDelegate* delegate,
                                  const std::optional<platform::Date>& modifyTime);

    // ---- Item operations (asynchronous: one of the two blocks runs once) ----
    void asyncGetFileInfoWithResourceKey(const std::string& resourceKey, int64_t resourceLocation,
                                         FileInfoSuccess success, Failure failure);
    void createFolderWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                          const std::string& fileName, DictionarySuccess success, Failure failure);
    void renameFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                        const std::string& fileName, DictionarySuccess success, Failure failure);
    void moveFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                      const std::string& toParentFileId, DoneSuccess success, Failure failure);
    void copyFileWithFileId(const std::string& fileId, const std::string& toParentFileId, const std::string& fileName,
                            const std::string& progressKey, bool overwrite, bool suffixOnDuplicate, bool isAsync,
                            DictionarySuccess success, Failure failure);
    void deleteFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId, DoneSuccess success,
                                        Failure failure);

protected:
    // What the members above send once their blocks and delegate carry the caller's services.
    virtual int64_t sendUploadFileMergeFile(const std::shared_ptr<KQMergeFile>& file,
                                            const std::optional<std::string>& parentKey,
                                            const std::string& originalPath, const std::string& resourceName,
                                            int64_t resourceSize, CallSyncAPIFinishedDelegate* delegate) = 0;
    virtual int64_t sendDownloadFileMergeFile(const std::shared_ptr<KQMergeFile>& file, const std::string& tempPath,
                                              const std::string& localPath,
                                              const std::optional<std::string>& resourceKey,
                                              CallSyncAPIFinishedDelegate* delegate,
                                              const std::optional<platform::Date>& modifyTime) = 0;
    virtual void sendAsyncGetFileInfoWithResourceKey(const std::string& resourceKey, int64_t resourceLocation,
                                                     FileInfoSuccess success, Failure failure) = 0;
    virtual void sendCreateFolderWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                                      const std::string& fileName, DictionarySuccess success,
                                                      Failure failure) = 0;
    virtual void sendRenameFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                                    const std::string& fileName, DictionarySuccess success,
                                                    Failure failure) = 0;
    virtual void sendMoveFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                                  const std::string& toParentFileId, DoneSuccess success,
                                                  Failure failure) = 0;
    virtual void sendCopyFileWithFileId(const std::string& fileId, const std::string& toParentFileId,
                                        const std::string& fileName, const std::string& progressKey, bool overwrite,
                                        bool suffixOnDuplicate, bool isAsync, DictionarySuccess success,
                                        Failure failure) = 0;
    virtual void sendDeleteFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                                    DoneSuccess success, Failure failure) = 0;
};

// Sends every request through the request layers' static calls, as the core did before it had
// a remote of its own. Another remote can derive from it and change some requests only.
class ProcessSyncRemote : public SyncRemote {
public:
    std::optional<KQFileInfo> getFileInfoWithResourceKey(const std::string& resourceKey, int64_t resourceLocation,
                                                         platform::Error* error) override;
    std::optional<std::vector<KQFolderInfo>> getAllSubFoldersListWithResourceKey(const std::string& resourceKey,
                                                                                 const std::string& path,
                                                                                 platform::Error* error) override;
    std::optional<std::vector<KQFileListInfoResult>> getAllSubFiles(int64_t resourceLocation,
                                                                    const std::vector<std::string>& foldersResourceKeys,
                                                                    platform::Error* error) override;
    std::optional<platform::Date> getServerTime() override;
    std::optional<Json> getResourceList(const std::optional<std::string>& resourceKey, const std::string& path,
                                        platform::Error* error) override;
    std::optional<Json> returnServerGroupSubFolderWithRsk(const std::optional<std::string>& resourceKey,
                                                          const std::string& path,
                                                          const std::optional<std::string>& groupId) override;
    std::optional<Json> getUpdateListV2(const std::optional<std::string>& resourceKey, int64_t resourceLocation,
                                        int64_t& basetime, platform::Error* error) override;
    std::optional<Json> getAdminFilterFileList(const std::optional<std::string>& domainId) override;
    std::optional<Json> getShareFolderAllFiles(const std::function<void(const platform::Error*)>& failure) override;
    std::optional<Json> getGroupRootFolders(platform::Error* error) override;
    std::optional<Json> getPublicRootFolders(platform::Error* error) override;
    std::shared_ptr<KQFileLockDetailInfo> getFileLockInfo(const std::shared_ptr<KQMergeBase>& node) override;
    FileStorageRequest::CurrentFile currentFileInfo(const std::string& resourceKey, int64_t location) override;
    void cancelAllRequests() override;

protected:
    int64_t sendUploadFileMergeFile(const std::shared_ptr<KQMergeFile>& file,
                                    const std::optional<std::string>& parentKey, const std::string& originalPath,
                                    const std::string& resourceName, int64_t resourceSize,
                                    CallSyncAPIFinishedDelegate* delegate) override;
    int64_t sendDownloadFileMergeFile(const std::shared_ptr<KQMergeFile>& file, const std::string& tempPath,
                                      const std::string& localPath, const std::optional<std::string>& resourceKey,
                                      CallSyncAPIFinishedDelegate* delegate,
                                      const std::optional<platform::Date>& modifyTime) override;
    void sendAsyncGetFileInfoWithResourceKey(const std::string& resourceKey, int64_t resourceLocation,
                                             FileInfoSuccess success, Failure failure) override;
    void sendCreateFolderWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                              const std::string& fileName, DictionarySuccess success,
                                              Failure failure) override;
    void sendRenameFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                            const std::string& fileName, DictionarySuccess success,
                                            Failure failure) override;
    void sendMoveFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                          const std::string& toParentFileId, DoneSuccess success,
                                          Failure failure) override;
    void sendCopyFileWithFileId(const std::string& fileId, const std::string& toParentFileId,
                                const std::string& fileName, const std::string& progressKey, bool overwrite,
                                bool suffixOnDuplicate, bool isAsync, DictionarySuccess success,
                                Failure failure) override;
    void sendDeleteFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId, DoneSuccess success,
                                            Failure failure) override;
};

// The calling thread's remote (a Scope's services without one answer as the process's).
SyncRemote& syncRemote();
