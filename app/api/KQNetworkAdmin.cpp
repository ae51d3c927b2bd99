// The administration and notice services' operations of the typed client.
#include <cstdio>

#include "app/api/BrisaApi.h"
#include "app/api/KQNetworkModel.h"
#include "app/api/KQNetwork.h"
#include "app/api/KQNoticeListResult.h"
#include "app/api/NoticeApi.h"

using nlohmann::json;

namespace {

RequestError plainError(RequestError::Kind kind) {
    return RequestError{kind, std::nullopt, std::nullopt, std::nullopt};
}

void fail(const KQNetwork::Failure& failure, const RequestError& error) {
    if (failure) failure(KQNetwork::toError(error));
}

}  // namespace

void KQNetwork::getAdminConfigWithCode(const std::string& code, const std::string& userIdNo,
                                                 std::function<void(const std::vector<AdminConfigResult>&)> success,
                                                 Failure failure) {
    KQNetwork::requestBrisaApi(
        BrisaApi::config(code, userIdNo),
        [success, failure](const RequestResult& result) {
            if (!result.ok()) return fail(failure, *result.error);
            json body = json::parse(result.answer->body, nullptr, false);
            auto model = body.is_discarded() ? std::nullopt
                                             : KQNetworkModel_Admin<std::vector<AdminConfigResult>>::decode(body);
            if (!model) return fail(failure, plainError(RequestError::Kind::Mapping));
            if (model->returnCode != "00") return fail(failure, plainError(RequestError::Kind::Rejected));
            if (success) success(model->data);
        },
        KQNetwork::makeRetryCounter(0));
}

RequestCompletion KQNetwork::aclCheckCompletion(std::function<void(const AclResult&)> onResult,
                                                     std::function<void(const RequestError&)> onError) {
    return [onResult, onError](const RequestResult& result) {
        if (!result.ok()) {
            if (onError) onError(*result.error);
            return;
        }
        if (result.answer->status != 200) {
            if (onError) onError(plainError(RequestError::Kind::Rejected));
            return;
        }
        const std::string body = result.answer->body;
        platform::Queue::main()->async([onResult, onError, body] {
            auto acl = AclResult::decodeSnakeCase(body);
            if (!acl) {
                if (onError) onError(plainError(RequestError::Kind::Rejected));
                return;
            }
            if (onResult) onResult(*acl);
        });
    };
}

void KQNetwork::checkAclWithSuccess(std::function<void(const AclResult&)> success, Failure failure) {
    KQNetwork::requestBrisaApi(
        BrisaApi::checkAcl(),
        aclCheckCompletion([success](const AclResult& acl) { if (success) success(acl); },
                           [failure](const RequestError& error) { fail(failure, error); }),
        KQNetwork::makeRetryCounter(0));
}

void KQNetwork::getNoticeListWithIsLogin(bool isLogin, const std::string& appName,
                                                   const std::string& osVersion, const std::string& appVersion,
                                                   const std::string& language, const std::string& guid,
                                                   const std::string& domainId,
                                                   std::function<void(const std::vector<KQNoticeModel>&)> success,
                                                   Failure failure) {
    KQNetwork::request(
        NoticeApi::noticeList(isLogin, appName, osVersion, appVersion, language, guid, domainId),
        [success, failure](const RequestResult& result) {
            if (!result.ok()) return fail(failure, *result.error);
            std::string problem;
            std::optional<int64_t> code;
            std::optional<KQNoticeListResult> list;
            json body = json::parse(result.answer->body, nullptr, false);
            if (body.is_discarded() || !body.is_object()) {
                problem = ModelCoder::parseError().localizedDescription();
            } else if (!body.contains("code") || !body["code"].is_number_integer() || !body.contains("message") ||
                       !body["message"].is_string() || !body.contains("data") || body["data"].is_null()) {
                problem = "the envelope lacks code, message or data, or has them of another type";
            } else {
                platform::Error decodeError;
                list = ModelCoder::decode<KQNoticeListResult>(body["data"], &decodeError);
                if (!list) problem = decodeError.localizedDescription();
                code = body["code"].get<int64_t>();
            }
            if (!list) {
                // The decoding error goes to standard output, not the log.
                std::printf("notice list decoding failed: %s\n", problem.c_str());
                std::fflush(stdout);
                return fail(failure, plainError(RequestError::Kind::Mapping));
            }
            if (*code != 200) return fail(failure, plainError(RequestError::Kind::Rejected));
            if (success) success(list->notices());
        },
        KQNetwork::makeRetryCounter(0));
}
