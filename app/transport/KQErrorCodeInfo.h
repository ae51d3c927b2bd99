#pragma once

#include <cstdint>
#include <functional>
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

    // The alert of a failed removal of a shared folder: the text of the error's reason (the
    // REST rule), or the general text of a failed share operation for reason 1.
    static std::string failedAlertText(const platform::Error* error, int64_t syncJob);
    static void showFailedAlert(const platform::Error* error, int64_t syncJob);
    // Who shows the alert (the alerts of the item windows install it); none: nothing is shown.
    using AlertPresenter = std::function<void(const std::string& message)>;
    static void setAlertPresenter(AlertPresenter presenter);
};
