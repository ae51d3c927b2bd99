#pragma once

#include "app/core/KQCommonDef.h"

// The reason codes the client decides by itself (the failed-item records own their texts;
// codes mapped from server errors come from the request layer).
inline constexpr KQSyncFailCode kReasonDone = 0;
inline constexpr KQSyncFailCode kReasonNothingToReport = 1;  // a job's answer that it may run or has no failure
inline constexpr KQSyncFailCode kReasonUnknownFailure = kReasonNothingToReport;  // the only code retried by itself
inline constexpr KQSyncFailCode kReasonItemMissing = 2;
inline constexpr KQSyncFailCode kReasonDuplicateFolder = 3;
inline constexpr KQSyncFailCode kReasonDuplicateFile = 4;
inline constexpr KQSyncFailCode kReasonServerError = 14;
inline constexpr KQSyncFailCode kReasonPathTooLong = 17;
inline constexpr KQSyncFailCode kReasonNameTooLongLocally = 18;
inline constexpr KQSyncFailCode kReasonNoParentKey = 21;
inline constexpr KQSyncFailCode kReasonNameTooLong = 22;  // a folder name, on the server
inline constexpr KQSyncFailCode kReasonReadOnlyDisk = 25;
inline constexpr KQSyncFailCode kReasonMalware = 30;
inline constexpr KQSyncFailCode kReasonNoPermission = 32;
inline constexpr KQSyncFailCode kReasonSpecialLetters = 34;
inline constexpr KQSyncFailCode kReasonNoSpace = 35;
inline constexpr KQSyncFailCode kReasonRootFolder = 40;  // never stored
inline constexpr KQSyncFailCode kReasonForbiddenExtension = 41;
inline constexpr KQSyncFailCode kReasonBuildTree = 43;
inline constexpr KQSyncFailCode kReasonIgnoredName = 44;
inline constexpr KQSyncFailCode kReasonLockedOnServer = 45;
inline constexpr KQSyncFailCode kReasonHidden = 100;  // stored for another attempt, no failed badge
inline constexpr KQSyncFailCode kReasonTimedOut = 101;
inline constexpr KQSyncFailCode kReasonPlaceholderWrite = 102;
inline constexpr KQSyncFailCode kReasonNameRefusedBySystem = 110;
inline constexpr KQSyncFailCode kReasonAccessDenied = 111;  // also: the personal folder is switched off
inline constexpr KQSyncFailCode kReasonResourceGone = 112;
