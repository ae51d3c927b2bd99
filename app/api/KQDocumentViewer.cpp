/*
 * Converts between a JSON object and a model holding one string list; reading and writing must
 * keep using the same key so that encoded output still decodes.
 */
#include "app/api/KQDocumentViewer.h"

#include "app/api/ModelCoder.h"

KQDocumentViewer KQDocumentViewer::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQDocumentViewer m;
    m.items_ = r.strings("items");
    return m;
}

std::optional<KQDocumentViewer> KQDocumentViewer::decode(const nlohmann::json& json) { return ModelCoder::decode<KQDocumentViewer>(json); }

nlohmann::ordered_json KQDocumentViewer::encode() const {
    ModelCoder::Writer w;
    w.put("items", items_);
    return w.take();
}
