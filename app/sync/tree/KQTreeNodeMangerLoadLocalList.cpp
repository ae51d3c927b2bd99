// The local load of the tree, the relations to the synced folders and the removal of cancelled
// shares: the parts of the tree manager that read the database, the disk attributes and the
// server.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cmath>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "app/core/KQCommonTool.h"
#include "app/core/KQSyncFailReasons.h"
#include "app/core/SyncEngineIntake.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/LocalDeletionCheck.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/shared/localfs/KQFileExtraPropertyHelper.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "app/log/KQLog.h"
#include "app/store/KQDBMgr.h"
#include "app/store/KQFileInformationDB.h"
#include "app/store/KQLocalSyncInfo.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/tree/SyncFailedItems.h"
#include "app/sync/tree/SyncNodeRows.h"
#include "app/store/NodeRow.h"
#include "app/sync/tree/KQCommonToolTree.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/nodes/SmallBlocks.h"
#include "app/nodes/TreePaths.h"
#include "app/sync/tree/KQSyncFileHandleHelper.h"
#include "app/sync/tree/SyncRemote.h"
#include "app/sync/tree/SyncServices.h"
#include "platform/fs/FileSystem.h"
#include "platform/fs/FileError.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Normalization.h"

using namespace TreePaths;

// The rows of one local load by relative path in form D. Rows stay where they were read; a
// taken row is only marked, and each slot of the index keeps its key's hash beside the row's
// position, so a lookup reads one row at most. Once filled, threads may find and take rows at
// once: nothing but the marks changes. A file row's date is read as the row is added, on the
// thread that fills the cache, not on those that walk the disk.
struct KQTreeNodeManger::DbCache {
    struct Entry {
        KQFileInformationDB row;
        std::string key;  // the path in form D; empty when the row's path already is
        std::optional<platform::Date> date;  // of a file row
        std::atomic<bool> taken{false};
        Entry(KQFileInformationDB&& r, std::string&& k) : row(std::move(r)), key(std::move(k)) { readDate(); }
        Entry(Entry&& other) noexcept
            : row(std::move(other.row)),
              key(std::move(other.key)),
              date(other.date),
              taken(other.taken.load(std::memory_order_relaxed)) {}
        void readDate() { date = row.isFolder() == 0 ? NodeRow::dateOf(row) : std::nullopt; }
        bool isTaken() const { return taken.load(std::memory_order_relaxed); }
        // True for the one caller that takes the row.
        bool take() { return !taken.exchange(true, std::memory_order_relaxed); }
        const std::string& path() const { return key.empty() ? *row.relativePath() : key; }
    };
    std::vector<Entry> entries;

    // The later of two rows with one key wins.
    void add(KQFileInformationDB&& row) {
        std::string scratch;
        std::string_view key = keyOf(*row.relativePath(), scratch);
        const uint32_t hash = hashOf(key);
        if (Entry* same = find(key, hash)) {
            same->row = std::move(row);
            same->key = std::move(scratch);
            same->readDate();
            return;
        }
        if ((entries.size() + 1) * 2 > slots_.size()) grow();
        entries.emplace_back(std::move(row), std::move(scratch));
        place(hash, static_cast<uint32_t>(entries.size() - 1));
    }
    // The row not taken yet under the relative path.
    Entry* find(const std::string& relativePath) {
        std::string scratch;
        std::string_view key = keyOf(relativePath, scratch);
        return find(key, hashOf(key));
    }

private:
    // Paths of ASCII bytes only are in form D as they are.
    static std::string_view keyOf(const std::string& path, std::string& scratch) {
        for (unsigned char c : path)
            if (c >= 0x80) {
                scratch = platform::Normalization::nfd(path);
                return scratch;
            }
        return path;
    }
    static uint32_t hashOf(std::string_view key) {
        uint64_t h = std::hash<std::string_view>{}(key);
        return static_cast<uint32_t>(h ^ (h >> 32)) | 1;  // never 0: 0 is an empty slot
    }
    Entry* find(std::string_view key, uint32_t hash) {
        if (slots_.empty()) return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const uint64_t slot = slots_[i];
            if (slot == 0) return nullptr;
            if (static_cast<uint32_t>(slot >> 32) != hash) continue;
            Entry& entry = entries[static_cast<uint32_t>(slot)];
            if (!entry.isTaken() && entry.path() == key) return &entry;
        }
    }
    void place(uint32_t hash, uint32_t position) {
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = (uint64_t(hash) << 32) | position;
    }
    void grow() {
        auto old = std::move(slots_);
        slots_.assign(std::max<size_t>(16, old.size() * 2), 0);
        for (uint64_t slot : old)
            if (slot != 0) place(static_cast<uint32_t>(slot >> 32), static_cast<uint32_t>(slot));
    }
    std::vector<uint64_t> slots_;  // hash << 32 | position; 0 is empty
};

// Rows handed from the thread that reads them to the one that maps them, in batches, in order.
class KQTreeNodeManger::RowHandOver {
public:
    // Reading side.
    void put(KQFileInformationDB&& row) {
        batch_.push_back(std::move(row));
        if (batch_.size() >= kBatch) send();
    }
    void finish() {
        send();
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        ready_.notify_one();
    }
    // Ends the hand-over without the rows not sent yet (the read failed).
    void abandon() noexcept {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        ready_.notify_one();
    }
    // Mapping side: the next batch, empty once every batch is taken.
    std::vector<KQFileInformationDB> take() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return finished_ || !batches_.empty(); });
        if (batches_.empty()) return {};
        auto batch = std::move(batches_.front());
        batches_.pop_front();
        return batch;
    }

private:
    static constexpr size_t kBatch = 512;
    void send() {
        if (batch_.empty()) return;
        {
            std::lock_guard lock(mutex_);
            batches_.push_back(std::move(batch_));
        }
        ready_.notify_one();
        batch_ = {};
        batch_.reserve(kBatch);
    }
    std::vector<KQFileInformationDB> batch_;  // the reading side's own
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::vector<KQFileInformationDB>> batches_;
    bool finished_ = false;
};

namespace {
std::mutex gRelationLock;  // held for the whole of one relation query

std::optional<platform::Date> modificationDate(const platform::ItemFacts& facts) {
    return platform::Date(facts.modificationDate);
}

bool isFileRow(const KQFileInformationDB& row) { return row.isFolder() == 0; }

// A row's date text ("yyyy.MM.dd HH:mm:ss", local time).
std::optional<platform::Date> rowDate(const std::optional<std::string>& text) { return NodeRow::dateOf(text); }

// A thread of the load: it runs body with the calling thread's services and file system, so it
// reads the disk and the database as the load's own thread does.
std::thread threadOfTheLoad(std::function<void()> body) {
    return std::thread([services = SyncServices::currentShared(), files = &platform::FileSystem::current(),
                        body = std::move(body)] {
        SyncServices::Scope scope(services);
        platform::ThreadFileSystem loadersFiles(files);
        body();
    });
}

// The ignore rules for one item met by the walk. The walk never enters a ".DS_Store" or
// ".localized" folder, so of the rules on every component below the sync root only the item's
// own name is left to test; the patterns are only tried on names that can match them.
bool isIgnoredName(const std::string& name) {
    if (name == "Icon\r" || name == "KQDrive.localized" || KQCommonTool::isSpecialName(name)) return true;
    if (KQCommonTool::isLinuxTemporaryName(name)) return true;
    if (name.find(".sb-") == std::string::npos && name.rfind("~$", 0) != 0) return false;
    return KQCommonTool::regexSpecialRule(name);
}
}  // namespace

// The listings, facts and share attributes of the folders below the root folders, read by a
// few threads while the load reads the rows. The walk takes a folder's listing from here once
// it comes to it; a folder no thread has begun is read by the walk itself (its sub-folders are
// then read ahead again), so the walk never waits on a folder nobody reads. Read-ahead stops
// while more than kAheadItems items wait to be taken.
class KQTreeNodeManger::DiskAhead {
public:
    struct Item {
        bool read = false;  // false: left out by name, or its facts could not be read
        platform::ItemFacts facts;
        ItemAttributes attributes;
    };
    struct Listing {
        std::vector<std::string> names;  // as listFolderAt gives them
        std::vector<Item> items;  // one per name
    };

    explicit DiskAhead(const std::vector<std::string>& folders) {
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
            states_[*it] = State::Queued;
            stack_.push_back(*it);
        }
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned count = std::min(3u, cores > 1 ? cores - 1 : 1u);
        for (unsigned i = 0; i < count; ++i) threads_.push_back(threadOfTheLoad([this] { work(); }));
    }
    ~DiskAhead() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        work_.notify_all();
        for (auto& thread : threads_) thread.join();
    }
    DiskAhead(const DiskAhead&) = delete;
    DiskAhead& operator=(const DiskAhead&) = delete;

    // The listing of the folder (full path); none when it was never queued or could not be
    // listed, and the caller reads it itself.
    std::optional<Listing> take(const std::string& folder) {
        std::unique_lock lock(mutex_);
        auto state = states_.find(folder);
        if (state == states_.end()) return std::nullopt;
        if (state->second == State::Queued) {
            // Not begun: read here, now, rather than wait behind the others.
            stack_.erase(std::find(stack_.begin(), stack_.end(), folder));
            state->second = State::Reading;
            lock.unlock();
            auto listing = read(folder);
            lock.lock();
            states_.erase(folder);
            return listing;
        }
        ++takers_;
        done_.wait(lock, [&] { return states_.at(folder) == State::Done; });
        --takers_;
        states_.erase(folder);
        auto done = ready_.find(folder);
        if (done == ready_.end()) return std::nullopt;
        std::optional<Listing> listing(std::move(done->second));
        ready_.erase(done);
        // The threads are woken only when they stopped for room: a wake-up per folder costs more
        // than the folder's read.
        const bool wasFull = waiting_ >= kAheadItems;
        waiting_ -= listing->items.size();
        const bool wake = wasFull && waiting_ < kAheadItems;
        lock.unlock();
        if (wake) work_.notify_all();
        return listing;
    }

private:
    enum class State { Queued, Reading, Done };
    static constexpr size_t kAheadItems = 65536;  // some 15 MB of listings: most trees are read while the rows are

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stopped_ || (!stack_.empty() && waiting_ < kAheadItems); });
            if (stopped_) return;
            std::string folder = std::move(stack_.back());
            stack_.pop_back();
            states_[folder] = State::Reading;
            lock.unlock();
            auto listing = read(folder);
            lock.lock();
            if (listing) {
                waiting_ += listing->items.size();
                ready_.emplace(folder, std::move(*listing));
            }
            states_[folder] = State::Done;
            if (takers_ > 0) done_.notify_all();
        }
    }

    // One folder: its names, the facts of each, the attributes of files and folders; its
    // sub-folders are queued, the first name on top.
    std::optional<Listing> read(const std::string& folder) {
        platform::FileSystem& files = platform::FileSystem::current();
        int fd = files.open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0) return std::nullopt;
        auto names = listFolderAt(fd, folder, nullptr);
        if (!names) {
            files.close(fd);
            return std::nullopt;
        }
        Listing listing;
        listing.items.resize(names->size());
        std::vector<std::string> folders;
        for (size_t i = 0; i < names->size(); ++i) {
            const std::string& name = (*names)[i];
            if (!isValidNodeName(name) || isIgnoredName(name)) continue;
            const std::string path = join(folder, name);
            auto facts = platform::FileManager::factsAt(fd, name, path, nullptr, platform::LinkMode::NoFollow);
            if (!facts) continue;
            Item& item = listing.items[i];
            item.read = true;
            item.facts = *facts;
            const bool isDir = facts->type == platform::ItemType::Directory;
            if (!isDir && facts->type != platform::ItemType::File) continue;
            item.attributes.share =
                KQFileExtraPropertyHelper::getExtraPropertyBytesAt(fd, name, path, kq_xattr::kShareProperty);
            if (!isDir) continue;
            item.attributes.group =
                KQFileExtraPropertyHelper::getExtraPropertyBytesAt(fd, name, path, kq_xattr::kGroupExtension);
            folders.push_back(path);
        }
        files.close(fd);
        listing.names = std::move(*names);
        if (!folders.empty()) {
            {
                std::lock_guard lock(mutex_);
                for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
                    // A folder seen twice (listed again after a rename) is read once.
                    if (!states_.emplace(*it, State::Queued).second) continue;
                    stack_.push_back(*it);
                }
            }
            work_.notify_all();
        }
        return listing;
    }

    std::mutex mutex_;
    std::condition_variable work_;  // for the threads: folders queued, room made, stop
    std::condition_variable done_;  // for the walk: a folder read
    int takers_ = 0;  // walks waiting on done_
    std::vector<std::string> stack_;  // queued folders, the next on top
    std::unordered_map<std::string, State> states_;
    std::unordered_map<std::string, Listing> ready_;
    size_t waiting_ = 0;  // items in ready_
    bool stopped_ = false;
    std::vector<std::thread> threads_;
};

// The folders of a pass build, loaded by the load's thread and a few more. A thread loads one
// folder at a time (its items made, matched with their rows and mapped) and queues its
// sub-folders for any of them. The pairings by file number wait for the end of the walk and run
// on the load's thread in path order, so they happen in one order whatever the threads did.
class KQTreeNodeManger::FolderWalk {
public:
    explicit FolderWalk(KQTreeNodeManger& manager) : manager_(manager) {}
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // Loads the folders and everything under them; returns once every folder is loaded.
    void run(const std::vector<std::shared_ptr<KQMergeFolder>>& folders) {
        queued_.assign(folders.rbegin(), folders.rend());
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned helpers = std::min(kHelpers, cores - 1);
        {
            // Joined however this block ends.
            std::vector<std::thread> threads;
            struct Joiner {
                std::vector<std::thread>& threads;
                ~Joiner() {
                    for (auto& thread : threads) thread.join();
                }
            } joiner{threads};
            for (unsigned i = 0; i < helpers; ++i)
                threads.push_back(threadOfTheLoad([this] {
                    SmallBlocks::OwnPool pool;  // the node texts of each helper under a lock of its own
                    work();
                }));
            work();
        }
        if (failure_) std::rethrow_exception(failure_);
        std::sort(later_.begin(), later_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [path, node] : later_) {
            if (!manager_.running()) return;
            manager_.recordChangesEventDuringLogout(node, path);
        }
    }
    // Tells the delegate, one thread at a time.
    void failBuild(KQBuildTreeFailReason reason, const std::string& path, const platform::Error* error) {
        std::lock_guard lock(failureMutex_);
        manager_.failBuild(reason, path, error);
    }
    using PathNodes = std::vector<std::pair<std::string, std::shared_ptr<KQMergeBase>>>;
    // What one folder's load leaves to the walk.
    struct Done {
        PathNodes mapped;  // its items, to be mapped
        PathNodes later;  // its items without a row, to be paired by file number at the end
        std::vector<std::shared_ptr<KQMergeFolder>> folders;  // its sub-folders, to be loaded
    };
    // The items are mapped with one lock for the folder, and only then are its sub-folders
    // queued: a folder is mapped before anything under it.
    void folderDone(Done&& done) {
        manager_.mapTreeNodes(done.mapped);
        {
            std::lock_guard lock(mutex_);
            for (auto& item : done.later) later_.push_back(std::move(item));
            for (auto it = done.folders.rbegin(); it != done.folders.rend(); ++it) queued_.push_back(std::move(*it));
        }
        if (done.folders.size() == 1) ready_.notify_one();
        else if (!done.folders.empty()) ready_.notify_all();
    }

private:
    static constexpr unsigned kHelpers = 3;

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [&] { return failure_ || !queued_.empty() || busy_ == 0; });
            if (failure_ || queued_.empty()) return;  // failed, or nothing queued and nothing loading
            auto folder = std::move(queued_.back());
            queued_.pop_back();
            ++busy_;
            lock.unlock();
            std::exception_ptr failed;
            try {
                manager_.loadFolder(folder, nullptr, this);
            } catch (...) {
                failed = std::current_exception();
            }
            folder.reset();
            lock.lock();
            --busy_;
            if (failed && !failure_) failure_ = failed;
            if (failure_ || (busy_ == 0 && queued_.empty())) ready_.notify_all();
        }
    }

    KQTreeNodeManger& manager_;
    std::mutex failureMutex_;
    std::mutex mutex_;
    std::condition_variable ready_;  // a folder queued, or the walk ended
    std::vector<std::shared_ptr<KQMergeFolder>> queued_;  // the next on top
    unsigned busy_ = 0;  // folders being loaded
    std::exception_ptr failure_;
    PathNodes later_;
};

// ---- relations ----

KQPathRelation KQTreeNodeManger::comparePathFromSyncList(const std::optional<std::string>& path, bool isFile,
                                                         int64_t type, bool isServer) {
    if (!path || path->empty() || !isCreated()) return kKQPathRelationUnrelated;
    auto& self = shareManager();
    std::lock_guard lock(gRelationLock);
    std::string probe = *path;
    if (isFile) probe = join(withoutLastComponent(probe), std::string(kNotInFolderFilesName) + "/" + lastComponent(probe));
    KQPathRelation result = kKQPathRelationUnrelated;
    auto list = self.syncSettingList();
    if (!list) return result;
    for (const auto& row : *list) {
        if (!self.running()) break;
        if (row.syncInfoType() != type) continue;
        auto relation = KQCommonDef::comparePath(probe, isServer ? row.serverPath() : row.localPath());
        if (relation == kKQPathRelationSame || relation == kKQPathRelationInside) return relation;
        if (relation == kKQPathRelationContains) result = relation;
    }
    return result;
}

KQPathRelation KQTreeNodeManger::compareLocalSyncList(const std::optional<std::string>& path, bool isFile, int64_t type) {
    return comparePathFromSyncList(path, isFile, type, false);
}

KQPathRelation KQTreeNodeManger::compareServerSyncList(const std::optional<std::string>& path, bool isFile, int64_t type) {
    return comparePathFromSyncList(path, isFile, type, true);
}

void KQTreeNodeManger::setup() {
    if (auto d = delegate()) setRootPath(d->buildTreeWithRootPath());
    KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
    auto list = KQSyncDataBaseMgr::getSyncSettingList();
    std::lock_guard lock(mutex_);
    mSyncSettingList_ = list;
}

KQTreeNodeManger::SyncList KQTreeNodeManger::syncSettingList() const {
    std::lock_guard lock(mutex_);
    return mSyncSettingList_;
}

void KQTreeNodeManger::syncSettingListChanged() {
    auto list = KQSyncDataBaseMgr::getSyncSettingList();
    std::lock_guard lock(mutex_);
    mSyncSettingList_ = list;
}

nlohmann::json KQTreeNodeManger::getRootFileChangedByServer() {
    nlohmann::json result = nlohmann::json::array();
    platform::Error error;
    auto items = syncRemote().getResourceList(std::string("root"), std::string(), &error);
    if (!items || !items->is_array()) return result;
    auto mgr = syncDatabase();
    for (const auto& item : *items) {
        if (!item.is_object() || item.value("resourceType", "") != "file") continue;
        std::optional<std::string> relative;
        if (mgr && item.contains("resourceKey") && item["resourceKey"].is_string())
            if (auto row = mgr->getFileInformationDBWithResourcekey(item["resourceKey"].get<std::string>()))
                relative = row->relativePath();
        if (!relative || relative->empty())
            relative = "/" + std::string(KQCommonDef::kPersonalRootName) + item.value("resourcePath", "");
        if (compareServerSyncList(relative, true, kKQSyncTargetPersonal) != kKQPathRelationUnrelated)
            result.push_back(item);
    }
    return result;
}

void KQTreeNodeManger::deleteCanceledShareFolder(const std::vector<KQLocalSyncInfo>& rows) {
    for (const auto& row : rows) {
        if (!running()) return;
        cancelShareDeleteFolder(row);
    }
}

void KQTreeNodeManger::cancelShareDeleteFolder(KQLocalSyncInfo row) {
    if (row.syncInfoType() != kKQSyncTargetShare) return;
    std::string local = row.localPath().value_or("");
    KQSyncFileHandleHelper::deliverNotificationForCancelSharedFolder(lastComponent(local));
    KQSyncFileHandleHelper::handleCancelSharedFolderPath(local);
    auto mgr = syncDatabase();
    if (!mgr || !mgr->remveConfigInfo(row.syncNo()))
        KQLOG_ERROR(kKQLogCategoryBuildTree, "delete cancel shared folder DB data failed! name: {}, reskey: {}",
                    row.serverPath().value_or(""), row.resourceKey().value_or(""));
    SyncNodeRows::removeAt(row.serverPath(), row.isDir() != 0);
    if (!local.empty()) KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(local, 0, false, false);
}

// ---- local load ----

bool KQTreeNodeManger::loadLocalAllSubItemsOld() {
    // The sync root is checked before any row is touched: with no root, or a root that does not
    // list, every row would look unmatched or outside the synced folders and be deleted.
    if (rootPath().empty()) {
        platform::Error error("无效的rootpath", 1);
        failBuild(NoRootPath, std::nullopt, &error);
        return false;
    }
    platform::Error error;
    if (!listFolder(rootPath(), &error)) {
        KQLOG_ERROR(kKQLogCategoryBuildTreeLocal, "load local file(build folder-tree) failed with errorInfo: {}",
                    error.description());
        failBuild(LocalListFailed, rootPath(), &error);
        return false;
    }
    // The disk is read ahead while the rows are read; what the walk has not taken goes with it.
    std::vector<std::string> roots;
    for (const char* name : {KQCommonDef::kGroupRootName, KQCommonDef::kPersonalRootName, KQCommonDef::kPublicRootName,
                             KQCommonDef::kShareRootName})
        roots.push_back(join(rootPath(), name));
    std::sort(roots.begin(), roots.end());
    diskAhead_ = std::make_shared<DiskAhead>(roots);
    dbMaps_ = prepareNodeInfoFromDataBase();
    // About one item on disk for each row: the path index is sized once, not grown on the way.
    mapCollection_.reserve(dbMaps_->entries.size());
    setupRootNode();
    recursiveBuildLocalTreeForNode(getRootNode());
    diskAhead_.reset();
    loadUnmatchedCacheItems();
    markUnreadableNodes();
    return true;
}

std::shared_ptr<KQTreeNodeManger::DbCache> KQTreeNodeManger::prepareNodeInfoFromDataBase() {
    auto mgr = syncDatabase();
    if (!mgr) return std::make_shared<DbCache>();
    // The rows are read here (a read inside this thread's transaction sees its writes) and
    // mapped on a second thread as they come. The rows the cleaning deletes are deleted once the
    // read is whole, in the order read; they and those under a deleted folder row are then left
    // out of the map, as a second read would leave them out.
    RowHandOver handOver;
    auto cache = std::make_shared<DbCache>();
    std::vector<KQFileInformationDB> waste;
    size_t count = 0;
    std::exception_ptr mapFailure;
    std::thread mapper([&] {
        try {
            WasteCheck check(*this);
            for (auto batch = handOver.take(); !batch.empty(); batch = handOver.take()) {
                count += batch.size();
                for (auto& row : batch) {
                    if (check.isWaste(row)) waste.push_back(row);
                    if (row.relativePath() && !row.relativePath()->empty()) cache->add(std::move(row));
                }
            }
        } catch (...) {
            mapFailure = std::current_exception();
        }
    });
    // However the read ends, the mapper is told and joined before this frame goes.
    struct JoinMapper {
        RowHandOver& handOver;
        std::thread& mapper;
        ~JoinMapper() {
            if (!mapper.joinable()) return;
            handOver.abandon();
            mapper.join();
        }
    } joinMapper{handOver, mapper};
    const bool read = mgr->forEachFileInformationDB([&](KQFileInformationDB&& row) { handOver.put(std::move(row)); });
    handOver.finish();
    mapper.join();
    if (mapFailure) std::rethrow_exception(mapFailure);
    if (!read || count == 0) return std::make_shared<DbCache>();
    std::unordered_set<std::string> deleted;
    for (const auto& row : waste) {
        KQLOG_WARN(kKQLogCategoryBuildTreeDB, "cleanWasteDataFromFileInfoDB, path: {}, resourceKey: {}",
                   row.relativePath().value_or(""), row.resourceKey().value_or(""));
        if (mgr->deleteItemFromFileInfo(&row)) deleted.insert(platform::Normalization::nfd(row.relativePath().value_or("")));
    }
    if (!deleted.empty()) {
        for (auto& entry : cache->entries) {
            std::string path = platform::Normalization::nfd(entry.row.relativePath().value_or(""));
            for (; !path.empty() && path != "/"; path = withoutLastComponent(path))
                if (deleted.count(path)) {
                    entry.taken.store(true, std::memory_order_relaxed);
                    --count;
                    break;
                }
        }
    }
    KQLOG_INFO(kKQLogCategoryBuildTreeDB, "DB load files count: {}", count);
    return cache;
}

// Rows outside the synced folders of their target. Rows of one folder mostly follow each other:
// a file row whose folder lies inside a synced folder of its target lies inside it too, so that
// folder is asked once for the run. Once the engine stops no row is judged any more.
KQTreeNodeManger::WasteCheck::WasteCheck(KQTreeNodeManger& manager) : manager_(manager), root_(manager.rootPath()) {}

bool KQTreeNodeManger::WasteCheck::isWaste(const KQFileInformationDB& row) {
    if (stopped_ || (stopped_ = SyncEngineIntake::current().isSyncEngineStoped())) return false;
    if (row.isFolder() == 0 && row.relativePath() && !row.relativePath()->empty()) {
        std::string folder = withoutLastComponent(root_ + *row.relativePath());
        if (row.syncInfoType() == insideType_ && folder == insideFolder_) return false;
        if (manager_.compareLocalSyncList(folder, false, row.syncInfoType()) == kKQPathRelationInside) {
            insideFolder_ = std::move(folder);
            insideType_ = row.syncInfoType();
            return false;
        }
    }
    return !manager_.isContainSyncDataBase(row.relativePath(), row.isFolder() != 0, row.syncInfoType());
}

bool KQTreeNodeManger::isContainSyncDataBase(const std::optional<std::string>& relativePath, bool isFolder,
                                             int64_t syncType) {
    if (!relativePath || relativePath->empty()) return false;
    std::string full = rootPath() + *relativePath;
    return compareLocalSyncList(full, !isFolder, syncType) != kKQPathRelationUnrelated;
}

const KQFileInformationDB* KQTreeNodeManger::takeItemFromDBCache(const std::string& relativePath, bool isDir,
                                                                bool* otherKind, std::optional<platform::Date>* date) {
    *otherKind = false;
    if (!dbMaps_) return nullptr;
    auto* entry = dbMaps_->find(relativePath);
    if (!entry) return nullptr;
    if (isFileRow(entry->row) == isDir) {
        *otherKind = true;
        return nullptr;
    }
    if (!entry->take()) return nullptr;
    if (date) *date = entry->date;
    return &entry->row;
}

std::optional<KQFileInformationDB> KQTreeNodeManger::queryItemFromDBCache(const std::string& relativePath) const {
    if (!dbMaps_) return std::nullopt;
    auto* entry = dbMaps_->find(relativePath);
    if (!entry) return std::nullopt;
    return entry->row;
}

void KQTreeNodeManger::removeDBCacheWithKey(const std::optional<std::string>& relativePath) {
    if (!relativePath || !dbMaps_) return;
    if (auto* entry = dbMaps_->find(*relativePath)) entry->take();
}

void KQTreeNodeManger::noteUnreadable(const std::string& path, int err) {
    KQLOG_ERROR(kKQLogCategoryBuildTreeLocal, "local item cannot be read ({}), left as it is for this pass: {}",
                std::strerror(err), path);
    {
        std::lock_guard lock(unreadableLock_);
        if (std::find(unreadable_.begin(), unreadable_.end(), path) != unreadable_.end()) return;
        unreadable_.push_back(path);
    }
    SyncFailedItems::addPath(path, kKQSyncJobBuildTree, kReasonBuildTree);
}

bool KQTreeNodeManger::isGoneOrNoted(const std::string& path, int err) {
    if (LocalDeletionCheck::isNotThere(err) &&
        LocalDeletionCheck::presenceOf(path, &err) == LocalDeletionCheck::Presence::Absent)
        return true;
    noteUnreadable(path, err ? err : EIO);
    return false;
}

bool KQTreeNodeManger::unreadableHolds(const std::string& path) {
    std::lock_guard lock(unreadableLock_);
    for (const auto& top : unreadable_)
        if (path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/'))
            return true;
    return false;
}

void KQTreeNodeManger::markUnreadableNodes() {
    std::vector<std::string> paths;
    {
        std::lock_guard lock(unreadableLock_);
        paths.swap(unreadable_);
    }
    const std::string top = rootPath();
    for (const auto& path : paths) {
        auto relative = pathUnderRoot(path, top);
        if (!relative || path.size() <= top.size()) continue;
        std::shared_ptr<KQMergeFolder> folder = getRootNode();
        const auto names = components(path.substr(top.size()));
        for (size_t i = 0; folder && i + 1 < names.size(); ++i) folder = folder->getSubFolderByNameHash(names[i]);
        if (!folder || names.empty()) continue;
        if (auto sub = folder->getSubFolderByNameHash(names.back())) sub->setIsUnreadable(true);
        if (auto file = folder->getFileByNameHash(names.back())) file->setIsUnreadable(true);
    }
}

void KQTreeNodeManger::setupRootNode() {
    if (auto old = getRootNode()) old->removeAllFoldersAndFiles();
    auto root = std::make_shared<KQMergeRootFolder>();
    root->setLocalPath(rootPath());
    root->setServerPath("/");
    root->setExistPos(KQMergeBase::kPositionLocal, true);
    root->setExistPos(KQMergeBase::kPositionServer, true);
    root->setExistPos(KQMergeBase::kPositionDB, false);
    root->setSyncType(kKQSyncTargetPersonal);
    installRootNode(root);
    mapTreeNode(root, rootPath());
}

void KQTreeNodeManger::installRootNode(const std::shared_ptr<KQMergeRootFolder>& root) {
    std::lock_guard lock(mutex_);
    rootNode_ = root;
    sharedRoot_.reset();
    groupRoot_.reset();
    publicRoot_.reset();
    personalRoot_.reset();
}

bool KQTreeNodeManger::isPersonalRootFolder(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name) const {
    return parent && parent->isRoot() && name == KQCommonDef::kPersonalRootName;
}
bool KQTreeNodeManger::isSharedRootFolder(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name) const {
    return parent && parent->isRoot() && name == KQCommonDef::kShareRootName;
}
bool KQTreeNodeManger::isGroupRootFolder(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name) const {
    return parent && parent->isRoot() && name == KQCommonDef::kGroupRootName;
}
bool KQTreeNodeManger::isPublicRootFolder(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name) const {
    return parent && parent->isRoot() && name == KQCommonDef::kPublicRootName;
}

void KQTreeNodeManger::noteSymlink(const std::string& path) {
    if (symlinkNoted_.exchange(true)) return;
    KQLOG_INFO(kKQLogCategoryBuildTreeLocal, "symbolic links are not synchronised, first one: {}", path);
}

void KQTreeNodeManger::recursiveBuildLocalTreeForNode(const std::shared_ptr<KQMergeRootFolder>& root) {
    if (!root) return;
    std::string top = rootPath();
    auto names = listFolder(top, nullptr);
    if (!names) return;
    std::vector<std::shared_ptr<KQMergeFolder>> folders;
    for (const auto& name : *names) {
        if (!running()) return;
        if (KQCommonTool::isSpecialName(name)) continue;
        std::string path = join(top, name);
        platform::Error error;
        auto facts = platform::FileManager::facts(path, &error, platform::LinkMode::NoFollow);
        if (!facts) {
            KQLOG_ERROR(kKQLogCategoryBuildTreeLocal, "get local property failed for path: {}, errorInfo: {}", path,
                        error.description());
            // A root folder that cannot be read is unknown, not missing; other items here are not synced.
            if (isPersonalRootFolder(root, name) || isSharedRootFolder(root, name) || isGroupRootFolder(root, name) ||
                isPublicRootFolder(root, name))
                isGoneOrNoted(path, platform::FileError::posixCode(error));
            continue;
        }
        if (facts->type == platform::ItemType::Symlink) noteSymlink(path);
        if (facts->type != platform::ItemType::Directory) continue;
        std::shared_ptr<KQMergeFolder> folder;
        if (isPersonalRootFolder(root, name)) {
            folder = productRootNode(path, kKQSyncTargetPersonal, *facts);
            if (folder) folder->setResourceKey("root");
            std::lock_guard lock(mutex_);
            personalRoot_ = folder;
        } else if (isSharedRootFolder(root, name)) {
            folder = productRootNode(path, kKQSyncTargetShare, *facts);
            std::lock_guard lock(mutex_);
            sharedRoot_ = folder;
        } else if (isGroupRootFolder(root, name)) {
            folder = productRootNode(path, kKQSyncTargetGroup, *facts);
            std::lock_guard lock(mutex_);
            groupRoot_ = folder;
        } else if (isPublicRootFolder(root, name)) {
            folder = productRootNode(path, kKQSyncTargetPublic, *facts);
            std::lock_guard lock(mutex_);
            publicRoot_ = folder;
        }
        if (!folder) continue;
        mapTreeNode(folder, path);
        folders.push_back(folder);
    }
    FolderWalk(*this).run(folders);
}

std::shared_ptr<KQMergeFolder> KQTreeNodeManger::productRootNode(const std::string& path, int64_t type,
                                                                 const platform::ItemFacts& facts) {
    if (type < kKQSyncTargetPersonal || type > kKQSyncTargetPublic) return nullptr;
    auto folder = makeLocalFolderNodeBy(path, getRootNode(), facts);
    if (!folder) return nullptr;
    folder->setSyncType(type);
    folder->setStoreState(kKQStoreOnline);
    return folder;
}

void KQTreeNodeManger::buildNextTreeNode(const std::shared_ptr<KQMergeFolder>& folder) {
    loadFolder(folder, nullptr);
    markUnreadableNodes();
}

void KQTreeNodeManger::loadTreeLocalAllSubItemsUnderNode(const std::shared_ptr<KQMergeFolder>& folder,
                                                         const std::vector<KQFileInformationDB>& cacheItems) {
    loadFolder(folder, &cacheItems);
    markUnreadableNodes();
}

bool KQTreeNodeManger::isCollision(std::unordered_set<std::string>& seen, const std::string& path,
                                   const std::string& name, bool isDir, bool foldCase) {
    std::string key = platform::Normalization::nfc(name);
    if (foldCase) key = platform::CaseMapping::fold(key);
    key.insert(0, isDir ? "d:" : "f:");
    if (seen.insert(key).second) return false;
    KQLOG_ERROR(kKQLogCategoryBuildTreeLocal,
                "name collides with an item of the same name in its folder, left out of sync: {}", path);
    SyncFailedItems::addPath(path, kKQSyncJobBuildTree, isDir ? kReasonDuplicateFolder : kReasonDuplicateFile);
    return true;
}

void KQTreeNodeManger::loadFolder(const std::shared_ptr<KQMergeFolder>& folder, const std::vector<KQFileInformationDB>* rows,
                                   FolderWalk* walk) {
    if (!folder || !running()) return;
    auto full = folder->getFullPath(KQMergeBase::kPathLocal);
    if (!full || full->empty()) return;
    std::string top = rootPath();
    if (!pathUnderRoot(*full, top)) return;
    // One descriptor for the folder: its items are read relative to it, not by their full paths.
    platform::Error error;
    platform::FileSystem& files = platform::FileSystem::current();
    int fd = files.open(*full, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        int err = errno;
        if (err == ELOOP) return;  // a link: never followed
        KQLOG_ERROR(kKQLogCategoryBuildTreeLocal, "open local folder failed: {}, errno: {}", *full, err);
        isGoneOrNoted(*full, err);  // gone, or unknown to this load
        return;
    }
    struct Closer {
        platform::FileSystem& files;
        int fd;
        ~Closer() { files.close(fd); }
    } closer{files, fd};
    // A pass build takes the listing read ahead, when there is one.
    std::optional<DiskAhead::Listing> ahead;
    if (!rows && diskAhead_) ahead = diskAhead_->take(*full);
    auto names = ahead ? std::optional<std::vector<std::string>>(std::move(ahead->names)) : listFolderAt(fd, *full, &error);
    if (!names) {
        // A folder that does not list is unknown to this load, never empty.
        KQLOG_ERROR(kKQLogCategoryBuildTreeLocal, "load local file(build folder-tree) failed with errorInfo: {}",
                    error.description());
        const int err = platform::FileError::posixCode(error);
        noteUnreadable(*full, err ? err : EIO);
        return;
    }
    folder->setIsUnreadable(false);
    std::unordered_set<std::string> seen;
    // Names of one listing differ byte for byte, so without case folding only a name outside
    // ASCII can be the same to the tree as another.
    const bool anyCollision = rows || std::any_of(names->begin(), names->end(), [](const std::string& name) {
        return std::any_of(name.begin(), name.end(), [](unsigned char c) { return c >= 0x80; });
    });
    FolderWalk::Done done;  // with a walk: handed to it once the folder is loaded
    for (size_t index = 0; index < names->size(); ++index) {
        const std::string& name = (*names)[index];
        if (!running()) break;
        std::string path = join(*full, name);
        if (!isValidNodeName(name) || isIgnoredName(name)) continue;
        const DiskAhead::Item* read = ahead && ahead->items[index].read ? &ahead->items[index] : nullptr;
        const ItemAttributes* attributes = read ? &read->attributes : nullptr;
        platform::Error attrError;
        auto facts = read ? std::optional<platform::ItemFacts>(read->facts)
                          : platform::FileManager::factsAt(fd, name, path, &attrError, platform::LinkMode::NoFollow);
        if (!facts) {
            KQLOG_ERROR(kKQLogCategoryBuildTreeLocal, "get local property failed for path:{}, errorInfo:{}", path,
                        attrError.description());
            const int err = platform::FileError::posixCode(attrError);
            // No search permission on the folder: none of its items can be read.
            if (err == EACCES) {
                noteUnreadable(*full, err);
                break;
            }
            isGoneOrNoted(path, err);
            continue;
        }
        if (facts->type == platform::ItemType::Symlink) {
            noteSymlink(path);
            continue;
        }
        bool isDir = facts->type == platform::ItemType::Directory;
        if (!isDir && facts->type != platform::ItemType::File) continue;  // sockets, devices, pipes
        if (shouldIgnoreItemAt(path, folder, isDir)) continue;
        if (anyCollision && isCollision(seen, path, name, isDir, rows != nullptr)) continue;
        std::string relative = path.substr(top.size());
        if (isDir) {
            auto node = makeLocalFolderNodeBy(path, folder, *facts, fd, attributes);
            if (!node) continue;
            if (rows) {
                updateNode(node, *rows, relative);
                node->setExistPos(KQMergeBase::kPositionServer, false);
                KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(path, 64, false, false);
                auto mgr = syncDatabase();
                auto childRows = mgr ? mgr->getItemsWithParentPathFromFileInformationDB(relative) : std::nullopt;
                loadTreeLocalAllSubItemsUnderNode(node, childRows.value_or(std::vector<KQFileInformationDB>{}));
            } else {
                const bool matched = updateDBInfoForNode(node, relative);
                if (walk) {
                    if (!matched) done.later.emplace_back(path, node);
                    done.mapped.emplace_back(std::move(path), node);
                    done.folders.push_back(std::move(node));
                } else {
                    if (!matched) recordChangesEventDuringLogout(node, path);
                    mapTreeNode(node, path);
                    buildNextTreeNode(node);
                }
            }
        } else {
            auto node = makeLocalFileNodeBy(path, folder, *facts, fd, attributes);
            if (!node) continue;
            if (rows) {
                updateNode(node, *rows, relative);
                node->setExistPos(KQMergeBase::kPositionServer, false);
                KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(path, 64, false, false);
            } else if (walk) {
                if (!updateDBInfoForNode(node, relative)) done.later.emplace_back(path, node);
                done.mapped.emplace_back(std::move(path), std::move(node));
            } else {
                mapTreeNode(node, path);
                if (!updateDBInfoForNode(node, relative)) recordChangesEventDuringLogout(node, path);
            }
        }
    }
    if (walk) walk->folderDone(std::move(done));
}

bool KQTreeNodeManger::shouldIgnoreItemAt(const std::string& path, const std::shared_ptr<KQMergeFolder>& parent,
                                           std::optional<bool> isDirectory) {
    if (!parent) return false;
    int64_t target = parent->syncType();
    if (target != kKQSyncTargetShare && target != kKQSyncTargetGroup && target != kKQSyncTargetPublic) return false;
    if (!KQCommonTool::isUnderRootFolderFirstLayer(path, rootPath(), target)) return false;
    bool isFile = !(isDirectory ? *isDirectory : platform::FileManager::isDirectory(path));
    return compareLocalSyncList(path, isFile, target) == kKQPathRelationUnrelated;
}

std::shared_ptr<KQMergeFile> KQTreeNodeManger::makeLocalFileNodeBy(const std::string& path,
                                                                   const std::shared_ptr<KQMergeFolder>& parent,
                                                                   const platform::ItemFacts& facts, int folderFd,
                                                                   const ItemAttributes* attributes) {
    if (!parent || !parent->isDir()) return nullptr;
    std::string name = lastComponent(path);
    auto node = parent->getFileByNameHash(name);
    if (node) {
        node->setFileNO(static_cast<int64_t>(facts.fileNumber));
        node->setFileInfo(name, facts.size, modificationDate(facts), KQMergeBase::kPositionLocal);
        node->setParent(parent);
        node->setIsUnreadable(false);
    } else {
        node = std::make_shared<KQMergeFile>();
        node->setFileNO(static_cast<int64_t>(facts.fileNumber));
        node->setSyncType(parent->syncType());
        node->setFileInfo(name, facts.size, modificationDate(facts), KQMergeBase::kPositionLocal);
        node->setIsRestirctedFile(KQCommonToolTree::isFileForbidByServer(name));
        parent->addSubItem(node);
    }
    node->setStoreState(parent->storeState() == kKQStoreLocal ? kKQStoreLocal : kKQStoreCache);
    auto share = attributes ? KQFileExtraPropertyHelper::fromBytes<KQFileSharedProperty>(attributes->share, path,
                                                                                          kq_xattr::kShareProperty)
                 : folderFd >= 0 ? KQSharePropertyHelper::getSharePropertyAt(folderFd, name, path)
                                 : KQSharePropertyHelper::getShareProperty(path);
    node->setSharePropery(share ? std::make_shared<KQFileSharedProperty>(*share) : nullptr);
    return node;
}

std::shared_ptr<KQMergeFolder> KQTreeNodeManger::makeLocalFolderNodeBy(const std::string& path,
                                                                       const std::shared_ptr<KQMergeFolder>& parent,
                                                                       const platform::ItemFacts& facts, int folderFd,
                                                                       const ItemAttributes* attributes) {
    if (!parent) return nullptr;
    if (parent->syncType() == kKQSyncTargetShare &&
        compareLocalSyncList(path, false, kKQSyncTargetShare) == kKQPathRelationUnrelated)
        return nullptr;
    std::string name = lastComponent(path);
    auto node = parent->getSubFolderByNameHash(name);
    if (node) {
        KQLOG_INFO(kKQLogCategoryBuildTreeLocal, "makeLocalFolderNodeBy already exist:{}", path);
        node->setExistPos(KQMergeBase::kPositionLocal, true);
        node->setFileNO(static_cast<int64_t>(facts.fileNumber));
    } else {
        node = std::make_shared<KQMergeFolder>();
        node->setFolderInfo(name, KQMergeBase::kPositionLocal);
        node->setFileNO(static_cast<int64_t>(facts.fileNumber));
        node->setSyncType(parent->syncType());
        parent->addSubItem(node);
    }
    auto share = attributes ? KQFileExtraPropertyHelper::fromBytes<KQFileSharedProperty>(attributes->share, path,
                                                                                          kq_xattr::kShareProperty)
                 : folderFd >= 0 ? KQSharePropertyHelper::getSharePropertyAt(folderFd, name, path)
                                 : KQSharePropertyHelper::getShareProperty(path);
    std::shared_ptr<const KQFileSharedProperty> property = share ? std::make_shared<KQFileSharedProperty>(*share) : nullptr;
    node->setSharePropery(property);
    if (node->syncType() == kKQSyncTargetPersonal)
        node->setIsMySharedRootFolder(property && property->memberShare() && property->memberShare()->isRoot());
    auto extension = attributes ? KQFileExtraPropertyHelper::fromBytes<KQMergeExtension>(attributes->group, path,
                                                                                         kq_xattr::kGroupExtension)
                     : folderFd >= 0 ? KQSharePropertyHelper::getGroupExtensionAt(folderFd, name, path)
                                     : KQSharePropertyHelper::getGroupExtension(path);
    node->setExtension(extension ? std::make_shared<KQMergeExtension>(*extension) : nullptr);
    node->setStoreState(parent->storeState() == kKQStoreLocal ? kKQStoreLocal : kKQStoreCache);
    return node;
}

bool KQTreeNodeManger::updateDBInfoForNode(const std::shared_ptr<KQMergeBase>& node, const std::string& relativePath) {
    // A row of the other kind is the item this one replaced (a file become a folder, or the
    // reverse): it stays that item's row.
    bool otherKind = false;
    std::optional<platform::Date> date;
    const KQFileInformationDB* cached = takeItemFromDBCache(relativePath, node->isDir(), &otherKind, &date);
    if (otherKind) return false;
    if (cached) return updateNodeInfo(node, cached, &date);
    std::optional<KQFileInformationDB> row;
    if (auto mgr = syncDatabase()) {
        row = mgr->queryItemRelativePathFromFileInformationDB(relativePath);
        if (row) KQLOG_ERROR(kKQLogCategoryBuildTreeDB, "dbCache data error, the path is: {}", relativePath);
    }
    return updateNodeInfo(node, row);
}

bool KQTreeNodeManger::updateNode(const std::shared_ptr<KQMergeBase>& node, const std::vector<KQFileInformationDB>& cacheItems,
                                  const std::string& relativePath) {
    return updateNodeInfo(node, queryItemDatabaseCache(cacheItems, relativePath, node->syncType()));
}

std::optional<KQFileInformationDB> KQTreeNodeManger::queryItemDatabaseCache(const std::vector<KQFileInformationDB>& rows,
                                                                            const std::string& relativePath, int64_t type) {
    if (rows.empty()) return std::nullopt;
    std::string wanted = platform::CaseMapping::fold(platform::Normalization::nfd(relativePath));
    for (const auto& row : rows) {
        if (!running()) return std::nullopt;
        if (row.syncInfoType() != type || !row.relativePath()) continue;
        if (platform::CaseMapping::fold(platform::Normalization::nfd(*row.relativePath())) == wanted) return row;
    }
    return std::nullopt;
}

bool KQTreeNodeManger::updateNodeInfo(const std::shared_ptr<KQMergeBase>& node, const std::optional<KQFileInformationDB>& row) {
    return updateNodeInfo(node, row ? &*row : nullptr);
}

bool KQTreeNodeManger::updateNodeInfo(const std::shared_ptr<KQMergeBase>& node, const KQFileInformationDB* row,
                                      const std::optional<platform::Date>* date) {
    if (!row || !node || isFileRow(*row) == node->isDir()) return false;
    if (date) NodeRow::takeRow(*row, *node, *date);
    else NodeRow::takeRow(*row, *node);
    if (!node->isDir() && row->uploadCount() > 0) node->setPriority(3);
    return true;
}

int64_t KQTreeNodeManger::getLocalNodeStoreStateWithCache(const std::optional<KQFileInformationDB>& row, int64_t parentState) {
    if (row) return row->storeState();
    return parentState == kKQStoreLocal ? kKQStoreLocal : kKQStoreCache;
}

std::optional<KQFileInformationDB> KQTreeNodeManger::queryItemFromDBWithFileNumber(int64_t fileNumber) {
    auto mgr = syncDatabase();
    return mgr ? mgr->getFileInformationDBWithFileNumber(fileNumber) : std::nullopt;
}

bool KQTreeNodeManger::rowDescribesItem(const KQFileInformationDB& row, const std::shared_ptr<KQMergeBase>& node,
                                        const std::string& fullPath) const {
    if (isFileRow(row) == node->isDir()) return false;
    if (node->isDir()) {
        // Folders carry no content key: only a rename in place or a move under the same name.
        auto rowPath = row.relativePath().value_or("");
        std::string relative = fullPath.substr(std::min(fullPath.size(), rootPath().size()));
        return platform::Normalization::nfc(row.fileName().value_or("")) == platform::Normalization::nfc(node->name()) ||
               platform::Normalization::nfc(withoutLastComponent(rowPath)) ==
                   platform::Normalization::nfc(withoutLastComponent(relative));
    }
    if (KQFileTypeManager::isSparseFileOf(fullPath)) {
        auto key = KQSharePropertyHelper::getResourcekeyByPath(fullPath);
        return key && !key->empty() && key == row.resourceKey();
    }
    auto file = std::static_pointer_cast<KQMergeFile>(node);
    auto date = rowDate(row.fileTime());
    auto local = file->getDate(KQMergeBase::kPositionLocal);
    if (!date || !local) return false;
    return static_cast<int64_t>(file->getSize(KQMergeBase::kPositionLocal)) == row.fileSize() &&
           static_cast<int64_t>(std::floor(date->timeIntervalSince1970())) ==
               static_cast<int64_t>(std::floor(local->timeIntervalSince1970()));
}

void KQTreeNodeManger::recordChangesEventDuringLogout(const std::shared_ptr<KQMergeBase>& node, const std::string& fullPath) {
    if (!node || node->fileNO() <= 0) return;
    auto row = queryItemFromDBWithFileNumber(node->fileNO());
    if (!row) return;
    // File numbers are reused at once: pair only when a second key agrees.
    if (!rowDescribesItem(*row, node, fullPath)) {
        KQLOG_INFO(kKQLogCategoryBuildTreeLocal, "file number {} of {} belongs to another item's row, not a move",
                   node->fileNO(), fullPath);
        return;
    }
    node->setResourceKey(row->resourceKey().value_or(""));
    eventsMgr_.addMapEvent(KQEventClass::eventWithFileNO(std::to_string(node->fileNO()), node, fullPath));
}

void KQTreeNodeManger::loadUnmatchedCacheItems() {
    if (!running()) {
        dbMaps_.reset();
        return;
    }
    if (!dbMaps_) return;
    // Fewer components first; equal depths in path order, so runs repeat.
    std::vector<std::pair<size_t, const DbCache::Entry*>> order;
    for (const auto& entry : dbMaps_->entries)
        if (!entry.isTaken()) order.emplace_back(components(entry.path()).size(), &entry);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second->path() < b.second->path();
    });
    auto mgr = syncDatabase();
    std::string top = rootPath();
    for (const auto& [depth, entry] : order) {
        if (!running()) break;
        const std::string& key = entry->path();
        const KQFileInformationDB& row = entry->row;
        std::string full = join(top, key.size() && key[0] == '/' ? key.substr(1) : key);
        std::string name = row.fileName().value_or(lastComponent(key));
        if (!isValidNodeName(name) || !pathUnderRoot(full, top)) {
            KQLOG_ERROR(kKQLogCategoryBuildTreeDB, "remove invalid db data:{}", row.description());
            if (mgr) mgr->deleteItemFromFileInfo(&row);
            continue;
        }
        auto parentNode = mappedNode(withoutLastComponent(full));
        if (!parentNode && unreadableHolds(full)) continue;  // under an item this load could not read: kept
        if (!parentNode) {
            if (mgr) mgr->deleteItemFromFileInfo(&row);
            KQLOG_ERROR(kKQLogCategoryBuildTreeDB, "remove invalid db data:{}", row.description());
            continue;
        }
        if (!parentNode->isDir()) {
            if (mgr) mgr->deleteItemFromFileInfo(&row);
            KQLOG_ERROR(kKQLogCategoryBuildTreeDB, "folder become file, filePath: {}, dbItem: {}",
                        withoutLastComponent(full), row.description());
            continue;
        }
        auto parent = std::static_pointer_cast<KQMergeFolder>(parentNode);
        if (!isFileRow(row)) {
            if (auto existing = parent->getSubFolderByNameHash(name)) {
                existing->setResourceKey(row.resourceKey().value_or(""));
                if (mgr) mgr->deleteItemFromFileInfo(&row);
                KQLOG_ERROR(kKQLogCategoryBuildTreeDB, "have same data in databasefile name:{}", name);
                continue;
            }
            auto node = std::make_shared<KQMergeFolder>();
            node->setResourceKey(row.resourceKey().value_or(""));
            node->setFolderInfo(name, KQMergeBase::kPositionDB);
            parent->addSubItem(node);
            node->setStoreState(row.storeState());
            node->setSyncType(row.syncInfoType());
            node->setFileNO(row.systemFileNumber());
            mapTreeNode(node, full);
            eventsMgr_.addMapEvent(KQEventClass::eventWithFileNO(std::to_string(row.systemFileNumber()), node, full,
                                                                 node->resourceKey()));
        } else {
            if (auto existing = parent->getFileByNameHash(name)) {
                existing->setResourceKey(row.resourceKey().value_or(""));
                if (mgr) mgr->deleteItemFromFileInfo(&row);
                KQLOG_ERROR(kKQLogCategoryBuildTreeDB, "have same data in database，file name:{}", name);
                continue;
            }
            auto node = std::make_shared<KQMergeFile>();
            node->setResourceKey(row.resourceKey().value_or(""));
            node->setFileInfo(name, NodeRow::sizeOf(row), NodeRow::dateOf(row), KQMergeBase::kPositionDB);
            node->setFileNO(row.systemFileNumber());
            node->setIsLocked(row.isLocked() != 0);
            node->setStoreState(row.storeState());
            node->setSyncType(parent->syncType());
            node->setIsRestirctedFile(KQCommonToolTree::isFileForbidByServer(name));
            parent->addSubItem(node);
            mapTreeNode(node, full);
            eventsMgr_.addMapEvent(KQEventClass::eventWithFileNO(std::to_string(row.systemFileNumber()), node, full,
                                                                 node->resourceKey()));
        }
    }
    dbMaps_.reset();
}
