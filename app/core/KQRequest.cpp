#include "app/core/KQRequest.h"

#include <cstdio>

#include "app/core/KQStringHelper.h"
#include "platform/text/PercentEncoding.h"

namespace {

bool hasLineEnd(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

std::string quotedName(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

// How a value that is not a text reads.
std::string describe(const platform::Value& value) {
    if (auto b = value.asBool(); value.isBool() && b) return *b ? "1" : "0";
    if (auto i = value.asInt(); value.isInt() && i) return std::to_string(*i);
    if (auto d = value.asDouble(); value.isDouble() && d) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.15g", *d);
        return buffer;
    }
    if (value.isNull()) return "<null>";
    return "";
}

}  // namespace

bool KQRequest::setValue(const std::optional<std::string>& value, const std::string& field) {
    if (field.empty()) return false;
    const std::string v = value.value_or("");
    if (hasLineEnd(field) || hasLineEnd(v)) return false;
    mHeaders_ += field + ": " + v + "\r\n";
    return true;
}

void KQRequest::setValueForParameterField(const platform::Value& value, const std::string& field) {
    std::string text;
    if (auto s = value.asString()) {
        text = field == "resourceName" ? KQStringHelper::URLEncodedString(*s)
                                       : platform::PercentEncoding::encode(*s, platform::PercentEncoding::urlHostAllowed());
    } else {
        text = describe(value);
    }
    if (mMultipart_) {
        mParameters_ += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + field +
                        "\"\r\n\r\n" + text + "\r\n";
    } else {
        mParameters_ += (mParameters_.empty() ? "" : "&") + field + "=" + text;
    }
}

void KQRequest::setFile(const std::string& fileName) {
    if (!mMultipart_) return;
    mParameters_ += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"Filedata\"; filename=\"" +
                    quotedName(fileName) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
}

std::string KQRequest::serializedData(int64_t extraLength) const {
    const std::string command = mCommand_.value_or("");
    const std::string url = mURL_.value_or("");
    std::string target;
    std::optional<std::string> body;
    if ((command == "GET" && !mParameters_.empty()) || command == "PUT") {
        target = url + "?" + mParameters_;
        body = mBody_;
    } else {
        target = url;
        body = !mParameters_.empty() ? std::optional<std::string>(mParameters_) : mBody_;
    }
    std::string out = command + " " + target + " HTTP/1.1\r\n" + mHeaders_;
    if (mMultipart_) out += std::string("Content-Type: multipart/form-data; boundary=") + kBoundary + "\r\n";
    if (body) {
        int64_t length = extraLength + static_cast<int64_t>(body->size());
        if (mMultipart_) length += static_cast<int64_t>(std::string(kClosing).size());
        out += "Content-Length: " + std::to_string(length) + "\r\n\r\n" + *body;
    } else {
        out += "\r\n";
    }
    return out;
}

std::string KQRequest::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("<KQRequest: ") + address + ">\n" + serializedData();
}
