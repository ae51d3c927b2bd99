/*
 * Builds the trash model from a JSON object, reading both signed integers as required values
 * through one Reader that holds the path.
 */
#include "app/api/KQStorageWaste.h"

#include "app/api/ModelCoder.h"

KQStorageWaste KQStorageWaste::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQStorageWaste m;
    m.cycle_ = r.int64("cycle");
    m.size_ = r.int64("size");
    return m;
}

std::optional<KQStorageWaste> KQStorageWaste::decode(const nlohmann::json& json) { return ModelCoder::decode<KQStorageWaste>(json); }
