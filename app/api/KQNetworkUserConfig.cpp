#include "app/api/KQNetwork.h"

#include "app/api/DocViewerApi.h"
#include "app/api/ModelCoder.h"
#include "app/api/KQNetwork.h"
#include "app/api/SyncApi.h"
#include "app/transport/KQUserInfo.h"
#include "platform/dispatch/Queue.h"

namespace {

// The mapping error of an answer body that is not the model (the decoding error underneath).
template <class M>
MapResult<M> decodeBody(const RequestResult& result) {
    if (!result.ok()) return {std::nullopt, result.error};
    platform::Error decodeError;
    std::optional<M> model;
    if (!result.answer->body.empty()) model = ModelCoder::decode<M>(result.answer->body, &decodeError);
    if (!model)
        return {std::nullopt, RequestError{RequestError::Kind::Mapping, result.answer,
                                             decodeError.domain().empty() ? std::nullopt
                                                                          : std::optional<platform::Error>(decodeError),
                                             std::nullopt}};
    return {std::move(model), std::nullopt};
}

}  // namespace

void KQNetwork::getUserConfigWithSuccess(std::function<void(const KQUserConfig&)> success, Failure failure) {
    KQNetwork::request(
        SyncApi::user(),
        [success, failure](const RequestResult& r) {
            auto mapped = decodeBody<KQUserConfig>(r);
            if (mapped.ok()) {
                if (success) success(*mapped.value);
                KQUserInfo::singleUserInfo().setIsIpRestrict(false);
            } else if (failure) {
                failure(KQNetwork::toError(*mapped.error));
            }
        },
        KQNetwork::makeRetryCounter(0));
}

void KQNetwork::getDomainSettingWithSuccess(std::function<void(const nlohmann::json&)> success, Failure failure) {
    KQNetwork::request(
        SyncApi::domainSetting(),
        [success, failure](const RequestResult& r) {
            auto mapped = KQNetwork::mapJSONDictionary(r);
            if (mapped.ok()) {
                if (success) success(*mapped.value);
            } else if (failure) {
                failure(KQNetwork::toError(*mapped.error));
            }
        },
        KQNetwork::makeRetryCounter(0));
}

void KQNetwork::documentViewerListWithSuccess(std::function<void(const KQDocumentViewer&)> success, Failure failure) {
    KQNetwork::request(
        DocViewerApi::list(),
        [success, failure](const RequestResult& r) {
            platform::Queue::main()->sync([&] {
                auto mapped = decodeBody<KQDocumentViewer>(r);
                if (mapped.ok()) {
                    if (success) success(*mapped.value);
                } else if (failure) {
                    failure(KQNetwork::toError(*mapped.error));
                }
            });
        },
        KQNetwork::makeRetryCounter(0));
}
