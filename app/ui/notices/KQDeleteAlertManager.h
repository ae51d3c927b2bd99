#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/localfs/LocalDeleteGuard.h"

class KQMergeFolder;
namespace platform {
class Queue;
}

// The question the guard asks on the main thread for one batch of local deletions.
struct DeleteAlertRequest {
    std::string message;        // the alert's text, already filled
    std::string okTitle;        // first button (1000): put the items back
    std::string cancelTitle;    // second button (1001): let the deletions reach the server
    std::string suppressionTitle;
    bool showsSuppressionButton = false;  // "do not ask again", only for live deletions
    std::vector<std::string> paths;       // the batch, fewest path components first
};

// The answer: 1000 or 1001; anything else means nobody answered (the batch keeps waiting).
struct DeleteAlertAnswer {
    long response = 0;
    bool suppressionTicked = false;
};

// The mass-delete guard: local deletions of server items are reported here and wait until the
// deletions pause; then they either go on silently or the user is asked once for the whole
// batch whether to let them reach the server or put the items back (from the Trash, else by
// downloading them again). All state belongs to one serial queue; the question and every
// completion run on the main queue.
class KQDeleteAlertManager : public LocalDeleteGuard {
public:
    static constexpr long kResponseRestore = 1000;
    static constexpr long kResponseDelete = 1001;
    // A batch of deletions found by a sync pass is asked about from this size on.
    static constexpr size_t kLogoutQuestionCount = 10;
    // Beyond this many reports plus Trash entries the Trash is not searched.
    static constexpr size_t kTrashIndexLimit = 1000000;
    // The pause after the last report, in milliseconds in the user defaults, read when the
    // manager is made (kDefaultPause when unset).
    static constexpr const char* kPauseKey = "KQDeleteAlertPause";
    static constexpr std::chrono::milliseconds kDefaultPause{2000};

    struct Deletion {
        std::string path;
        int64_t fileNO = 0;
        bool isFolder = false;
        bool isLogoutDel = false;
        Completion complete;
        bool wasHeld = false;  // an unanswered question held it before: it is asked again, whatever the count
    };

    // A deletion held by a question, as kept on disk until its answer is carried out: a kill
    // during the question asks again at the next start, a kill after "delete" finishes it.
    struct HeldDeletion {
        std::string path;  // below the sync root, as "/My Drive.localized/a.txt"
        int64_t fileNO = 0;
        bool isFolder = false;
        bool live = false;       // asked as a live deletion (else as one found by a pass)
        bool confirmed = false;  // answered "delete"
        bool fromDisk = false;   // read back at this process's start
    };

    // What the guard needs of the engine; the composition root fills it.
    struct Services {
        std::function<bool()> isSignedIn;
        // The current pass has made its first decision (the tree is ready).
        std::function<bool()> isTreeReady;
        std::function<void()> startSyncPass;
        // Synchronises one folder again (the file manager's resynchronise command).
        std::function<void(const std::string& folder)> resynchronize;
        // Where the held deletions are kept beside the signed-in user's database ("": nowhere).
        std::function<std::string()> heldDeletionsFile;
        // How many item rows the deletion of a path removes (a folder's own and all below it).
        std::function<size_t(const std::string& path, bool isFolder)> rowCount;
        // Synchronisation has nothing left to do (the pass decided and its jobs ended).
        std::function<bool()> isSyncIdle;
    };

    // Runs the question modally on the main thread and answers it.
    using AlertPresenter = std::function<DeleteAlertAnswer(const DeleteAlertRequest& request)>;

    static KQDeleteAlertManager& share();

    // Reports one local deletion (any thread); a null path with everything else empty is a
    // nudge that only re-arms the check for what is pending.
    void deleteAlert(const std::string& path, int64_t fileNO, bool isFolder, bool isLogoutDel,
                     Completion complete) override;
    void setIsStopWatch(bool stopped) override;
    void setIsEventDropped(bool dropped) override;

    void setServices(Services services);
    void setAlertPresenter(AlertPresenter presenter);

    bool isStopWatch() const;
    bool isDeleteAlertProcessing() const;
    // Forgets everything pending (completions are not run) and the state; keeps the services.
    void reset();

    // Clears the database and local positions of the children of a folder node that are not
    // found under trashPath (all of them with forceResetAll), so the next decision downloads them.
    static void resetChildExistPosOf(const std::shared_ptr<KQMergeFolder>& node, const std::string& trashPath,
                                     bool forceResetAll);

private:
    KQDeleteAlertManager();
    void mDeleteAlert(Deletion deletion);
    void armCheck();
    void showAlertIfNeeded();
    void ask(std::vector<Deletion> batch, bool isLoginDelete);
    void restore(std::vector<Deletion> batch);
    void endHandling();
    bool accepts(const std::string& path) const;
    static double now();
    Services services() const;
    size_t rowsOf(const std::vector<Deletion>& batch, const Services& services) const;
    // The held deletions: read once per database, written before a question and after its
    // answer, trimmed once synchronisation is idle.
    void loadHeld();
    void hold(const std::vector<Deletion>& batch, bool live);
    void confirmHeld(const std::vector<std::string>& paths);
    void writeHeld();
    void armHeldTrim();
    void trimHeld();
    std::string relativeOf(const std::string& path) const;

    std::shared_ptr<platform::Queue> queue_;
    const std::chrono::duration<double> pause_;  // seconds
    // Everything below belongs to queue_, except what the mutex guards.
    std::vector<Deletion> deleteItems_;
    std::set<std::string> deleteItemPaths_;
    bool isDeleteAlertProcessing_ = false;
    bool isLoginDelete_ = false;
    int32_t reyncState_ = 0;
    double lastDeleteDate_ = 0;
    double stopWatchDuration_ = 0;
    double stopWatchDate_ = 0;
    bool isStopWatch_ = false;
    bool isEventDropped_ = false;
    uint64_t generation_ = 0;  // bumped by reset(): checks armed before it do nothing
    std::string heldFile_;     // the file held_ was read from
    std::string heldRoot_;     // the sync root its paths are below
    std::map<std::string, HeldDeletion> held_;  // by path below the root
    bool heldTrimArmed_ = false;

    mutable std::mutex mutex_;
    Services services_;
    AlertPresenter presenter_;
    bool processing_ = false;
};
