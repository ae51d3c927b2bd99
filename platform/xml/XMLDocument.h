#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform {

// A parsed XML document. Parsing is forgiving (a tidying parse: recoverable mistakes are
// mended) but never reaches the network or external entities.
class XMLDocument {
public:
    static constexpr const char* kErrorDomain = "PlexoXMLErrorDomain";

    // None when nothing usable could be read; the error says why.
    static std::shared_ptr<XMLDocument> parse(const std::string& bytes, Error* error = nullptr);
    ~XMLDocument();
    XMLDocument(const XMLDocument&) = delete;
    XMLDocument& operator=(const XMLDocument&) = delete;

    // The root element's name ("" without one).
    std::string rootName() const;
    // The names of the root element's child elements, in order.
    std::vector<std::string> childNames() const;

private:
    explicit XMLDocument(void* doc) : doc_(doc) {}
    void* doc_;
};

}  // namespace platform
