#pragma once

#include <cstdint>

// The shared enumerations. Their values are stored in the database and exchanged between
// subsystems as plain integers: never renumber them.

// The job decided for an item.
enum KQSyncJob : int64_t {
    kKQSyncJobNoJob = 0,
    kKQSyncJobUpload = 1,
    kKQSyncJobDownload = 2,
    kKQSyncJobDeleteServer = 3,
    kKQSyncJobDeleteLocal = 4,
    kKQSyncJobConflict = 5,
    kKQSyncJobRenameLocal = 6,
    kKQSyncJobRenameServer = 7,
    kKQSyncJobForceUpload = 8,
    kKQSyncJobBuildTree = 9,
    kKQSyncJobMoveServer = 10,
    kKQSyncJobMoveLocal = 11,
    kKQSyncJobFree = 12,
    kKQSyncJobStore = 13,
    kKQSyncJobCache = 14,
    kKQSyncJobCopyServer = 20,
    kKQSyncJobCopyAndDeleteServer = 21,
    kKQSyncJobCreatePlacheHolder = 22,
    kKQSyncJobServerFolderChange = 23,
    kKQSyncJobLocalRetrySync = 30,
    kKQSyncJobFolderTypeFileDownload = 31,
};

// The root an item lies under.
enum KQSyncTarget : int64_t {
    kKQSyncTargetPersonal = 0,
    kKQSyncTargetShare = 1,
    kKQSyncTargetGroup = 2,
    kKQSyncTargetPublic = 3,
    kKQSyncTargetUnknown = 4,
};

// Where a file's content lives; 0 means not set.
enum KQStoreState : int64_t {
    kKQStoreNone = 0,
    kKQStoreOnline = 1,
    kKQStoreCache = 2,
    kKQStoreLocal = 3,
};

// Result of an item's last sync; 0 means not set.
enum KQFileSyncState : int32_t {
    kKQFileSyncStateNone = 0,
    kKQFileSyncStateSuccess = 1,
    kKQFileSyncStateFail = 2,
    kKQFileSyncStateSchedule = 3,
    kKQFileSyncStateIgnore = 4,
};

// Bit set of where an item exists.
enum KQExistPosition : int32_t {
    kKQExistPositionNone = 0,
    kKQExistPositionLocal = 1,
    kKQExistPositionServer = 2,
    kKQExistPositionDB = 4,
};

// What happened to an item.
enum KQChangeEvent : int32_t {
    kKQChangeEventUnknown = 0,
    kKQChangeEventLocalAdd = 1,
    kKQChangeEventLocalMoveIn = 2,
    kKQChangeEventLocalDelete = 3,
    kKQChangeEventLocalModify = 4,
    kKQChangeEventServerAdd = 5,
    kKQChangeEventServerDelete = 6,
    kKQChangeEventServerCopy = 7,
    kKQChangeEventServerRestore = 8,
    kKQChangeEventServerRename = 9,
    kKQChangeEventServerMove = 10,
    kKQChangeEventLocalRename = 11,
    kKQChangeEventServerShare = 12,
    kKQChangeEventServerCancelShare = 13,
    kKQChangeEventServerUpdateOwnershipRead = 14,
    kKQChangeEventServerUpdateOwnershipWrite = 15,
    kKQChangeEventServerFileLock = 16,
    kKQChangeEventServerFileUnlock = 17,
    kKQChangeEventServerFolderUpdate = 18,
    kKQChangeEventServerResourceUpdate = 19,
    kKQChangeEventServerPermissionUpdate = 20,
    kKQChangeEventLocalMove = 100,
    kKQChangeEventServerRefreshParent = 101,
    kKQChangeEventServerCreateFileLink = 102,
    kKQChangeEventServerDeleteFileLink = 103,
    kKQChangeEventLocalFree = 104,
    kKQChangeEventLocalUserDownload = 105,
    kKQChangeEventLocalUserStore = 106,
    kKQChangeEventLocalUserCache = 107,
    kKQChangeEventLocalCopy = 120,
    kKQChangeEventLocalCopyOut = 121,
    kKQChangeEventLocalMoveOut = 122,
    kKQChangeEventLocalCopyAndDelete = 123,
    kKQChangeEventLocalResync = 124,
};
