#include "app/api/KQStorageWaste.h"

#include "app/api/KQModelCoder.h"

KQStorageWaste KQStorageWaste::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    KQModelCoder::Reader r(json, path);
    KQStorageWaste m;
    m.cycle_ = r.int64("cycle");
    m.size_ = r.int64("size");
    return m;
}

std::optional<KQStorageWaste> KQStorageWaste::decode(const nlohmann::json& json) { return KQModelCoder::decode<KQStorageWaste>(json); }
