#pragma once

#include <functional>
#include <optional>
#include <string>

#include "XQLogin/Library/Network/HTTPVocabulary.h"
#include "XQLogin/Library/Network/ServerRequestable.h"

namespace XQLogin {

// The device-identity key of the administration server.
class EncryptKeyAPI {
public:
    class Error {
    public:
        enum class Kind { unknown, badRequest, network, networkCode, json };
        static Error unknown(std::string text) { return Error(Kind::unknown, std::move(text)); }
        static Error badRequest(Json object);
        static Error network(const platform::Error& error);
        static Error networkCode(HTTPStatusCode status);
        static Error json(const platform::Error& error);
        static Error buildFailure(const platform::Error& error) { return unknown("request make incorrect: " + error.description()); }
        Kind kind() const { return kind_; }
        std::string description() const;
        bool isUnstableNetwork() const { return false; }

    private:
        Error(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
        Kind kind_;
        std::string text_;
        Json object_;
        platform::Error wrapped_;
        std::optional<HTTPStatusCode> status_;
    };
    using ErrorType = Error;

    static constexpr const char* kFindKeyPath = "/authapi/api/v1/encrypt-key?usage=device-id&encryption_type=two-way";
    std::string rawValue() const { return kFindKeyPath; }
    std::string name() const { return "EncryptKeyAPI.findKey"; }
    RequestOrError asURLRequest() const;
    ServerResult<Error> makeResult(const platform::HTTPRequest& request, const Answer& answer) const;

    // The key text, or none; completes on the main queue (at once when the request cannot be
    // built). The key is never logged.
    static void findEncryptKey(std::function<void(const std::optional<std::string>&)> completion);
    // The key of a key answer, or none when the answer is not one.
    static std::optional<std::string> readKeyAnswer(const Json& answer);
};

}  // namespace XQLogin
