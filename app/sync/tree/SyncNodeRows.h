#pragma once

#include <memory>

#include "app/store/KQDBMgr.h"

class KQMergeBase;

// A node's item row written to and removed from the calling thread's database (syncDatabase());
// each answers false when there is none or the write fails.
namespace SyncNodeRows {
// The share and group attributes first, then the row.
bool save(const std::shared_ptr<KQMergeBase>& node);
// The row alone, for an item whose attributes are already in place.
bool saveRow(const std::shared_ptr<KQMergeBase>& node);
// A folder's row, given the server path it had before a move.
bool saveFolder(const std::shared_ptr<KQMergeBase>& node, const OptionalText& originPath);
bool remove(const std::shared_ptr<KQMergeBase>& node);
bool removeAt(const OptionalText& relativePath, bool isFolder);
// The row queued for the batched writer, bound for the same database.
void queue(const std::shared_ptr<KQMergeBase>& node);
}  // namespace SyncNodeRows
