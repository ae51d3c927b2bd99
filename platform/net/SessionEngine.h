#pragma once

#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/net/CookieJar.h"
#include "platform/net/HTTPHeaders.h"
#include "platform/net/HTTPRequest.h"
#include "platform/net/HTTPResponse.h"

namespace platform {

class HTTPTask;

using SteadyClock = std::chrono::steady_clock;
class SessionEngine;

// A curl multi handle and the transfers it drives: the network thread's own, or one a thread
// that awaits a task takes from the engine and drives itself. Its connections stay open for
// the next transfer it drives.
struct TransferLoop {
    CURLM* multi = nullptr;
    std::unordered_map<uint64_t, std::shared_ptr<HTTPTask>> active;
    std::vector<CURL*> spareEasy;
    ~TransferLoop();
};

// What the driving thread keeps about one running task.
struct TransferState {
    SessionEngine* engine = nullptr;
    TransferLoop* loop = nullptr;
    HTTPTask* task = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    curl_mime* mime = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};

    // The current hop.
    std::string url;
    std::string method;
    HTTPHeaders requestHeaders;
    bool sendBody = true;
    int redirects = 0;

    // Body source.
    std::string bodyBytes;
    size_t bodyPos = 0;
    int bodyFd = -1;
    uint64_t bodyFileStart = 0;
    uint64_t bodyFileLength = 0;
    uint64_t bodyRemaining = 0;
    // A file body's framing: bodyBytes before the file's bytes, bodySuffix after them.
    std::string bodySuffix;
    size_t bodySuffixPos = 0;
    int64_t bodySize = -1;

    // Answer of the current hop.
    int status = 0;
    HTTPHeaders headers;
    bool cookiesStored = false;
    std::string body;

    // Downloads.
    int fileFd = -1;
    std::filesystem::path filePath;
    bool sinkPrepared = false;
    bool discardBody = false;
    bool resuming = false;
    uint64_t resumeOffset = 0;
    std::string resumeValidator;
    std::string previousEtag;
    std::string previousLastModified;
    uint64_t fileBytes = 0;
    uint64_t writeOutStart = 0;  // the first byte not yet handed to the disk
    bool partialAnswer = false;
    bool restartWhole = false;  // the rest came from another version: ask again for all of it

    SteadyClock::time_point started;
    SteadyClock::time_point lastActivity;
    TransferProgress progress;
    std::optional<Error> failure;

    void releaseCurl() {
        if (mime) curl_mime_free(mime);
        mime = nullptr;
        if (headerList) curl_slist_free_all(headerList);
        headerList = nullptr;
        if (easy) curl_easy_cleanup(easy);
        easy = nullptr;
    }
    void closeBody() {
        if (bodyFd >= 0) ::close(bodyFd);
        bodyFd = -1;
    }
    void closeFile() {
        if (fileFd >= 0) ::close(fileFd);
        fileFd = -1;
    }
    ~TransferState() {
        releaseCurl();
        closeBody();
        closeFile();
    }
};


// The network thread of a session: one curl multi handle, driven by curl_multi_poll and woken
// with curl_multi_wakeup when tasks arrive or are cancelled. Completions leave through the
// task (its queue, or the thread that awaits it), never on this thread. An awaited task runs
// on the thread that awaits it, in a loop of its own taken from the engine; a loop given up
// before its task ended is handed to the network thread, which drives it to the end.
class SessionEngine : public std::enable_shared_from_this<SessionEngine> {
public:
    struct Settings {
        std::shared_ptr<CookieJar> cookieJar;
        std::filesystem::path downloadDirectory;
        HTTPHeaders additionalHeaders;
        std::string userAgent;
        long maxConnectionsPerHost = 6;
        uint64_t maxBodySize = UINT64_MAX;
    };

    explicit SessionEngine(Settings settings);
    ~SessionEngine();
    SessionEngine(const SessionEngine&) = delete;
    SessionEngine& operator=(const SessionEngine&) = delete;

    void startThread();
    // Cancels everything still running and joins the thread.
    void shutdown();

    void submit(std::shared_ptr<HTTPTask> task);
    void wake();
    // Wakes whatever drives the task.
    void wake(const HTTPTask& task);
    void cancelAll();

    // The thread that awaits a task drives it: beginAwaited() starts it in a loop taken from the
    // engine, driveAwaited() runs that loop until something is due or `deadline` passes and
    // gives the loop back once the task ended; handOver() leaves an unfinished one to the
    // network thread.
    void beginAwaited(const std::shared_ptr<HTTPTask>& task);
    void driveAwaited(HTTPTask& task, std::chrono::steady_clock::time_point deadline);
    void handOver(HTTPTask& task);
    const Settings& settings() const { return settings_; }

    // Curl callbacks (static trampolines find their state through the user pointer).
    static size_t onHeader(char* data, size_t size, size_t count, void* user);
    static size_t onWrite(char* data, size_t size, size_t count, void* user);
    static size_t onRead(char* data, size_t size, size_t count, void* user);
    static int onProgress(void* user, long long dlTotal, long long dlNow, long long ulTotal, long long ulNow);
    static void noteResumePoint(TransferState& t);
    // Hands bytes a download wrote to the disk, without waiting (nor making the caller wait).
    void queueWriteOut(int fd, uint64_t offset, uint64_t length);

private:
    void run();
    // One round of a loop: cancellations, curl's work, finished hops, deadlines.
    void step(TransferLoop& loop, bool cancelEverything, bool stopping);
    void beginTask(TransferLoop& loop, const std::shared_ptr<HTTPTask>& task);
    std::optional<Error> startHop(HTTPTask& task);
    void hopDone(const std::shared_ptr<HTTPTask>& task, int curlResult);
    void finish(const std::shared_ptr<HTTPTask>& task, std::optional<Error> error);
    void checkDeadlines(TransferLoop& loop, std::chrono::steady_clock::time_point now);
    static int pollTimeoutMs(const TransferLoop& loop, std::chrono::steady_clock::time_point now);
    // A handed-over loop is looked at at least this often (the network thread polls its own).
    static constexpr int kHandedOverPollMs = 10;
    static constexpr int64_t kIdlePollMs = 300000;  // the poll's bound with no transfer in flight
    // Finished tasks leave their easy handle for the next one (it keeps its buffers).
    static constexpr size_t kSpareEasyHandles = 16;
    static CURL* takeEasy(TransferLoop& loop);
    static void keepEasy(TransferState& t);
    TransferLoop* takeLoop();
    void giveBackLoop(TransferLoop* loop);

    Settings settings_;
    TransferLoop main_;  // the network thread's
    std::thread thread_;

    std::mutex mutex_;
    std::vector<std::shared_ptr<HTTPTask>> incoming_;
    std::vector<TransferLoop*> handedOver_;
    bool stopping_ = false;
    bool cancelAll_ = false;
    // Loops for awaiting threads; they live as long as the engine, so a waker never finds one freed.
    std::vector<std::unique_ptr<TransferLoop>> loops_;
    std::vector<TransferLoop*> spareLoops_;
    // Tasks driven by the threads that await them, for cancelAll() and shutdown().
    std::unordered_map<uint64_t, HTTPTask*> awaitedRunning_;

    std::atomic<bool> downloadDirectoryReady_{false};
    // Write-outs of long downloads, on a thread of their own (started with the first): the call
    // can wait while the disk's queue is full, and the download keeps receiving meanwhile.
    class WriteOuts;
    std::once_flag writeOutsOnce_;
    std::unique_ptr<WriteOuts> writeOuts_;
    // Network thread only.
    std::vector<TransferLoop*> driving_;  // handed-over loops still running
};

}  // namespace platform
