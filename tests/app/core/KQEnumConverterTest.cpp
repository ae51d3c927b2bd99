/*
 * Pins the texts that KQEnumConverter gives for raw numbers, at the edges of the known ranges and
 * in the gaps between them. The functions take plain integers, so unknown values can reach them
 * and need a defined answer. That answer differs from one function to the next.
 */
#include <gtest/gtest.h>

#include "app/core/KQEnumConverter.h"

TEST(KQEnumConverter, SyncJobNamesIncludingGapsAndOutOfRange) {
    // Known numbers are not contiguous: 14, 20 to 22, 30 and 31 have names, while 15, 19, 24 and
    // 29 lie in gaps and get the same text as -1.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "NoJob"},          {14, "Cache"},         {15, "ErrorDefault!"}, {19, "ErrorDefault!"},
        {20, "CopyServer"},    {21, "Copy&DeleteServer"}, {22, "CreatePlacheHolder"}, {24, "ErrorDefault!"},
        {29, "ErrorDefault!"}, {30, "LocalRetrySync"}, {31, "FolderTypeFileDownload"}, {32, "ErrorDefault!"},
        {-1, "ErrorDefault!"},
    };
    for (auto [v, name] : cases) EXPECT_STREQ(KQEnumConverter::stringFromSyncJob(v), name) << v;
}

TEST(KQEnumConverter, TargetStoreAndSyncStateNames) {
    // Target 4 is a known value named Unknown, whereas 5 is out of range. Store and sync states
    // instead answer an out-of-range number with their name for 0.
    EXPECT_STREQ(KQEnumConverter::stringFromTarget(4), "Unknown");
    EXPECT_STREQ(KQEnumConverter::stringFromTarget(3), "Public");
    EXPECT_STREQ(KQEnumConverter::stringFromTarget(5), "ErrorDefault!");
    EXPECT_STREQ(KQEnumConverter::stringFromTarget(-1), "ErrorDefault!");
    EXPECT_STREQ(KQEnumConverter::stringFromStoreState(0), "None");
    EXPECT_STREQ(KQEnumConverter::stringFromStoreState(2), "Cache");
    EXPECT_STREQ(KQEnumConverter::stringFromStoreState(4), "None");
    EXPECT_STREQ(KQEnumConverter::stringFromSyncState(0), "Unknown");
    EXPECT_STREQ(KQEnumConverter::stringFromSyncState(4), "Ignore");
    EXPECT_STREQ(KQEnumConverter::stringFromSyncState(5), "Unknown");
}

TEST(KQEnumConverter, ChangeEventNames) {
    // The fallback here has no exclamation mark, unlike the one for jobs and targets.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "Unknown"},       {20, "ServerPermissionUpdate"}, {21, "ErrorDefault"}, {99, "ErrorDefault"},
        {100, "LocalMove"},   {107, "LocalUserCache"},        {108, "ErrorDefault"}, {120, "LocalCopy"},
        {123, "LocalCopy&Delete"}, {124, "LocalResync"},      {125, "ErrorDefault"}, {-3, "ErrorDefault"},
    };
    for (auto [v, name] : cases) EXPECT_STREQ(KQEnumConverter::stringFromChangeEvent(v), name) << v;
}

TEST(KQEnumConverter, ExistPositionInFixedOrderLocalDbServer) {
    // The number is a set of bits: 1 is Local, 2 is Server and 4 is DB. The names follow a fixed
    // order and not the bit values, so 6 = 4 + 2 reads DB&Server and 5 = 4 + 1 reads Local&DB.
    EXPECT_EQ(KQEnumConverter::stringFromExistPosition(0), "None");
    EXPECT_EQ(KQEnumConverter::stringFromExistPosition(2), "Server");
    EXPECT_EQ(KQEnumConverter::stringFromExistPosition(3), "Local&Server");
    EXPECT_EQ(KQEnumConverter::stringFromExistPosition(5), "Local&DB");
    EXPECT_EQ(KQEnumConverter::stringFromExistPosition(6), "DB&Server");
    EXPECT_EQ(KQEnumConverter::stringFromExistPosition(7), "Local&DB&Server");
}
