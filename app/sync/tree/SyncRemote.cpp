/*
 * Carries the sync core's server requests to the request layers while keeping the caller's
 * SyncServices in force for what comes back. syncRemote() picks the remote set in the current
 * services, or else the process-wide one. The SyncRemote methods that take a delegate or a success
 * block wrap it so that it runs inside the services of the thread that asked, then call the
 * matching send method. ProcessSyncRemote implements those, and the plain queries, by passing on
 * to KQNetwork, KQServerDataModel and FileStorageRequest. The services are read from the calling
 * thread, so wrapping has to happen before the request is sent.
 */
#include "app/sync/tree/SyncRemote.h"

#include <utility>

#include "app/api/KQNetwork.h"
#include "app/core/CallSyncAPIFinishedDelegate.h"
#include "app/facade/KQServerDataModel.h"
#include "app/sync/tree/SyncServices.h"
#include "app/transport/KQFileLockDetailInfo.h"
#include "app/transport/KQHTTPNetWorkMannager.h"

namespace {

// The calling thread's services, held for a block that runs later on another thread.
std::shared_ptr<const SyncServices> callersServices() { return SyncServices::currentShared(); }

// Args is deduced from the std::function given, so the one template fits success and failure
// blocks of different signatures, as long as they return nothing.
template <typename... Args>
std::function<void(Args...)> within(const std::shared_ptr<const SyncServices>& services,
                                    std::function<void(Args...)> block) {
    // An empty block stays empty, so the receiver can still test for it; wrapped, it would look
    // set and throw std::bad_function_call when run.
    if (!block) return {};
    // The services are captured by value as a shared_ptr, so they live as long as the wrapped
    // block, even if the caller has let go of its own by then.
    return [services, block = std::move(block)](Args... args) {
        // Has to stand before the call: the scope covers the block and ends when it returns or
        // throws, so the caller's services apply to this one run.
        SyncServices::Scope scope(services);
        block(std::forward<Args>(args)...);
    };
}

// Hands each report on to the caller's delegate inside the caller's services.
class DelegateWithin : public CallSyncAPIFinishedDelegate {
public:
    // Reads the services while being built, so it has to be built on the thread that makes the
    // request, not on one that reports.
    explicit DelegateWithin(CallSyncAPIFinishedDelegate* target) : target_(target), services_(callersServices()) {}
    // Gives null for a null target, so the request layer sees that there is no delegate. The
    // overrides below use target_ without a check because this pointer is handed out only when
    // there is a target.
    CallSyncAPIFinishedDelegate* pointer() { return target_ ? this : nullptr; }

    void callAPIFinishedReturnStatus(int64_t status, const std::shared_ptr<KQMergeBase>& fileInfo,
                                     const std::string& callMethod) override {
        SyncServices::Scope scope(services_);
        target_->callAPIFinishedReturnStatus(status, fileInfo, callMethod);
    }
    void updateParentFolderForSparseFileDownload(const std::string& path) override {
        SyncServices::Scope scope(services_);
        target_->updateParentFolderForSparseFileDownload(path);
    }
    bool mayReplaceLocalFile(const std::string& localPath) override {
        SyncServices::Scope scope(services_);
        return target_->mayReplaceLocalFile(localPath);
    }
    // Passed on without entering the services, unlike the calls above, so the target answers under
    // whatever services the asking thread has.
    bool savesRowOfDownload() const override { return target_->savesRowOfDownload(); }

private:
    // Borrowed: the caller's delegate must outlive this object.
    CallSyncAPIFinishedDelegate* target_;
    std::shared_ptr<const SyncServices> services_;
};

}  // namespace

SyncRemote& SyncRemote::process() { return *processShared(); }

std::shared_ptr<SyncRemote> SyncRemote::processShared() {
    // Kept for late threads.
    static auto* remote = new std::shared_ptr<SyncRemote>(std::make_shared<ProcessSyncRemote>());
    return *remote;
}

// A remote set in the current services wins over the process-wide one. The reference owns nothing,
// so a remote taken from the services has to be kept by them while it is in use.
SyncRemote& syncRemote() {
    const auto& remote = SyncServices::current().remote;
    return remote ? *remote : SyncRemote::process();
}

// ---- The caller's services for blocks and delegates ----

int64_t SyncRemote::uploadFileMergeFile(const std::shared_ptr<KQMergeFile>& file,
                                        const std::optional<std::string>& parentKey, const std::string& originalPath,
                                        const std::string& resourceName, int64_t resourceSize,
                                        CallSyncAPIFinishedDelegate* delegate) {
    // The wrapper lives in this stack frame and is gone on return, so sendUploadFileMergeFile has
    // to make its last report before it returns and must not keep the pointer.
    DelegateWithin reports(delegate);
    return sendUploadFileMergeFile(file, parentKey, originalPath, resourceName, resourceSize, reports.pointer());
}

int64_t SyncRemote::downloadFileMergeFile(const std::shared_ptr<KQMergeFile>& file, const std::string& tempPath,
                                          const std::string& localPath, const std::optional<std::string>& resourceKey,
                                          CallSyncAPIFinishedDelegate* delegate,
                                          const std::optional<platform::Date>& modifyTime) {
    // Same lifetime as in the upload: reports may come from other threads, but only while the send
    // call is still running.
    DelegateWithin reports(delegate);
    return sendDownloadFileMergeFile(file, tempPath, localPath, resourceKey, reports.pointer(), modifyTime);
}

void SyncRemote::asyncGetFileInfoWithResourceKey(const std::string& resourceKey, int64_t resourceLocation,
                                                 FileInfoSuccess success, Failure failure) {
    // Taken here, before the send, since the blocks may run on a thread that has other services.
    auto services = callersServices();
    sendAsyncGetFileInfoWithResourceKey(resourceKey, resourceLocation, within(services, std::move(success)),
                                        within(services, std::move(failure)));
}

// From here to the delete, the changes follow one pattern: take the services, wrap both blocks,
// pass the other arguments on untouched.
void SyncRemote::createFolderWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                                  const std::string& fileName, DictionarySuccess success,
                                                  Failure failure) {
    auto services = callersServices();
    sendCreateFolderWithResourceLocation(resourceLocation, fileId, fileName, within(services, std::move(success)),
                                         within(services, std::move(failure)));
}

void SyncRemote::renameFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                                const std::string& fileName, DictionarySuccess success,
                                                Failure failure) {
    auto services = callersServices();
    sendRenameFileWithResourceLocation(resourceLocation, fileId, fileName, within(services, std::move(success)),
                                       within(services, std::move(failure)));
}

void SyncRemote::moveFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                              const std::string& toParentFileId, DoneSuccess success,
                                              Failure failure) {
    auto services = callersServices();
    sendMoveFileWithResourceLocation(resourceLocation, fileId, toParentFileId, within(services, std::move(success)),
                                     within(services, std::move(failure)));
}

// overwrite, suffixOnDuplicate and isAsync are not checked against each other here; a combination
// such as overwrite and suffixOnDuplicate both true goes to the send method as given.
void SyncRemote::copyFileWithFileId(const std::string& fileId, const std::string& toParentFileId,
                                    const std::string& fileName, const std::string& progressKey, bool overwrite,
                                    bool suffixOnDuplicate, bool isAsync, DictionarySuccess success,
                                    Failure failure) {
    auto services = callersServices();
    sendCopyFileWithFileId(fileId, toParentFileId, fileName, progressKey, overwrite, suffixOnDuplicate, isAsync,
                           within(services, std::move(success)), within(services, std::move(failure)));
}

void SyncRemote::deleteFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                                DoneSuccess success, Failure failure) {
    // With both blocks empty the services are still read, but nothing holds them past this call.
    auto services = callersServices();
    sendDeleteFileWithResourceLocation(resourceLocation, fileId, within(services, std::move(success)),
                                       within(services, std::move(failure)));
}

// ---- The request layers ----

std::optional<KQFileInfo> ProcessSyncRemote::getFileInfoWithResourceKey(const std::string& resourceKey,
                                                                        int64_t resourceLocation,
                                                                        platform::Error* error) {
    return KQNetwork::getFileInfoWithResourceKey(resourceKey, resourceLocation, error);
}

std::optional<std::vector<KQFolderInfo>> ProcessSyncRemote::getAllSubFoldersListWithResourceKey(
    const std::string& resourceKey, const std::string& path, platform::Error* error) {
    return KQNetwork::getAllSubFoldersListWithResourceKey(resourceKey, path, error);
}

std::optional<std::vector<KQFileListInfoResult>> ProcessSyncRemote::getAllSubFiles(
    int64_t resourceLocation, const std::vector<std::string>& foldersResourceKeys, platform::Error* error) {
    return KQNetwork::getAllSubFiles(resourceLocation, foldersResourceKeys, error);
}

// There is no error to fill, so the caller has just the optional to go by.
std::optional<platform::Date> ProcessSyncRemote::getServerTime() { return KQServerDataModel::getServerTime(); }

std::optional<SyncRemote::Json> ProcessSyncRemote::getResourceList(const std::optional<std::string>& resourceKey,
                                                                   const std::string& path, platform::Error* error) {
    return KQServerDataModel::getResourceList(resourceKey, path, error);
}

std::optional<SyncRemote::Json> ProcessSyncRemote::returnServerGroupSubFolderWithRsk(
    const std::optional<std::string>& resourceKey, const std::string& path, const std::optional<std::string>& groupId) {
    return KQServerDataModel::returnServerGroupSubFolderWithRsk(resourceKey, path, groupId);
}

std::optional<SyncRemote::Json> ProcessSyncRemote::getUpdateListV2(const std::optional<std::string>& resourceKey,
                                                                   int64_t resourceLocation, int64_t& basetime,
                                                                   platform::Error* error) {
    // basetime is a non-const reference, so the caller's own variable can change during this call;
    // a caller that still needs the old value has to copy it first.
    return KQServerDataModel::getUpdateListV2(resourceKey, resourceLocation, basetime, error);
}

std::optional<SyncRemote::Json> ProcessSyncRemote::getAdminFilterFileList(const std::optional<std::string>& domainId) {
    return KQServerDataModel::getAdminFilterFileList(domainId);
}

std::optional<SyncRemote::Json> ProcessSyncRemote::getShareFolderAllFiles(
    const std::function<void(const platform::Error*)>& failure) {
    // failure goes on as it is, without within, so it runs under whichever services are current on
    // the thread that calls it.
    return KQServerDataModel::getShareFolderAllFiles(failure);
}

std::optional<SyncRemote::Json> ProcessSyncRemote::getGroupRootFolders(platform::Error* error) {
    return KQServerDataModel::getGroupRootFolders(error);
}

std::optional<SyncRemote::Json> ProcessSyncRemote::getPublicRootFolders(platform::Error* error) {
    return KQServerDataModel::getPublicRootFolders(error);
}

std::shared_ptr<KQFileLockDetailInfo> ProcessSyncRemote::getFileLockInfo(const std::shared_ptr<KQMergeBase>& node) {
    return KQServerDataModel::getFileLockInfo(node);
}

FileStorageRequest::CurrentFile ProcessSyncRemote::currentFileInfo(const std::string& resourceKey, int64_t location) {
    return FileStorageRequest::currentFileInfo(resourceKey, location);
}

void ProcessSyncRemote::cancelAllRequests() {
    // Requests go out through two separate layers, so both have to be told; leaving one out would
    // let its requests run on.
    KQHTTPNetWorkMannager::sharedManager().cancelAllRequestsOperation();
    FileStorageRequest::cancleAllRequests();
}

int64_t ProcessSyncRemote::sendUploadFileMergeFile(const std::shared_ptr<KQMergeFile>& file,
                                                   const std::optional<std::string>& parentKey,
                                                   const std::string& originalPath, const std::string& resourceName,
                                                   int64_t resourceSize, CallSyncAPIFinishedDelegate* delegate) {
    // Coming from uploadFileMergeFile, the delegate is the wrapper or null. The wrapper is
    // destroyed soon after this returns, so the call must be finished with it by then.
    return KQServerDataModel::uploadFileMergeFile(file, parentKey, originalPath, resourceName, resourceSize, delegate);
}

int64_t ProcessSyncRemote::sendDownloadFileMergeFile(const std::shared_ptr<KQMergeFile>& file,
                                                     const std::string& tempPath, const std::string& localPath,
                                                     const std::optional<std::string>& resourceKey,
                                                     CallSyncAPIFinishedDelegate* delegate,
                                                     const std::optional<platform::Date>& modifyTime) {
    return KQServerDataModel::downloadFileMergeFile(file, tempPath, localPath, resourceKey, delegate, modifyTime);
}

void ProcessSyncRemote::sendAsyncGetFileInfoWithResourceKey(const std::string& resourceKey, int64_t resourceLocation,
                                                            FileInfoSuccess success, Failure failure) {
    // The blocks arrive already wrapped by the public method and are just moved on; wrapping them
    // again would enter the same services twice.
    KQNetwork::asyncGetFileInfoWithResourceKey(resourceKey, resourceLocation, std::move(success), std::move(failure));
}

void ProcessSyncRemote::sendCreateFolderWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                                             const std::string& fileName, DictionarySuccess success,
                                                             Failure failure) {
    KQNetwork::createFolderWithResourceLocation(resourceLocation, fileId, fileName, std::move(success),
                                                std::move(failure));
}

void ProcessSyncRemote::sendRenameFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                                           const std::string& fileName, DictionarySuccess success,
                                                           Failure failure) {
    KQNetwork::renameFileWithResourceLocation(resourceLocation, fileId, fileName, std::move(success),
                                              std::move(failure));
}

void ProcessSyncRemote::sendMoveFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                                         const std::string& toParentFileId, DoneSuccess success,
                                                         Failure failure) {
    KQNetwork::moveFileWithResourceLocation(resourceLocation, fileId, toParentFileId, std::move(success),
                                            std::move(failure));
}

void ProcessSyncRemote::sendCopyFileWithFileId(const std::string& fileId, const std::string& toParentFileId,
                                               const std::string& fileName, const std::string& progressKey,
                                               bool overwrite, bool suffixOnDuplicate, bool isAsync,
                                               DictionarySuccess success, Failure failure) {
    // Three bools stand side by side, so the compiler wouldn't notice two of them swapped; their
    // order has to agree from copyFileWithFileId through the send method to this call.
    KQNetwork::copyFileWithFileId(fileId, toParentFileId, fileName, progressKey, overwrite, suffixOnDuplicate, isAsync,
                                  std::move(success), std::move(failure));
}

void ProcessSyncRemote::sendDeleteFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                                           DoneSuccess success, Failure failure) {
    // Either block may be empty here, as within keeps an empty one empty.
    KQNetwork::deleteFileWithResourceLocation(resourceLocation, fileId, std::move(success), std::move(failure));
}
