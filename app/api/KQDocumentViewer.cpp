#include "app/api/KQDocumentViewer.h"

#include "app/api/KQModelCoder.h"

KQDocumentViewer KQDocumentViewer::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    KQModelCoder::Reader r(json, path);
    KQDocumentViewer m;
    m.items_ = r.strings("items");
    return m;
}

std::optional<KQDocumentViewer> KQDocumentViewer::decode(const nlohmann::json& json) { return KQModelCoder::decode<KQDocumentViewer>(json); }

nlohmann::ordered_json KQDocumentViewer::encode() const {
    KQModelCoder::Writer w;
    w.put("items", items_);
    return w.take();
}
