#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/HTTPMessage.h"
#include "platform/xml/XMLDocument.h"

// Gathers received bytes into one HTTP request or response until its head and its declared
// body are complete; the body can be read as XML.
class KQMessage {
public:
    enum Type : int { kRequest = 1, kResponse = 2, kHeaderOnly = 3 };

    // 1: an empty request, 2: an empty response, 3: complete with the head, the message made
    // from the first bytes; any other type: the message is made from the first bytes too.
    explicit KQMessage(int type);
    virtual ~KQMessage() = default;

    // True when the message is complete; `pendingLength` is then the number of bytes received
    // beyond the declared body.
    bool appendBytes(const char* bytes, size_t length, int64_t* pendingLength);
    bool checkCompletionPendingLength(int64_t* pendingLength);

    std::string version() const;
    std::string requestMethod() const;
    std::string requestURL() const;
    std::string responseStatusLine() const;
    std::optional<std::string> valueForHeaderField(const std::string& name) const;
    int64_t contentLength() const { return mContentLength_; }
    // Every body byte received (not cut to the declared length); none without a message.
    std::optional<std::string> body() const;
    // The body cut to the declared length, once complete.
    const std::optional<std::string>& storedBody() const { return mBody_; }
    // The body as one XML document (several top-level elements after a declaration get one
    // "xml" root); none when it does not parse. Kept once made.
    std::shared_ptr<platform::XMLDocument> bodyXML();
    std::string serializedData() const;
    std::string description() const;

protected:
    virtual const char* className() const { return "KQMessage"; }

private:
    std::unique_ptr<platform::HTTPMessage> mHTTPMessage_;
    int64_t mContentLength_ = -1;
    bool mHeaderOnly_ = false;
    std::optional<std::string> mBody_;
    std::shared_ptr<platform::XMLDocument> mBodyXML_;
};
