/*
 * Keeps a sync-tree node's texts, links and seldom-set records, and derives paths, a badge number
 * and the read-only answer from them. A getter of a guarded field takes the node's mutex from a
 * shared table, copies the value out and lets go, so path building and the read-only check walk up
 * the parents with no lock held between steps. Name, key and number share one text block that is
 * rebuilt whole when one of them is set.
 */
#include "app/nodes/KQMergeBase.h"
#include "app/nodes/TreePaths.h"

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "app/shared/localfs/KQXattrNames.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/nodes/SmallBlocks.h"
#include "platform/fs/ExtendedAttributes.h"
#include "platform/text/Normalization.h"


namespace {
// The lock table shared by all nodes. A node's lock is only held inside one accessor, which
// never takes another, so sharing a lock between nodes cannot deadlock.
constexpr size_t kNodeLocks = 1024;
std::array<std::mutex, kNodeLocks>& nodeLocks() {
    // The table is allocated once and not deleted, so a node that outlives static destruction at
    // exit still finds its mutex.
    static auto* locks = new std::array<std::mutex, kNodeLocks>();
    return *locks;
}

std::mutex gRemoverMutex;
KQMergeBase::FailedItemRemover gRemover;
}  // namespace

namespace {
size_t readLengths(const char* block, uint32_t lengths[3]);

// Hands out a copy, so the callback runs after gRemoverMutex is released and may itself install
// another remover.
KQMergeBase::FailedItemRemover failedItemRemover() {
    std::lock_guard lock(gRemoverMutex);
    return gRemover;
}
}  // namespace

void KQMergeBase::setFailedItemRemover(FailedItemRemover remover) {
    std::lock_guard lock(gRemoverMutex);
    gRemover = std::move(remover);
}

KQMergeBase::~KQMergeBase() = default;

void KQMergeBase::TextBlock::reset(char* block) {
    if (block_) SmallBlocks::release(block_, blockSize(block_));
    block_ = block;
}

// Recomputes the size setText allocated, since no size is stored: lengths 5, 0 and 2 give 3 + 7 =
// 10 bytes. It must agree with the head and total used there, or release gets a wrong size.
size_t KQMergeBase::TextBlock::blockSize(const char* block) {
    uint32_t lengths[3];
    size_t head = readLengths(block, lengths);
    return head + lengths[0] + lengths[1] + lengths[2];
}

std::mutex& KQMergeBase::nodeLock() const {
    auto key = reinterpret_cast<uintptr_t>(this);
    // The low four bits of an address vary little between heap objects, so they are dropped before
    // the modulo: 0x12340 becomes 4660 and picks entry 564.
    return nodeLocks()[(key >> 4) % kNodeLocks];
}

KQMergeBase::Rare& KQMergeBase::rare() {
    if (!records_) records_ = std::make_unique<Records>();
    if (!records_->rare) records_->rare = std::make_unique<Rare>();
    return *records_->rare;
}

namespace {
// A text block starts with the three lengths: a byte each while all are below kLongLengths,
// otherwise kLongLengths and then 32 bits each.
constexpr unsigned char kLongLengths = 0xFF;

size_t readLengths(const char* block, uint32_t lengths[3]) {
    if (static_cast<unsigned char>(block[0]) != kLongLengths) {
        for (int i = 0; i < 3; ++i) lengths[i] = static_cast<unsigned char>(block[i]);
        return 3;
    }
    std::memcpy(lengths, block + 1, 3 * sizeof(uint32_t));
    return 1 + 3 * sizeof(uint32_t);
}

// A length of exactly 255 needs the long form, or a 255-byte name would put the marker value in
// the first byte. Lengths 254, 0, 0 take a 3-byte head; 255, 0, 0 take 13 bytes.
bool shortLengths(const uint32_t lengths[3]) {
    return lengths[0] < kLongLengths && lengths[1] < kLongLengths && lengths[2] < kLongLengths;
}

size_t writeLengths(char* block, const uint32_t lengths[3]) {
    if (shortLengths(lengths)) {
        for (int i = 0; i < 3; ++i) block[i] = static_cast<char>(lengths[i]);
        return 3;
    }
    block[0] = static_cast<char>(kLongLengths);
    std::memcpy(block + 1, lengths, 3 * sizeof(uint32_t));
    return 1 + 3 * sizeof(uint32_t);
}
}  // namespace

std::string KQMergeBase::text(Text which) const {
    std::lock_guard lock(nodeLock());
    if (!texts_) return {};
    uint32_t lengths[3];
    size_t at = readLengths(texts_.get(), lengths);
    // Skips the texts stored before the wanted one, so the order of Text is the order in the
    // block: with lengths 2, 3 and 1 the resource number starts at 3 + 2 + 3 = 8.
    for (int i = 0; i < which; ++i) at += lengths[i];
    return std::string(texts_.get() + at, lengths[which]);
}

void KQMergeBase::setText(Text which, const std::string& value) {
    // Declared before the lock because locals are destroyed in reverse order: the mutex is
    // released first, then whatever block holds after the swap.
    TextBlock block;
    std::lock_guard lock(nodeLock());
    std::string_view parts[3];
    uint32_t lengths[3] = {0, 0, 0};
    if (texts_) {
        size_t at = readLengths(texts_.get(), lengths);
        for (int i = 0; i < 3; ++i) {
            parts[i] = std::string_view(texts_.get() + at, lengths[i]);
            at += lengths[i];
        }
    }
    parts[which] = value;
    size_t total = 0;
    for (int i = 0; i < 3; ++i) {
        lengths[i] = static_cast<uint32_t>(parts[i].size());
        total += parts[i].size();
    }
    // When all three texts are empty, block stays null and the swap leaves the node without a
    // block.
    if (total > 0) {
        const size_t head = shortLengths(lengths) ? 3 : 1 + 3 * sizeof(uint32_t);
        block.reset(SmallBlocks::allocate(head + total));
        size_t at = writeLengths(block.get(), lengths);
        for (const auto& part : parts) {
            if (part.empty()) continue;  // an empty view may hold no pointer at all
            std::memcpy(block.get() + at, part.data(), part.size());
            at += part.size();
        }
    }
    texts_.swap(block);  // the old block is freed after the lock
}

std::string KQMergeBase::name() const { return text(kTextName); }

void KQMergeBase::setName(const std::string& name) { setText(kTextName, name); }

std::optional<std::string> KQMergeBase::orgName() const {
    std::lock_guard lock(nodeLock());
    return rareIfAny() ? rareIfAny()->orgName : std::nullopt;
}

void KQMergeBase::setOrgName(const std::optional<std::string>& name) {
    std::optional<std::string> decomposed;
    if (name) decomposed = platform::Normalization::nfd(*name);
    std::lock_guard lock(nodeLock());
    // Clearing a name that was not set would otherwise allocate the records just to store nothing.
    if (!decomposed && !rareIfAny()) return;
    rare().orgName = std::move(decomposed);
}

std::string KQMergeBase::resourceNo() const { return text(kTextResourceNo); }

void KQMergeBase::setResourceNo(const std::string& value) { setText(kTextResourceNo, value); }

std::string KQMergeBase::resourceKey() const { return text(kTextResourceKey); }

// A child's key changes under its folder's guard, so the folder's key index follows it.
void KQMergeBase::setResourceKey(const std::string& value) {
    if (auto up = parent()) {
        up->setChildResourceKey(*this, value);
        return;
    }
    setText(kTextResourceKey, value);
}

void KQMergeBase::setExistPos(int32_t position, bool add) {
    // Combined masks such as 3 are rejected, so a call changes one bit: state 5 with position 4
    // cleared becomes 5 & 251 = 1.
    if (position != 1 && position != 2 && position != 4) return;
    const auto bit = static_cast<uint8_t>(position);
    if (add)
        existState_.fetch_or(bit);
    else
        existState_.fetch_and(static_cast<uint8_t>(~bit));
}

std::shared_ptr<KQMergeFolder> KQMergeBase::parent() const {
    std::lock_guard lock(nodeLock());
    return parent_.lock();
}

void KQMergeBase::setParent(const std::shared_ptr<KQMergeFolder>& parent) {
    std::lock_guard lock(nodeLock());
    parent_ = parent;
}

std::shared_ptr<KQMergeFolder> KQMergeBase::destParent() const {
    std::lock_guard lock(nodeLock());
    return rareIfAny() ? rareIfAny()->destParent.lock() : nullptr;
}

void KQMergeBase::setDestParent(const std::shared_ptr<KQMergeFolder>& folder) {
    std::lock_guard lock(nodeLock());
    if (!folder && !rareIfAny()) return;
    rare().destParent = folder;
}

std::shared_ptr<KQMergeBase> KQMergeBase::orgNode() const {
    std::lock_guard lock(nodeLock());
    return rareIfAny() ? rareIfAny()->orgNode.lock() : nullptr;
}

void KQMergeBase::setOrgNode(const std::shared_ptr<KQMergeBase>& node) {
    std::lock_guard lock(nodeLock());
    if (!node && !rareIfAny()) return;
    rare().orgNode = node;
}

std::shared_ptr<const KQFileSharedProperty> KQMergeBase::sharePropery() const {
    std::lock_guard lock(nodeLock());
    return records_ ? records_->sharePropery : nullptr;
}

void KQMergeBase::setSharePropery(std::shared_ptr<const KQFileSharedProperty> property) {
    // Takes the previous property and, being declared before the lock, drops it after the unlock;
    // a destructor run by the last reference then does not hold up nodes sharing the mutex.
    std::shared_ptr<const KQFileSharedProperty> old;
    std::lock_guard lock(nodeLock());
    if (!property && !records_) return;
    if (!records_) records_ = std::make_unique<Records>();
    old.swap(records_->sharePropery);
    records_->sharePropery = std::move(property);
}

std::shared_ptr<const KQMergeExtension> KQMergeBase::extension() const {
    std::lock_guard lock(nodeLock());
    return records_ ? records_->extension : nullptr;
}

void KQMergeBase::setExtension(std::shared_ptr<const KQMergeExtension> extension) {
    std::shared_ptr<const KQMergeExtension> old;
    std::lock_guard lock(nodeLock());
    if (!extension && !records_) return;
    if (!records_) records_ = std::make_unique<Records>();
    old.swap(records_->extension);
    records_->extension = std::move(extension);
}

std::optional<int64_t> KQMergeBase::linkSetting(LinkSetting which) const {
    std::lock_guard lock(nodeLock());
    return rareIfAny() ? rareIfAny()->linkSettings[static_cast<size_t>(which)] : std::nullopt;
}

void KQMergeBase::setLinkSetting(LinkSetting which, const std::optional<int64_t>& value) {
    std::lock_guard lock(nodeLock());
    if (!value && !rareIfAny()) return;
    rare().linkSettings[static_cast<size_t>(which)] = value;
}

// Collects names from the node upwards, then joins them in reverse below the root's path: c.txt,
// b, a under /r give /r/a/b/c.txt.
std::optional<std::string> KQMergeBase::getFullPath(int32_t kind) const {
    std::vector<std::string> names;
    if (auto own = name(); !own.empty()) names.push_back(std::move(own));
    auto node = parent();
    while (node && !node->isRoot()) {
        std::string part = node->name();
        // While a local rename is pending the folder is still on disk under its previous name, so
        // that one is used, for server paths too; the node's own name above is taken as it is.
        if (node->syncJob() == kKQSyncJobRenameLocal) {
            if (auto previous = node->orgName()) part = *previous;
        }
        if (!part.empty()) names.push_back(std::move(part));
        node = node->parent();
    }
    if (!node) return std::nullopt;
    // A name that is no single component would step out of the path it is joined to.
    for (const auto& part : names)
        if (!TreePaths::isValidNodeName(part)) return std::nullopt;
    // Other kinds, and a root that has no path, start from an empty string: names a and b then
    // give /a/b.
    std::string path = kind == kPathLocal || kind == kPathServer ? node->getFullPath(kind).value_or("") : "";
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (path.empty() || path.back() != '/') path += '/';
        path += *it;
    }
    // Linux file systems tell the forms apart: a local path keeps the names' bytes so that it
    // names the item on disk; a server path is decomposed.
    return kind == kPathLocal ? path : platform::Normalization::nfd(path);
}

// Unlike getFullPath this uses current names throughout and checks none of them. A chain that
// breaks before the root still gives a path from the names found so far, so a result does not show
// that the node is attached.
std::string KQMergeBase::getRelativePath() const {
    if (isRoot_) return "/";
    std::vector<std::string> names;
    if (auto own = name(); !own.empty()) names.push_back(std::move(own));
    for (auto node = parent(); node && !node->isRoot(); node = node->parent()) {
        if (auto part = node->name(); !part.empty()) names.push_back(std::move(part));
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path += "/" + *it;
    return path.empty() ? "/" : path;
}

uint16_t KQMergeBase::getFinderIconState() const {
    switch (storeState()) {
        case kKQStoreOnline: return 4;
        case kKQStoreCache: return 2;
        case kKQStoreLocal: return 1;
        default: return 0;
    }
}

bool KQMergeBase::isLink() const {
    auto property = sharePropery();
    return property && property->linkShare().has_value();
}

bool KQMergeBase::isReadOnly() const {
    // A share root's member share decides alone: when it is writable the answer is false even
    // below a read-only ancestor.
    auto property = sharePropery();
    if (property && property->memberShare() && property->memberShare()->isRoot())
        return property->memberShare()->isReadOnly();
    auto up = parent();
    if (up && up->isReadOnly()) return true;
    if (readOnly()) return true;
    if (!up) return false;
    // The parent's own isReadOnly() does not read the parent's attribute, at most that of the
    // folder above it, so it is read here. A deep node that is not read-only can thus cost one
    // attribute read per level.
    auto folder = up->getFullPath(kPathLocal);
    if (!folder || folder->empty()) return false;
    auto value = platform::ExtendedAttributes::get(*folder, kq_xattr::kReadOnly, nullptr, platform::LinkMode::Follow);
    return value && !value->empty();
}

void KQMergeBase::setSyncInfo(int64_t job, int32_t state) {
    if (state == kKQFileSyncStateSuccess) {
        // The arguments come from getters that have released the node lock by the time the remover
        // runs. The path is none when the node is detached.
        if (auto remover = failedItemRemover()) remover(fileNO(), resourceKey(), getFullPath(kPathLocal));
    }
    setFileSyncState(state);
    setSyncJob(job);
}
