#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"
#include "platform/net/HTTPRequest.h"

enum class HTTPMethod { GET, POST, DELETE };

// The family a request target belongs to; the time-out plugin and the cookie refresh look at it.
enum class ApiTargetKind { Sync, Storage, Brisa, Notice, DocViewer, Other };

// What goes into the URL query and the body of a typed request.
struct ApiTask {
    enum class Kind {
        Parameters,  // parameters in the URL query (whatever the method), no body
        QueryArray,  // parameters in the URL query, lists repeating their key
        TextBody,    // raw body bytes, parameters in the URL query
        JSONBody,    // JSON object body, parameters in the URL query
        Multipart,   // multipart form, parameters in the URL query
        Download,    // answer body into a file, parameters in the URL query
    };
    Kind kind = Kind::Parameters;
    platform::Value::Dictionary urlParameters;
    std::string body;
    nlohmann::json jsonBody;
    std::vector<platform::MultipartPart> parts;
    std::string destination;
};

// One typed request: the provider reads these members when it builds the request.
class KQApiTargetType {
public:
    virtual ~KQApiTargetType() = default;
    virtual std::string baseURL() const = 0;
    virtual std::string path() const = 0;
    virtual HTTPMethod method() const = 0;
    virtual ApiTask task() const = 0;
    virtual std::map<std::string, std::string> headers() const = 0;
    virtual int64_t retryTimes() const { return 0; }
    virtual ApiTargetKind targetKind() const { return ApiTargetKind::Other; }
};
