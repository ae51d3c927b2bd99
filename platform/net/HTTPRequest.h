#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/HTTPHeaders.h"

namespace platform {

// One part of a multipart/form-data body: a plain field, or a file streamed from disk.
struct MultipartPart {
    std::string name;
    std::string value;                  // the field's bytes (unused for a file part)
    std::filesystem::path filePath;     // non-empty: a file part read from this path
    std::string fileName;               // filename= of a file part (default: the path's name)
    std::string contentType;            // default: none for fields, application/octet-stream for files
    bool isFile() const { return !filePath.empty(); }
};

// What a task sends. The session never caches answers; redirects are followed by the session
// itself so each hop gets its own cookies.
class HTTPRequest {
public:
    enum class BodyKind { None, Bytes, File, Form, Multipart };
    enum class Redirects { Follow, DoNotFollow };

    HTTPRequest() = default;
    explicit HTTPRequest(std::string url, std::string method = "GET")
        : url(std::move(url)), method(std::move(method)) {}

    std::string url;
    std::string method = "GET";
    HTTPHeaders headers;

    // Time-outs; zero means none. The total bound covers every hop; the idle bound fires when
    // nothing was sent or received for that long (connecting included).
    std::chrono::milliseconds timeout{0};
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};

    Redirects redirects = Redirects::Follow;
    int maxRedirects = 16;
    // When false the session's cookie jar is neither read nor written for this request.
    bool useCookies = true;
    // Asks caches on the way for a fresh answer (Cache-Control / Pragma: no-cache).
    bool noCache = false;

    // Body setters; each replaces whatever body was set before.
    void setBody(std::string bytes);
    // Streams the file from `offset`, `length` bytes (to its end when nullopt), read while it is
    // sent; `prefix` goes before the file's bytes and `suffix` after them (a hand-framed body).
    void setBodyFile(std::filesystem::path path, uint64_t offset = 0, std::optional<uint64_t> length = std::nullopt,
                     std::string prefix = {}, std::string suffix = {});
    // application/x-www-form-urlencoded, fields in order.
    void setFormFields(std::vector<std::pair<std::string, std::string>> fields);
    void addMultipartField(std::string name, std::string value, std::string contentType = "");
    void addMultipartFile(std::string name, std::filesystem::path path, std::string fileName = "",
                          std::string contentType = "application/octet-stream");
    void clearBody();

    BodyKind bodyKind() const { return bodyKind_; }
    const std::string& bodyBytes() const { return bodyBytes_; }
    const std::filesystem::path& bodyFile() const { return bodyFile_; }
    uint64_t bodyFileOffset() const { return bodyFileOffset_; }
    std::optional<uint64_t> bodyFileLength() const { return bodyFileLength_; }
    const std::string& bodyPrefix() const { return bodyPrefix_; }
    const std::string& bodySuffix() const { return bodySuffix_; }
    const std::vector<std::pair<std::string, std::string>>& formFields() const { return formFields_; }
    const std::vector<MultipartPart>& multipartParts() const { return parts_; }

private:
    BodyKind bodyKind_ = BodyKind::None;
    std::string bodyBytes_;
    std::filesystem::path bodyFile_;
    uint64_t bodyFileOffset_ = 0;
    std::optional<uint64_t> bodyFileLength_;
    std::string bodyPrefix_, bodySuffix_;
    std::vector<std::pair<std::string, std::string>> formFields_;
    std::vector<MultipartPart> parts_;
};

}  // namespace platform
