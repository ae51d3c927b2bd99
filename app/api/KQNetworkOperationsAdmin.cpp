// The administration and notice services' operations of the typed client.
#include <cstdio>

#include "app/api/BrisaApi.h"
#include "app/api/KQNetworkModel.h"
#include "app/api/KQNetworkOperations.h"
#include "app/api/KQNoticeListResult.h"
#include "app/api/NoticeApi.h"

using nlohmann::json;

namespace {

KQRequestError plainError(KQRequestError::Kind kind) {
    return KQRequestError{kind, std::nullopt, std::nullopt, std::nullopt};
}

void fail(const KQNetworkOperations::Failure& failure, const KQRequestError& error) {
    if (failure) failure(KQNetwork::toError(error));
}

}  // namespace

void KQNetworkOperations::getAdminConfigWithCode(const std::string& code, const std::string& userIdNo,
                                                 std::function<void(const std::vector<AdminConfigResult>&)> success,
                                                 Failure failure) {
    KQNetwork::requestBrisaApi(
        BrisaApi::config(code, userIdNo),
        [success, failure](const KQRequestResult& result) {
            if (!result.ok()) return fail(failure, *result.error);
            json body = json::parse(result.answer->body, nullptr, false);
            auto model = body.is_discarded() ? std::nullopt
                                             : KQNetworkModel_Admin<std::vector<AdminConfigResult>>::decode(body);
            if (!model) return fail(failure, plainError(KQRequestError::Kind::Mapping));
            if (model->returnCode != "00") return fail(failure, plainError(KQRequestError::Kind::Rejected));
            if (success) success(model->data);
        },
        KQNetwork::makeRetryCounter(0));
}

KQCompletion KQNetworkOperations::aclCheckCompletion(std::function<void(const AclResult&)> onResult,
                                                     std::function<void(const KQRequestError&)> onError) {
    return [onResult, onError](const KQRequestResult& result) {
        if (!result.ok()) {
            if (onError) onError(*result.error);
            return;
        }
        if (result.answer->status != 200) {
            if (onError) onError(plainError(KQRequestError::Kind::Rejected));
            return;
        }
        const std::string body = result.answer->body;
        platform::Queue::main()->async([onResult, onError, body] {
            auto acl = AclResult::decodeSnakeCase(body);
            if (!acl) {
                if (onError) onError(plainError(KQRequestError::Kind::Rejected));
                return;
            }
            if (onResult) onResult(*acl);
        });
    };
}

void KQNetworkOperations::checkAclWithSuccess(std::function<void(const AclResult&)> success, Failure failure) {
    KQNetwork::requestBrisaApi(
        BrisaApi::checkAcl(),
        aclCheckCompletion([success](const AclResult& acl) { if (success) success(acl); },
                           [failure](const KQRequestError& error) { fail(failure, error); }),
        KQNetwork::makeRetryCounter(0));
}

void KQNetworkOperations::getNoticeListWithIsLogin(bool isLogin, const std::string& appName,
                                                   const std::string& osVersion, const std::string& appVersion,
                                                   const std::string& language, const std::string& guid,
                                                   const std::string& domainId,
                                                   std::function<void(const std::vector<KQNoticeModel>&)> success,
                                                   Failure failure) {
    KQNetwork::request(
        NoticeApi::noticeList(isLogin, appName, osVersion, appVersion, language, guid, domainId),
        [success, failure](const KQRequestResult& result) {
            if (!result.ok()) return fail(failure, *result.error);
            std::string problem;
            std::optional<int64_t> code;
            std::optional<KQNoticeListResult> list;
            json body = json::parse(result.answer->body, nullptr, false);
            if (body.is_discarded() || !body.is_object()) {
                problem = KQModelCoder::parseError().localizedDescription();
            } else if (!body.contains("code") || !body["code"].is_number_integer() || !body.contains("message") ||
                       !body["message"].is_string() || !body.contains("data") || body["data"].is_null()) {
                problem = "the envelope lacks code, message or data, or has them of another type";
            } else {
                platform::Error decodeError;
                list = KQModelCoder::decode<KQNoticeListResult>(body["data"], &decodeError);
                if (!list) problem = decodeError.localizedDescription();
                code = body["code"].get<int64_t>();
            }
            if (!list) {
                // The decoding error goes to standard output, not the log.
                std::printf("notice list decoding failed: %s\n", problem.c_str());
                std::fflush(stdout);
                return fail(failure, plainError(KQRequestError::Kind::Mapping));
            }
            if (*code != 200) return fail(failure, plainError(KQRequestError::Kind::Rejected));
            if (success) success(list->notices());
        },
        KQNetwork::makeRetryCounter(0));
}
