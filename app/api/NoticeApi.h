/*
 * Describes one notice request as a read-only target: noticeList stores the inputs and returns a
 * pointer to const, and the overrides then derive address, query and headers on demand.
 */
#pragma once

#include <map>
#include <memory>
#include <string>

#include "app/api/KQApiTargetType.h"

// The notice service's one request: the list of notices and update offers, asked before or
// after sign-in. Never re-sent.
class NoticeApi : public KQApiTargetType {
public:
    enum class Case { noticeList };
    using Ptr = std::shared_ptr<const NoticeApi>;

    // isLogin selects the endpoint and whether a session cookie is attached; guid becomes the
    // x-request-id header and is not part of the query.
    static Ptr noticeList(bool isLogin, const std::string& appName, const std::string& osVersion,
                          const std::string& appVersion, const std::string& language, const std::string& guid,
                          const std::string& domainId);

    Case caseValue() const { return Case::noticeList; }

    std::string baseURL() const override;
    std::string path() const override;
    HTTPMethod method() const override { return HTTPMethod::GET; }
    ApiTask task() const override;
    std::map<std::string, std::string> headers() const override;
    int64_t retryTimes() const override { return 0; }
    ApiTargetKind targetKind() const override { return ApiTargetKind::Notice; }

private:
    // Private, so that a new request starts in noticeList, which fills the fields.
    NoticeApi() = default;
    bool isLogin_ = false;
    std::string appName_, osVersion_, appVersion_, language_, guid_, domainId_;
};
