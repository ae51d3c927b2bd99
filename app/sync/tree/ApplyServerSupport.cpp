/*
 * These helpers turn nodes and jobs into the plain values that applying a server change needs:
 * paths, keys, flags, server items and JSON. Missing input mostly becomes an empty value, so
 * results can be chained; localPathOf, for example, gives "" for a null node and badge ignores
 * that path.
 */
#include "app/sync/tree/ApplyServerSupport.h"

#include "app/core/KQJobInfo.h"
#include "app/core/KQObjectHelper.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/TreePaths.h"
#include "app/sync/tree/SyncRemote.h"
#include "app/transport/KQResourceConfig.h"

namespace apply_server {

std::string localPathOf(const std::shared_ptr<KQMergeBase>& node) {
    return node ? node->getFullPath(KQMergeBase::kPathLocal).value_or("") : "";
}

void badge(const std::string& path, uint16_t status, bool locked, bool link) {
    if (!path.empty()) KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(path, status, locked, link);
}

bool lockedOf(const std::shared_ptr<KQMergeBase>& node) {
    // The cast gives null for a folder and for a null node, and both count as unlocked.
    auto file = std::dynamic_pointer_cast<KQMergeFile>(node);
    return file && file->isLocked();
}

std::optional<std::string> keyOf(const KQJobInfo& job) {
    const auto& key = job.resourceKey();
    if (!key || key->empty()) return std::nullopt;
    return key;
}

std::optional<ServerItem> fetchServerData(const std::shared_ptr<KQMergeBase>& node, platform::Error* error) {
    // Here nothing is asked of the server and error stays untouched, so an empty result doesn't
    // imply a filled error.
    if (!node || node->resourceKey().empty()) return std::nullopt;
    const std::string key = node->resourceKey();
    auto info = syncRemote().getFileInfoWithResourceKey(
        key, KQResourceConfig::resourceLocationForResourceKey(key, node->getRelativePath()), error);
    if (!info) return std::nullopt;
    return ServerItem::from(*info);
}

Json toJson(const platform::Value::Dictionary& dictionary) {
    auto text = KQObjectHelper::jsonString(platform::Value(dictionary));
    if (!text) return Json::object();
    // With exceptions turned off, bad text yields a discarded value, which becomes an empty object
    // below.
    Json out = Json::parse(*text, nullptr, false);
    return out.is_discarded() ? Json::object() : out;
}

KQFileSharedProperty shareCopy(const std::shared_ptr<KQMergeBase>& node) {
    // The node must not be null here.
    auto property = node->sharePropery();
    return property ? *property : KQFileSharedProperty();
}

void saveShareAttribute(const std::shared_ptr<KQMergeBase>& node) {
    auto path = node->getFullPath(KQMergeBase::kPathLocal);
    if (!path) return;
    auto property = node->sharePropery();
    // The pointer is null when the node has no share property; the local shared_ptr keeps the
    // property alive during the call.
    KQSharePropertyHelper::saveSharePropertyToPath(*path, property.get());
}

std::optional<std::string> localPathUnderRoot(const std::string& syncRoot, const std::optional<std::string>& relative) {
    // The two parts are joined without a separator, so the leading "/" is required: "/home/u/Sync"
    // and "/docs/a" give "/home/u/Sync/docs/a", while "docs/a" is refused.
    if (syncRoot.empty() || !relative || relative->empty() || (*relative)[0] != '/') return std::nullopt;
    return TreePaths::pathUnderRoot(syncRoot + *relative, syncRoot);
}

}  // namespace apply_server
