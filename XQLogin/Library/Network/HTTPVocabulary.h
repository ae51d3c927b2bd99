#pragma once

#include <optional>
#include <string>

namespace XQLogin {

// Accept and Content-Type values of the library's requests.
namespace HTTPHeaderField {
enum class Format { textPlain, json, formURLEncoded, imageJpeg, jsonUTF8 };
const char* value(Format format);
}  // namespace HTTPHeaderField

// The named status codes; a code outside the table has no case.
class HTTPStatusCode {
public:
    static std::optional<HTTPStatusCode> make(int code);
    int rawValue() const { return code_; }
    bool operator==(const HTTPStatusCode& other) const { return code_ == other.code_; }
    // "404 - not found"
    std::string description() const;
    std::string debugDescription() const { return "HTTPStatusCode:" + description(); }
    // The reason phrase the platform shows for a code (lower case).
    static std::string localizedString(int code);

private:
    explicit HTTPStatusCode(int code) : code_(code) {}
    int code_;
};

}  // namespace XQLogin
