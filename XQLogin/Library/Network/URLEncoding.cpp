#include "XQLogin/Library/Network/URLEncoding.h"

#include <algorithm>
#include <cctype>

namespace XQLogin {

platform::Error RequestError::invalidURL(const std::string& url) {
    return platform::Error(kDomain, kInvalidURL, {{platform::Error::kDescriptionKey, "invalid URL: " + url}});
}

namespace {

const char* kKnownMethods[] = {"OPTIONS", "GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "TRACE", "CONNECT"};

std::string valueText(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "<null>";
    return value.dump();
}

}  // namespace

std::string URLEncoding::escape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> URLEncoding::queryComponents(const std::string& key, const Json& value) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (value.is_object()) {
        for (const auto& [nested, nestedValue] : value.items()) {
            auto more = queryComponents(key + "[" + nested + "]", nestedValue);
            pairs.insert(pairs.end(), more.begin(), more.end());
        }
    } else if (value.is_array()) {
        for (const auto& element : value) {
            auto more = queryComponents(key + "[]", element);
            pairs.insert(pairs.end(), more.begin(), more.end());
        }
    } else {
        pairs.emplace_back(escape(key), escape(valueText(value)));
    }
    return pairs;
}

std::string URLEncoding::query(const Json& parameters) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : parameters.items()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    std::string out;
    for (const auto& key : keys) {
        for (const auto& [k, v] : queryComponents(key, parameters.at(key))) {
            if (!out.empty()) out += "&";
            out += k + "=" + v;
        }
    }
    return out;
}

RequestOrError URLEncoding::encode(platform::HTTPRequest request, const std::optional<Json>& parameters) const {
    if (request.headers.value("Content-Type") == std::optional<std::string>("application/json")) {
        if (!parameters) return request;
        try {
            request.setBody(parameters->dump());
            return request;
        } catch (const std::exception&) {
            // Not serialisable: encoded as a query or form below, the header stays.
        }
    }
    if (!parameters) return request;
    const std::string method = request.method.empty() ? "GET" : request.method;
    const bool known = std::find(std::begin(kKnownMethods), std::end(kKnownMethods), method) != std::end(kKnownMethods);
    const bool toQuery = destination_ == Destination::queryString ||
                         (destination_ == Destination::methodDependent && known &&
                          (method == "GET" || method == "HEAD" || method == "DELETE"));
    if (toQuery) {
        if (request.url.empty()) {
            return platform::Error(RequestError::kDomain, RequestError::kMissingURL,
                                   {{platform::Error::kDescriptionKey, "URL request to encode was missing a URL"}});
        }
        if (parameters->empty()) return request;
        std::string url = request.url;
        std::string fragment;
        if (auto hash = url.find('#'); hash != std::string::npos) {
            fragment = url.substr(hash);
            url.resize(hash);
        }
        const auto q = url.find('?');
        url += (q == std::string::npos ? "?" : (q + 1 == url.size() ? "" : "&")) + query(*parameters);
        request.url = url + fragment;
        return request;
    }
    if (!request.headers.contains("Content-Type")) {
        request.headers.set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    }
    request.setBody(query(*parameters));
    return request;
}

RequestOrError URLEncoding::jsonEncode(platform::HTTPRequest request, const std::optional<Json>& parameters) {
    if (!parameters) return request;
    std::string body;
    try {
        body = parameters->dump();
    } catch (const std::exception& e) {
        return platform::Error(RequestError::kDomain, RequestError::kJSONEncodingFailed,
                               {{platform::Error::kDescriptionKey, std::string("JSON could not be encoded: ") + e.what()}});
    }
    if (!request.headers.contains("Content-Type")) request.headers.set("Content-Type", "application/json");
    request.setBody(body);
    return request;
}

}  // namespace XQLogin
