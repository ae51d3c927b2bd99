/*
 * Reads the numbers describing one upload part and stores them without relating offsets to size.
 */
#include "app/api/KQFileSplitInfo.h"

#include "app/api/ModelCoder.h"

KQFileSplitInfo KQFileSplitInfo::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQFileSplitInfo m;
    // These JSON keys are hyphenated and differ from the member names, so renaming a member must
    // leave the key alone.
    m.partNo_ = r.int64("part-no");
    m.startOffSet_ = r.int64("start-offset");
    m.endOffSet_ = r.int64("end-offset");
    m.partSize_ = r.int64("size-to-write");
    return m;
}

std::optional<KQFileSplitInfo> KQFileSplitInfo::decode(const nlohmann::json& json) { return ModelCoder::decode<KQFileSplitInfo>(json); }
