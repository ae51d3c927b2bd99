#pragma once

// Small helpers shared by the files that apply local change jobs to the tree.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/fs/FileManager.h"

class KQMergeBase;
class KQMergeFile;
class KQMergeFolder;

namespace ApplyLocal {
constexpr uint16_t kBadgeNone = 0;
constexpr uint16_t kBadgeSynced = 2;
constexpr uint16_t kBadgeSyncing = 64;

// The facts of the item itself (links not followed); none when it cannot be read.
std::optional<platform::ItemFacts> factsAt(const std::string& path);
bool itemExists(const std::string& path);
bool isFileAt(const std::string& path);
bool isFolderAt(const std::string& path);
// Whether the item of that kind (a folder when folder) surely left the path: nothing is there, as
// the parent confirms, or an item of the other kind took its place. An item that cannot be read
// has not left.
bool isGoneAsKind(const std::string& path, bool folder);
int64_t fileNumberAt(const std::string& path);  // 0 when unreadable

// Sets the node's job and sync state.
void mark(const std::shared_ptr<KQMergeBase>& node, int64_t job, int32_t state);
// Sends the status for the path with the node's lock (files only) and link flags.
void badge(const std::shared_ptr<KQMergeBase>& node, const std::string& path, uint16_t status);
void badge(const std::string& path, uint16_t status, bool locked, bool link);
// Sends the node's own status for the path.
void badgeIcon(const std::shared_ptr<KQMergeBase>& node, const std::string& path);
// Gives a child of the parent a new name and keeps the parent's map keyed by it.
void renameChild(const std::shared_ptr<KQMergeFolder>& parent, const std::shared_ptr<KQMergeBase>& node,
                 const std::string& newName);

void setOnlineCopyOutAlert(std::function<void()> alert);
void showOnlineCopyOutAlert();
}  // namespace ApplyLocal
