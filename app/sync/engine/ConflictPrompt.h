#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class KQMergeBase;
class KQMergeFile;

// The texts of the conflict prompt's detail view.
struct ConflictDetailInfo {
    std::string fileName;
    std::string localFileInfo;   // full local path
    std::string serverFileInfo;  // full server path
    std::string timeTextField;   // local size and modification date
    std::string serverTimeTextField;
};

// One conflict alert to run modally on the main thread.
struct ConflictAlertRequest {
    ConflictDetailInfo view;
    // Whether the node has a database record (picks the alert's message).
    bool hasDatabaseRecord = false;
    // Called with the check box's state whenever the user toggles it.
    std::function<void(bool on)> checkBoxAction;
    // Polled while the alert is open: true ends it with a response other than the buttons'.
    std::function<bool()> shouldEnd;
};

// The engine's handling of a file changed on both sides since the last sync: ask the user which
// copy wins (or apply the remembered answer), turn the winner into an Upload or Download, and
// record a skipped conflict as a failed item. The engine owns one and calls it from its pass.
class ConflictPrompt : public std::enable_shared_from_this<ConflictPrompt> {
public:
    // What the prompt needs of the engine.
    class Engine {
    public:
        virtual ~Engine() = default;
        virtual bool isSyncEngineStoped() const = 0;
        // Hands a node whose conflict became an ordinary job on to the job manager.
        virtual void addOperationSyncTask(const std::shared_ptr<KQMergeBase>& node) = 0;
    };

    // Alert responses: the first button "jump the action", the second "cover all recently files".
    static constexpr long kResponseSkip = 1000;
    static constexpr long kResponseCoverRecent = 1001;
    // Prompt results: resolved or left undecided, skipped (also the failed item's reason).
    static constexpr int64_t kResultNoSkip = 1;
    static constexpr int64_t kResultSkipped = 42;
    // The pass thread's polling step while it waits for an answer.
    static constexpr std::chrono::milliseconds kPollInterval{100};

    // The answer source: runs the modal alert on the main thread and answers its response.
    using AlertPresenter = std::function<long(const ConflictAlertRequest& request)>;
    static void setAlertPresenter(AlertPresenter presenter);

    static std::shared_ptr<ConflictPrompt> create(Engine& engine);

    // Remembered answer; written by the prompt on the main thread, read on the pass thread.
    bool isRememberConflictAction() const { return isRememberConflictAction_.load(); }
    void setIsRememberConflictAction(bool v) { isRememberConflictAction_.store(v); }
    bool isCoverAllFilesWithRecently() const { return isCoverAllFilesWithRecently_.load(); }
    void setIsCoverAllFilesWithRecently(bool v) { isCoverAllFilesWithRecently_.store(v); }
    bool isIgnoreAllFiles() const { return isIgnoreAllFiles_.load(); }
    void setIsIgnoreAllFiles(bool v) { isIgnoreAllFiles_.store(v); }
    void resetConflictConfig() { isRememberConflictAction_.store(false); }

    // The conflict branch of the job loop, on the pass thread: prompts (or applies the
    // remembered answer) and waits in polling steps until the answer came or the engine
    // stopped. A skip removes the node's database row and records a failed item. Answers false
    // when the engine stopped (the pass ends then).
    bool waitForConflictAnswer(const std::shared_ptr<KQMergeBase>& node);
    // A conflict released from the pause list: prompts without waiting; a skip records a
    // failed item and keeps the database row.
    void promptParkedConflict(const std::shared_ptr<KQMergeBase>& node);

    // Calls the completion with 1 or 42: at once for a nil node, a folder or a remembered
    // answer, and when already on the main thread; otherwise the prompt is posted to the main
    // thread and this returns at once.
    void attemptPopupConflictView(const std::shared_ptr<KQMergeBase>& node, std::function<void(int64_t)> callback);
    ConflictDetailInfo makeConflictDetailInfoView(const KQMergeFile& node) const;
    // Upload when the local copy is newer than the server's, else Download; then hands it on.
    void useRecentlyFile(const std::shared_ptr<KQMergeBase>& node);

private:
    explicit ConflictPrompt(Engine& engine) : engine_(engine) {}
    void runPrompt(const std::shared_ptr<KQMergeFile>& node, const std::function<void(int64_t)>& callback);
    void skip(const std::shared_ptr<KQMergeBase>& node);

    Engine& engine_;
    std::atomic<bool> isRememberConflictAction_{false};
    std::atomic<bool> isCoverAllFilesWithRecently_{false};
    std::atomic<bool> isIgnoreAllFiles_{false};
};
