#include "app/transport/KQErrorCodeInfo.h"

#include <map>
#include <utility>
#include <vector>

#include "app/shared/core/AppHooks.h"
#include "app/log/KQLog.h"
#include "app/store/KQFailItemInfo.h"
#include "platform/foundation/Localization.h"

#include <mutex>

namespace {
std::mutex gPresenterMutex;
KQErrorCodeInfo::AlertPresenter gPresenter;
const bool gHook = AppHooks::add("failed alert presenter", [] {
    std::lock_guard lock(gPresenterMutex);
    return bool(gPresenter);
});
}  // namespace

KQSyncFailCode KQErrorCodeInfo::codeForResultCode(int64_t code) {
    static const std::map<int64_t, KQSyncFailCode> table = {
        {1001, 21}, {1003, 20}, {1006, 111}, {4101, 111}, {1007, 5},   {1008, 3},   {1009, 4},   {1014, 4},
        {1015, 4},  {1010, 22}, {1016, 23},  {1019, 7},   {1022, 19},  {1036, 14},  {2000, 14},  {-1005, 14},
        {1042, 17}, {1058, 9},  {1059, 10},  {1063, 18},  {1068, 11},  {1076, 41},  {1078, 45},  {1089, 105},
        {1202, 12}, {1206, 13}, {1210, 106}, {1236, 106}, {1998, 39},  {2003, 39},  {2001, 116}, {2200, 114},
        {3306, 115}, {10000, 15}, {11002, 100}, {12001, 100},
    };
    auto it = table.find(code);
    return it == table.end() ? 1 : it->second;
}

KQSyncFailCode KQErrorCodeInfo::codeForRestName(const std::optional<std::string>& name,
                                                const std::optional<std::string>& description) {
    static const std::vector<std::pair<std::string, KQSyncFailCode>> table = {
        {"ACCESS_DENIED", 111},          {"ALREADY_LOCKED_FILE", 45},     {"DELETE_SHARE_REJECTED", 4118},
        {"DRIVE_FOLDER_NOT_EXIST", 3111}, {"DUPLICATE_NAME", 3},          {"EXCEED_CAPACITY", 20},
        {"FILE_INCOMPLETE", 115},        {"FORBIDDEN", 114},              {"INVALID_RESOURCE_NAME", 23},
        {"LOCKED_FILE", 45},             {"NOT_FOUND", 118},              {"OVER_FILE_NAME_LENGTH", 18},
        {"OVER_FOLDER_NAME_LENGTH", 22}, {"OVER_MAX_FILE_SIZE", 19},      {"OVER_TOTAL_PATH_LENGTH", 17},
        {"PATH_CONFLICT", 105},          {"RESOURCE_ALREADY_EXIST", 4},   {"RESOURCE_HAS_VIRUS", 30},
        {"UNSUPPORTED_MEDIA_TYPE", 41},  {"WRITE_PERMISSION_NEEDED", 32},
    };
    if (name) {
        for (const auto& [key, value] : table)
            if (*name == key) return value;
        for (const auto& [key, value] : table)
            if (name->rfind(key, 0) == 0) return value;
    }
    KQLOG_ERROR(kKQLogCategoryApiResult, "unknown error with code:{}, description:{}", name.value_or("(null)"),
                description.value_or("(null)"));
    return 1;
}

KQSyncFailCode KQErrorCodeInfo::returnSyncFailCodeBasedError(const platform::Error* error) {
    if (!error) return 1;
    return codeForResultCode(error->code());
}

KQSyncFailCode KQErrorCodeInfo::returnSyncFailCodeBasedError(const platform::Error* error, bool isRestApi) {
    if (!isRestApi) return returnSyncFailCodeBasedError(error);
    if (!error) return codeForRestName(std::nullopt, std::nullopt);
    return codeForRestName(error->info("code"), error->info("description"));
}

std::string KQErrorCodeInfo::failedAlertText(const platform::Error* error, int64_t syncJob) {
    const KQSyncFailCode reason = returnSyncFailCodeBasedError(error, true);
    if (reason == 1) return platform::Localization::main().localizedString("error_foldershare_instance");
    return KQFailItemInfo::getMsgFromCode(reason, syncJob).value_or("");
}

void KQErrorCodeInfo::showFailedAlert(const platform::Error* error, int64_t syncJob) {
    const std::string text = failedAlertText(error, syncJob);
    AlertPresenter presenter;
    {
        std::lock_guard lock(gPresenterMutex);
        presenter = gPresenter;
    }
    if (presenter) presenter(text);
}

void KQErrorCodeInfo::setAlertPresenter(AlertPresenter presenter) {
    std::lock_guard lock(gPresenterMutex);
    gPresenter = std::move(presenter);
}
