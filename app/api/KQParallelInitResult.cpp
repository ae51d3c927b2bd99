#include "app/api/KQParallelInitResult.h"

#include "app/api/ModelCoder.h"

KQParallelInitResult KQParallelInitResult::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQParallelInitResult m;
    m.parallelKey_ = r.string("parallel-key");
    m.partInfo_ = r.models<KQFileSplitInfo>("part-info");
    m.partCount_ = r.int64("part-count");
    return m;
}

std::optional<KQParallelInitResult> KQParallelInitResult::decode(const nlohmann::json& json) { return ModelCoder::decode<KQParallelInitResult>(json); }
