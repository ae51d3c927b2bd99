#pragma once
// Stand-in: the sync controller's topic commit (its real form belongs to the sync controller); installed as its committer.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/push/KQDriveTopic.h"
#include "app/store/KQLocalSyncInfo.h"
#include "platform/foundation/Value.h"

class FolderTopics {
public:
    using Rows = std::shared_ptr<const std::vector<KQLocalSyncInfo>>;
    // One folder topic per synced folder outside the personal drive, then the commit.
    static void commit(const Rows& rows);
    static std::vector<KQDriveTopic> topicsFor(const Rows& rows);
    // The topic of a file-information dictionary for a root kind.
    static std::optional<std::string> getTopic(const platform::Value::Dictionary& info, int64_t target);
    static std::optional<std::string> getTopicFromAttributes(const KQLocalSyncInfo& row);
};
