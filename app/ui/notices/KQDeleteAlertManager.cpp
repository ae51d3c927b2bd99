/*
 * Collects reported deletions into a batch, asks the user once about all of them, and then lets
 * them go ahead or brings the items back. deleteAlert moves each report to queue_, where
 * mDeleteAlert filters it and armCheck waits for a quiet pause; showAlertIfNeeded then takes the
 * batch and posts ask to the main queue. The answer leads to the completions or to restore, and
 * endHandling opens the way for the next batch. Batch state belongs to queue_, while mutex_ covers
 * the services, the presenter and processing_. Open and confirmed questions are also kept in a
 * file, so they survive a restart.
 */
#include "app/ui/notices/KQDeleteAlertManager.h"

#include <algorithm>
#include <limits>
#include <map>

#include "app/core/KQPreferences.h"
#include "app/core/TimingSetting.h"
#include "app/shared/core/KQSyncDefines.h"
#include "app/log/KQLog.h"
#include "app/nodes/KQMergeBase.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/nodes/TreeNodeLookup.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Date.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/Trash.h"
#include "platform/text/Normalization.h"

#include <nlohmann/json.hpp>

namespace {
constexpr const char* kMyDrive = "My Drive.localized";

// Empty parts are skipped, so "/a//b/" has two components.
size_t componentCount(const std::string& path) {
    size_t n = 0;
    for (size_t i = 0; i < path.size();) {
        size_t end = path.find('/', i);
        if (end == std::string::npos) end = path.size();
        if (end > i) ++n;
        i = end + 1;
    }
    return n;
}

std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    // A path without a slash, or with its only slash in front, has "/" as parent.
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Adds the candidate unless an entry already covers it (the same folder or one above it).
void addResyncPath(std::vector<std::string>& list, const std::string& candidate) {
    if (candidate.empty()) return;
    // Both sides are compared in decomposed form, so an accented name matches whichever way it was
    // encoded. The list keeps the original spelling.
    const std::string c = platform::Normalization::nfd(candidate);
    for (const auto& entry : list) {
        std::string e = platform::Normalization::nfd(entry);
        while (e.size() > 1 && e.back() == '/') e.pop_back();
        // The slash test stops at whole names: "/r/a" covers "/r/a/b" but not "/r/ab".
        if (c == e || (c.size() > e.size() && c.compare(0, e.size(), e) == 0 && c[e.size()] == '/')) return;
    }
    list.push_back(candidate);
}

void runCompletions(std::vector<KQDeleteAlertManager::Deletion>& batch, bool mayDelete) {
    // The completions are moved out of the batch, so a batch can be completed only once. They run
    // in batch order in a single main-queue block.
    std::vector<LocalDeleteGuard::Completion> completions;
    for (auto& d : batch)
        if (d.complete) completions.push_back(std::move(d.complete));
    if (completions.empty()) return;
    platform::Queue::main()->async([completions = std::move(completions), mayDelete] {
        for (const auto& complete : completions) complete(mayDelete);
    });
}
}  // namespace

KQDeleteAlertManager& KQDeleteAlertManager::share() {
    static auto* manager = new KQDeleteAlertManager();  // lives until the process ends
    return *manager;
}

KQDeleteAlertManager::KQDeleteAlertManager()
    : queue_(platform::Queue::create("com.kqdrive.delete.alert")), pause_(timingSetting(kPauseKey, kDefaultPause, 0)) {}

double KQDeleteAlertManager::now() { return platform::Date::now().timeIntervalSince1970(); }

KQDeleteAlertManager::Services KQDeleteAlertManager::services() const {
    // Hands out a copy, so that callers invoke the callbacks without holding mutex_.
    std::lock_guard lock(mutex_);
    return services_;
}

void KQDeleteAlertManager::setServices(Services services) {
    std::lock_guard lock(mutex_);
    services_ = std::move(services);
}

void KQDeleteAlertManager::setAlertPresenter(AlertPresenter presenter) {
    {
        std::lock_guard lock(mutex_);
        presenter_ = std::move(presenter);
    }
    // An empty path adds nothing to the batch and only arms the check again.
    deleteAlert({}, 0, false, false, nullptr);  // a batch that found nobody to ask is asked again
}

void KQDeleteAlertManager::deleteAlert(const std::string& path, int64_t fileNO, bool isFolder, bool isLogoutDel,
                                       Completion complete) {
    Deletion deletion{path, fileNO, isFolder, isLogoutDel, std::move(complete)};
    queue_->async([this, deletion = std::move(deletion)]() mutable {
        // Only state 0 moves to 1. While a requested pass is running the state is 2, so the
        // deletions it reports do not ask for yet another pass.
        if (deletion.isLogoutDel) {
            // A sync pass reports while live deletions wait: have a fresh pass before asking.
            if (!deleteItems_.empty() && !deleteItems_.front().isLogoutDel && reyncState_ == 0) reyncState_ = 1;
        } else {
            stopWatchDuration_ = 0;
        }
        mDeleteAlert(std::move(deletion));
    });
}

// Runs on queue_, because it reads deleteItemPaths_. It takes paths strictly below the sync root,
// only while signed in, and not when the path is already in the batch.
bool KQDeleteAlertManager::accepts(const std::string& path) const {
    const std::string root = KQPreferences::getUrlFormatRootDirectory().value_or("");
    if (root.empty() || path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
        path[root.size()] != '/')
        return false;
    const std::string relative = path.substr(root.size() + 1);
    if (relative == kMyDrive) return false;
    const bool inMyDrive = relative.compare(0, std::char_traits<char>::length(kMyDrive), kMyDrive) == 0;
    // Outside My Drive the first two levels are refused: below the root "A/B/c" passes, "A/B" does
    // not.
    if (!inMyDrive && componentCount(relative) < 3) return false;
    const Services services = this->services();
    if (!services.isSignedIn || !services.isSignedIn()) return false;
    return deleteItemPaths_.count(path) == 0;
}

void KQDeleteAlertManager::mDeleteAlert(Deletion deletion) {
    if (!deletion.path.empty()) {
        // Taken before accepts is called, since accepts also refuses duplicates and its result
        // alone cannot tell the two cases apart.
        const bool pending = deleteItemPaths_.count(deletion.path) != 0;
        if (!accepts(deletion.path)) {
            KQLOG_LOCAL(kKQLogCategoryFileWatch, "delete alert drops: {}", deletion.path);
            // The reporter marked the node as held by the guard; a dropped report is held by
            // nobody, so the mark goes (a pending report of the same path still holds it).
            if (!pending)
                if (auto node = TreeNodeLookup::nodeWithPath(deletion.path, deletion.isFolder))
                    node->setIsIgnoreDeleteEvent(false);
            return;
        }
        // The records must be loaded before the lookup, or an answer given in an earlier run would
        // be missed.
        loadHeld();
        if (auto held = held_.find(relativeOf(deletion.path)); held != held_.end()) {
            if (held->second.confirmed && held->second.fromDisk) {
                // Answered "delete" before the process ended: carried out without asking again.
                KQLOG_INFO(kKQLogCategoryFileWatch, "delete alert answered before: {}", deletion.path);
                // The record goes from memory and disk first, so a later deletion of the same path
                // is asked about as a new one.
                held_.erase(held);
                writeHeld();
                std::vector<Deletion> one;
                one.push_back(std::move(deletion));
                runCompletions(one, true);
                return;
            }
            if (held->second.confirmed) {
                held_.erase(held);  // carried out already: this is a deletion of its own
            } else {
                // Asked about earlier but never answered: wasHeld forces the question even for a
                // small batch, and a record marked live brings back the live wording although a
                // sync pass may be reporting it now.
                deletion.wasHeld = true;
                if (held->second.live) isLoginDelete_ = true;
            }
        }
        if (!deletion.isLogoutDel) isLoginDelete_ = true;
        // The set mirrors the paths in deleteItems_ for the duplicate test, so both have to change
        // together.
        deleteItemPaths_.insert(deletion.path);
        deleteItems_.push_back(std::move(deletion));
    }
    armCheck();
}

void KQDeleteAlertManager::armCheck() {
    // While a question is open, new deletions just gather; endHandling arms the check for them.
    if (deleteItems_.empty() || isDeleteAlertProcessing_) return;
    // The maximum keeps the date from moving back when the system clock does.
    lastDeleteDate_ = std::max(lastDeleteDate_, now());
    const auto delay = std::chrono::duration_cast<platform::Duration>(pause_);
    // reset raises generation_, which turns timers armed before it into no-ops.
    const uint64_t generation = generation_;
    queue_->after(delay, [this, generation] {
        if (generation == generation_) showAlertIfNeeded();
    });
}

void KQDeleteAlertManager::showAlertIfNeeded() {
    if (deleteItems_.empty()) return;
    // Each new deletion moves lastDeleteDate_ on, so only the last timer gets past here. With a
    // pause of 3 s and deletions at 0 and 1 s, the timer at 3 s sees 2 s and returns, and the one
    // at 4 s goes on. The 0.001 allows for a timer that fires a trifle early.
    if (now() - lastDeleteDate_ < stopWatchDuration_ + pause_.count() - 0.001) return;
    // Needed besides the duration above, because a live deletion sets stopWatchDuration_ to 0 even
    // while the watch is stopped.
    if (isStopWatch_) return;
    const Services services = this->services();
    if (reyncState_ == 1) {
        // The batch stays in deleteItems_ meanwhile. The next deleteAlert call, even one with an
        // empty path, arms the check again.
        reyncState_ = 2;
        lastDeleteDate_ = now();
        KQLOG_INFO(kKQLogCategoryFileWatch, "delete alert asks for a fresh sync pass first");
        if (services.startSyncPass) platform::Queue::main()->async(services.startSyncPass);
        return;
    }
    // Until the tree is ready, the check repeats after every pause with the batch untouched.
    if (services.isTreeReady && !services.isTreeReady()) {
        const uint64_t generation = generation_;
        queue_->after(std::chrono::duration_cast<platform::Duration>(pause_), [this, generation] {
            if (generation == generation_) showAlertIfNeeded();
        });
        return;
    }
    reyncState_ = 0;
    std::vector<Deletion> batch;
    // From here on new reports start a batch of their own, and with the path set cleared the same
    // path may be reported again.
    batch.swap(deleteItems_);
    deleteItemPaths_.clear();
    // One deletion left unanswered earlier is enough to ask again, however small the batch.
    const bool wasHeld = std::any_of(batch.begin(), batch.end(), [](const Deletion& d) { return d.wasHeld; });
    // A folder counts with every row below it: the rows are what the batch deletes.
    if (!isLoginDelete_ && !wasHeld && rowsOf(batch, services) < kLogoutQuestionCount) {
        runCompletions(batch, true);
        return;
    }
    isDeleteAlertProcessing_ = true;
    {
        // processing_ repeats isDeleteAlertProcessing_ under the mutex, so other threads can read
        // it without waiting for queue_.
        std::lock_guard lock(mutex_);
        processing_ = true;
    }
    // Shallowest first: ask names the front entry in its message, and restore handles a folder
    // before what lay inside it. Equal depths keep the order of their reports.
    std::stable_sort(batch.begin(), batch.end(),
                     [](const Deletion& a, const Deletion& b) { return componentCount(a.path) < componentCount(b.path); });
    // Copied because ask runs on the main queue, while the member belongs to queue_.
    const bool isLoginDelete = isLoginDelete_;
    // On disk before the question shows: a kill while it is open asks again at the next start.
    hold(batch, isLoginDelete);
    platform::Queue::main()->async([this, batch = std::move(batch), isLoginDelete]() mutable {
        ask(std::move(batch), isLoginDelete);
    });
}

void KQDeleteAlertManager::ask(std::vector<Deletion> batch, bool isLoginDelete) {
    const auto count = static_cast<long>(batch.size());
    if (isLoginDelete)
        KQLOG_LOCAL(kKQLogCategoryFileWatch, "will show login delete alert with count: {}, path: \n{}\n{}", count,
                    batch.front().path, batch.back().path);
    else
        KQLOG_INFO(kKQLogCategoryFileWatch, "will show logout delete alert with count: {}, path: \n{}\n{}", count,
                   batch.front().path, batch.back().path);
    DeleteAlertRequest request;
    // For three live deletions with "/r/A/Docs" in front, the message is filled with "Docs" and
    // "2", the number of others. The logout message names no item.
    const std::string name = lastComponent(batch.front().path);
    if (isLoginDelete && count == 1)
        request.message = fillLocalizedFormat(localizedText("hybrid_delete_checkpopup_single"), {name});
    else if (isLoginDelete)
        request.message =
            fillLocalizedFormat(localizedText("hybrid_delete_checkpopup"), {name, std::to_string(count - 1)});
    else
        request.message = localizedText("alert_logout_delete");
    request.okTitle = localizedText("OK");
    request.cancelTitle = localizedText("cancel btn title");
    request.suppressionTitle = localizedText("Do not ask again");
    request.showsSuppressionButton = isLoginDelete;
    for (const auto& d : batch) request.paths.push_back(d.path);

    // Copied out, so the mutex is free while the question is open.
    AlertPresenter presenter;
    {
        std::lock_guard lock(mutex_);
        presenter = presenter_;
    }
    const DeleteAlertAnswer answer = presenter ? presenter(request) : DeleteAlertAnswer{};
    if (answer.response != kResponseRestore && answer.response != kResponseDelete) {
        // Nobody answered (no window can be shown): the batch waits, nothing reaches the server.
        KQLOG_ERROR(kKQLogCategoryFileWatch, "delete alert not answered ({}): {} deletions wait", answer.response, count);
        queue_->async([this, batch = std::move(batch)]() mutable {
            // The older batch goes first and newer reports follow, so the set insert below keeps
            // the older entry for a path that occurs twice. No timer is armed here: the question
            // returns with a new presenter or the next report, not after every pause.
            for (auto& d : deleteItems_) batch.push_back(std::move(d));
            deleteItems_.clear();
            deleteItemPaths_.clear();
            for (auto& d : batch) {
                if (deleteItemPaths_.insert(d.path).second) deleteItems_.push_back(std::move(d));
            }
            isDeleteAlertProcessing_ = false;
            std::lock_guard lock(mutex_);
            processing_ = false;
        });
        return;
    }
    // The tick counts with either answer, but only for the live question, as the other one shows
    // no such box.
    if (isLoginDelete) KQPreferences::setDeleteAlertEnable(!answer.suppressionTicked);
    if (answer.response == kResponseDelete) {
        KQLOG_INFO(kKQLogCategoryFileWatch, "confirm delete, count: {}", count);
        deleteAlert({}, 0, false, false, nullptr);
        // The answer is on disk before the first deletion starts: a kill after it finishes them.
        queue_->async([this, batch = std::move(batch)]() mutable {
            std::vector<std::string> paths;
            for (const auto& d : batch) paths.push_back(d.path);
            confirmHeld(paths);
            runCompletions(batch, true);
            endHandling();
        });
        return;
    }
    restore(std::move(batch));
}

void KQDeleteAlertManager::restore(std::vector<Deletion> batch) {
    // Items are matched to the Trash by file number rather than by name: a move within one file
    // system keeps the number, while the Trash may rename an item whose name is taken. Number 0
    // means unknown and never matches.
    const auto started = now();
    const std::string trash = platform::Trash::homeTrashDirectory();
    const std::string trashFiles = trash + "/files";
    std::map<int64_t, std::string> trashItemMap;
    size_t entries = 0;
    if (auto names = platform::FileManager::contentsOfDirectory(trashFiles)) {
        entries = names->size();
        for (const auto& name : *names) {
            auto facts = platform::FileManager::facts(trashFiles + "/" + name);
            if (facts && facts->fileNumber != 0) trashItemMap[static_cast<int64_t>(facts->fileNumber)] = trashFiles + "/" + name;
        }
    }
    queue_->async([this] { isEventDropped_ = false; });
    const size_t loopCount = batch.size() + entries;
    // Past the limit the Trash is left alone, and the items count as not restored, so they are
    // fetched from the server again.
    const bool useTrash = loopCount <= kTrashIndexLimit;
    platform::Queue::global()->async([this, batch = std::move(batch), trashItemMap = std::move(trashItemMap), trash,
                                      trashFiles, useTrash, loopCount, started]() mutable {
        KQLOG_INFO(kKQLogCategoryFileWatch, "recover deleteCount: {}, loopCount: {}", batch.size(), loopCount);
        std::vector<std::string> resync;
        for (auto& d : batch) {
            bool restored = false;
            auto found = useTrash ? trashItemMap.find(d.fileNO) : trashItemMap.end();
            if (found != trashItemMap.end() && d.fileNO != 0) {
                // Something already stands at the old path, so nothing is moved over it and the
                // item counts as restored.
                if (platform::FileManager::facts(d.path)) {
                    restored = true;
                } else {
                    platform::Error error;
                    restored = platform::FileManager::moveItem(found->second, d.path, &error);
                    if (restored) {
                        // The item left the Trash: its record of where it came from goes too.
                        platform::FileManager::removeItem(trash + "/info/" + lastComponent(found->second) + ".trashinfo");
                    } else {
                        KQLOG_ERROR(kKQLogCategoryFileWatch, "move file from trash failed: {}", error.description());
                    }
                }
            }
            // The completion gets false whether or not the move worked, as the user refused the
            // deletion in both cases.
            if (d.complete) {
                platform::Queue::main()->async([complete = std::move(d.complete)] { complete(false); });
            }
            std::string candidate;
            auto node = TreeNodeLookup::nodeWithPath(d.path, d.isFolder);
            if (node) {
                if (!restored) {
                    // Server-only from here: the next decision downloads it again.
                    node->setExistPos(kKQExistPositionDB, false);
                    node->setExistPos(kKQExistPositionLocal, false);
                }
                // Neither outcome leaves the node held by the guard.
                node->setIsIgnoreDeleteEvent(false);
            }
            // An item that did not come back needs its parent synchronized, a restored folder only
            // itself, and a restored file nothing: "/r/A/b.txt" gives "/r/A" if the move failed,
            // and otherwise an empty candidate that addResyncPath skips.
            if (!restored) candidate = parentOf(d.path);
            if (d.isFolder) {
                if (auto folder = std::dynamic_pointer_cast<KQMergeFolder>(node))
                    resetChildExistPosOf(folder, trashFiles + "/" + folder->name(), !restored);
                if (candidate.empty()) candidate = d.path;
            }
            addResyncPath(resync, candidate);
        }
        KQLOG_INFO(kKQLogCategoryFileWatch, "recover delete alert with resync count: {}, path: \n{}\n{}", resync.size(),
                   resync.empty() ? "" : resync.front(), resync.empty() ? "" : resync.back());
        const Services services = this->services();
        const size_t deleted = batch.size();
        platform::Queue::main()->async([services, resync, deleted, started] {
            for (const auto& path : resync)
                if (services.resynchronize) services.resynchronize(path);
            KQLOG_INFO(kKQLogCategoryFileWatch, "recover removed {} files takes: {:.2f} s", deleted, now() - started);
        });
        // The next question has to wait until this restore has gone through the whole batch.
        queue_->async([this] { endHandling(); });
    });
}

// Has to run on queue_ after every answered question, since armCheck does nothing until the flag
// is cleared.
void KQDeleteAlertManager::endHandling() {
    isDeleteAlertProcessing_ = false;
    armHeldTrim();
    {
        std::lock_guard lock(mutex_);
        processing_ = false;
    }
    // isLoginDelete_ keeps its value when more deletions have gathered, because mDeleteAlert may
    // have set it for one of them.
    if (!deleteItems_.empty()) {
        armCheck();
        return;
    }
    isLoginDelete_ = false;
}

// Walks the folder's nodes recursively and marks them as present on the server only. Unless
// forceResetAll is set, a child still found under trashPath keeps its positions.
void KQDeleteAlertManager::resetChildExistPosOf(const std::shared_ptr<KQMergeFolder>& node, const std::string& trashPath,
                                                bool forceResetAll) {
    if (!node) return;
    auto reset = [&](const std::shared_ptr<KQMergeBase>& child) {
        if (forceResetAll || !platform::FileManager::facts(trashPath + "/" + child->name())) {
            child->setExistPos(kKQExistPositionDB, false);
            child->setExistPos(kKQExistPositionLocal, false);
        }
    };
    for (const auto& file : node->subFiles()) reset(file);
    for (const auto& folder : node->subFolders()) {
        reset(folder);
        resetChildExistPosOf(folder, trashPath + "/" + folder->name(), forceResetAll);
    }
}

void KQDeleteAlertManager::setIsStopWatch(bool stopped) {
    queue_->async([this, stopped] {
        if (stopped && !isStopWatch_) {
            // A duration this large makes the quiet test in showAlertIfNeeded fail, so no question
            // comes up while the watch is stopped.
            stopWatchDuration_ = std::numeric_limits<double>::max();
            stopWatchDate_ = now();
        } else if (!stopped && isStopWatch_) {
            // The length of the stop is added to the required quiet time: after a stop of 10 s, a
            // check needs 10 s plus the pause.
            stopWatchDuration_ = now() - stopWatchDate_;
        }
        isStopWatch_ = stopped;
        if (!stopped) {
            const uint64_t generation = generation_;
            queue_->after(std::chrono::duration_cast<platform::Duration>(pause_), [this, generation] {
                if (generation != generation_) return;
                // One pause after the restart the extra time ends, and the empty deletion arms a
                // new check. A waiting batch is thus asked about roughly two pauses after the
                // restart, unless a live deletion comes first.
                stopWatchDuration_ = 0;
                mDeleteAlert({});
            });
        }
    });
}

void KQDeleteAlertManager::setIsEventDropped(bool dropped) {
    queue_->async([this, dropped] {
        isEventDropped_ = dropped;
        // Lost events mean the batch may be incomplete, so a fresh sync pass has to come before
        // the next question.
        if (dropped) reyncState_ = 1;
    });
}

bool KQDeleteAlertManager::isStopWatch() const {
    bool stopped = false;
    // Waits for queue_, so it must not be called from work running on that queue.
    queue_->sync([&] { stopped = isStopWatch_; });
    return stopped;
}

bool KQDeleteAlertManager::isDeleteAlertProcessing() const {
    std::lock_guard lock(mutex_);
    return processing_;
}

void KQDeleteAlertManager::reset() {
    queue_->sync([this] {
        // Raised first, so that check, restart and trim timers still pending find another
        // generation and do nothing.
        ++generation_;
        deleteItems_.clear();
        deleteItemPaths_.clear();
        isDeleteAlertProcessing_ = false;
        isLoginDelete_ = false;
        reyncState_ = 0;
        lastDeleteDate_ = 0;
        stopWatchDuration_ = 0;
        stopWatchDate_ = 0;
        isStopWatch_ = false;
        isEventDropped_ = false;
        // The file stays for the next sign-in; what was read of it is read again then.
        heldFile_.clear();
        heldRoot_.clear();
        held_.clear();
        heldTrimArmed_ = false;
    });
    std::lock_guard lock(mutex_);
    processing_ = false;
}

// ---- the held deletions on disk ----

size_t KQDeleteAlertManager::rowsOf(const std::vector<Deletion>& batch, const Services& services) const {
    size_t rows = 0;
    // A path without rows still counts as one deletion: a folder with 40 rows plus one file make
    // 41.
    for (const auto& d : batch) rows += services.rowCount ? std::max<size_t>(1, services.rowCount(d.path, d.isFolder)) : 1;
    return rows;
}

std::string KQDeleteAlertManager::relativeOf(const std::string& path) const {
    const std::string root = heldRoot_.empty() ? KQPreferences::getUrlFormatRootDirectory().value_or("") : heldRoot_;
    if (root.empty() || path.size() <= root.size() || path.compare(0, root.size(), root) != 0) return path;
    // The leading slash stays: with root "/r", "/r/A/b" becomes "/A/b", and trimHeld gets the full
    // path back by plain concatenation. A path outside the root is returned whole.
    return path.substr(root.size());
}

void KQDeleteAlertManager::loadHeld() {
    const Services services = this->services();
    const std::string file = services.heldDeletionsFile ? services.heldDeletionsFile() : std::string();
    // Each file is read once; a different path from the service, or a reset, leads to a new read.
    // While the service names no file, the records live in memory only.
    if (file.empty() || file == heldFile_) return;
    heldFile_ = file;
    heldRoot_ = KQPreferences::getUrlFormatRootDirectory().value_or("");
    held_.clear();
    const auto text = platform::FileManager::contents(file);
    if (!text) return;
    // Parsing without exceptions yields a discarded value for broken text, which the is_object
    // test below rejects. held_ then stays empty.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object() || !json.contains("items") || !json["items"].is_array()) {
        KQLOG_ERROR(kKQLogCategoryFileWatch, "held deletions not readable: {}", file);
        return;
    }
    for (const auto& item : json["items"]) {
        if (!item.is_object() || !item.contains("path") || !item["path"].is_string()) continue;
        HeldDeletion held;
        held.path = item["path"].get<std::string>();
        held.fileNO = item.value("fileNO", int64_t{0});
        held.isFolder = item.value("isFolder", false);
        held.live = item.value("live", false);
        held.confirmed = item.value("confirmed", false);
        // Tells an answer from an earlier run, which still has to be carried out, from one given
        // in this run.
        held.fromDisk = true;
        held_[held.path] = held;
    }
    KQLOG_INFO(kKQLogCategoryFileWatch, "held deletions read back: {}", held_.size());
    if (!held_.empty()) armHeldTrim();
}

void KQDeleteAlertManager::hold(const std::vector<Deletion>& batch, bool live) {
    loadHeld();
    for (const auto& d : batch) {
        HeldDeletion held;
        held.path = relativeOf(d.path);
        held.fileNO = d.fileNO;
        held.isFolder = d.isFolder;
        held.live = live;
        // Replaces any older record of the path, so confirmed and fromDisk no longer carry over
        // from it.
        held_[held.path] = held;
    }
    writeHeld();
}

void KQDeleteAlertManager::confirmHeld(const std::vector<std::string>& paths) {
    // fromDisk is left as it is: within this run a further report of the path counts as a new
    // deletion, while after a restart the record reads back as an answer still to be carried out.
    for (const auto& path : paths)
        if (auto held = held_.find(relativeOf(path)); held != held_.end()) held->second.confirmed = true;
    writeHeld();
}

void KQDeleteAlertManager::writeHeld() {
    // No file is known until loadHeld has been given one.
    if (heldFile_.empty()) return;
    if (held_.empty()) {
        // No records means no file, so the next start finds nothing to ask about.
        platform::FileManager::removeItem(heldFile_);
        return;
    }
    nlohmann::json items = nlohmann::json::array();
    for (const auto& [path, held] : held_)
        items.push_back({{"path", held.path}, {"fileNO", held.fileNO}, {"isFolder", held.isFolder}, {"live", held.live},
                         {"confirmed", held.confirmed}});
    platform::Error error;
    // The atomic write leaves either the old or the new list after a kill, and mode 0600 limits
    // the file to its owner. A failure is logged and the records stay in memory.
    if (!platform::FileManager::writeAtomically(heldFile_, nlohmann::json{{"items", items}}.dump(), &error, 0600))
        KQLOG_ERROR(kKQLogCategoryFileWatch, "held deletions not written: {}", error.description());
}

void KQDeleteAlertManager::armHeldTrim() {
    // At most one trim timer is pending at a time.
    if (held_.empty() || heldTrimArmed_) return;
    heldTrimArmed_ = true;
    const uint64_t generation = generation_;
    queue_->after(std::chrono::duration_cast<platform::Duration>(pause_), [this, generation] {
        if (generation != generation_) return;
        // Cleared before the trim, so that trimHeld can arm the next timer itself.
        heldTrimArmed_ = false;
        trimHeld();
    });
}

void KQDeleteAlertManager::trimHeld() {
    // A question under way or waiting re-arms this when it ends.
    if (isDeleteAlertProcessing_ || !deleteItems_.empty()) return;
    const Services services = this->services();
    // A missing isTreeReady counts as ready, but a missing isSyncIdle counts as busy, so without
    // it no record is ever trimmed.
    const bool idle = (!services.isTreeReady || services.isTreeReady()) && services.isSyncIdle && services.isSyncIdle();
    if (!idle) {
        armHeldTrim();
        return;
    }
    // Synchronisation went through everything: an answered deletion was carried out, and an
    // unanswered one whose item is back or known nowhere any more holds nothing.
    const std::string root = heldRoot_;
    size_t before = held_.size();
    for (auto it = held_.begin(); it != held_.end();) {
        const std::string full = root + it->first;
        bool drop = it->second.confirmed;
        // What stays is an unanswered item that is gone from disk but still has a node, since its
        // question is still open.
        if (!drop) drop = platform::FileManager::facts(full).has_value() || !TreeNodeLookup::nodeWithPath(full, it->second.isFolder);
        // erase returns the following entry, so the loop goes on without touching the removed one.
        it = drop ? held_.erase(it) : std::next(it);
    }
    // The file is rewritten only if a record went, and removed by writeHeld when none is left.
    if (held_.size() != before) {
        KQLOG_INFO(kKQLogCategoryFileWatch, "held deletions carried out or back: {}", before - held_.size());
        writeHeld();
    }
}
