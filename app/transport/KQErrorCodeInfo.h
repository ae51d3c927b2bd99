#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/KQCommonDef.h"
#include "platform/foundation/Error.h"

// Errors of both request layers as sync fail reasons: numeric result codes by table, REST
// error names (the user info "code") by name or name prefix.
class KQErrorCodeInfo {
public:
    static KQSyncFailCode returnSyncFailCodeBasedError(const platform::Error* error);
    static KQSyncFailCode returnSyncFailCodeBasedError(const platform::Error* error, bool isRestApi);
    static KQSyncFailCode codeForResultCode(int64_t code);
    static KQSyncFailCode codeForRestName(const std::optional<std::string>& name,
                                          const std::optional<std::string>& description);
};
