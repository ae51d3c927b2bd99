/*
 * addMapEvent collects sightings so that the two halves of a move meet in one event, and
 * checkEventAction then judges a node by which half it is and whether the other half still exists.
 * The map's lock covers only the map; the events guard their own fields and are merged after that
 * lock is released.
 */
#include "app/sync/tree/KQEventsManager.h"

#include <cstdlib>

#include "app/log/KQLog.h"
#include "app/nodes/KQMergeFolder.h"

KQEventsManager& KQEventsManager::shareManager() {
    // Never deleted, so it stays usable by threads still running at process exit.
    static auto* manager = new KQEventsManager();
    return *manager;
}

void KQEventsManager::addMapEvent(const std::shared_ptr<KQEventClass>& event) {
    if (!event) return;
    std::string key = event->fileNo();
    // The text itself is the key and lookups use std::to_string, so it must be plain decimal: an
    // event stored under "007" isn't found by the number 7.
    if (std::strtoll(key.c_str(), nullptr, 10) <= 0) return;
    std::shared_ptr<KQEventClass> stored;
    {
        std::shared_lock lock(mutex_);
        auto it = hashEventsMap_.find(key);
        if (it != hashEventsMap_.end()) stored = it->second;
    }
    if (stored) {
        stored->update(*event);
        return;
    }
    std::unique_lock lock(mutex_);
    // Another thread may have stored the same number since the shared lock was released, so the
    // insert checks again and merges if it lost the race.
    auto [it, inserted] = hashEventsMap_.try_emplace(key, event);
    if (!inserted) {
        stored = it->second;
        lock.unlock();
        stored->update(*event);
    }
}

std::shared_ptr<KQEventClass> KQEventsManager::findEventByFileNumber(int64_t fileNumber) const {
    if (fileNumber <= 0) return nullptr;
    std::shared_lock lock(mutex_);
    auto it = hashEventsMap_.find(std::to_string(fileNumber));
    return it == hashEventsMap_.end() ? nullptr : it->second;
}

FileEventAction KQEventsManager::checkEventAction(const std::shared_ptr<KQEventClass>& event,
                                                  const std::shared_ptr<KQMergeBase>& node) const {
    if (!event || !node) return FileEvent_None;
    auto org = event->orgNode();
    auto current = event->currentNode();
    auto paired = [&](const std::shared_ptr<KQMergeBase>& a, const std::shared_ptr<KQMergeBase>& b) {
        // Equal sync types on both sides make a move, different ones a copy. Both halves get the
        // same answer, as the pair is always passed as org, then current.
        bool same = a->syncType() == b->syncType();
        KQLOG_INFO(kKQLogCategoryDetermine, "FileEventAction: {}, orgPath: {}, currentPath: {}, resouceKey: {}",
                   same ? "FileEvent_Move" : "FileEvent_Copy", a->getRelativePath(), b->getRelativePath(),
                   b->resourceKey());
        return same ? FileEvent_Move : FileEvent_Copy;
    };
    auto parentName = [&] {
        auto up = node->parent();
        return up ? up->name() : std::string("(null)");
    };
    // The event holds nodes weakly, so a recorded node whose current node has been destroyed is
    // also judged as moved out.
    if (node == org) {
        if (current) return paired(org, current);
        KQLOG_INFO(kKQLogCategoryDetermine, "FileEventAction: FileEvent_MoveOut, orgPath: {}, resouceKey: {}",
                   org->getRelativePath(), org->resourceKey());
        return FileEvent_MoveOut;
    }
    if (node == current) {
        if (org) return paired(org, current);
        KQLOG_ERROR(kKQLogCategoryDetermine,
                    "todo: check:容错处理1，可能DB数据没及时更新, fileName: {}, resourcekey :{}, parentname: {}, fileNO: {}",
                    node->name(), node->resourceKey(), parentName(), node->fileNO());
        return FileEvent_NoOrigin;
    }
    if (current)
        KQLOG_ERROR(kKQLogCategoryDetermine,
                    "todo: check:容错处理2，可能DB数据没及时更新, fileName: {}, resourcekey: {}, parentname: {}, fileNO: {}",
                    node->name(), node->resourceKey(), parentName(), node->fileNO());
    // The node is neither half of the event, for instance because a later merge put another node
    // in its place.
    return FileEvent_None;
}

void KQEventsManager::clear() {
    // Declared before the lock, so it is destroyed after the unlock and the events are released
    // without blocking other threads.
    std::unordered_map<std::string, std::shared_ptr<KQEventClass>> old;
    std::unique_lock lock(mutex_);
    old.swap(hashEventsMap_);
}

size_t KQEventsManager::count() const {
    std::shared_lock lock(mutex_);
    return hashEventsMap_.size();
}
