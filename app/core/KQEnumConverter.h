#pragma once

#include <string>

#include "app/shared/core/KQSyncDefines.h"

// Printed names of the shared enumerations, for log lines and record descriptions.
class KQEnumConverter {
public:
    static const char* stringFromSyncJob(int64_t job);
    static const char* stringFromTarget(int64_t target);
    static const char* stringFromStoreState(int64_t state);
    static const char* stringFromSyncState(int32_t state);
    static std::string stringFromExistPosition(int32_t position);
    static const char* stringFromChangeEvent(int32_t event);
};
