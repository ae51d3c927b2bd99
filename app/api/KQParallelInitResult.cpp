#include "app/api/KQParallelInitResult.h"

#include "app/api/KQModelCoder.h"

KQParallelInitResult KQParallelInitResult::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    KQModelCoder::Reader r(json, path);
    KQParallelInitResult m;
    m.parallelKey_ = r.string("parallel-key");
    m.partInfo_ = r.models<KQFileSplitInfo>("part-info");
    m.partCount_ = r.int64("part-count");
    return m;
}

std::optional<KQParallelInitResult> KQParallelInitResult::decode(const nlohmann::json& json) { return KQModelCoder::decode<KQParallelInitResult>(json); }
