#include "app/core/KQEnumConverter.h"

namespace {
constexpr const char* kErrorDefault = "ErrorDefault!";

constexpr const char* kJobNames[32] = {
    "NoJob",         "Upload",        "Download",       "DeleteServer",   "DeleteLocal",
    "Conflict",      "RenameLocal",   "RenameServer",   "ForceUpload",    "BuildTree",
    "MoveServer",    "MoveLocal",     "Free",           "Store",          "Cache",
    kErrorDefault,   kErrorDefault,   kErrorDefault,    kErrorDefault,    kErrorDefault,
    "CopyServer",    "Copy&DeleteServer", "CreatePlacheHolder", "ServerFolderChange", kErrorDefault,
    kErrorDefault,   kErrorDefault,   kErrorDefault,    kErrorDefault,    kErrorDefault,
    "LocalRetrySync", "FolderTypeFileDownload",
};

constexpr const char* kTargetNames[5] = {"Personal", "Share", "Group", "Public", "Unknown"};
constexpr const char* kStoreNames[3] = {"Online", "Cache", "Local"};
constexpr const char* kSyncStateNames[4] = {"Success", "Fail", "Schedule", "Ignore"};
}  // namespace

const char* KQEnumConverter::stringFromSyncJob(int64_t job) {
    auto index = static_cast<uint64_t>(job);
    return index < 32 ? kJobNames[index] : kErrorDefault;
}

const char* KQEnumConverter::stringFromTarget(int64_t target) {
    auto index = static_cast<uint64_t>(target);
    return index < 5 ? kTargetNames[index] : kErrorDefault;
}

const char* KQEnumConverter::stringFromStoreState(int64_t state) {
    return state >= 1 && state <= 3 ? kStoreNames[state - 1] : "None";
}

const char* KQEnumConverter::stringFromSyncState(int32_t state) {
    return state >= 1 && state <= 4 ? kSyncStateNames[state - 1] : "Unknown";
}

std::string KQEnumConverter::stringFromExistPosition(int32_t position) {
    if (position == 0) return "None";
    std::string text;
    // Fixed order Local, DB, Server (not bit order).
    if (position & kKQExistPositionLocal) text += "Local&";
    if (position & kKQExistPositionDB) text += "DB&";
    if (position & kKQExistPositionServer) text += "Server&";
    if (text.empty()) return "None";
    text.pop_back();
    return text;
}

const char* KQEnumConverter::stringFromChangeEvent(int32_t event) {
    switch (event) {
        case 0: return "Unknown";
        case 1: return "LocalAdd";
        case 2: return "LocalMoveIn";
        case 3: return "LocalDelete";
        case 4: return "LocalModify";
        case 5: return "ServerAdd";
        case 6: return "ServerDelete";
        case 7: return "ServerCopy";
        case 8: return "ServerRestore";
        case 9: return "ServerRename";
        case 10: return "ServerMove";
        case 11: return "LocalRename";
        case 12: return "ServerShare";
        case 13: return "ServerCancelShare";
        case 14: return "ServerUpdateOwnershipRead";
        case 15: return "ServerUpdateOwnershipWrite";
        case 16: return "ServerFileLock";
        case 17: return "ServerFileUnlock";
        case 18: return "ServerFolderUpdate";
        case 19: return "ServerResourceUpdate";
        case 20: return "ServerPermissionUpdate";
        case 100: return "LocalMove";
        case 101: return "ServerRefreshParent";
        case 102: return "ServerCreateFileLink";
        case 103: return "ServerDeleteFileLink";
        case 104: return "LocalFree";
        case 105: return "LocalUserDownload";
        case 106: return "LocalUserStore";
        case 107: return "LocalUserCache";
        case 120: return "LocalCopy";
        case 121: return "LocalCopyOut";
        case 122: return "LocalMoveOut";
        case 123: return "LocalCopy&Delete";
        case 124: return "LocalResync";
        default: return "ErrorDefault";
    }
}
