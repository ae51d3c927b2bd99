// Small helpers shared by the files that apply server change jobs to the tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/nodes/KQFileSharedProperty.h"
#include "app/sync/tree/ServerItem.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class KQJobInfo;
class KQMergeBase;

namespace apply_server {
using Json = nlohmann::json;
constexpr uint16_t kStatusSyncing = 64;
constexpr int64_t kNoAccessCode = 4101;

std::string localPathOf(const std::shared_ptr<KQMergeBase>& node);
void badge(const std::string& path, uint16_t status, bool locked, bool link);
// A file's lock flag; NO for folders.
bool lockedOf(const std::shared_ptr<KQMergeBase>& node);
// The job's resource key; none when missing or empty (an empty key names no server item).
std::optional<std::string> keyOf(const KQJobInfo& job);
// The server's file information of the node, blocking; none on failure (the error out holds it).
std::optional<ServerItem> fetchServerData(const std::shared_ptr<KQMergeBase>& node, platform::Error* error);
Json toJson(const platform::Value::Dictionary& dictionary);
// A changeable copy of the node's share property, empty when it has none.
KQFileSharedProperty shareCopy(const std::shared_ptr<KQMergeBase>& node);
void saveShareAttribute(const std::shared_ptr<KQMergeBase>& node);
// The absolute local path of a server-form relative path, when it stays under the sync root.
std::optional<std::string> localPathUnderRoot(const std::string& syncRoot, const std::optional<std::string>& relative);
}  // namespace apply_server
