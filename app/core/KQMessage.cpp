#include "app/core/KQMessage.h"

#include <cstdio>

#include "platform/foundation/Console.h"

using platform::HTTPMessage;

KQMessage::KQMessage(int type) {
    if (type == kRequest) mHTTPMessage_ = std::make_unique<HTTPMessage>(HTTPMessage::Kind::Request);
    else if (type == kResponse) mHTTPMessage_ = std::make_unique<HTTPMessage>(HTTPMessage::Kind::Response);
    else if (type == kHeaderOnly) mHeaderOnly_ = true;
}

bool KQMessage::appendBytes(const char* bytes, size_t length, int64_t* pendingLength) {
    if (mHTTPMessage_) {
        if (!mHTTPMessage_->appendBytes(bytes, length)) return false;
    } else {
        std::string gathered = mBody_.value_or("") + std::string(bytes, length);
        if (gathered.find("\r\n\r\n") == std::string::npos) {
            mBody_ = std::move(gathered);
            return false;
        }
        auto kind = gathered.rfind("HTTP/", 0) == 0 ? HTTPMessage::Kind::Response : HTTPMessage::Kind::Request;
        auto message = std::make_unique<HTTPMessage>(kind);
        mBody_.reset();
        if (!message->appendBytes(gathered.data(), gathered.size())) return false;
        mHTTPMessage_ = std::move(message);
    }
    if (!mHTTPMessage_->isHeaderComplete()) return false;
    return checkCompletionPendingLength(pendingLength);
}

bool KQMessage::checkCompletionPendingLength(int64_t* pendingLength) {
    if (!mHTTPMessage_) return false;
    if (mContentLength_ == -1) {
        const std::string field = mHTTPMessage_->valueForHeaderField("Content-Length").value_or("0");
        char* end = nullptr;
        const long long value = std::strtoll(field.c_str(), &end, 10);
        mContentLength_ = value;
        if (value < 0) {
            platform::consoleAt(__PRETTY_FUNCTION__, __LINE__,
                                mHeaderOnly_ ? "KQMessage no Content-Length in the response header"
                                             : "KQMessage no content-length in the response header");
            return mHeaderOnly_;
        }
    }
    const std::string& body = mHTTPMessage_->body();
    const auto declared = static_cast<size_t>(mContentLength_ < 0 ? 0 : mContentLength_);
    int64_t pending = 0;
    if (mHeaderOnly_) {
        if (body.size() > declared) {
            pending = static_cast<int64_t>(body.size() - declared);
            mBody_ = body.substr(0, declared);
        } else {
            mBody_ = body;
        }
    } else {
        if (body.size() < declared) return false;
        pending = static_cast<int64_t>(body.size() - declared);
        mBody_ = body.substr(0, declared);
    }
    if (pendingLength) *pendingLength = pending;
    return true;
}

std::string KQMessage::version() const { return mHTTPMessage_ ? mHTTPMessage_->version() : ""; }
std::string KQMessage::requestMethod() const { return mHTTPMessage_ ? mHTTPMessage_->requestMethod() : ""; }
std::string KQMessage::requestURL() const { return mHTTPMessage_ ? mHTTPMessage_->requestURL() : ""; }
std::string KQMessage::responseStatusLine() const { return mHTTPMessage_ ? mHTTPMessage_->responseStatusLine() : ""; }
std::optional<std::string> KQMessage::valueForHeaderField(const std::string& name) const {
    return mHTTPMessage_ ? mHTTPMessage_->valueForHeaderField(name) : std::nullopt;
}
std::optional<std::string> KQMessage::body() const {
    if (!mHTTPMessage_) return std::nullopt;
    return mHTTPMessage_->body();
}
std::string KQMessage::serializedData() const { return mHTTPMessage_ ? mHTTPMessage_->serialized() : ""; }

std::shared_ptr<platform::XMLDocument> KQMessage::bodyXML() {
    if (mBodyXML_) return mBodyXML_;
    std::string bytes = body().value_or("");
    if (auto decl = bytes.find("?>"); decl != std::string::npos) {
        auto lineEnd = bytes.find('\n', decl);
        if (lineEnd != std::string::npos && lineEnd + 1 < bytes.size()) {
            bytes.insert(lineEnd + 1, "<xml>");
            bytes += "</xml>";
        }
    }
    platform::Error error;
    mBodyXML_ = platform::XMLDocument::parse(bytes, &error);
    if (!mBodyXML_) platform::consoleAt(__PRETTY_FUNCTION__, __LINE__, "KQMessage XML parsing error: " + error.description());
    return mBodyXML_;
}

std::string KQMessage::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("<") + className() + ": " + address + ">\n" + serializedData();
}
