#pragma once

#include <cstdint>
#include <memory>
#include <string>

class KQMergeBase;

// Receives the outcome of a transfer: the fail code, the tree node and the operation name;
// called on the thread that finishes the transfer, before the transfer method returns.
class CallSyncAPIFinishedDelegate {
public:
    virtual ~CallSyncAPIFinishedDelegate() = default;
    virtual void callAPIFinishedReturnStatus(int64_t status, const std::shared_ptr<KQMergeBase>& fileInfo,
                                             const std::string& callMethod) = 0;
    virtual void updateParentFolderForSparseFileDownload(const std::string& /*path*/) {}
    // Asked just before a download's content takes the place of the item at localPath: false
    // when that item is no longer what the download was decided on. The download then replaces
    // nothing and ends with kStatusLocalFileChanged.
    virtual bool mayReplaceLocalFile(const std::string& /*localPath*/) { return true; }
    // True when the completion of a successful download writes the node's row itself (after the
    // file is in place): the download then leaves the row to it, one write instead of two.
    virtual bool savesRowOfDownload() const { return false; }
    static constexpr int64_t kStatusLocalFileChanged = -2;
};
