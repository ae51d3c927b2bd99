#pragma once

#include <cstdint>
#include <memory>
#include <string>

class KQMergeBase;

// The sync core's failed items, stored into the calling thread's database (syncDatabase()) and
// badged; with no database they are badged only.
namespace SyncFailedItems {
// A node that failed its job (KQSyncDataBaseMgr::addFailDetail's item).
void add(const std::shared_ptr<KQMergeBase>& node, int64_t job, int64_t reasonCode);
// A local path with no node (KQSyncDataBaseMgr::addFailedPath's item).
void addPath(const std::string& path, int64_t job, int64_t reasonCode);
}  // namespace SyncFailedItems
