#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/shared/core/KQSyncDefines.h"
#include "app/nodes/KQFileSharedProperty.h"
#include "app/nodes/KQMergeExtension.h"

class KQMergeFolder;
class KQFileLockDetailInfo;  // the lock details of the request layer, kept as they came

// A node of the sync tree: one synced item seen at three positions (Local, Server, DB).
//
// Threads: the pass thread builds and changes the tree, job operations write the node they run,
// and the watcher, bridge and menu threads read nodes found by path. Every field is therefore
// safe to use from any thread: flags and numbers are atomics; texts, records and links are
// guarded by a small lock of the node (taken only inside one accessor, never while calling out,
// never two at once) and handed out as copies. Records (share property, extension) are
// immutable once set: change one by setting a changed copy.
class KQMergeBase : public std::enable_shared_from_this<KQMergeBase> {
public:
    // Positions (KQExistPosition bits).
    enum Position : int32_t { kPositionLocal = 1, kPositionServer = 2, kPositionDB = 4 };
    // Full-path kinds.
    enum PathKind : int32_t { kPathLocal = 1, kPathServer = 2 };
    // Share-link and version settings the menu code stores on nodes; the tree never reads them.
    enum class LinkSetting { isOfficeLinkAvailable, isShareLinkAvailable, isShowShareLinkMenu,
                             specialSwitchForGroupFolder, useOfficeLink, useShareLink, maxLinkExpiredDays,
                             useVersion, count };

    virtual ~KQMergeBase();
    KQMergeBase(const KQMergeBase&) = delete;
    KQMergeBase& operator=(const KQMergeBase&) = delete;

    bool isDir() const { return isDir_; }
    bool isRoot() const { return isRoot_; }

    std::string name() const;
    void setName(const std::string& name);
    // The name before a pending local rename, kept in form D.
    std::optional<std::string> orgName() const;
    void setOrgName(const std::optional<std::string>& name);
    std::string resourceNo() const;
    void setResourceNo(const std::string& value);
    std::string resourceKey() const;
    void setResourceKey(const std::string& value);

    int32_t mExistState() const { return existState_.load(); }
    // YES when any of the bits is set.
    bool isExist(int32_t positions) const { return (existState_.load() & positions) != 0; }
    // Sets or clears the bit of position 1, 2 or 4; other values are ignored.
    void setExistPos(int32_t position, bool add);

    // The states, jobs and targets are small enumerations and are kept in 16 bits.
    int32_t fileSyncState() const { return fileSyncState_.load(); }
    void setFileSyncState(int32_t v) { fileSyncState_.store(static_cast<int16_t>(v)); }
    int64_t syncJob() const { return syncJob_.load(); }
    void setSyncJob(int64_t v) { syncJob_.store(static_cast<int16_t>(v)); }
    int64_t storeState() const { return storeState_.load(); }
    void setStoreState(int64_t v) { storeState_.store(static_cast<int16_t>(v)); }
    uint64_t priority() const { return priority_.load(); }
    void setPriority(uint64_t v) { priority_.store(static_cast<uint32_t>(v)); }
    int64_t syncType() const { return syncType_.load(); }
    void setSyncType(int64_t v) { syncType_.store(static_cast<int16_t>(v)); }
    int64_t fileNO() const { return fileNO_.load(); }
    void setFileNO(int64_t v) { fileNO_.store(v); }
    int64_t uploadCount() const { return uploadCount_.load(); }
    void setUploadCount(int64_t v) { uploadCount_.store(static_cast<int32_t>(v)); }
    bool isAddIntoQueue() const { return flag(kFlagAddIntoQueue); }
    void setIsAddIntoQueue(bool v) { setFlag(kFlagAddIntoQueue, v); }
    bool readOnly() const { return flag(kFlagReadOnly); }
    void setReadOnly(bool v) { setFlag(kFlagReadOnly, v); }
    bool authPermission() const { return flag(kFlagAuthPermission); }
    void setAuthPermission(bool v) { setFlag(kFlagAuthPermission, v); }
    bool isIgnoreDeleteEvent() const { return flag(kFlagIgnoreDeleteEvent); }
    void setIsIgnoreDeleteEvent(bool v) { setFlag(kFlagIgnoreDeleteEvent, v); }
    // Copied from the server change job that produced the node's job.
    bool isHandleGroupRemovePermissionNoti() const { return flag(kFlagHandleGroupRemovePermissionNoti); }
    void setIsHandleGroupRemovePermissionNoti(bool v) { setFlag(kFlagHandleGroupRemovePermissionNoti, v); }
    // The local item could not be read in this tree's load (a failure other than "not there"):
    // nothing is decided for it or anything under it until a load reads it again.
    bool isUnreadable() const { return flag(kFlagUnreadable); }
    void setIsUnreadable(bool v) { setFlag(kFlagUnreadable, v); }

    // Weak links: none once the node they name was dropped.
    std::shared_ptr<KQMergeFolder> parent() const;
    void setParent(const std::shared_ptr<KQMergeFolder>& parent);
    std::shared_ptr<KQMergeFolder> destParent() const;
    void setDestParent(const std::shared_ptr<KQMergeFolder>& folder);
    std::shared_ptr<KQMergeBase> orgNode() const;
    void setOrgNode(const std::shared_ptr<KQMergeBase>& node);

    std::shared_ptr<const KQFileSharedProperty> sharePropery() const;
    void setSharePropery(std::shared_ptr<const KQFileSharedProperty> property);
    std::shared_ptr<const KQMergeExtension> extension() const;
    void setExtension(std::shared_ptr<const KQMergeExtension> extension);

    std::optional<int64_t> linkSetting(LinkSetting which) const;
    void setLinkSetting(LinkSetting which, const std::optional<int64_t>& value);

    // Absolute path (kind 1 local, 2 server); none when the parent chain breaks before the
    // root. Ancestors with a pending local rename contribute their previous name. Server paths
    // are in form D; local paths keep the names as they are on disk.
    virtual std::optional<std::string> getFullPath(int32_t kind) const;
    // "/"-rooted path below the sync root from the current names; "/" for the root.
    std::string getRelativePath() const;
    int64_t getNodeShouldBeState() const { return storeState(); }
    // Badge status from the store state: Online 4, Cache 2, Local 1, otherwise 0.
    virtual uint16_t getFinderIconState() const;
    bool isLink() const;
    // Read-only by a share root's own ownership, an ancestor, the own flag, or the read-only
    // attribute of the parent folder.
    bool isReadOnly() const;
    // Success first removes the item's failed-item record; then stores state and job.
    void setSyncInfo(int64_t job, int32_t state);
    // Removes an item's failed-item record (file number, resource key, local path); installed
    // by the database layer.
    using FailedItemRemover = std::function<void(int64_t, const std::string&, const std::optional<std::string>&)>;
    static void setFailedItemRemover(FailedItemRemover remover);

protected:
    KQMergeBase(bool isDir, bool isRoot) : isDir_(isDir), isRoot_(isRoot) {}
    // The node's lock; a small shared table, so only ever held inside one accessor.
    std::mutex& nodeLock() const;

    // Boolean fields share one atomic byte.
    enum Flag : uint8_t {
        kFlagAddIntoQueue = 1,
        kFlagReadOnly = 2,
        kFlagAuthPermission = 4,
        kFlagIgnoreDeleteEvent = 8,
        kFlagHandleGroupRemovePermissionNoti = 16,
        kFlagFileLocked = 32,
        kFlagFileRestricted = 64,
        kFlagUnreadable = 128,
    };
    bool flag(Flag f) const { return (flags_.load() & f) != 0; }
    void setFlag(Flag f, bool on) {
        if (on)
            flags_.fetch_or(f);
        else
            flags_.fetch_and(static_cast<uint8_t>(~f));
    }

    // Fields most nodes never set; made on first use (with the records), under the node lock.
    struct Rare {
        std::optional<std::string> orgName;
        std::weak_ptr<KQMergeFolder> destParent;
        std::weak_ptr<KQMergeBase> orgNode;
        std::optional<int64_t> linkSettings[static_cast<size_t>(LinkSetting::count)];
        std::shared_ptr<const KQFileLockDetailInfo> fileLockInfo;  // files only
    };
    Rare& rare();  // under the node lock
    const Rare* rareIfAny() const { return records_ ? records_->rare.get() : nullptr; }  // under the node lock

private:
    friend class KQMergeFolder;  // sets a child's resource key under its own guard
    // Name, resource key and resource number in one block (none while all three are empty):
    // the three lengths (a byte each while they are short), then the bytes. Guarded by the node lock.
    enum Text { kTextName, kTextResourceKey, kTextResourceNo };
    std::string text(Text which) const;
    void setText(Text which, const std::string& value);

    const bool isDir_;
    const bool isRoot_;
    std::atomic<uint8_t> flags_{0};
    std::atomic<uint8_t> existState_{0};
    std::atomic<int16_t> fileSyncState_{kKQFileSyncStateNone};
    std::atomic<int16_t> syncJob_{kKQSyncJobNoJob};
    std::atomic<int16_t> storeState_{kKQStoreOnline};
    std::atomic<int16_t> syncType_{kKQSyncTargetUnknown};
    std::atomic<int32_t> uploadCount_{0};
    std::atomic<int64_t> fileNO_{0};
    // The text block, from SmallBlocks; its size follows from the lengths at its start.
    class TextBlock {
    public:
        TextBlock() = default;
        TextBlock(const TextBlock&) = delete;
        TextBlock& operator=(const TextBlock&) = delete;
        ~TextBlock() { reset(nullptr); }
        char* get() const { return block_; }
        explicit operator bool() const { return block_ != nullptr; }
        void reset(char* block);
        void swap(TextBlock& other) noexcept { std::swap(block_, other.block_); }

    private:
        static size_t blockSize(const char* block);
        char* block_ = nullptr;
    };
    // Guarded by nodeLock().
    TextBlock texts_;
    std::weak_ptr<KQMergeFolder> parent_;
    // The share property, the extension and the rare fields, held once any is set.
    struct Records {
        std::shared_ptr<const KQFileSharedProperty> sharePropery;
        std::shared_ptr<const KQMergeExtension> extension;
        std::unique_ptr<Rare> rare;
    };
    std::unique_ptr<Records> records_;
    std::atomic<uint32_t> priority_{1};  // last: a file's fields fill the room after it
};
