#include "app/transport/ParameterEncoding.h"

#include <fmt/format.h>

#include "platform/text/PercentEncoding.h"

std::string ParameterEncoding::encodeComponent(const std::string& text) {
    return platform::PercentEncoding::encode(text, platform::PercentEncoding::unreserved());
}

std::string ParameterEncoding::valueText(const platform::Value& value) {
    switch (value.type()) {
    case platform::Value::Type::Bool: return *value.asBool() ? "1" : "0";
    case platform::Value::Type::Int: return std::to_string(*value.asInt());
    case platform::Value::Type::Double: return fmt::format("{}", *value.asDouble());
    case platform::Value::Type::String: return value.stringValue();
    case platform::Value::Type::Null: return "";
    default: return value.debugDescription();
    }
}

namespace {

void appendFields(ParameterEncoding::Fields& out, const std::string& key, const platform::Value& value) {
    if (const auto* list = value.arrayPtr()) {
        for (const auto& member : *list) appendFields(out, key, member);
        return;
    }
    out.emplace_back(key, ParameterEncoding::valueText(value));
}

}  // namespace

ParameterEncoding::Fields ParameterEncoding::fields(const platform::Value::Dictionary& parameters) {
    Fields out;
    for (const auto& [key, value] : parameters) appendFields(out, key, value);
    return out;
}

std::string ParameterEncoding::queryString(const platform::Value::Dictionary& parameters) {
    std::string out;
    for (const auto& [key, value] : fields(parameters)) {
        if (!out.empty()) out += '&';
        out += encodeComponent(key) + "=" + encodeComponent(value);
    }
    return out;
}

std::string ParameterEncoding::appendQuery(const std::string& url, const std::string& query) {
    if (query.empty()) return url;
    return url + (url.find('?') == std::string::npos ? "?" : "&") + query;
}
