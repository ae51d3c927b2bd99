/*
 * Reads the three values of a move answer into an object that owns its data, so the source JSON
 * may be released afterwards.
 */
#include "app/api/KQFileMoveResult.h"

#include "app/api/ModelCoder.h"

KQFileMoveResult KQFileMoveResult::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQFileMoveResult m;
    m.resourceKey_ = r.string("resourceKey");
    m.shareNo_ = r.int64("shareNo");
    m.resourceNo_ = r.int64("resourceNo");
    return m;
}

std::optional<KQFileMoveResult> KQFileMoveResult::decode(const nlohmann::json& json) { return ModelCoder::decode<KQFileMoveResult>(json); }
