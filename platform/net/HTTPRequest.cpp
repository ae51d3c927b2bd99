/*
 * Sets the body of a request, which has one kind at a time. Each setter clears the old body before
 * storing its own, so data of another kind never lingers; the multipart methods clear only when
 * the kind changes, so repeated calls add up.
 */
#include "platform/net/HTTPRequest.h"

namespace platform {

// A new body member must be reset here too, since the setters rely on this to drop the previous
// body.
void HTTPRequest::clearBody() {
    bodyKind_ = BodyKind::None;
    bodyBytes_.clear();
    bodyFile_.clear();
    bodyFileOffset_ = 0;
    bodyFileLength_.reset();
    bodyPrefix_.clear();
    bodySuffix_.clear();
    formFields_.clear();
    parts_.clear();
}

void HTTPRequest::setBody(std::string bytes) {
    clearBody();
    bodyKind_ = BodyKind::Bytes;
    bodyBytes_ = std::move(bytes);
}

void HTTPRequest::setBodyFile(std::filesystem::path path, uint64_t offset, std::optional<uint64_t> length,
                              std::string prefix, std::string suffix) {
    clearBody();
    bodyKind_ = BodyKind::File;
    bodyFile_ = std::move(path);
    bodyFileOffset_ = offset;
    bodyFileLength_ = length;
    bodyPrefix_ = std::move(prefix);
    bodySuffix_ = std::move(suffix);
}

void HTTPRequest::setFormFields(std::vector<std::pair<std::string, std::string>> fields) {
    clearBody();
    bodyKind_ = BodyKind::Form;
    formFields_ = std::move(fields);
}

void HTTPRequest::addMultipartField(std::string name, std::string value, std::string contentType) {
    // The first part discards a body of another kind, while later parts join the existing ones in
    // call order.
    if (bodyKind_ != BodyKind::Multipart) clearBody();
    bodyKind_ = BodyKind::Multipart;
    MultipartPart part;
    part.name = std::move(name);
    part.value = std::move(value);
    part.contentType = std::move(contentType);
    parts_.push_back(std::move(part));
}

void HTTPRequest::addMultipartFile(std::string name, std::filesystem::path path, std::string fileName,
                                   std::string contentType) {
    if (bodyKind_ != BodyKind::Multipart) clearBody();
    bodyKind_ = BodyKind::Multipart;
    MultipartPart part;
    part.name = std::move(name);
    // The default name has to be taken before path is moved from below. For "/tmp/a.txt" it is
    // "a.txt".
    part.fileName = fileName.empty() ? path.filename().string() : std::move(fileName);
    part.filePath = std::move(path);
    part.contentType = std::move(contentType);
    parts_.push_back(std::move(part));
}

}  // namespace platform
