#pragma once

#include <map>
#include <memory>
#include <string>

#include "app/api/KQApiTargetType.h"

// Requests to the administration host: the company-domain and phone-number checks, the
// function-authority check and the access-list check. Parameters always go into the query
// string; the requests are never re-sent.
class BrisaApi : public KQApiTargetType {
public:
    enum class Case { verifyDomain, verifyPhoneNumber, config, checkAcl };
    using Ptr = std::shared_ptr<const BrisaApi>;

    static Ptr verifyDomain(const std::string& domain);
    static Ptr verifyPhoneNumber(const std::string& phoneNumber, const std::string& country,
                                 const std::string& language);
    static Ptr config(const std::string& code, const std::string& userIdNo);
    static Ptr checkAcl();

    Case caseValue() const { return case_; }

    std::string baseURL() const override;
    std::string path() const override;
    HTTPMethod method() const override;
    ApiTask task() const override;
    std::map<std::string, std::string> headers() const override;
    int64_t retryTimes() const override { return 0; }
    ApiTargetKind targetKind() const override { return ApiTargetKind::Brisa; }

private:
    explicit BrisaApi(Case c) : case_(c) {}
    Case case_;
    std::string first_;   // domain, phone number or function code
    std::string second_;  // country or user id number
    std::string third_;   // language
};
