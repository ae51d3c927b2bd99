#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// The text of one HTTP/1.1 request for a raw byte stream: request line, header fields, form
// or multipart parameters, a file part's head and a body. Content-Length may count bytes the
// caller sends after this text (a file's content, the closing boundary).
class KQRequest {
public:
    static constexpr const char* kBoundary = "--KQDRIVE_MULTIPARTSFORMDATA_BOUNDARY";
    static constexpr const char* kClosing = "\r\n----KQDRIVE_MULTIPARTSFORMDATA_BOUNDARY--\r\n";

    KQRequest() = default;

    void setCommand(const std::string& command) { mCommand_ = command; }
    void setURL(const std::string& url) { mURL_ = url; }
    void setBody(const std::optional<std::string>& body) { mBody_ = body; }
    void setMultipart(bool multipart) { mMultipart_ = multipart; }

    // Appends "name: value\r\n"; a field or value holding CR or LF is refused (false), so no
    // caller's text can start another field or end the head.
    bool setValue(const std::optional<std::string>& value, const std::string& field);
    // Appends one parameter: texts are percent-encoded (URLEncodedString for "resourceName",
    // else what a URL host allows), other values written as they read.
    void setValueForParameterField(const platform::Value& value, const std::string& field);
    // Multipart only: the head of the file part named "Filedata"; the file's bytes are not
    // included. Quotes and line ends in the name are percent-encoded.
    void setFile(const std::string& fileName);

    std::string serializedData(int64_t extraLength) const;
    std::string serializedData() const { return serializedData(0); }
    std::string description() const;

    const std::string& headers() const { return mHeaders_; }
    const std::string& parameters() const { return mParameters_; }

private:
    std::optional<std::string> mCommand_;
    std::optional<std::string> mURL_;
    std::string mHeaders_;
    std::string mParameters_;
    std::optional<std::string> mBody_;
    bool mMultipart_ = false;
};
