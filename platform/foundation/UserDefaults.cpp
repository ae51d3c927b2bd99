/*
 * Keeps one key/value store per domain in memory and carries its changes to a property list on
 * disk. A setter updates the in-memory values and notes the key as pending; a flush later re-reads
 * the file under a folder lock, applies the pending keys and writes the result back. Each state
 * has its own mutex, and the delayed write and the exit handler reach it through weak pointers. A
 * second mutex guards the list of states and the standard domain name, and is not held while a
 * state is flushed.
 */
#include "platform/foundation/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/KnownFolders.h"
#include "platform/foundation/PropertyList.h"

namespace platform {

// Methods ending in Locked expect the caller to hold mutex; it is not recursive, so they must not
// take it themselves.
struct UserDefaults::State {
    std::string domain;
    mutable std::mutex mutex;
    mutable bool loaded = false;
    mutable Value::Dictionary values;               // the file's content plus our changes
    // An empty optional marks a removal, so that the merge erases the key from the file instead of
    // leaving the file's value in place.
    std::map<std::string, std::optional<Value>> pending;  // changed keys not yet written
    // The file the pending changes belong to, fixed when the first of them was made, so a
    // delayed write on a worker never looks the location up again (it follows the environment).
    std::optional<std::filesystem::path> pendingFile;
    bool flushScheduled = false;
    // Raised under the mutex after the values changed; read without it.
    std::atomic<uint64_t> changes{0};
    void changedLocked() { changes.fetch_add(1, std::memory_order_release); }

    std::filesystem::path path() const { return KnownFolders::preferences() / (domain + ".plist"); }

    Value::Dictionary readFileLocked() const { return readFileLocked(path()); }
    // A missing file simply gives an empty dictionary; only a regular file that did not yield a
    // dictionary is set aside.
    Value::Dictionary readFileLocked(const std::filesystem::path& file) const {
        auto v = PropertyList::readFile(file);
        if (v && v->isDictionary()) return *v->dictionaryPtr();
        std::error_code ec;
        if (std::filesystem::is_regular_file(file, ec)) setAsideLocked(file);
        return {};
    }

    // A file that is not a readable dictionary would fail every start the same way: it is
    // kept under another name and the domain starts empty.
    static void setAsideLocked(const std::filesystem::path& file) {
        const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        auto kept = file;
        kept += ".unreadable-" + std::to_string(stamp);
        std::error_code ec;
        std::filesystem::rename(file, kept, ec);
        std::fprintf(stderr, "defaults: %s is not readable; %s, starting empty\n", file.c_str(),
                     ec ? ("left in place: " + ec.message()).c_str() : ("kept as " + kept.string()).c_str());
    }

    void loadLocked() const {
        if (loaded) return;
        values = readFileLocked();
        loaded = true;
    }

    bool flushLocked();
};

namespace {

// Holds an exclusive lock on a folder while a domain file is read, merged and replaced.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& dir) {
        // The lock sits on the folder, so one holder keeps out flushes of every domain stored
        // there. If the folder cannot be opened, the work goes on unlocked.
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return;
        // Bounded: after five seconds we go on without the lock.
        for (int i = 0; i < 500; ++i) {
            // Up to 500 non-blocking tries, 10 ms apart, make the five seconds; an error other
            // than a held lock or a signal ends the waiting at once.
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
            if (errno != EWOULDBLOCK && errno != EINTR) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

std::mutex gRegistryMutex;
std::vector<std::weak_ptr<UserDefaults::State>>* gRegistry = nullptr;
std::string* gStandardDomain = nullptr;

void flushAllAtExit() {
    std::vector<std::shared_ptr<UserDefaults::State>> live;
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        if (!gRegistry) return;
        // Strong references are collected first and the registry mutex is released before
        // flushing, so slow file writes do not hold up the creation of other stores and no state
        // mutex is taken inside the registry mutex.
        for (auto& w : *gRegistry) {
            if (auto s = w.lock()) live.push_back(std::move(s));
        }
    }
    for (auto& s : live) {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->flushLocked();
    }
}

void registerState(const std::shared_ptr<UserDefaults::State>& state) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    if (!gRegistry) {
        gRegistry = new std::vector<std::weak_ptr<UserDefaults::State>>();
        // Registered once, with the first state. standard() never destroys its instance, so this
        // handler is what writes its last changes at a normal exit.
        std::atexit(flushAllAtExit);
    }
    std::erase_if(*gRegistry, [](const auto& w) { return w.expired(); });
    gRegistry->push_back(state);
}

bool validDomain(const std::string& d) {
    // The domain becomes a file name: a slash would lead into another folder, and a NUL would cut
    // the path short at the system call.
    return !d.empty() && d != "." && d != ".." && d.find('/') == std::string::npos && d.find('\0') == std::string::npos;
}

}  // namespace

bool UserDefaults::State::flushLocked() {
    if (pending.empty()) return true;
    auto file = pendingFile ? *pendingFile : path();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    bool ok;
    {
        FolderLock folderLock(file.parent_path());
        // Read again under the lock, not taken from memory, so another process's keys survive.
        // With {a:1, b:2, c:3} on disk and pending a=5 and b removed, the file becomes {a:5, c:3}.
        Value::Dictionary merged = readFileLocked(file);
        for (auto& [key, value] : pending) {
            if (value) merged[key] = *value;
            else merged.erase(key);
        }
        Error error;
        ok = PropertyList::writeFile(file, Value(merged), PropertyList::Format::Binary, &error);
        if (!ok) {
            std::fprintf(stderr, "defaults: cannot write %s: %s\n", file.c_str(), error.description().c_str());
            // The pending keys and their file stay recorded, so a later flush can try them again.
            return false;
        }
        // Memory takes the merged content, so a flush also brings in what other processes wrote.
        values = std::move(merged);
        loaded = true;
        changedLocked();
    }
    pending.clear();
    pendingFile.reset();
    return ok;
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults* instance = [] {
        std::string domain;
        {
            // The lock ends with this block because the constructor below takes the same mutex in
            // registerState; holding it longer would deadlock.
            std::lock_guard<std::mutex> lock(gRegistryMutex);
            domain = gStandardDomain ? *gStandardDomain : kDefaultDomain;
        }
        return new UserDefaults(domain);
    }();
    return *instance;
}

void UserDefaults::setStandardDomain(const std::string& domain) {
    if (!validDomain(domain)) throw std::invalid_argument("invalid defaults domain");
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    if (!gStandardDomain) gStandardDomain = new std::string();
    *gStandardDomain = domain;
}

UserDefaults::UserDefaults(const std::string& domain) : state_(std::make_shared<State>()) {
    if (!validDomain(domain)) throw std::invalid_argument("invalid defaults domain");
    state_->domain = domain;
    registerState(state_);
}

UserDefaults::~UserDefaults() {
    // The delayed write holds a weak pointer and does nothing once the state is gone, so what is
    // pending has to be written here.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->flushLocked();
}

const std::string& UserDefaults::domain() const { return state_->domain; }

std::filesystem::path UserDefaults::filePath() const { return state_->path(); }

std::optional<Value> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->loadLocked();
    if (auto it = state_->values.find(key); it != state_->values.end()) return it->second;
    return std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto v = objectForKey(key);
    // No conversion here: a stored integer 5 gives none, whereas integerForKey turns a stored "5"
    // into 5.
    return v ? v->asString() : std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->boolValue() : false;
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->intValue() : 0;
}

std::optional<Value::Array> UserDefaults::arrayForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->arrayPtr()) return *v->arrayPtr();
    return std::nullopt;
}

std::optional<Value::Dictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->dictionaryPtr()) return *v->dictionaryPtr();
    return std::nullopt;
}

void UserDefaults::set(const std::string& key, const Value& value) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->loadLocked();
    // Changes waiting for a file the environment no longer names go there first (or are
    // dropped when its folder is gone); this one belongs to the file named now.
    if (!state_->pending.empty() && state_->pendingFile && *state_->pendingFile != state_->path()) {
        std::error_code ec;
        if (std::filesystem::is_directory(state_->pendingFile->parent_path(), ec)) state_->flushLocked();
        state_->pending.clear();
        state_->pendingFile.reset();
    }
    if (state_->pending.empty()) state_->pendingFile = state_->path();
    if (value.isNull()) {
        state_->values.erase(key);
        state_->pending[key] = std::nullopt;
    } else {
        state_->values[key] = value;
        state_->pending[key] = value;
    }
    state_->changedLocked();
    // At most one delayed write is outstanding, timed from the change that scheduled it and not
    // restarted: sets at 0, 200 and 400 ms share one write at about 500 ms.
    if (!state_->flushScheduled) {
        state_->flushScheduled = true;
        std::weak_ptr<State> weak = state_;
        Queue::global(Queue::Priority::Background)->after(kFlushDelay, [weak] {
            auto s = weak.lock();
            if (!s) return;
            std::lock_guard<std::mutex> lock(s->mutex);
            // Cleared before the write, so that the next set() schedules a new one even if this
            // one fails.
            s->flushScheduled = false;
            s->flushLocked();
        });
    }
}

void UserDefaults::removeObject(const std::string& key) { set(key, Value()); }

bool UserDefaults::synchronize() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    bool ok = state_->flushLocked();
    // Has to follow the flush, or changes just written by this process would be missing from what
    // is read.
    Value::Dictionary fresh = state_->readFileLocked();
    // Keys that could not be written stay as this process set them.
    for (auto& [key, value] : state_->pending) {
        if (value) fresh[key] = *value;
        else fresh.erase(key);
    }
    state_->values = std::move(fresh);
    state_->loaded = true;
    // Counted even if nothing differs: from 0, one set() and a synchronize() that writes it make
    // 3, for the set, the flush and the re-read.
    state_->changedLocked();
    return ok;
}

// Pairs with the release in changedLocked() and lets callers poll for changes without waiting on
// the mutex during a write.
uint64_t UserDefaults::changeCount() const { return state_->changes.load(std::memory_order_acquire); }

}  // namespace platform
