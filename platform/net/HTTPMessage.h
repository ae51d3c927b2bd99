#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// One HTTP/1.1 request or response read from raw bytes: the head (start line and header
// fields) once its blank line has arrived, everything after it as the body.
class HTTPMessage {
public:
    enum class Kind { Request, Response };
    explicit HTTPMessage(Kind kind) : kind_(kind) {}

    // False when the bytes cannot belong to such a message (a malformed head); the message
    // keeps what it had before.
    bool appendBytes(const char* data, size_t size);
    bool isHeaderComplete() const { return headComplete_; }

    Kind kind() const { return kind_; }
    // "HTTP/1.1" and the like; "" until the head is complete.
    const std::string& version() const { return version_; }
    const std::string& requestMethod() const { return method_; }
    const std::string& requestURL() const { return url_; }
    // The whole status line of a response ("HTTP/1.1 200 OK").
    const std::string& responseStatusLine() const { return startLine_; }
    int statusCode() const { return status_; }
    // The first field of that name, compared without case.
    std::optional<std::string> valueForHeaderField(const std::string& name) const;
    const std::vector<std::pair<std::string, std::string>>& headerFields() const { return fields_; }
    const std::string& body() const { return body_; }
    // Start line, fields and body as one text.
    std::string serialized() const;

private:
    bool parseHead(const std::string& head);

    Kind kind_;
    bool headComplete_ = false;
    std::string pending_;  // bytes of an unfinished head
    std::string startLine_, version_, method_, url_;
    int status_ = 0;
    std::vector<std::pair<std::string, std::string>> fields_;
    std::string body_;
};

}  // namespace platform
