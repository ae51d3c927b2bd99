/*
 * Reads three required 64-bit totals from JSON into a read-only object, with no encoder and no
 * check of the totals against each other.
 */
#include "app/api/KQFileFolderSize.h"

#include "app/api/ModelCoder.h"

KQFileFolderSize KQFileFolderSize::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQFileFolderSize m;
    m.totalSize_ = r.int64("totalSize");
    m.totalCount_ = r.int64("totalCount");
    m.totalFolderCount_ = r.int64("totalFolderCount");
    return m;
}

std::optional<KQFileFolderSize> KQFileFolderSize::decode(const nlohmann::json& json) { return ModelCoder::decode<KQFileFolderSize>(json); }
