#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Error.h"
#include "platform/net/HTTPRequest.h"

namespace XQLogin {

using Json = nlohmann::json;
using RequestOrError = std::variant<platform::HTTPRequest, platform::Error>;

// Errors of request building.
namespace RequestError {
constexpr const char* kDomain = "XQLogin.RequestError";
constexpr int64_t kInvalidURL = 1;
constexpr int64_t kMissingURL = 2;
constexpr int64_t kJSONEncodingFailed = 3;
platform::Error invalidURL(const std::string& url);
}  // namespace RequestError

// Puts a parameter dictionary into a request: a JSON body under "Content-Type: application/json",
// else the query (GET, HEAD, DELETE) or a form body. Keys sorted, the escape set and the
// boolean form fixed: the servers receive exactly these texts.
class URLEncoding {
public:
    enum class Destination { methodDependent, queryString, httpBody };
    explicit URLEncoding(Destination destination = Destination::methodDependent) : destination_(destination) {}

    template <class Endpoint>
    RequestOrError encode(const Endpoint& endpoint, const std::optional<Json>& parameters) const {
        auto built = endpoint.asURLRequest();
        if (auto* request = std::get_if<platform::HTTPRequest>(&built)) return encode(std::move(*request), parameters);
        return built;
    }
    RequestOrError encode(platform::HTTPRequest request, const std::optional<Json>& parameters) const;

    // The plain JSON encoding.
    static RequestOrError jsonEncode(platform::HTTPRequest request, const std::optional<Json>& parameters);

    static std::string query(const Json& parameters);
    static std::vector<std::pair<std::string, std::string>> queryComponents(const std::string& key, const Json& value);
    static std::string escape(const std::string& text);

private:
    Destination destination_;
};

}  // namespace XQLogin
