#include "app/transport/KQServerDataModel.h"

#include "app/api/KQNetwork.h"
#include "app/api/SyncApi.h"
#include "app/logging/KQLog.h"
#include "app/transport/KQUserInfo.h"

void KQServerDataModel::loadUsePrivateFolder() {
    auto done = std::make_shared<platform::Semaphore>(0);
    auto answer = std::make_shared<std::optional<KQAnswer>>();
    auto error = std::make_shared<std::optional<KQRequestError>>();
    KQNetwork::send(SyncApi::user(), KQNetwork::makeRetryCounter(0), [done, answer, error](const KQRequestResult& r) {
        KQNetwork::finishBlockingRequest(r, *answer, *error, *done);
    });
    // The request's own time-out ends it; the bound only guards against a lost completion.
    if (!done->wait(std::chrono::seconds(120))) return;
    KQRequestResult result;
    result.answer = *answer;
    result.error = *error;
    auto config = KQNetwork::mapJSONDictionary(result);
    if (!config.ok()) {
        KQLOG_ERROR(kKQLogCategoryApiResult, "Get user info failed: {}",
                    KQNetwork::toError(*config.error).description());
        return;
    }
    const auto& json = *config.value;
    auto function = json.find("serviceFunction");
    if (function == json.end() || !function->is_object()) return;
    auto flag = function->find("usePrivateFolder");
    if (flag == function->end() || !flag->is_boolean()) return;
    KQUserInfo::singleUserInfo().setIsUserivatefolder(flag->get<bool>());
}
