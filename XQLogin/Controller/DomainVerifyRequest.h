#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "XQLogin/Struct/Account.h"
#include "platform/net/HTTPRequest.h"

namespace XQLogin {

// The login page request in flight.
class Requestible {
public:
    virtual ~Requestible() = default;
    // The request, built on the first read; none when it cannot be built.
    virtual std::optional<platform::HTTPRequest> urlRequest() = 0;
    virtual void setUrlRequest(std::optional<platform::HTTPRequest> request) = 0;
    virtual const Account& account() const = 0;
    virtual int maxRequestCount() const = 0;
    virtual int retriedRequestCount() const = 0;
    virtual void setRetriedRequestCount(int count) = 0;
    virtual std::string description() const = 0;
};

// The device-login page for one account: the authentication server's page for e-mail and phone
// accounts, the administration server's for a portal account. The request is built once and
// kept, with the reload limit and counter of its page load.
class DomainVerifyRequest : public Requestible {
public:
    static constexpr int kMaxRequestCount = 10;
    // The page must answer quickly; a reload follows otherwise.
    static constexpr std::chrono::milliseconds kTimeout{3000};

    explicit DomainVerifyRequest(Account account) : account_(std::move(account)) {}
    std::optional<platform::HTTPRequest> urlRequest() override;
    void setUrlRequest(std::optional<platform::HTTPRequest> request) override { urlRequestVar_ = std::move(request); }
    const Account& account() const override { return account_; }
    int maxRequestCount() const override { return maxRequestCount_; }
    int retriedRequestCount() const override { return retriedRequestCount_; }
    void setRetriedRequestCount(int count) override { retriedRequestCount_ = count; }
    std::string description() const override;

    // The "addInfo" text: the hardware addresses as the platform's pretty JSON writer gives them,
    // line feeds removed.
    static std::string addInfo(const std::vector<std::string>& macAddress);

private:
    std::optional<platform::HTTPRequest> build() const;
    Account account_;
    int maxRequestCount_ = kMaxRequestCount;
    int retriedRequestCount_ = 0;
    std::optional<platform::HTTPRequest> urlRequestVar_;
};

}  // namespace XQLogin
