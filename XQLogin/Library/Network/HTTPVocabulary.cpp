#include "XQLogin/Library/Network/HTTPVocabulary.h"

#include <algorithm>
#include <array>
#include <map>

namespace XQLogin {

const char* HTTPHeaderField::value(Format format) {
    switch (format) {
    case Format::textPlain: return "text/plain";
    case Format::json: return "application/json";
    case Format::formURLEncoded: return "application/x-www-form-urlencoded; charset=utf-8";
    case Format::imageJpeg: return "image/jpeg";
    case Format::jsonUTF8: return "application/json; charset=utf-8";
    }
    return "text/plain";
}

namespace {

constexpr std::array<int, 72> kCodes = {
    100, 101, 102, 200, 201, 202, 203, 204, 205, 206, 207, 208, 226, 300, 301, 302, 303, 304, 305, 306, 307, 308,
    400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412, 413, 414, 415, 416, 417, 418, 419, 422, 423,
    424, 426, 428, 429, 431, 440, 444, 449, 451, 494, 495, 496, 497, 498, 499, 500, 501, 502, 503, 504, 505, 506,
    507, 508, 509, 510, 511, 599};

const std::map<int, const char*>& phrases() {
    static const std::map<int, const char*> table = {
        {100, "continue"}, {101, "switching protocols"}, {200, "no error"}, {201, "created"}, {202, "accepted"},
        {203, "non-authoritative information"}, {204, "no content"}, {205, "reset content"},
        {206, "partial content"}, {300, "multiple choices"}, {301, "moved permanently"}, {302, "found"},
        {303, "see other"}, {304, "not modified"}, {305, "needs proxy"}, {307, "temporarily redirected"},
        {308, "permanent redirect"}, {400, "bad request"}, {401, "unauthorized"}, {402, "payment required"},
        {403, "forbidden"}, {404, "not found"}, {405, "method not allowed"}, {406, "unacceptable"},
        {407, "proxy authentication required"}, {408, "request timed out"}, {409, "conflict"},
        {410, "no longer exists"}, {411, "length required"}, {412, "precondition failed"},
        {413, "request too large"}, {414, "requested URL too long"}, {415, "unsupported media type"},
        {416, "requested range not satisfiable"}, {417, "expectation failed"}, {418, "I'm a teapot"},
        {422, "unprocessable entity"}, {423, "locked"}, {424, "failed dependency"}, {426, "upgrade required"},
        {428, "precondition required"}, {429, "too many requests"}, {431, "request header fields too large"},
        {451, "unavailable for legal reasons"}, {500, "internal server error"}, {501, "unimplemented"},
        {502, "bad gateway"}, {503, "service unavailable"}, {504, "gateway timed out"},
        {505, "unsupported version"}, {507, "insufficient storage"}, {508, "loop detected"},
        {510, "not extended"}, {511, "network authentication required"}};
    return table;
}

}  // namespace

std::optional<HTTPStatusCode> HTTPStatusCode::make(int code) {
    if (std::find(kCodes.begin(), kCodes.end(), code) == kCodes.end()) return std::nullopt;
    return HTTPStatusCode(code);
}

std::string HTTPStatusCode::description() const {
    return std::to_string(code_) + " - " + localizedString(code_);
}

std::string HTTPStatusCode::localizedString(int code) {
    auto it = phrases().find(code);
    if (it != phrases().end()) return it->second;
    if (code >= 100 && code < 200) return "informational";
    if (code >= 200 && code < 300) return "success";
    if (code >= 300 && code < 400) return "redirected";
    if (code >= 400 && code < 500) return "client error";
    return "server error";
}

}  // namespace XQLogin
