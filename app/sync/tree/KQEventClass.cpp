/*
 * An event starts with one side filled, current or recorded, depending on which factory made it,
 * and update later brings in the other side from a second event. Every access to a field takes the
 * event's own mutex and hands out a copy, so callers never hold references into the event.
 */
#include "app/sync/tree/KQEventClass.h"

std::shared_ptr<KQEventClass> KQEventClass::eventWithFileNO(const std::string& fileNo,
                                                            const std::shared_ptr<KQMergeBase>& currentNode,
                                                            const std::string& currentPath) {
    if (fileNo.empty()) return nullptr;
    auto event = std::make_shared<KQEventClass>();
    event->fileNo_ = fileNo;
    event->currentNode_ = currentNode;
    // An empty path still counts as set, because the optional then holds "" and would replace an
    // older path in update.
    event->currentPath_ = currentPath;
    return event;
}

std::shared_ptr<KQEventClass> KQEventClass::eventWithFileNO(const std::string& fileNo,
                                                            const std::shared_ptr<KQMergeBase>& orgNode,
                                                            const std::string& orgPath, const std::string& resourceKey) {
    if (fileNo.empty()) return nullptr;
    auto event = std::make_shared<KQEventClass>();
    event->fileNo_ = fileNo;
    event->orgNode_ = orgNode;
    event->orgPath_ = orgPath;
    event->resourceKey_ = resourceKey;
    return event;
}

void KQEventClass::update(const KQEventClass& other) {
    if (&other == this) return;
    // Read the other's fields first: never hold two event locks at once.
    auto current = other.currentNode();
    // Each getter locks separately, so the values read here may come from different moments if
    // another thread is changing the other event.
    auto org = other.orgNode();
    auto orgPath = other.orgPath();
    auto currentPath = other.currentPath();
    auto key = other.resourceKey();
    auto no = other.fileNo();
    std::lock_guard lock(mutex_);
    // Only set fields are taken over. An event recorded at "/a/x" that merges one now seen at
    // "/b/x" ends up with both paths. A node that has already been destroyed reads as null and
    // leaves the present one in place.
    if (current) currentNode_ = current;
    if (org) orgNode_ = org;
    if (orgPath) orgPath_ = orgPath;
    if (currentPath) currentPath_ = currentPath;
    if (!key.empty()) resourceKey_ = key;
    if (!no.empty()) fileNo_ = no;
}

// Builds a getter and setter pair that lock around one member. The type is a single macro
// argument, so it may not contain a bare comma.
#define KQ_EVENT_FIELD(Type, getter, setter, member)  \
    Type KQEventClass::getter() const {               \
        std::lock_guard lock(mutex_);                 \
        return member;                                \
    }                                                 \
    void KQEventClass::setter(const Type& v) {        \
        std::lock_guard lock(mutex_);                 \
        member = v;                                   \
    }

KQ_EVENT_FIELD(std::string, fileNo, setFileNo, fileNo_)
KQ_EVENT_FIELD(std::optional<std::string>, orgPath, setOrgPath, orgPath_)
KQ_EVENT_FIELD(std::optional<std::string>, currentPath, setCurrentPath, currentPath_)
KQ_EVENT_FIELD(std::string, resourceKey, setResourceKey, resourceKey_)
#undef KQ_EVENT_FIELD

std::shared_ptr<KQMergeBase> KQEventClass::orgNode() const {
    std::lock_guard lock(mutex_);
    // Gives null once the node is gone; otherwise the returned pointer keeps it alive while the
    // caller uses it.
    return orgNode_.lock();
}
void KQEventClass::setOrgNode(const std::shared_ptr<KQMergeBase>& v) {
    std::lock_guard lock(mutex_);
    orgNode_ = v;
}
std::shared_ptr<KQMergeBase> KQEventClass::currentNode() const {
    std::lock_guard lock(mutex_);
    return currentNode_.lock();
}
