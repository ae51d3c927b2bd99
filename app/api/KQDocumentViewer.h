#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The file formats the service's web document viewer opens. Immutable; decoded strictly (see
// ModelCoder): "items" is a required array of strings, other keys are ignored.
class KQDocumentViewer {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQDocumentViewer decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQDocumentViewer> decode(const nlohmann::json& json);
    nlohmann::ordered_json encode() const;

    const std::vector<std::string>& items() const { return items_; }

private:
    KQDocumentViewer() = default;
    std::vector<std::string> items_;
};
