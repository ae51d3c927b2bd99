#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/KQFileSplitInfo.h"
#include "platform/foundation/Error.h"

// Runs the parts of one parallel upload, at most five at a time. After the first failing
// part no further part starts; the call returns only once every started part has ended.
class ParallelUploadManager {
public:
    static constexpr int kMaxPartsInFlight = 5;

    // (200 when every part succeeded; else the status of the first part that did not, or 0;
    // the first part error).
    static std::pair<int64_t, std::optional<platform::Error>> upload(const std::string& uploadUrl,
                                                                     const std::string& parallelKey,
                                                                     const std::string& filePath,
                                                                     const std::string& fileName,
                                                                     const std::vector<KQFileSplitInfo>& parts);
};
